// A context with capturing reporters and a counting allocator, plus one
// information record, for the record, setter and getter tests.
#pragma once

#include <csetjmp>
#include <cstring>

#include "core/context.hpp"
#include "support/support.hpp"

namespace info_test {

using dalk_test::Allocator;
using dalk_test::Reporter;

// Writing contexts by default: their destroyer releases everything the
// record owns; reading ones wipe the records (both paths are exercised).
struct Session {
    Reporter rep;
    Allocator alloc;
    dalk_struct *ctx = nullptr;
    dalk_info *info = nullptr;
    bool reading = false;

    explicit Session(bool read = false) : reading(read) {
        ctx = read ? dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error,
                                               Reporter::warning, &alloc, Allocator::malloc_fn,
                                               Allocator::free_fn)
                   : dalk_create_write_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error,
                                                Reporter::warning, &alloc, Allocator::malloc_fn,
                                                Allocator::free_fn);
        if (ctx) info = dalk_create_info_struct(ctx);
    }
    ~Session() { destroy(); }
    void destroy() {
        if (ctx == nullptr) return;
        if (reading)
            dalk_destroy_read_struct(&ctx, &info, nullptr);
        else
            dalk_destroy_write_struct(&ctx, &info);
    }
    // Make the nth allocation from now on fail (1-based); 0 disables.
    void fail_in(uint64_t n) { alloc.fail_at = n ? alloc.calls + n : 0; }
    std::string last_warning() const { return rep.warnings.empty() ? "" : rep.warnings.back(); }
    std::string last_error() const { return rep.errors.empty() ? "" : rep.errors.back(); }
};

// Runs f with the context's recovery point armed here; true when f raised an
// error (the library jumped back). f must hold nothing with a destructor.
// The previous recovery point is put back afterwards.
template <typename F>
bool raises(dalk_struct *ctx, F &&f) {
    jmp_buf saved;
    std::memcpy(saved, dalk_jmpbuf(ctx), sizeof saved);
    volatile bool raised = true;
    if (setjmp(dalk_jmpbuf(ctx)) == 0) {
        f();
        raised = false;
    }
    std::memcpy(dalk_jmpbuf(ctx), saved, sizeof saved);
    return raised;
}

}  // namespace info_test
