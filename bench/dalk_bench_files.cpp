// The benchmark on real files: every PNG of the benchmark image folder
// (photos and screenshots, read in place), measured for
//
//   decode     pull decode of every row in the file's own format, and to
//              8-bit RGBA (expand, strip 16, grey to RGB, filler)
//   inflate    the bare inflate of the same IDAT data into one buffer, with
//              zlib and (when built with it) ISA-L: the floor of a decode
//   encode     the decoded rows written with the default engine and with the
//              fast one: time and size
//
// Each figure is the fastest of DALK_BENCH_REPS runs (default 5; the least
// disturbed by other work on the machine). Ratios are printed per image and
// as medians. The folder is argv[1], else the one beside the test data
// (DALK_BENCH_FILES_DIR); when it is absent the program says so and exits 0.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_io.hpp"
#include "dalk.h"

#ifdef DALK_BENCH_ISAL
#include <immintrin.h>
#include <isa-l/igzip_lib.h>
#endif

namespace {

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "dalk_bench_files: %s\n", what.c_str());
    std::exit(1);
}

void on_error(dalk_struct *, const char *msg) {
    fail(std::string("libdalk error: ") + msg);
}
void on_warning(dalk_struct *, const char *) {}

using dalk_bench::Sink;
using dalk_bench::sink_flush;
using dalk_bench::sink_write;
using dalk_bench::Source;
using dalk_bench::source_read;

double now_ms() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

template <typename F>
double best_of(int reps, F &&f) {
    double best = 1e300;
    for (int i = 0; i < reps; i++) {
        const double t0 = now_ms();
        f();
        best = std::min(best, now_ms() - t0);
    }
    return best;
}

uint32_t be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The IDAT data of a file, concatenated.
std::vector<uint8_t> idat_of(const std::vector<uint8_t> &png) {
    std::vector<uint8_t> out;
    for (size_t pos = 8; pos + 12 <= png.size();) {
        const uint32_t len = be32(&png[pos]);
        if (len > png.size() - pos - 12) break;
        if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0)
            out.insert(out.end(), png.begin() + long(pos + 8), png.begin() + long(pos + 8 + len));
        pos += 12 + size_t{len};
    }
    return out;
}

struct Image {
    std::string name;
    std::vector<uint8_t> png, idat;
    uint32_t width = 0, height = 0;
    int depth = 0, color_type = 0, interlace = 0;
    size_t filtered_size = 0;                // inflated IDAT bytes
    std::vector<std::vector<uint8_t>> rows;  // decoded, the file's format
};

// Decodes the whole image; rgba8 asks for 8-bit RGBA. Fills `rows` when
// given.
void decode(const Image &im, bool rgba8, std::vector<std::vector<uint8_t>> *rows) {
    Source src{im.png.data(), im.png.size(), 0};
    dalk_struct *ctx =
        dalk_create_read_struct(DALK_LIBDALK_VER_STRING, nullptr, on_error, on_warning);
    dalk_info *info = dalk_create_info_struct(ctx);
    dalk_set_read_fn(ctx, &src, source_read);
    dalk_read_info(ctx, info);
    if (rgba8) {
        dalk_set_expand(ctx);
        dalk_set_strip_16(ctx);
        dalk_set_gray_to_rgb(ctx);
        dalk_set_filler(ctx, 0xff, DALK_FILLER_TRAILING);
    }
    dalk_set_interlace_handling(ctx);
    dalk_read_update_info(ctx, info);
    const uint32_t rowbytes = dalk_get_rowbytes(ctx, info);
    static std::vector<uint8_t> storage;
    storage.resize(size_t{rowbytes} * im.height);
    std::vector<uint8_t *> pointers(im.height);
    for (uint32_t y = 0; y < im.height; y++) pointers[y] = storage.data() + size_t{y} * rowbytes;
    dalk_read_image(ctx, pointers.data());
    dalk_read_end(ctx, nullptr);
    dalk_destroy_read_struct(&ctx, &info, nullptr);
    if (rows != nullptr)
        for (uint32_t y = 0; y < im.height; y++)
            rows->emplace_back(pointers[y], pointers[y] + rowbytes);
}

size_t inflate_zlib(const std::vector<uint8_t> &idat, std::vector<uint8_t> &out) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) fail("inflateInit");
    zs.next_in = const_cast<uint8_t *>(idat.data());
    zs.avail_in = uInt(idat.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    const int ret = inflate(&zs, Z_FINISH);
    if (ret != Z_STREAM_END) fail("zlib cannot inflate the image data");
    inflateEnd(&zs);
    return zs.total_out;
}

#ifdef DALK_BENCH_ISAL
__attribute__((target("avx"))) void zero_upper() {
    _mm256_zeroupper();
}
void settle_vectors() {
    if (__builtin_cpu_supports("avx")) zero_upper();
}

size_t inflate_isal(const std::vector<uint8_t> &idat, std::vector<uint8_t> &out) {
    static inflate_state st;
    isal_inflate_init(&st);
    st.crc_flag = ISAL_ZLIB;
    st.next_in = const_cast<uint8_t *>(idat.data());
    st.avail_in = uint32_t(idat.size());
    st.next_out = out.data();
    st.avail_out = uint32_t(out.size());
    const int ret = isal_inflate(&st);
    // ISA-L leaves the upper halves of the vector registers dirty; the
    // library settles them after its own calls, and so must this one, or
    // every SSE instruction measured after it pays a transition penalty.
    settle_vectors();
    if (ret != ISAL_DECOMP_OK || st.block_state != ISAL_BLOCK_FINISH)
        fail("ISA-L cannot inflate the image data");
    return st.total_out;
}
#endif

