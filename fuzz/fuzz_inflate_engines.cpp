// Differential fuzzing of the inflate engines: the same zlib stream, cut
// into the same random input pieces and inflated into the same random output
// windows, must give ISA-L's engine and zlib's the same bytes and the same
// verdict (end with the same input used, a fault, more input wanted, or a
// preset dictionary), and for faults zlib and ISA-L describe alike, the same
// message.
//
// Input: byte 0 picks how the stream is made from the rest (the bytes as they
// are; behind a valid header; deflated by zlib; deflated, then damaged), byte
// 1 the deflate settings, bytes 2-3 seed the piece sizes and damage.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_common.hpp"
#include "read/inflate_engine.hpp"

namespace {

// Small generator: the same seed gives both engines the same schedule.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Mostly small sizes, now and then large ones.
    uint32_t size() {
        const uint32_t r = next();
        switch (r & 3) {
            case 0:
                return 1 + (r >> 8) % 4;
            case 1:
                return 1 + (r >> 8) % 64;
            case 2:
                return 1 + (r >> 8) % 1024;
            default:
                return 1 + (r >> 8) % 70000;
        }
    }
};

enum verdict { ended, fault, truncated, dictionary, stuck };

struct Outcome {
    verdict v;
    std::vector<uint8_t> out;
    uint64_t used;
    const char *msg;
};

constexpr size_t max_output = 8u << 20;
// Two longest matches.
constexpr size_t max_held_back = 2 * 258;

Outcome run(dalk_struct *ctx, uint8_t kind, const std::vector<uint8_t> &stream, uint32_t seed) {
    dalk::inflate_engine e;
    if (dalk::inflate_engine_init(ctx, &e, kind) != Z_OK) std::abort();
    Rng rng{seed | 1};
    Outcome o{stuck, {}, 0, nullptr};
    size_t pos = 0;
    int idle = 0;
    for (;;) {
        if (e.avail_in == 0 && pos < stream.size()) {
            const size_t piece = std::min<size_t>(rng.size(), stream.size() - pos);
            e.next_in = stream.data() + pos;
            e.avail_in = static_cast<uint32_t>(piece);
            pos += piece;
        }
        const size_t room = rng.size();
        const size_t have = o.out.size();
        if (have >= max_output) break;
        o.out.resize(have + room);
        e.next_out = o.out.data() + have;
        e.avail_out = static_cast<uint32_t>(room);
        const int ret = dalk::inflate_engine_run(&e);
        o.out.resize(have + room - e.avail_out);
        if (ret == Z_STREAM_END) {
            o.v = ended;
            break;
        }
        if (ret == Z_NEED_DICT) {
            o.v = dictionary;
            break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            o.v = fault;
            o.msg = e.msg;
            break;
        }
        if (e.avail_in == 0 && pos == stream.size() && e.avail_out != 0) {
            o.v = truncated;
            break;
        }
        // Input and room were there and nothing moved: never happens with
        // zlib, so it is a difference.
        idle = ret == Z_BUF_ERROR ? idle + 1 : 0;
        if (idle > 64) break;
    }
    o.used = e.total_in;
    dalk::inflate_engine_end(ctx, &e);
    return o;
}

