// The one test harness: a context of either direction with its information
// records, a capturing reporter and a counting (optionally failing)
// allocator, reading from memory in pull mode or in push mode in pieces of a
// chosen size, or writing to memory. The fixtures of each test folder are
// thin adapters over it that add their own domain helpers.
//
// Every call that can raise goes through run(): its frame holds nothing with
// a destructor, and the input being read lives in the harness, so an error
// jumps over no object that would need one.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support.hpp"

namespace dalk_test {

// One row callback of push mode: its number, its pass and its bytes (empty
// when the library reported the row without new data).
struct PushedRow {
    uint32_t row;
    int pass;
    std::vector<uint8_t> bytes;
    bool operator==(const PushedRow &o) const {
        return row == o.row && pass == o.pass && bytes == o.bytes;
    }
};

class Harness {
  public:
    enum Direction { kRead, kWrite };
    struct Options {
        Direction direction = kRead;
        bool record = true;           // an information record
        bool end_info = false;        // a second record, for the chunks after the image
        uint64_t fail_at = 0;         // the allocation (1-based) that fails, 0 for none
        bool write_to_memory = true;  // writers: install the memory sink
        // Counts in this allocator instead of the harness's own, for tests
        // that inspect it after the harness is gone.
        Allocator *allocator = nullptr;
    };

  private:
    Allocator own_alloc_;

  public:
    Reporter rep;
    Allocator &alloc;
    MemSource src;
    MemSink sink;
    std::vector<uint8_t> input;  // the bytes being read, owned here
    dalk_struct *ctx = nullptr;
    dalk_info *info = nullptr;
    dalk_info *end_info = nullptr;

    // Push mode: what the default callbacks saw.
    std::vector<PushedRow> pushed;
    int ends = 0;
    // Runs in the info callback before the rows are prepared.
    std::function<void(dalk_struct *, dalk_info *)> before_rows;

    Harness() : Harness(Options{}) {}
    explicit Harness(const Options &o);
    ~Harness() { destroy(); }
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    bool reading() const { return direction_ == kRead; }

    // Destroys the context and its records (idempotent); alloc.live then
    // tells what was left allocated.
    void destroy();

    // Pull mode: the context reads `bytes` from memory.
    void read_from(std::vector<uint8_t> bytes);

    // Push mode: installs the recording callbacks (row bytes, pass, row
    // number; ends counted; before_rows, then dalk_read_update_info, in the
    // info callback).
    void record_pushed_rows();
    // Feeds `bytes` to dalk_process_data in pieces of `piece` bytes under
    // the recovery point; false when an error ended it. The callbacks are
    // the caller's or those of record_pushed_rows().
    bool push(const std::vector<uint8_t> &bytes, size_t piece = SIZE_MAX);

    // Runs f under the recovery point: false when it raised an error.
    template <typename F>
    bool run(F &&f) {
        return !raises(ctx, f);
    }

    // Makes the nth allocation from now on fail (1-based); 0 disables.
    // With all_after, every later one fails too.
    void fail_in(uint64_t n, bool all_after = false) {
        alloc.fail_at = n ? alloc.calls + n : 0;
        alloc.fail_all_after = all_after;
    }

    std::string last_error() const { return rep.errors.empty() ? "" : rep.errors.back(); }
    std::string last_warning() const { return rep.warnings.empty() ? "" : rep.warnings.back(); }

  private:
    static Harness *of(dalk_struct *ctx);
    static void on_info(dalk_struct *ctx, dalk_info *info);
    static void on_row(dalk_struct *ctx, uint8_t *row, uint32_t n, int pass);
    static void on_end(dalk_struct *ctx, dalk_info *info);

    Direction direction_;
};

}  // namespace dalk_test