size_t encode(const Image &im, int engine, Sink &sink) {
    sink.size = 0;
    dalk_struct *ctx =
        dalk_create_write_struct(DALK_LIBDALK_VER_STRING, nullptr, on_error, on_warning);
    dalk_info *info = dalk_create_info_struct(ctx);
    dalk_set_write_fn(ctx, &sink, sink_write, sink_flush);
    dalk_set_compression_engine(ctx, engine);
    dalk_set_IHDR(ctx, info, im.width, im.height, im.depth, im.color_type, im.interlace,
                  DALK_COMPRESSION_TYPE_BASE, DALK_FILTER_TYPE_BASE);
    // The palette, when there is one, comes from the file.
    {
        Source src{im.png.data(), im.png.size(), 0};
        dalk_struct *r =
            dalk_create_read_struct(DALK_LIBDALK_VER_STRING, nullptr, on_error, on_warning);
        dalk_info *ri = dalk_create_info_struct(r);
        dalk_set_read_fn(r, &src, source_read);
        dalk_read_info(r, ri);
        dalk_palette_entry *pal = nullptr;
        int count = 0;
        if (dalk_get_PLTE(r, ri, &pal, &count)) dalk_set_PLTE(ctx, info, pal, count);
        dalk_destroy_read_struct(&r, &ri, nullptr);
    }
    dalk_write_info(ctx, info);
    if (im.interlace) dalk_set_interlace_handling(ctx);
    std::vector<uint8_t *> pointers;
    for (const auto &r : im.rows) pointers.push_back(const_cast<uint8_t *>(r.data()));
    dalk_write_image(ctx, pointers.data());
    dalk_write_end(ctx, nullptr);
    dalk_destroy_write_struct(&ctx, &info);
    return sink.size;
}

Image load(const std::filesystem::path &path) {
    Image im;
    im.name = path.stem().string();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) fail("cannot open " + path.string());
    std::fseek(f, 0, SEEK_END);
    im.png.resize(size_t(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(im.png.data(), 1, im.png.size(), f) != im.png.size()) fail("short read");
    std::fclose(f);
    if (im.png.size() < 33) fail(path.string() + " is not a PNG file");
    im.width = be32(&im.png[16]);
    im.height = be32(&im.png[20]);
    im.depth = im.png[24];
    im.color_type = im.png[25];
    im.interlace = im.png[28];
    im.idat = idat_of(im.png);
    decode(im, false, &im.rows);
    return im;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string dir = argc > 1 ? argv[1] : DALK_BENCH_FILES_DIR;
    if (!std::filesystem::is_directory(dir)) {
        std::printf("dalk_bench_files: no benchmark images at %s: skipped\n", dir.c_str());
        return 0;
    }
    const char *env = std::getenv("DALK_BENCH_REPS");
    const int reps = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 5;
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::printf("dalk_bench_files: no PNG files in %s: skipped\n", dir.c_str());
        return 0;
    }
#ifdef DALK_BENCH_ISAL
    const bool isal = true;
#else
    const bool isal = false;
#endif
    std::printf("Benchmark images in %s, best of %d runs; times in ms%s\n\n", dir.c_str(), reps,
                isal ? "" : " (built without ISA-L: no ISA-L inflate, fast = zlib level 1)");
    std::printf(
        "| image | MP | decode | to RGBA8 | zlib inflate | ISA-L inflate | decode / zlib "
        "inflate | decode / ISA-L inflate | encode | fast encode | fast / default time | "
        "size | fast size | fast / default size |\n");
    std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    std::vector<double> dz, di, et, es;
    Sink sink;
    for (const auto &path : files) {
        Image im = load(path);
        std::vector<uint8_t> out(
            size_t{im.height} * (im.rows.empty() ? 0 : im.rows[0].size() + 1) * 2 + (1u << 20));
        const double t_decode = best_of(reps, [&] { decode(im, false, nullptr); });
        const double t_rgba = best_of(reps, [&] { decode(im, true, nullptr); });
        const double t_zlib = best_of(reps, [&] { im.filtered_size = inflate_zlib(im.idat, out); });
        double t_isal = 0;
#ifdef DALK_BENCH_ISAL
        t_isal = best_of(reps, [&] {
            if (inflate_isal(im.idat, out) != im.filtered_size) fail("ISA-L inflates otherwise");
        });
#endif
        size_t size_default = 0, size_fast = 0;
        const double t_enc =
            best_of(reps, [&] { size_default = encode(im, DALK_ENGINE_ZLIB, sink); });
        const double t_fast =
            best_of(reps, [&] { size_fast = encode(im, DALK_ENGINE_FAST, sink); });
        dz.push_back(t_decode / t_zlib);
        if (isal) di.push_back(t_decode / t_isal);
        et.push_back(t_fast / t_enc);
        es.push_back(double(size_fast) / double(size_default));
        char isal_t[32] = "-", isal_r[32] = "-";
        if (isal) {
            std::snprintf(isal_t, sizeof isal_t, "%.1f", t_isal);
            std::snprintf(isal_r, sizeof isal_r, "%.2f", t_decode / t_isal);
        }
        std::printf(
            "| %s | %.1f | %.1f | %.1f | %.1f | %s | %.2f | %s | %.1f | %.1f | %.3f | %zu | %zu | "
            "%.3f |\n",
            im.name.c_str(), double(im.width) * im.height / 1e6, t_decode, t_rgba, t_zlib, isal_t,
            t_decode / t_zlib, isal_r, t_enc, t_fast, t_fast / t_enc, size_default, size_fast,
            double(size_fast) / double(size_default));
        std::fflush(stdout);
    }
    std::printf("| **median** | | | | | | %.2f | %s | | | %.3f | | | %.3f |\n", median(dz),
                isal ? std::to_string(median(di)).substr(0, 4).c_str() : "-", median(et),
                median(es));
    return 0;
}