std::vector<uint8_t> deflated(const uint8_t *data, size_t size, uint8_t settings) {
    z_stream zs{};
    const int level = settings % 10;
    const int window = 9 + (settings / 10) % 7;
    const int strategy = (settings / 70) % 3 == 2   ? Z_HUFFMAN_ONLY
                         : (settings / 70) % 3 == 1 ? Z_FILTERED
                                                    : Z_DEFAULT_STRATEGY;
    if (deflateInit2(&zs, level, Z_DEFLATED, window, 8, strategy) != Z_OK) std::abort();
    std::vector<uint8_t> out(deflateBound(&zs, size) + 64);
    zs.next_in = const_cast<uint8_t *>(data);
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    int ret;
    while ((ret = deflate(&zs, Z_FINISH)) == Z_OK || ret == Z_BUF_ERROR) {
        if (zs.avail_out != 0) std::abort();
        out.resize(out.size() * 2);
        zs.next_out = out.data() + zs.total_out;
        zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    }
    if (ret != Z_STREAM_END) std::abort();
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Messages both engines give for the same fault.
bool shared_message(const char *msg) {
    static const char *const shared[] = {"incorrect header check", "unknown compression method",
                                         "invalid window size"};
    if (msg == nullptr) return false;
    for (const char *s : shared)
        if (std::strcmp(msg, s) == 0) return true;
    return false;
}

// zlib rejects a dynamic block whose code lengths leave codes unused (an
// incomplete set, or one without an end-of-block code); ISA-L accepts such
// a set and only fails on a code it cannot decode, or on the check value if
// it decodes other bytes. No encoder writes such a block: it comes from
// damage. The two agree up to zlib's fault; what ISA-L makes of the rest is
// not compared.
bool code_set_fault(const char *msg) {
    static const char *const faults[] = {"invalid code lengths set", "invalid literal/lengths set",
                                         "invalid distances set",
                                         "invalid code -- missing end-of-block"};
    if (msg == nullptr) return false;
    for (const char *s : faults)
        if (std::strcmp(msg, s) == 0) return true;
    return false;
}

const char *const verdict_name[] = {"end", "fault", "truncated", "dictionary", "stuck"};

// Reports the difference (kept in the fuzzer's log) and stops the run.
[[noreturn]] void differ(const char *what, const Outcome &z, const Outcome &i) {
    std::fprintf(stderr,
                 "engines differ (%s): zlib %s, %zu bytes out, %llu in, \"%s\"; "
                 "ISA-L %s, %zu bytes out, %llu in, \"%s\"\n",
                 what, verdict_name[z.v], z.out.size(), (unsigned long long)z.used,
                 z.msg ? z.msg : "", verdict_name[i.v], i.out.size(), (unsigned long long)i.used,
                 i.msg ? i.msg : "");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || !dalk::inflate_engine_available(dalk::inflate_engine_isal)) return 0;
    const uint8_t mode = data[0] & 3, settings = data[1];
    Rng rng{uint32_t{data[2]} << 8 | data[3] | 0x10000};
    const uint8_t *payload = data + 4;
    const size_t length = size - 4;
    std::vector<uint8_t> stream;
    switch (mode) {
        case 0:
            stream.assign(payload, payload + length);
            break;
        case 1:
            stream = {0x78, 0x9c};
            stream.insert(stream.end(), payload, payload + length);
            break;
        default:
            stream = deflated(payload, length, settings);
            if (mode == 3 && !stream.empty()) {
                const uint32_t flips = 1 + rng.next() % 4;
                for (uint32_t i = 0; i < flips; i++)
                    stream[rng.next() % stream.size()] ^= uint8_t(1u << (rng.next() % 8));
                if (rng.next() % 4 == 0) stream.resize(rng.next() % stream.size());
            }
            break;
    }

    fuzz::Allocator alloc;
    dalk_struct *ctx = fuzz::create_reader(&alloc);
    if (ctx == nullptr) std::abort();
    const uint32_t seed = rng.next();
    const Outcome z = run(ctx, dalk::inflate_engine_zlib, stream, seed);
    const Outcome i = run(ctx, dalk::inflate_engine_isal, stream, seed);
    dalk_destroy_read_struct(&ctx, nullptr, nullptr);
    alloc.check_empty();

    if (z.v == fault && code_set_fault(z.msg)) {
        if (i.out.size() < z.out.size() && i.v != fault) differ("before a code set fault", z, i);
        if (std::memcmp(z.out.data(), i.out.data(), std::min(z.out.size(), i.out.size())) != 0)
            differ("bytes before a code set fault", z, i);
        return 0;
    }
    // A stream cut short where zlib waits for input may already be judged by
    // ISA-L: zlib takes an empty code-length code and reads a bit per length
    // with it, finding the missing end-of-block code only once all lengths
    // are read, where ISA-L rejects the header at once; and with the input
    // used up inside a code of an incomplete distance set (which zlib allows
    // for a single code), ISA-L reports the code as invalid. Both say the
    // stream cannot be completed; the bytes they gave agree.
    if (z.v == truncated && i.v == fault &&
        (std::strcmp(i.msg, "invalid block header") == 0 || i.used == stream.size())) {
        if (std::memcmp(z.out.data(), i.out.data(), std::min(z.out.size(), i.out.size())) != 0)
            differ("bytes before a fault at the end", z, i);
        return 0;
    }
    if (z.v != i.v) differ("verdict", z, i);
    if (z.v == ended && (z.out != i.out || z.used != i.used)) differ("complete stream", z, i);
    // On a stream cut short, ISA-L may hold back the last symbol or two when
    // their bits end the input; what it gave is zlib's, a few bytes shorter.
    if (z.v == truncated &&
        (i.out.size() > z.out.size() || i.out.size() + max_held_back < z.out.size() ||
         std::memcmp(z.out.data(), i.out.data(), i.out.size()) != 0))
        differ("truncated stream", z, i);
    if (z.v == fault) {
        // The bytes before the fault agree as far as both got.
        const size_t common = std::min(z.out.size(), i.out.size());
        if (std::memcmp(z.out.data(), i.out.data(), common) != 0)
            differ("bytes before fault", z, i);
        if (shared_message(z.msg) && std::strcmp(z.msg, i.msg) != 0) differ("message", z, i);
    }
    return 0;
}
