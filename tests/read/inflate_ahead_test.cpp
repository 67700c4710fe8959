// The reader inflates many rows per zlib call; to the caller this must look
// exactly like inflating one row at a time: the same rows before a damaged
// or short stream, the same error at the same row.
#include <zlib.h>

#include <string>

#include "read/inflate_engine.hpp"
#include "read/read.hpp"
#include "read_fixture.hpp"

namespace dalk_test {
namespace {

constexpr uint32_t W = 301, H = 97;
constexpr size_t idat_size = 5000;  // the fixtures' IDAT chunks

std::vector<std::vector<uint8_t>> image_rows() {
    std::vector<std::vector<uint8_t>> rows(H, std::vector<uint8_t>(W));
    uint32_t s = 99;
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            s = s * 1664525u + 1013904223u;
            rows[y][x] = uint8_t((x + y) / 3 + ((s >> 24) & 7));
        }
    return rows;
}

// What a reader taking one row per inflate call sees: the rows it completes
// and the message that stops it ("" when every row came). The input comes
// in slices of `slice` bytes (an IDAT chunk's worth, or a push piece): a
// failure right after a row's last byte is met in that row's call only
// when the input reaches past it.
struct Outcome {
    std::vector<std::vector<uint8_t>> rows;
    std::string error;
};

Outcome row_at_a_time(const std::vector<uint8_t> &z, size_t slice) {
    Outcome o;
    z_stream zs{};
    inflateInit(&zs);
    size_t taken = 0;
    std::vector<uint8_t> row(W + 1);
    bool ended = false;
    for (uint32_t y = 0; y < H && o.error.empty(); y++) {
        if (ended) {
            o.error = "Not enough image data";
            break;
        }
        zs.next_out = row.data();
        zs.avail_out = uInt(row.size());
        while (zs.avail_out != 0) {
            if (zs.avail_in == 0 && taken < z.size()) {
                zs.next_in = const_cast<uint8_t *>(z.data()) + taken;
                zs.avail_in = uInt(std::min(slice, z.size() - taken));
                taken += zs.avail_in;
            }
            const int ret = inflate(&zs, Z_PARTIAL_FLUSH);
            if (ret == Z_STREAM_END) {
                ended = true;
                if (zs.avail_out != 0) o.error = "Not enough image data";
                break;
            }
            if (ret == Z_BUF_ERROR && zs.avail_in == 0) {
                o.error = "Not enough image data";
                break;
            }
            if (ret != Z_OK) {
                o.error = zs.msg ? zs.msg : "Decompression error";
                break;
            }
        }
        if (!o.error.empty()) break;
        // Damage may leave any filter type: undo it as the reader does.
        std::vector<uint8_t> out(row.begin() + 1, row.end());
        const std::vector<uint8_t> prev = o.rows.empty() ? std::vector<uint8_t>(W) : o.rows.back();
        switch (row[0]) {
            case 0:
                break;
            case 1:
                dalk::unfilter_sub_plain(out.data(), prev.data(), W, 1);
                break;
            case 2:
                dalk::unfilter_up_plain(out.data(), prev.data(), W, 1);
                break;
            case 3:
                dalk::unfilter_average_plain(out.data(), prev.data(), W, 1);
                break;
            case 4:
                dalk::unfilter_paeth_plain(out.data(), prev.data(), W, 1);
                break;
            default:
                out[0] = 0;
                break;
        }
        o.rows.push_back(out);
    }
    // After the last row the rest of the stream is checked.
    uint8_t scratch[1];
    while (o.error.empty() && !ended) {
        if (zs.avail_in == 0 && taken < z.size()) {
            zs.next_in = const_cast<uint8_t *>(z.data()) + taken;
            zs.avail_in = uInt(std::min(slice, z.size() - taken));
            taken += zs.avail_in;
        }
        zs.next_out = scratch;
        zs.avail_out = 1;
        const int ret = inflate(&zs, Z_PARTIAL_FLUSH);
        if (ret == Z_STREAM_END || zs.avail_out == 0) break;
        if (ret == Z_BUF_ERROR && zs.avail_in == 0)
            o.error = "Not enough image data";
        else if (ret != Z_OK)
            o.error = zs.msg ? zs.msg : "Decompression Error";
    }
    inflateEnd(&zs);
    return o;
}

std::vector<uint8_t> file_of(const std::vector<uint8_t> &z);

// The engine of the image data for a fixture's context.
void use_engine(dalk_struct *ctx, uint8_t kind) {
    ctx->image_engine.zlib_only = kind == dalk::inflate_engine_zlib;
}

Outcome library_reads(const std::vector<uint8_t> &z, uint8_t kind) {
    ReadFixture f(file_of(z));
    use_engine(f.ctx, kind);
    Outcome o;
    std::vector<uint8_t> row(W);
    uint32_t y = 0;
    const bool ok = f.run([&] {
        dalk_read_info(f.ctx, f.info);
        for (; y < H; y++) {
            dalk_read_row(f.ctx, row.data(), nullptr);
            // The engine asked for is the one at work (until the last row
            // ends the stream).
            if (y + 1 < H) {
                EXPECT_EQ(f.ctx->image_engine.active, kind == dalk::inflate_engine_isal);
            }
            o.rows.push_back(row);
        }
    });
    if (!ok) o.error = f.last_error();
    return o;
}

struct PushRows {
    std::vector<std::vector<uint8_t>> rows;
};

void push_info(dalk_struct *ctx, dalk_info *) {
    dalk_start_read_image(ctx);
}

void push_row(dalk_struct *ctx, uint8_t *row, uint32_t, int) {
    auto *p = static_cast<PushRows *>(dalk_get_progressive_ptr(ctx));
    if (row != nullptr) p->rows.emplace_back(row, row + W);
}

// The same file fed in pieces of `piece` bytes; the rows delivered and
// whether it failed.
std::pair<std::vector<std::vector<uint8_t>>, bool> push_reads(const std::vector<uint8_t> &png,
                                                              size_t piece, uint8_t kind) {
    ReadFixture f;
    use_engine(f.ctx, kind);
    PushRows got;
    dalk_set_progressive_read_fn(f.ctx, &got, push_info, push_row, nullptr);
    std::vector<uint8_t> data = png;
    size_t pos = 0;
    const bool ok = f.run([&] {
        for (; pos < data.size(); pos += piece)
            dalk_process_data(f.ctx, f.info, data.data() + pos,
                              uint32_t(std::min(piece, data.size() - pos)));
    });
    return {got.rows, !ok};
}

std::vector<uint8_t> file_of(const std::vector<uint8_t> &z) {
    ChunkBuilder b;
    b.signature().ihdr(W, H, 8, 0);
    // Each refill of the reader spans several rows and chunks.
    for (size_t pos = 0; pos < z.size(); pos += idat_size)
        b.chunk("IDAT",
                std::vector<uint8_t>(z.begin() + long(pos),
                                     z.begin() + long(std::min(z.size(), pos + idat_size))));
    return b.iend().bytes();
}

// Every test runs with each engine the library carries.
class InflateAhead : public testing::TestWithParam<uint8_t> {
  protected:
    void SetUp() override {
        if (!dalk::inflate_engine_available(GetParam())) GTEST_SKIP() << "ISA-L not built in";
    }
};

// ISA-L reports every bad block header as one fault (zlib tells the type,
// the stored lengths and each code set apart): with it, zlib's words are
// expected only for the faults both describe alike.
bool same_fault(const std::string &got, const std::string &want, uint8_t kind) {
    if (kind == dalk::inflate_engine_zlib || got == want) return true;
    static const char *const header_faults[] = {
        "invalid block type",        "invalid stored block lengths",
        "invalid code lengths set",  "too many length or distance symbols",
        "invalid bit length repeat", "invalid literal/lengths set",
        "invalid distances set",     "invalid code -- missing end-of-block"};
    for (const char *f : header_faults)
        if (want == f) return got == "invalid block header";
    return false;
}

TEST_P(InflateAhead, DamagedAndShortStreamsStopAtTheSameRow) {
    const uint8_t kind = GetParam();
    const auto rows = image_rows();
    const auto whole = zlib_compress(unfiltered_rows(rows));
    std::vector<std::vector<uint8_t>> shorter(rows.begin(), rows.begin() + 40);
    struct Case {
        std::string what;
        std::vector<uint8_t> z;
    };
    std::vector<Case> cases = {{"intact", whole},
                               {"40 rows only", zlib_compress(unfiltered_rows(shorter))}};
    for (size_t at : {whole.size() / 5, whole.size() / 2, whole.size() * 4 / 5, whole.size() - 3}) {
        auto z = whole;
        for (size_t i = at; i < at + 16 && i < z.size(); i++) z[i] = 0xff;
        cases.push_back({"damaged at " + std::to_string(at), z});
        z = whole;
        z[at] ^= 0x10;
        cases.push_back({"bit flipped at " + std::to_string(at), z});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome want = row_at_a_time(c.z, idat_size);
        const Outcome got = library_reads(c.z, kind);
        EXPECT_TRUE(same_fault(got.error, want.error, kind))
            << "got \"" << got.error << "\", want \"" << want.error << "\"";
        EXPECT_EQ(got.rows.size(), want.rows.size());
        EXPECT_TRUE(got.rows == want.rows);
        // Push mode, in large and in one-byte pieces: the same rows, and a
        // failure exactly when pull mode fails.
        for (size_t piece : {size_t{65536}, size_t{1}}) {
            const Outcome one = row_at_a_time(c.z, std::min(piece, idat_size));
            const auto pushed = push_reads(file_of(c.z), piece, kind);
            EXPECT_EQ(pushed.first.size(), one.rows.size()) << "piece " << piece;
            EXPECT_TRUE(pushed.first == one.rows) << "piece " << piece;
            EXPECT_EQ(pushed.second, !one.error.empty()) << "piece " << piece;
        }
        if (c.what == "intact") {
            EXPECT_TRUE(got.rows == rows);
        }
    }
}

}  // namespace
}  // namespace dalk_test

