/*
 * Drives one library context in either direction and gathers what it reports and allocates. The
 * constructor creates the context before its information records, since each record is created
 * from it, and stops early if the context is null. Every library callback receives only the
 * context, so the push-mode ones find their harness through the progressive pointer that
 * record_pushed_rows sets.
 */
#include "harness.hpp"

#include <algorithm>
#include <utility>

namespace dalk_test {

Harness::Harness(const Options &o)
    : alloc(o.allocator != nullptr ? *o.allocator : own_alloc_), direction_(o.direction) {
    // Set before the context is created, so the creation's own allocations count: with fail_at 1,
    // the first request made by the creator already fails.
    alloc.fail_at = o.fail_at;
    ctx = reading() ? dalk_create_read_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error,
                                                Reporter::warning, &alloc, Allocator::malloc_fn,
                                                Allocator::free_fn)
                    : dalk_create_write_struct_2(DALK_LIBDALK_VER_STRING, &rep, Reporter::error,
                                                 Reporter::warning, &alloc, Allocator::malloc_fn,
                                                 Allocator::free_fn);
    if (ctx == nullptr) return;
    if (o.record) info = dalk_create_info_struct(ctx);
    if (o.end_info && info != nullptr) end_info = dalk_create_info_struct(ctx);
    if (!reading() && o.write_to_memory)
        dalk_set_write_fn(ctx, &sink, MemSink::write, MemSink::flush);
}

void Harness::destroy() {
    if (ctx == nullptr) return;
    if (reading())
        dalk_destroy_read_struct(&ctx, &info, &end_info);
    else
        dalk_destroy_write_struct(&ctx, &info);
}

void Harness::read_from(std::vector<uint8_t> bytes) {
    // The bytes move into the harness first because the source keeps only a pointer to them;
    // changing input afterwards would leave src pointing at old storage.
    input = std::move(bytes);
    src = MemSource(input);
    dalk_set_read_fn(ctx, &src, MemSource::read);
}

Harness *Harness::of(dalk_struct *ctx) {
    return static_cast<Harness *>(dalk_get_progressive_ptr(ctx));
}

void Harness::on_info(dalk_struct *ctx, dalk_info *info) {
    // Transformations requested by before_rows must precede the update, which settles the row size
    // that on_row copies.
    if (of(ctx)->before_rows) of(ctx)->before_rows(ctx, info);
    dalk_read_update_info(ctx, info);
}

void Harness::on_row(dalk_struct *ctx, uint8_t *row, uint32_t n, int pass) {
    Harness *h = of(ctx);
    PushedRow r{n, pass, {}};
    if (row != nullptr) r.bytes.assign(row, row + dalk_get_rowbytes(ctx, h->info));
    h->pushed.push_back(std::move(r));
}

void Harness::on_end(dalk_struct *ctx, dalk_info *) {
    of(ctx)->ends++;
}

void Harness::record_pushed_rows() {
    dalk_set_progressive_read_fn(ctx, this, on_info, on_row, on_end);
}

bool Harness::push(const std::vector<uint8_t> &bytes, size_t piece) {
    // Fed from a copy the harness owns: the library must not keep pointers
    // into the caller's pieces, and nothing here needs destroying on a jump.
    input = bytes;
    // A piece of 0 would never advance the loop. With piece 4, ten bytes are fed as 4, 4 and 2.
    piece = std::max<size_t>(piece, 1);
    return run([&] {
        for (size_t pos = 0; pos < input.size();) {
            const size_t n = std::min(piece, input.size() - pos);
            dalk_process_data(ctx, info, input.data() + pos, static_cast<uint32_t>(n));
            pos += n;
        }
    });
}

}  // namespace dalk_test
