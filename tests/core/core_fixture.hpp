// A context of either direction that destroys itself, with optional
// capturing reporters and counting allocator.
#pragma once

#include "core/internal.hpp"
#include "support.hpp"

namespace dalk_test {

// Wraps one reader or writer for the length of a test and hands it to library calls through get(),
// -> and the implicit conversion. The reporter and allocator objects travel as the opaque pointers
// given to their static callbacks, so both have to outlive this object.
class Context {
  public:
    explicit Context(bool reading, Reporter *rep = nullptr, Allocator *alloc = nullptr,
                     const char *version = DALK_LIBDALK_VER_STRING)
        : reading_(reading) {
        dalk_msg_fn err = rep ? Reporter::error : nullptr;
        dalk_msg_fn warn = rep ? Reporter::warning : nullptr;
        dalk_malloc_fn m = alloc ? Allocator::malloc_fn : nullptr;
        dalk_free_fn f = alloc ? Allocator::free_fn : nullptr;
        ctx_ = reading ? dalk_create_read_struct_2(version, rep, err, warn, alloc, m, f)
                       : dalk_create_write_struct_2(version, rep, err, warn, alloc, m, f);
    }
    ~Context() { destroy(); }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    // May run more than once: the library nulls ctx_ on release and ignores a null context, so the
    // destructor does nothing after an explicit call or a failed creation.
    void destroy() {
        if (reading_)
            dalk_destroy_read_struct(&ctx_, nullptr, nullptr);
        else
            dalk_destroy_write_struct(&ctx_, nullptr);
    }
    dalk_struct *get() const { return ctx_; }
    dalk_struct *operator->() const { return ctx_; }
    operator dalk_struct *() const { return ctx_; }

  private:
    bool reading_;
    dalk_struct *ctx_ = nullptr;
};

}  // namespace dalk_test
