// Version queries and the copyright notice. The texts are constants; the
// context argument is accepted for compatibility and ignored.
#include "core/internal.hpp"

extern "C" {

uint32_t dalk_access_version_number(void) {
    return DALK_LIBDALK_VER;
}

const char *dalk_get_libdalk_ver(const dalk_struct *) {
    return DALK_LIBDALK_VER_STRING;
}

const char *dalk_get_header_ver(const dalk_struct *) {
    return DALK_LIBDALK_VER_STRING;
}

const char *dalk_get_header_version(const dalk_struct *) {
    return DALK_HEADER_VERSION_STRING;
}

// Three lines of our own wording.
const char *dalk_get_copyright(const dalk_struct *) {
    return "\n libdalk version 1.2.8 - December 3, 2004\n"
           " Copyright (c) 2004 the libdalk authors\n"
           " A PNG reader and writer; the zlib library does its compression.\n";
}

}  // extern "C"