namespace dalk_test {
namespace {

// The stream's Adler-32 is checked by the library (zlib's engine) or by
// ISA-L: a trailer split over two IDAT chunks anywhere is read whole, and a
// wrong one is zlib's own error.
TEST_P(InflateAhead, AdlerTrailerSplitOverChunks) {
    const uint8_t kind = GetParam();
    const auto rows = image_rows();
    const auto z = zlib_compress(unfiltered_rows(rows));
    auto bad = z;
    bad.back() = uint8_t(bad.back() ^ 1);
    for (size_t split = z.size() - 6; split < z.size(); split++)
        for (const auto *stream : {&z, static_cast<const std::vector<uint8_t> *>(&bad)}) {
            const bool damaged = stream == &bad;
            SCOPED_TRACE(testing::Message() << "split " << split << (damaged ? " damaged" : ""));
            ChunkBuilder b;
            b.signature().ihdr(W, H, 8, 0);
            b.chunk("IDAT", std::vector<uint8_t>(stream->begin(), stream->begin() + long(split)));
            b.chunk("IDAT", std::vector<uint8_t>(stream->begin() + long(split), stream->end()));
            ReadFixture f(b.iend().bytes());
            use_engine(f.ctx, kind);
            std::vector<std::vector<uint8_t>> got(H, std::vector<uint8_t>(W));
            std::vector<uint8_t *> p;
            for (auto &r : got) p.push_back(r.data());
            const bool ok = f.run([&] {
                dalk_read_info(f.ctx, f.info);
                dalk_read_image(f.ctx, p.data());
                dalk_read_end(f.ctx, f.end_info);
            });
            EXPECT_EQ(ok, !damaged) << f.last_error();
            if (damaged) {
                EXPECT_EQ(f.last_error(), "incorrect data check");
            } else {
                EXPECT_TRUE(got == rows);
            }
            // Push mode byte by byte: the same verdict.
            std::vector<uint8_t> file = b.bytes();
            EXPECT_EQ(push_reads(file, 1, kind).second, damaged);
        }
}

INSTANTIATE_TEST_SUITE_P(Engines, InflateAhead,
                         testing::Values(dalk::inflate_engine_zlib, dalk::inflate_engine_isal),
                         [](const testing::TestParamInfo<uint8_t> &p) {
                             return p.param == dalk::inflate_engine_zlib ? "zlib" : "isal";
                         });

}  // namespace
}  // namespace dalk_test
