// The record, setter and getter tests' session: the shared harness with one
// information record. Writing contexts by default: their destroyer releases
// everything the record owns; reading ones wipe the records (both paths are
// exercised).
#pragma once

#include "core/context.hpp"
#include "support/harness.hpp"

namespace info_test {

using dalk_test::Allocator;
using dalk_test::raises;
using dalk_test::Reporter;

struct Session : dalk_test::Harness {
    explicit Session(bool read = false)
        : Harness(Options{.direction = read ? kRead : kWrite, .write_to_memory = false}) {}
};

}  // namespace info_test
