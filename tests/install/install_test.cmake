# Driven by CTest: install BUILD_DIR into WORK_DIR/prefix, then build and run
# a C consumer with flags from pkg-config and with find_package(dalk).
cmake_minimum_required(VERSION 3.20)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Everything in its place (libdir may be lib or lib64 or lib/<triplet>).
file(GLOB_RECURSE pc_files ${prefix}/*/dalk.pc)
list(LENGTH pc_files n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one dalk.pc under ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pcdir ${pc_files} DIRECTORY)
get_filename_component(libdir ${pcdir} DIRECTORY)
foreach(f ${prefix}/include/dalk.h ${libdir}/libdalk.a ${libdir}/libdalk.so
          ${libdir}/cmake/dalk/dalkConfig.cmake ${libdir}/cmake/dalk/dalkConfigVersion.cmake
          ${prefix}/bin/dalk)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB sonames ${libdir}/libdalk.so.*)
if(NOT sonames)
  message(FATAL_ERROR "no versioned libdalk.so.* in ${libdir}")
endif()

# The installed tool finds its library through its run path.
run(${prefix}/bin/dalk --version)
if(TEST_IMAGE AND EXISTS ${TEST_IMAGE})
  run(${prefix}/bin/dalk check ${TEST_IMAGE})
endif()

# 1. pkg-config, shared and static.
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${pcdir})
  run(${PKG_CONFIG} --cflags --libs dalk)
  string(STRIP "${last_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
  run(${C_COMPILER} ${extra} ${SOURCE_DIR}/consumer.c ${flags} -Wl,-rpath,${libdir}
      -o ${WORK_DIR}/consumer_pc)
  run(${WORK_DIR}/consumer_pc)
  message(STATUS "pkg-config shared: ${last_output}")
  run(${PKG_CONFIG} --static --cflags --libs dalk)
  string(STRIP "${last_output}" flags)
  # Only the archive: the shared library sits beside it.
  string(REPLACE "-ldalk" "${libdir}/libdalk.a" flags "${flags}")
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${C_COMPILER} ${extra} ${SOURCE_DIR}/consumer.c ${flags} -o ${WORK_DIR}/consumer_pc_static)
  run(${WORK_DIR}/consumer_pc_static)
  message(STATUS "pkg-config static: ${last_output}")
else()
  message(STATUS "pkg-config not found: that half is skipped")
endif()

# 2. find_package(dalk).
set(gen_args -G ${GENERATOR})
if(MAKE_PROGRAM)
  list(APPEND gen_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer_project -B ${WORK_DIR}/cmake_build ${gen_args}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_C_FLAGS=${EXTRA_FLAGS} -DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}
    -DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}
    -DCONSUMER_SOURCE=${SOURCE_DIR}/consumer.c)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake_build)
run(${WORK_DIR}/cmake_build/consumer_shared)
message(STATUS "find_package shared: ${last_output}")
run(${WORK_DIR}/cmake_build/consumer_static)
message(STATUS "find_package static: ${last_output}")
