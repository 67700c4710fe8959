/*
 * Implements the callbacks that let tests observe the library, and builds and takes apart PNG
 * streams without using it. The callbacks are static and recover their object from the error,
 * memory or I/O pointer stored in the context. ChunkBuilder appends to one buffer, so the order of
 * its calls is the order of the chunks; parse_chunks splits such a buffer again and inflate_idat
 * rejoins its image data. The conformance images are looked up through a manifest that is parsed
 * once and then kept.
 */
#include "support.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace dalk_test {

void Reporter::error(dalk_struct *ctx, const char *msg) {
    auto *r = static_cast<Reporter *>(dalk_get_error_ptr(ctx));
    // The text is copied, so it outlives the caller's buffer; a null message is still recorded, as
    // an empty string, which keeps the count of reports right.
    if (r) r->errors.emplace_back(msg ? msg : "");
}

void Reporter::warning(dalk_struct *ctx, const char *msg) {
    auto *r = static_cast<Reporter *>(dalk_get_error_ptr(ctx));
    if (r) r->warnings.emplace_back(msg ? msg : "");
}

bool Reporter::has_warning(const std::string &text) const {
    return std::find(warnings.begin(), warnings.end(), text) != warnings.end();
}

// Blocks carry their size in a header so the live byte count stays exact.
namespace {
struct BlockHeader {
    uint64_t size;
    uint64_t pad;  // keeps the user block 16-byte aligned
};
}  // namespace

void *Allocator::malloc_fn(dalk_struct *ctx, uint32_t size) {
    auto *a = static_cast<Allocator *>(dalk_get_mem_ptr(ctx));
    a->calls++;
    // The call is counted before this test, so failed requests use up a number too. With fail_at 3
    // the third request fails and the fourth succeeds, unless fail_all_after is set.
    if (a->fail_at != 0 && (a->calls == a->fail_at || (a->fail_all_after && a->calls > a->fail_at)))
        return nullptr;
    auto *h = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + size));
    if (!h) return nullptr;
    h->size = size;
    a->live++;
    a->bytes_live += size;
    a->peak_bytes = std::max(a->peak_bytes, a->bytes_live);
    a->sizes.push_back(size);
    // The caller gets the address just past the header; free_fn steps back by one header to find
    // the size and the block to release.
    return h + 1;
}

void Allocator::free_fn(dalk_struct *ctx, void *ptr) {
    if (!ptr) return;
    auto *a = static_cast<Allocator *>(dalk_get_mem_ptr(ctx));
    auto *h = static_cast<BlockHeader *>(ptr) - 1;
    a->live--;
    a->bytes_live -= h->size;
    std::free(h);
}

void MemSource::read(dalk_struct *ctx, uint8_t *dst, size_t count) {
    auto *s = static_cast<MemSource *>(dalk_get_io_ptr(ctx));
    // Comparing with the bytes left avoids the overflow that pos + count could have; pos never
    // passes size. With size 10 and pos 8, a request for 4 exceeds the 2 left. The copy below
    // relies on dalk_error not returning.
    if (count > s->size - s->pos) dalk_error(ctx, "Read Error");
    std::memcpy(dst, s->data + s->pos, count);
    s->pos += count;
}

void MemSink::write(dalk_struct *ctx, uint8_t *src, size_t count) {
    auto *s = static_cast<MemSink *>(dalk_get_io_ptr(ctx));
    s->bytes.insert(s->bytes.end(), src, src + count);
}

void MemSink::flush(dalk_struct *ctx) {
    static_cast<MemSink *>(dalk_get_io_ptr(ctx))->flushes++;
}

