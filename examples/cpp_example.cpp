// The C++ header: read any PNG as 16-bit RGBA, invert the colours, write
// the result; failures arrive as dalk::error.
// usage: cpp_example IN.png OUT.png
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dalk.hpp>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cpp_example IN.png OUT.png\n");
        return 2;
    }
    try {
        dalk::image img = dalk::read_file(argv[1], DALK_FORMAT_RGBA16);
        for (std::uint32_t y = 0; y < img.height(); y++) {
            dalk::span<std::uint8_t> row = img.row(y);
            for (std::size_t i = 0; i < row.size(); i += 8) {
                for (std::size_t c = 0; c < 3; c++) {  // alpha stays
                    std::uint16_t v;
                    std::memcpy(&v, &row[i + 2 * c], 2);  // host byte order
                    v = std::uint16_t(65535 - v);
                    std::memcpy(&row[i + 2 * c], &v, 2);
                }
            }
        }
        dalk::write_file(argv[2], img);
        std::printf("%u x %u inverted\n", img.width(), img.height());
    } catch (const dalk::error &e) {
        std::fprintf(stderr, "%s (%s)\n", e.what(), dalk_status_text(e.code()));
        return 1;
    }
    return 0;
}