void put_be32(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put_be16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put_str(std::vector<uint8_t> &out, const std::string &s, bool nul) {
    out.insert(out.end(), s.begin(), s.end());
    if (nul) out.push_back(0);
}

std::vector<uint8_t> zlib_compress(const std::vector<uint8_t> &data, int level) {
    // len goes in as the worst-case capacity and comes back as the real compressed size, to which
    // the buffer is then trimmed.
    uLongf len = compressBound(data.size());
    std::vector<uint8_t> out(len);
    if (compress2(out.data(), &len, data.data(), data.size(), level) != Z_OK) std::abort();
    out.resize(len);
    return out;
}

ChunkBuilder &ChunkBuilder::signature() {
    static const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    bytes_.insert(bytes_.end(), sig, sig + 8);
    return *this;
}

// Writes length, type, data and CRC. The length counts the data alone, while the CRC covers type
// and data, which is why start is taken after the length. An empty IEND thus has length 0 and a
// CRC over its four type bytes. Inverting every bit guarantees that a bad CRC differs from the
// right one.
static void append_chunk(std::vector<uint8_t> &out, const char *type,
                         const std::vector<uint8_t> &data, bool bad_crc) {
    put_be32(out, uint32_t(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uint32_t crc = crc32(0, out.data() + start, uInt(out.size() - start));
    put_be32(out, bad_crc ? crc ^ 0xffffffffu : crc);
}

ChunkBuilder &ChunkBuilder::chunk(const char *type, const std::vector<uint8_t> &data) {
    append_chunk(bytes_, type, data, false);
    return *this;
}

ChunkBuilder &ChunkBuilder::chunk_bad_crc(const char *type, const std::vector<uint8_t> &data) {
    append_chunk(bytes_, type, data, true);
    return *this;
}

ChunkBuilder &ChunkBuilder::raw(const std::vector<uint8_t> &bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

ChunkBuilder &ChunkBuilder::ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
                                 uint8_t interlace, uint8_t compression, uint8_t filter) {
    std::vector<uint8_t> d;
    put_be32(d, width);
    put_be32(d, height);
    // The bytes follow the order of the format, with interlace last, not the order of the
    // parameters, where interlace comes before compression and filter.
    d.push_back(depth);
    d.push_back(color_type);
    d.push_back(compression);
    d.push_back(filter);
    d.push_back(interlace);
    return chunk("IHDR", d);
}

ChunkBuilder &ChunkBuilder::idat_rows(const std::vector<uint8_t> &filtered, size_t max_chunk) {
    std::vector<uint8_t> z = zlib_compress(filtered);
    size_t pos = 0;
    // The cuts fall anywhere in the single zlib stream, regardless of rows: 25 compressed bytes
    // with max_chunk 10 give chunks of 10, 10 and 5.
    do {
        size_t n = std::min(max_chunk, z.size() - pos);
        chunk("IDAT", std::vector<uint8_t>(z.begin() + pos, z.begin() + pos + n));
        pos += n;
    } while (pos < z.size());
    return *this;
}

ChunkBuilder &ChunkBuilder::iend() {
    return chunk("IEND", {});
}

const std::string &suite_dir() {
    static const std::string dir = DALK_TEST_DATA_DIR;
    return dir;
}

bool suite_available() {
    std::ifstream f(suite_dir() + "/manifest.tsv");
    return f.good();
}

const std::vector<SuiteImage> &suite_images() {
    // The lambda runs on the first call only. If the manifest can't be opened, no line is read and
    // the list stays empty for the rest of the process.
    static const std::vector<SuiteImage> images = [] {
        std::vector<SuiteImage> v;
        std::ifstream f(suite_dir() + "/manifest.tsv");
        std::string line;
        while (std::getline(f, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream in(line);
            SuiteImage img;
            std::string ref;
            if (!(in >> img.name >> img.width >> img.height >> img.bit_depth >> img.color_type >>
                  img.interlace >> ref))
                continue;  // header line or malformed
            // Names are kept without the extension because suite_file and suite_reference append
            // their own.
            if (img.name.size() > 4 && img.name.substr(img.name.size() - 4) == ".png")
                img.name.resize(img.name.size() - 4);
            img.has_reference = (ref == "yes" || ref == "1" || ref == "true");
            v.push_back(img);
        }
        return v;
    }();
    return images;
}

std::vector<SuiteImage> suite_valid_images() {
    std::vector<SuiteImage> v;
    for (const auto &img : suite_images())
        if (img.has_reference) v.push_back(img);
    return v;
}

std::vector<uint8_t> read_file(const std::string &path) {
    // A file that can't be opened yields an empty vector, the same result as an empty file.
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<uint8_t> zlib_decompress(const std::vector<uint8_t> &data) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) std::abort();
    std::vector<uint8_t> out;
    uint8_t buf[16384];
    zs.next_in = const_cast<Bytef *>(data.data());
    zs.avail_in = uInt(data.size());
    int ret = Z_OK;
    // Each Z_OK means progress was made, so the loop goes on. On truncated input inflate
    // eventually can do nothing more and returns Z_BUF_ERROR, which ends the loop and is reported
    // below; what was inflated so far is still returned.
    while (ret == Z_OK) {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        ret = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
        if (ret == Z_BUF_ERROR && zs.avail_in == 0) break;
    }
    if (ret != Z_STREAM_END)
        ADD_FAILURE() << "zlib stream incomplete or invalid (" << ret << ")";
    else if (zs.avail_in != 0)
        ADD_FAILURE() << zs.avail_in << " bytes after the end of the zlib stream";
    inflateEnd(&zs);
    return out;
}

std::vector<uint8_t> suite_file(const std::string &name) {
    return read_file(suite_dir() + "/" + name + ".png");
}

std::vector<uint8_t> suite_reference(const std::string &name) {
    return read_file(suite_dir() + "/ref/" + name + ".rgba16");
}

std::vector<ParsedChunk> parse_chunks(const std::vector<uint8_t> &png) {
    static const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<ParsedChunk> out;
    // Without a signature, parsing starts at byte 0, so a bare run of chunks is accepted too.
    size_t pos = png.size() >= 8 && std::memcmp(png.data(), sig, 8) == 0 ? 8 : 0;
    auto be32 = [&](size_t at) {
        return (uint32_t(png[at]) << 24) | (uint32_t(png[at + 1]) << 16) |
               (uint32_t(png[at + 2]) << 8) | png[at + 3];
    };
    // Twelve bytes are the smallest chunk: length, type and CRC of four bytes each, with no data.
    while (png.size() - pos >= 12) {
        uint32_t len = be32(pos);
        // Subtracting from what remains, rather than adding to len, keeps a huge declared length
        // from wrapping. With 20 bytes left, a len of 8 fits exactly and 9 stops the parse.
        if (png.size() - pos - 12 < len) break;
        ParsedChunk c;
        c.type.assign(reinterpret_cast<const char *>(&png[pos + 4]), 4);
        c.data.assign(png.begin() + pos + 8, png.begin() + pos + 8 + len);
        uLong crc = crc32(0, &png[pos + 4], len + 4);
        // A mismatch is only recorded; the chunk is kept and parsing continues.
        c.crc_ok = crc == be32(pos + 8 + len);
        out.push_back(std::move(c));
        pos += 12 + size_t{len};
    }
    return out;
}

std::vector<uint8_t> inflate_idat(const std::vector<uint8_t> &png) {
    std::vector<uint8_t> z;
    // All IDAT data is joined before inflating, since one zlib stream may span several chunks. The
    // crc_ok flags are not consulted here.
    for (const auto &c : parse_chunks(png))
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    std::vector<uint8_t> out;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        ADD_FAILURE() << "inflateInit failed";
        return out;
    }
    zs.next_in = z.data();
    zs.avail_in = static_cast<uInt>(z.size());
    uint8_t buf[16384];
    int ret;
    do {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        ret = inflate(&zs, Z_NO_FLUSH);
        // Only the part of buf that inflate filled is appended; the last round usually leaves some
        // of it unused.
        out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
    } while (ret == Z_OK);
    if (ret != Z_STREAM_END) ADD_FAILURE() << "IDAT data is not a complete zlib stream: " << ret;
    if (zs.avail_in != 0) ADD_FAILURE() << zs.avail_in << " bytes after the end of the zlib stream";
    inflateEnd(&zs);
    return out;
}

}  // namespace dalk_test
