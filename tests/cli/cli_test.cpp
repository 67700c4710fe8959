// The dalk tool and the example programs, run as a user runs them: as
// processes, with files in a scratch directory and the conformance images
// read in place.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using dalk_test::read_file;
using dalk_test::suite_dir;

// Single quotes keep the shell from interpreting anything inside. A quote within the text closes
// the string, adds an escaped quote and opens it again, so a'b becomes 'a'\''b'. An empty string
// still yields '' and so stays an argument of its own.
std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A file that cannot be opened reads as an empty string, with no failure recorded here, so a
// missing output shows up in the caller's comparison. Binary mode keeps sample bytes as they are.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces what the file held before. The length comes from the string, so NUL bytes in images and
// samples are written too.
void spill(const fs::path &p, const std::string &bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Takes the image's name without its extension and returns a bare path. Callers pass it through
// quote before it goes into a command line.
std::string suite(const std::string &name) {
    return suite_dir() + "/" + name + ".png";
}

// The -1 stands for a process that did not exit normally and cannot be mistaken for an exit code,
// which lies between 0 and 255. A program killed by a signal gives either this or the shell's code
// above 128, so it never passes for the 0, 1 or 2 the tests expect.
struct Result {
    int status = -1;
    std::string out, err;
};

// A scratch directory per test, removed afterwards.
class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory name joins suite name, test name and process id, so tests run in parallel
        // by several processes do not share files. Names of parameterised tests contain slashes,
        // as in ByName/CliSuiteGroup, which would otherwise turn into nested directories.
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ =
            fs::path(::testing::TempDir()) / ("dalk_cli_" + name + "_" + std::to_string(getpid()));
        // A failed test leaves its directory behind, and a later process may get the same id. The
        // tests that expect an output file to be absent need to start from an empty directory.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // After a failure the inputs, the outputs and the two captured streams stay on disk for
        // inspection.
        if (!HasFailure()) fs::remove_all(dir_);
    }
    // An empty name gives the scratch directory itself with a trailing slash, which is how the
    // frame and demo tests name an output directory.
    std::string path(const std::string &file) const { return (dir_ / file).string(); }

    // Runs program with the arguments (already quoted as needed).
    Result exec(const std::string &program, const std::string &args) {
        // Both streams go to fixed files that the next run overwrites. Their contents are copied
        // into the Result before returning, so the results of earlier runs stay valid when a test
        // compares several.
        Result r;
        std::string out = path("stdout.txt"), err = path("stderr.txt");
        // Program and stream paths are quoted here, but args is inserted as it is because it holds
        // several shell words; a path inside it must already be quoted. Input comes from
        // /dev/null, so a program that reads standard input sees its end instead of blocking the
        // test.
        std::string cmd =
            quote(program) + " " + args + " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
        int st = std::system(cmd.c_str());
        // The value from system is a wait status, not an exit code: an exit with 2 has to be
        // unpacked before it can be compared with 2.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
    Result dalk(const std::string &args) { return exec(DALK_CLI_PATH, args); }
    Result example(const std::string &name, const std::string &args) {
        return exec(std::string(DALK_EXAMPLES_BIN) + "/" + name, args);
    }

    fs::path dir_;
};

// ---- PAM files -------------------------------------------------------------------

struct Pam {
    // Here depth counts the samples of a pixel, not bits; the sample size follows from maxval,
    // with one byte up to 255 and two above. The pixels are the raw bytes after the header.
    unsigned width = 0, height = 0, depth = 0, maxval = 0;
    std::string pixels;
};

// Header fields and samples of a P7, P5 or P6 file written by the tool.
Pam parse_pam(const std::string &bytes) {
    Pam p;
    std::istringstream in(bytes);
    std::string magic, key;
    in >> magic;
    if (magic == "P7") {
        // Header lines are read as pairs of key and value. A key that is not needed, such as
        // TUPLTYPE, still has its value consumed, so the next read starts at a key again.
        while (in >> key && key != "ENDHDR") {
            std::string value;
            in >> value;
            if (key == "WIDTH") p.width = std::stoul(value);
            if (key == "HEIGHT") p.height = std::stoul(value);
            if (key == "DEPTH") p.depth = std::stoul(value);
            if (key == "MAXVAL") p.maxval = std::stoul(value);
        }
    } else if (magic == "P5" || magic == "P6") {
        in >> p.width >> p.height >> p.maxval;
        // These two formats carry no depth field: P5 is grey with one sample a pixel, P6 is RGB
        // with three.
        p.depth = magic == "P5" ? 1 : 3;
    } else {
        // This helper returns a value, so it cannot use a fatal assertion. It records the failure
        // and hands back an empty Pam, whose zero fields then fail the caller's checks too.
        ADD_FAILURE() << "not a netpbm file";
        return p;
    }
    in.get();  // the one whitespace byte before the samples
    // The stream was built from bytes, so its position is also an index into them. The samples are
    // cut out from there rather than read with >>, which would skip sample bytes that look like
    // white space.
    p.pixels = bytes.substr(static_cast<size_t>(in.tellg()));
    return p;
}

std::string pam_bytes(unsigned w, unsigned h, unsigned depth, unsigned maxval,
                      const std::string &pixels) {
    // Indexed by the number of samples in a pixel, so depth must be 1 to 4; entry 0 just fills the
    // gap. The pixels are appended unchecked: the caller supplies w * h * depth samples, of two
    // bytes each when maxval is above 255.
    static const char *tuple[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    return "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
           std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " +
           tuple[depth] + "\nENDHDR\n" + pixels;
}

// Deterministic samples with some structure (so filters matter) and noise.
std::string samples(size_t n) {
    std::string s(n, '\0');
    // The fixed seed gives the same bytes in each run, so a failure can be repeated. The
    // multiplication wraps modulo 2^32, which is well defined for unsigned values.
    uint32_t x = 12345;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        // The ramp climbs by 7 a byte and wraps at 256; the noise changes its low four bits and
        // leaves the high four alone. For i = 40 the ramp is 280 % 256 = 24, or 0x18, so the
        // result lies between 0x10 and 0x1f.
        s[i] = static_cast<char>((i * 7 % 256) ^ ((x >> 24) & 0x0f));
    }
    return s;
}

// ---- info listings ---------------------------------------------------------------

// A chunk line of a listing: two blanks, a 4-character type, blanks, the
// size, two blanks, the decoded values.
bool chunk_header_line(const std::string &line, std::string *type, std::string *rest) {
    // The length test makes the fixed positions 2 to 6 readable. For "  gAMA        4  gamma
    // 1.00000" the type is gAMA and the rest is "gamma 1.00000".
    if (line.size() < 9 || line.compare(0, 2, "  ") != 0) return false;
    // A deeper indented continuation line has a blank in one of these places and is turned down.
    // The cast matters for bytes above 127, since isspace is undefined for negative values.
    for (size_t i = 2; i < 6; i++)
        if (std::isspace(static_cast<unsigned char>(line[i]))) return false;
    size_t p = 6;
    // The type must end after four characters. A line such as "  warning: " passes the test before
    // this one, but has an i here instead of a blank.
    if (p >= line.size() || line[p] != ' ') return false;
    while (p < line.size() && line[p] == ' ') p++;
    size_t digits = p;
    while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p]))) p++;
    // Without a digit there is no size column. A line that ends right after its size is turned
    // down as well, and chunk_blocks then joins it to the block before it.
    if (p == digits || line.compare(p, 2, "  ") != 0) return false;
    *type = line.substr(2, 4);
    *rest = line.substr(p + 2);
    // Both outputs are set on success alone; after false they keep what the caller put in them.
    return true;
}

// The chunks of a listing as comparable blocks: the size column dropped (a
// recompressed zTXt has another size), image data dropped, sorted (the
// writer has its own chunk order).
std::vector<std::string> chunk_blocks(const std::string &listing) {
    std::vector<std::string> blocks;
    std::istringstream in(listing);
    std::string line;
    // The heading names the file and its size in bytes, which differ between an image and its
    // recompressed copy, so it is left out of the comparison.
    std::getline(in, line);  // "FILE: WxH, ... bytes"
    while (std::getline(in, line)) {
        std::string type, rest;
        // A line that is no chunk header belongs to the chunk above it and is appended there, so
        // values spread over several lines move with their chunk when the blocks are sorted. One
        // that comes before the first header becomes a block of its own.
        if (chunk_header_line(line, &type, &rest))
            blocks.push_back(type + " " + rest);
        else if (!blocks.empty())
            blocks.back() += "\n" + line;
        else
            blocks.push_back(line);
    }
    // Done after the grouping, so that further lines of an image data entry go with it. The blank
    // after IDAT ends the type, and rfind from position 0 tests whether the block starts with it.
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                [](const std::string &b) { return b.rfind("IDAT ", 0) == 0; }),
                 blocks.end());
    // Equal blocks are kept, so a chunk that occurs twice in one file and once in the other still
    // makes the lists differ.
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

// ---- arguments and exit codes ------------------------------------------------------

TEST_F(Cli, BadArgumentsExitWithTwoAndSayWhy) {
    // The encode cases get a valid input, which leaves the option as the one thing to object to.
    spill(path("in.pam"), pam_bytes(2, 2, 1, 255, "abcd"));
    const std::string in = quote(path("in.pam")), out = quote(path("out.png"));
    // Each message is a part of the expected text, not the whole. No x.png is ever created: status
    // 2 instead of the 1 for a missing file shows that the arguments are judged before a file is
    // opened.
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"", "usage: dalk COMMAND"},
        {"frobnicate", "unknown command 'frobnicate'"},
        {"info", "usage: dalk info"},
        {"info --bogus x.png", "unknown option '--bogus'"},
        {"decode x.png", "usage: dalk decode"},
        {"decode x.png -o y.pam --gamma 0", "--gamma takes"},
        {"decode x.png -o y.pam --background 1,2", "--background takes"},
        {"decode x.png -o y.ppm --gray", "--gray does not go with PPM"},
        {"decode x.png -o y.pam --rgba8 --rgba16", "exclude each other"},
        {"decode x.png -o x.bmp", "OUT must end in .pam, .pgm or .ppm"},
        {"decode x.png -o x", "OUT must end in .pam, .pgm or .ppm"},
        {"decode x.png -o y.pam --max-memory lots", "--max-memory takes"},
        {"decode x.png -o y.pam --max-memory -1", "--max-memory takes"},
        {"check --max-memory 5T x.png", "--max-memory takes"},
        {"encode " + in + " -o " + out + " --max-memory", "--max-memory takes"},
        {"encode " + in + " -o " + out + " --level 12", "--level takes 0 to 9"},
        {"encode " + in + " -o " + out + " --filter zigzag", "--filter takes"},
        {"encode " + in + " -o " + out + " --strategy best", "--strategy takes"},
        {"encode " + in + " -o " + out + " --heuristic", "--heuristic needs a value"},
        {"encode " + in + " -o " + out + " --keep-chunks", "applies to recompress only"},
        {"recompress a.png b.png -o " + out, "one input file only"},
        {"check --piece 0 x.png", "--piece takes"},
        {"demo extra", "unknown argument 'extra'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("dalk " + c.args);
        Result r = dalk(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refused command must not leave an output behind, and since the directory is shared by
        // the cases, a file left by one would also fail those after it.
        EXPECT_FALSE(fs::exists(path("out.png")));
    }
}

TEST_F(Cli, HelpAndVersionSucceed) {
    // Help that was asked for goes to standard output with status 0, unlike the usage message of a
    // wrong call, which goes to standard error with status 2.
    for (const char *args : {"--help", "--version", "info --help", "decode --help", "encode --help",
                             "recompress --help", "check --help", "demo --help"}) {
        SCOPED_TRACE(args);
        Result r = dalk(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(std::string("dalk")), std::string::npos);
    }
    // The expected version is asked of the library the test is linked with, so a new version needs
    // no change here, and a tool built from another one is noticed.
    EXPECT_NE(dalk("--version").out.find(dalk_get_libdalk_ver(nullptr)), std::string::npos);
    EXPECT_NE(dalk("recompress --help").out.find("--keep-chunks"), std::string::npos);
}

TEST_F(Cli, UnreadableFilesExitWithOne) {
    spill(path("junk.png"), "this is not a PNG file at all");
    // The magic is right but the header is not: the width is 0 and the other fields are absent.
    // This reaches the header check behind the test of the first two bytes.
    spill(path("junk.pam"), "P7\nWIDTH 0\nENDHDR\n");
    const std::string missing = quote(path("missing.png")), junk = quote(path("junk.png"));
    struct Case {
        std::string args;
        std::string message;
        // For info and check a file that opens but is no PNG is a finding, printed on standard
        // output. A file that cannot be opened is reported on standard error, as are the failures
        // of the converting commands.
        bool on_stdout;
    } cases[] = {
        {"info " + missing, "No such file", false},
        {"info " + junk, "error: Not a PNG file", true},
        {"decode " + junk + " -o " + quote(path("o.pam")), "Not a PNG file", false},
        {"decode " + missing + " -o " + quote(path("o.pam")), "No such file", false},
        {"encode " + quote(path("junk.pam")) + " -o " + quote(path("o.png")),
         "not a PAM, PGM or PPM file", false},
        {"recompress " + junk + " -o " + quote(path("o.png")), "Not a PNG file", false},
        {"check " + junk, "error: Not a PNG file", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("dalk " + c.args);
        Result r = dalk(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE((c.on_stdout ? r.out : r.err).find(c.message), std::string::npos)
            << r.out << r.err;
    }
    EXPECT_FALSE(fs::exists(path("o.png")));
}

// ---- memory ------------------------------------------------------------------------

// A header alone does not make the tool allocate the image: one that needs
// more than the memory limit is refused before any allocation, and without
// a limit the rows are allocated only as their data arrives, so a file that
// declares a terabyte and holds nothing fails on its missing data.
TEST_F(Cli, ImageSizeIsCheckedBeforeAllocatingAndRowsComeWithTheirData) {
    // Whatever size the header declares, the image data holds just nine zero bytes. The files stay
    // tiny, and a run that gets past the memory limit has to fail on missing data.
    auto huge = [](uint32_t width, uint32_t height, uint8_t color) {
        dalk_test::ChunkBuilder b;
        b.signature().ihdr(width, height, 8, color).idat_rows(std::vector<uint8_t>(9, 0)).iend();
        return std::string(b.bytes().begin(), b.bytes().end());
    };
    // 52240 * 98064 pixels of 4 bytes are 20491453440 bytes, the figure in the messages below. It
    // does not fit in 32 bits, so a product that wrapped would show up as another number.
    spill(path("mutant.png"), huge(52240, 98064, 6));  // 20 GB of RGBA
    spill(path("tera.png"), huge(1000000, 1000000, 0));
    // The number appended in each case is the limit in bytes: 1073741824 (2^30) when no option is
    // given, 16 * 2^30 for 16G and 2^20 for 1M. A --max-memory of 0 turns the limit off.
    const std::string limit = "needs 20491453440 bytes for its pixels, more than the limit of ";
    struct Case {
        std::string args;
        std::string message;
        bool on_stdout;
    } cases[] = {
        {"check " + quote(path("mutant.png")), limit + "1073741824", true},
        {"decode " + quote(path("mutant.png")) + " -o " + quote(path("o.pam")),
         limit + "1073741824", false},
        {"decode --max-memory 16G " + quote(path("mutant.png")) + " -o " + quote(path("o.pam")),
         limit + "17179869184", false},
        {"recompress --max-memory 1M " + quote(path("mutant.png")) + " -o " + quote(path("o.png")),
         limit + "1048576", false},
        {"check --max-memory 0 " + quote(path("tera.png")), "Not enough image data", true},
        {"decode --max-memory 0 " + quote(path("tera.png")) + " -o " + quote(path("o.pam")),
         "Not enough image data", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("dalk " + c.args);
        Result r = dalk(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE((c.on_stdout ? r.out : r.err).find(c.message), std::string::npos)
            << r.out << r.err;
    }
    // None of the failing runs may leave an output, not even those that got as far as reading
    // image data.
    EXPECT_FALSE(fs::exists(path("o.pam")));
    EXPECT_FALSE(fs::exists(path("o.png")));
}

// The limit counts the pixels in the format they are held in: exactly at it
// an image is read, one byte under it is refused, in every command.
TEST_F(Cli, MemoryLimitIsTheImagesPixelBytes) {
    DALK_REQUIRE_SUITE();
    // 4 * 4 pixels of 3 one-byte samples make 48 bytes, the limit used for the encode case.
    spill(path("in.pam"), pam_bytes(4, 4, 3, 255, samples(48)));
    const std::string png = quote(suite("basn6a08"));  // 32x32 RGBA: 4096 bytes
    struct Case {
        std::string args;  // the limit goes after
        std::string out;
    } cases[] = {
        {"check " + png, ""},
        {"decode " + png + " -o " + quote(path("o.pam")), "o.pam"},
        {"decode --rgba16 " + png + " -o " + quote(path("w.pam")), "w.pam"},  // 8192 bytes
        {"recompress " + png + " -o " + quote(path("o.png")), "o.png"},
        {"encode " + quote(path("in.pam")) + " -o " + quote(path("e.png")), "e.png"},  // 48
    };
    // Both arrays run parallel to cases, so a case added or moved there needs its entry here at
    // the same place. With --rgba16 the image takes 32 * 32 * 8 = 8192 bytes, hence 8K fits and
    // 8191 does not.
    const char *fits[] = {"4096", "4096", "8K", "4K", "48"};
    const char *under[] = {"4095", "4095", "8191", "4095", "47"};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case &c = cases[i];
        SCOPED_TRACE("dalk " + c.args);
        // The refused run has to come first: once the fitting run has written its file, the check
        // that none exists could no longer hold.
        Result bad = dalk(c.args + " --max-memory " + under[i]);
        EXPECT_EQ(bad.status, 1) << bad.out << bad.err;
        // The two streams are joined because check reports on standard output and the other
        // commands on standard error.
        EXPECT_NE((bad.out + bad.err).find("(raise it with --max-memory)"), std::string::npos)
            << bad.out << bad.err;
        // The case without an output name is check, which writes no file.
        EXPECT_TRUE(c.out.empty() || !fs::exists(path(c.out)));
        Result ok = dalk(c.args + " --max-memory " + fits[i]);
        EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
        EXPECT_TRUE(c.out.empty() || fs::exists(path(c.out)));
    }
}

// ---- info --------------------------------------------------------------------------

TEST_F(Cli, InfoShowsEveryKindOfChunkWithItsValues) {
    DALK_REQUIRE_SUITE();
    struct Case {
        const char *image;
        std::vector<std::string> lines;  // each must appear, in this order
    } cases[] = {
        {"basn3p04",
         {"32x32, 4-bit palette", "IHDR       13  32x32, bit depth 4, colour type 3 (palette)",
          "gAMA        4  gamma 1.00000", "sBIT        3  red 4, green 4, blue 4",
          "PLTE       45  15 entries", "0: #2200ff #00ffff", "IDAT       71  1 chunk",
          "IEND        0"}},
        {"ctzn0g04",
         {"tEXt       14  Title: PngSuite", "Author: Willem A.J. van Schaik\\n(willem", "zTXt",
          "Disclaimer: Freeware."}},
        {"cm7n0g04", {"tIME        7  1970-01-01 00:00:00"}},
        {"ccwn2c08", {"cHRM       32  white 0.31270 0.32900, red 0.64000 0.33000"}},
        {"g25n2c08", {"gAMA        4  gamma 2.50000"}},
        {"tbrn2c08",
         {"tRNS        6  transparent colour red 255, green 255, blue 255",
          "bKGD        6  red 255, green 0, blue 0"}},
        {"tbbn3p08", {"tRNS", "alpha values"}},
        {"ch1n3p04", {"hIST       30  15 frequencies", "64 112 48"}},
        {"cdun2c08", {"pHYs        9  1000 x 1000 pixels per metre"}},
        {"ps1n0g08", {"sPLT     1306  'six-cube', depth 8, 216 entries"}},
        {"cten0g04",
         {"iTXt       25  kept as unknown (ancillary, safe to copy)",
          "keyword 'Title', language 'en'", "PngSuite"}},
        {"exif2c08", {"eXIf      978  Exif, big-endian (MM) byte order, 978 bytes"}},
        {"cthn0g04", {"iTXt", "keyword 'Title', language 'hi', translated 'शीर्षक'"}},
        {"oi9n0g16", {"IDAT", "94 chunks of image data", "IEND"}},
        {"basi0g01", {"interlaced", "interlace 1 (Adam7)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.image);
        Result r = dalk("info " + quote(suite(c.image)));
        EXPECT_EQ(r.status, 0) << r.err;
        // The search resumes behind the last match, which enforces the order. A line that is not
        // found leaves the position where it was, so the lines after it are still looked for and
        // one omission does not bring down the rest.
        size_t at = 0;
        for (const auto &line : c.lines) {
            size_t found = r.out.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n"
                                                << r.out;
            if (found != std::string::npos) at = found + line.size();
        }
        // A chunk the library refused would be listed with this mark, even if the expected lines
        // above happened to match.
        EXPECT_EQ(r.out.find("(not stored)"), std::string::npos) << r.out;
    }
}

TEST_F(Cli, InfoListsSeveralFilesAndFailsForABrokenOne) {
    DALK_REQUIRE_SUITE();
    // The broken image stands in the middle: the one after it must still be listed, while the exit
    // status is 1 for the whole call.
    Result r = dalk("info " + quote(suite("basn0g01")) + " " + quote(suite("xcsn0g01")) + " " +
                    quote(suite("basn2c08")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("basn0g01.png: 32x32, 1-bit grey"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("xcsn0g01.png: error: IDAT: CRC error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("basn2c08.png: 32x32, 8-bit RGB"), std::string::npos) << r.out;
}

// A chunk the library refuses is listed as not stored, with the warning.
TEST_F(Cli, InfoReportsRefusedChunksAndWarnings) {
    dalk_test::ChunkBuilder b;
    // A gamma of zero is not valid. The rest of the file is sound: one grey pixel, its row made of
    // filter byte 0 and sample 7.
    b.signature().ihdr(1, 1, 8, 0).chunk("gAMA", {0, 0, 0, 0}).idat_rows({0, 7}).iend();
    const auto &bytes = b.bytes();
    spill(path("zero-gamma.png"), std::string(bytes.begin(), bytes.end()));
    Result r = dalk("info " + quote(path("zero-gamma.png")));
    // A refused ancillary chunk is a warning, not an error, so the status stays 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("gAMA        4  (not stored)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  warning: "), std::string::npos) << r.out;
}

// ---- animations and the new chunks ---------------------------------------------------

std::string apng(const std::string &name) {
    // The animations live in a directory beside the suite's, so one setting locates both.
    return suite_dir() + "/../apng/" + name + ".png";
}

bool apng_available() {
    // The README stands for the whole set of images; its presence is what the tests below go by.
    return fs::exists(suite_dir() + "/../apng/README.md");
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and the test would carry on.
#define REQUIRE_APNG() \
    if (!apng_available()) GTEST_SKIP() << "animated test images not found (../shared/apng)"

// Lines that must appear in this order in text.
void expect_in_order(const std::string &text, const std::vector<std::string> &lines) {
    // Since the search goes on behind each match, a line listed twice needs two separate
    // occurrences in the text.
    size_t at = 0;
    for (const auto &line : lines) {
        size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        if (found != std::string::npos) at = found + line.size();
    }
}

// Every composed canvas of an animation, RGBA8, through the easy calls.
std::vector<std::vector<uint8_t>> canvases(const std::vector<uint8_t> &file, int *status) {
    // Each canvas is copied into a vector of its own, so the result can be used after the
    // animation is closed and is not touched when the next frame is composed.
    std::vector<std::vector<uint8_t>> out;
    dalk_anim *a = nullptr;
    *status =
        dalk_anim_open_memory(&a, file.data(), file.size(), DALK_FORMAT_RGBA8, nullptr, nullptr, 0);
    if (*status != DALK_OK) return out;
    dalk_frame f;
    // A return of 1 brings a frame; any other value ends the loop and stays in *status, where the
    // callers expect 0 for a regular end. An animation that breaks halfway therefore yields the
    // frames before the fault together with a status that is not 0.
    while ((*status = dalk_anim_next(a, &f, nullptr, 0)) == 1)
        out.emplace_back(f.pixels, f.pixels + f.stride * dalk_anim_height(a));
    dalk_anim_close(a);
    return out;
}

TEST_F(Cli, InfoShowsTheAnimationFrameByFrame) {
    REQUIRE_APNG();
    Result r = dalk("info " + quote(apng("dispose_op_previous")));
    EXPECT_EQ(r.status, 0) << r.err;
    // The fdAT chunk has 196 bytes for 192 of image data because it starts with a 4-byte sequence
    // number. Frame control and frame data share one numbering, which is why the data after
    // control 0 is number 1.
    expect_in_order(r.out,
                    {"acTL        8  animation: 3 frames, plays 1", "IDAT",
                     "fcTL       26  frame control 0: 128x64 at 0,0, delay 10/100 s, dispose "
                     "none, blend over",
                     "fdAT      196  frame data 1, 192 bytes",
                     "frame control 2: 128x64 at 0,0, delay 10/100 s, dispose previous", "IEND",
                     "animation: 3 frames composed"});
    r = dalk("info " + quote(apng("sequence_gap")));
    // For info a fault in the animation is part of the listing and leaves the status at 0; check
    // gives 1 for the same file.
    EXPECT_EQ(r.status, 0) << "the image itself reads: " << r.err;
    expect_in_order(r.out, {"plays forever", "frame data 4, 147 bytes",
                            "animation broken after 1 of 2 frames: "});
}

// cICP, mDCV and cLLI decoded (H.273 names, cd/m2), kept by recompress.
TEST_F(Cli, InfoAndRecompressOfTheColourChunks) {
    std::vector<uint8_t> mdcv;
    // Chromaticities as x and y of red, green, blue and white, in units of 0.00002: 35400 is
    // 0.70800 and 15635 is 0.31270. With the two 4-byte luminances that follow, this makes the 24
    // bytes the listing shows.
    for (uint16_t v : {35400, 14600, 8500, 39850, 6550, 2300, 15635, 16450})
        dalk_test::put_be16(mdcv, v);
    // Luminances are in units of 0.0001 cd/m2, so 10000000 reads as 1000.0000 and the 50 after it
    // as 0.0050.
    dalk_test::put_be32(mdcv, 10000000);
    dalk_test::put_be32(mdcv, 50);
    std::vector<uint8_t> clli;
    // The same unit as above: 10000000 is listed as 1000.0000 and 4000000 as 400.0000.
    dalk_test::put_be32(clli, 10000000);
    dalk_test::put_be32(clli, 4000000);
    dalk_test::ChunkBuilder b;
    b.signature()
        .ihdr(2, 1, 8, 2)
        .chunk("cICP", {9, 16, 0, 1})
        .chunk("mDCV", mdcv)
        .chunk("cLLI", clli)
        .chunk("eXIf", {'I', 'I', '*', 0, 8, 0, 0, 0})
        .idat_rows({0, 1, 2, 3, 4, 5, 6})
        .iend();
    spill(path("hdr.png"), std::string(b.bytes().begin(), b.bytes().end()));
    const std::vector<std::string> lines = {
        "cICP        4  primaries 9 (BT.2020, BT.2100), transfer 16 (PQ (SMPTE ST 2084)), "
        "matrix 0 (identity (RGB)), full range",
        "mDCV       24  mastering display: red 0.70800,0.29200 green 0.17000,0.79700 blue "
        "0.13100,0.04600 white 0.31270,0.32900",
        "luminance max 1000.0000 cd/m2, min 0.0050 cd/m2",
        "cLLI        8  content light level: MaxCLL 1000.0000 cd/m2, MaxFALL 400.0000 cd/m2",
        "eXIf        8  Exif, little-endian (II) byte order, 8 bytes"};
    Result r = dalk("info " + quote(path("hdr.png")));
    EXPECT_EQ(r.status, 0) << r.err;
    expect_in_order(r.out, lines);
    // The same expected lines are applied to the copy, so the chunks must keep both their values
    // and their order among themselves.
    r = dalk("recompress " + quote(path("hdr.png")) + " -o " + quote(path("again.png")));
    ASSERT_EQ(r.status, 0) << r.err;
    r = dalk("info " + quote(path("again.png")));
    expect_in_order(r.out, lines);
}

// The suite's iTXt (several languages) and eXIf come through recompress
// exactly: the same lines in the listing.
TEST_F(Cli, RecompressKeepsInternationalTextAndExif) {
    DALK_REQUIRE_SUITE();
    for (const char *name : {"cthn0g04", "ctjn0g04", "ctgn0g04", "exif2c08"}) {
        SCOPED_TRACE(name);
        Result r = dalk("recompress " + quote(suite(name)) + " -o " + quote(path("out.png")));
        ASSERT_EQ(r.status, 0) << r.err;
        // Collects the lines of iTXt and eXIf entries from a listing. Unlike chunk_blocks it keeps
        // the size column and the order, so the copy must match in those as well.
        auto pick = [](const std::string &listing) {
            std::vector<std::string> out;
            std::istringstream in(listing);
            bool inside = false;
            for (std::string line; std::getline(in, line);) {
                // A line with exactly two leading blanks starts a new entry and decides whether it
                // is wanted. Deeper indented lines leave the state alone and so follow the entry
                // they belong to.
                if (line.rfind("  ", 0) == 0 && line.size() > 6 && line[2] != ' ')
                    inside = line.compare(2, 4, "iTXt") == 0 || line.compare(2, 4, "eXIf") == 0;
                if (inside) out.push_back(line);
            }
            return out;
        };
        const auto want = pick(dalk("info " + quote(suite(name))).out);
        // Without this, two listings that both lacked the chunks would compare equal and the test
        // would prove nothing.
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(pick(dalk("info " + quote(path("out.png"))).out), want);
    }
}

TEST_F(Cli, DecodeFramesWritesEveryComposedFrame) {
    REQUIRE_APNG();
    Result r = dalk("decode " + quote(apng("delay")) + " --frames " + quote(path("")));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header =
        "P7\nWIDTH 128\nHEIGHT 64\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    // Files are numbered from 0 with five digits, so the four frames end at frame-00003.pam.
    for (int i = 0; i < 4; i++) {
        const std::string pam = slurp(path("frame-0000" + std::to_string(i) + ".pam"));
        // Fatal, because substr below throws if the file is shorter than the offset it asks for.
        // The samples are 128 * 64 * 4 = 32768 bytes.
        ASSERT_EQ(pam.size(), header.size() + 128 * 64 * 4) << i;
        EXPECT_EQ(pam.substr(0, header.size()), header);
        // The README's last canvas at (64, 32): yellow.
        if (i == 3) {
            // Pixel (64, 32) starts (32 * 128 + 64) * 4 = 16640 bytes into the samples. The
            // expected string is given its length of 4, as it would otherwise end at the NUL in
            // third place.
            EXPECT_EQ(pam.substr(header.size() + (32 * 128 + 64) * 4, 4),
                      std::string("\xff\xff\x00\xff", 4));
        }
    }
    // One more file would mean that an extra frame was written.
    EXPECT_FALSE(fs::exists(path("frame-00004.pam")));
    // 16-bit frames when asked; a still image is one frame.
    r = dalk("decode " + quote(suite("basn0g08")) + " --frames " + quote(path("")) + " --rgba16");
    EXPECT_EQ(r.status, 0) << r.err;
    // This run writes over frame 0 of the one before, whose header had a maxval of 255, so a match
    // here can come from the new file alone.
    EXPECT_NE(slurp(path("frame-00000.pam")).find("MAXVAL 65535"), std::string::npos);
    // A broken animation: the frames before the fault, then a failure.
    fs::create_directories(path("broken"));
    // The broken animation gets a directory of its own. In the shared one, frame-00001.pam from
    // the first run would defeat the check that the second frame was not written.
    r = dalk("decode " + quote(apng("sequence_gap")) + " --frames " + quote(path("broken")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sequence"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(path("broken/frame-00000.pam")));
    EXPECT_FALSE(fs::exists(path("broken/frame-00001.pam")));
    // An option that does not go with --frames is a usage error, hence 2 and not the 1 of a failed
    // file.
    EXPECT_EQ(
        dalk("decode " + quote(apng("delay")) + " --frames " + quote(path("")) + " --gray").status,
        2);
}

TEST_F(Cli, CheckReportsTheAnimationsFaults) {
    REQUIRE_APNG();
    for (const char *name : {"chunk_no_fctl", "chunk_no_fdat", "sequence_gap", "sequence_start",
                             "syntax_num_frames_high"}) {
        // Each broken file is run alone: in one call a single fault would make the status 1 and
        // hide a file that passed.
        Result r = dalk("check " + quote(apng(name)));
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.out.find("error in the animation after "), std::string::npos) << r.out;
    }
    // One call for both files, since 0 is returned here just when neither fails.
    Result r =
        dalk("check " + quote(apng("dispose_op_previous")) + " " + quote(apng("chunk_multi_actl")));
    EXPECT_EQ(r.status, 0) << r.out;
}

// Recompressed animations compose to the same canvases, with as many frames
// and the same delays.
TEST_F(Cli, RecompressKeepsAnimations) {
    REQUIRE_APNG();
    for (const char *name :
         {"blend_op_over", "delay", "dispose_op_background", "dispose_op_none_region",
          "dispose_op_previous", "mode_16bit", "mode_grayscale", "mode_palette", "split_fdat",
          "single_frame_default"}) {
        SCOPED_TRACE(name);
        // Interlacing makes the tool code the image data anew in another pixel order, so equal
        // canvases show more than that the bytes were copied.
        Result r = dalk("recompress " + quote(apng(name)) + " -o " + quote(path("out.png")) +
                        " --interlace");
        ASSERT_EQ(r.status, 0) << r.err;
        int a = 0, b = 0;
        const auto want = canvases(read_file(apng(name)), &a);
        const auto got = canvases(read_file(path("out.png")), &b);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        EXPECT_EQ(got.size(), want.size());
        // The comparison is wrapped in EXPECT_TRUE because EXPECT_EQ would try to print the pixel
        // data when it fails.
        EXPECT_TRUE(got == want);
        Result before = dalk("info " + quote(apng(name)));
        Result after = dalk("info " + quote(path("out.png")));
        for (const std::string &s : {std::string("animation: "), std::string("delay ")}) {
            size_t n1 = 0, n2 = 0;
            for (size_t at = 0; (at = before.out.find(s, at)) != std::string::npos; at++) n1++;
            for (size_t at = 0; (at = after.out.find(s, at)) != std::string::npos; at++) n2++;
            EXPECT_EQ(n1, n2) << s << "\n" << after.out;
        }
    }
}

// ---- decode ------------------------------------------------------------------------

// --rgba16 and --rgba8 against the reference pixels of every valid image.
TEST_F(Cli, DecodeMatchesTheReferencePixels) {
    DALK_REQUIRE_SUITE();
    for (const auto &img : dalk_test::suite_valid_images()) {
        SCOPED_TRACE(img.name);
        auto ref = dalk_test::suite_reference(img.name);
        std::string ref8;
        // The reference holds 16-bit big-endian RGBA, so each even index is the high byte of a
        // sample. An 8-bit value v is widened to v * 257, for which the high byte is v again: 0x12
        // becomes 0x1212.
        for (size_t i = 0; i < ref.size(); i += 2) ref8 += static_cast<char>(ref[i]);
        for (int depth : {16, 8}) {
            Result r = dalk("decode " + quote(suite(img.name)) + " --rgba" + std::to_string(depth) +
                            " -o " + quote(path("out.pam")));
            ASSERT_EQ(r.status, 0) << r.err;
            Pam p = parse_pam(slurp(path("out.pam")));
            // The dimensions, channels and maxval are checked apart from the bytes, since the same
            // bytes could be split into pixels in more than one way.
            EXPECT_EQ(p.width, img.width);
            EXPECT_EQ(p.depth, 4u);
            EXPECT_EQ(p.maxval, depth == 16 ? 65535u : 255u);
            EXPECT_TRUE(p.pixels == (depth == 16 ? std::string(ref.begin(), ref.end()) : ref8))
                << depth << "-bit samples differ";
        }
    }
}

TEST_F(Cli, DecodeOptionsShapeTheOutput) {
    DALK_REQUIRE_SUITE();
    // The extension of out chooses the format: .pgm forces grey and .ppm RGB even without an
    // option, while .pam keeps the channels the image has.
    struct Case {
        const char *image;
        std::string options, out;
        unsigned depth, maxval;
        const char *magic;
    } cases[] = {
        {"basn0g01", "", "o.pam", 1, 255, "P7"},           // expanded to 8 bits
        {"basn3p04", "", "o.pam", 3, 255, "P7"},           // palette to RGB
        {"tbbn3p08", "", "o.pam", 4, 255, "P7"},           // tRNS to alpha
        {"basn6a16", "", "o.pam", 4, 65535, "P7"},         // 16 bits kept
        {"basn6a16", "--strip16", "o.pam", 4, 255, "P7"},  // ... or reduced
        {"basn2c08", "--gray", "o.pam", 1, 255, "P7"},
        {"basn6a08", "--gray", "o.pam", 2, 255, "P7"},  // alpha kept
        {"basn2c08", "", "o.pgm", 1, 255, "P5"},        // PGM: grey
        {"basn0g08", "", "o.ppm", 3, 255, "P6"},        // PPM: grey to RGB
        {"basn6a08", "", "o.ppm", 3, 255, "P6"},        // alpha dropped
        {"basn6a08", "--background 255,0,0", "o.pam", 3, 255, "P7"},
        {"bgwn6a08", "--background file", "o.pam", 3, 255, "P7"},
        {"basn4a16", "--background 0,0,0", "o.pam", 1, 65535, "P7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.options + " " + c.out);
        Result r =
            dalk("decode " + quote(suite(c.image)) + " " + c.options + " -o " + quote(path(c.out)));
        ASSERT_EQ(r.status, 0) << r.err;
        std::string bytes = slurp(path(c.out));
        EXPECT_EQ(bytes.substr(0, 2), c.magic);
        Pam p = parse_pam(bytes);
        EXPECT_EQ(p.depth, c.depth);
        EXPECT_EQ(p.maxval, c.maxval);
        // The size must match exactly, so missing and surplus bytes both fail. For the grey
        // version of basn6a08 that is 32 * 32 * 2 = 2048 bytes.
        EXPECT_EQ(p.pixels.size(), size_t{p.width} * p.height * p.depth * (p.maxval > 255 ? 2 : 1));
    }
}

// Where the image is fully transparent the background shows exactly; gamma
// correction changes the samples of a file whose gamma is not the display's.
TEST_F(Cli, DecodeCompositesAndCorrectsGamma) {
    DALK_REQUIRE_SUITE();
    auto ref = dalk_test::suite_reference("basn6a08");
    Result r = dalk("decode " + quote(suite("basn6a08")) + " --background 10,20,30 -o " +
                    quote(path("bg.pam")));
    ASSERT_EQ(r.status, 0) << r.err;
    Pam p = parse_pam(slurp(path("bg.pam")));
    // Counted so that the loop cannot pass without having compared a single pixel.
    int transparent = 0;
    for (size_t i = 0; i < size_t{p.width} * p.height; i++) {
        // A reference pixel has 8 bytes with alpha in the last two. Pixels with some opacity mix
        // image and background and have no simple expected value, so they are skipped.
        if (ref[8 * i + 6] != 0 || ref[8 * i + 7] != 0) continue;
        transparent++;
        // The output has three bytes a pixel, not four, because compositing on a background
        // removes alpha.
        EXPECT_EQ(static_cast<uint8_t>(p.pixels[3 * i]), 10);
        EXPECT_EQ(static_cast<uint8_t>(p.pixels[3 * i + 1]), 20);
        EXPECT_EQ(static_cast<uint8_t>(p.pixels[3 * i + 2]), 30);
    }
    EXPECT_GT(transparent, 0);

    ASSERT_EQ(dalk("decode " + quote(suite("g25n2c08")) + " -o " + quote(path("a.pam"))).status, 0);
    ASSERT_EQ(dalk("decode " + quote(suite("g25n2c08")) + " --gamma 2.2 -o " + quote(path("b.pam")))
                  .status,
              0);
    // The two results must merely differ; the exact corrected values are not tested here.
    EXPECT_NE(parse_pam(slurp(path("a.pam"))).pixels, parse_pam(slurp(path("b.pam"))).pixels);
}

// ---- encode ------------------------------------------------------------------------

// PAM in, PNG out, PAM back: the same samples for every format and setting.
TEST_F(Cli, EncodeRoundTripsEveryFormatAndSetting) {
    struct Format {
        unsigned depth, maxval;
    } formats[] = {{1, 255}, {2, 255}, {3, 255}, {4, 255}, {1, 65535}, {3, 65535}, {4, 65535}};
    // The settings concern how the samples are compressed or ordered in the file, so none of them
    // may change what is decoded.
    const char *settings[] = {"",
                              "--interlace",
                              "--filter none --level 0",
                              "--filter paeth --level 9",
                              "--filter sub,up --heuristic weighted",
                              "--strategy huffman",
                              "--strategy rle --filter all"};
    const unsigned w = 13, h = 7;  // odd sizes exercise the Adam7 edges
    for (const auto &f : formats) {
        // A maxval above 255 needs two bytes a sample, so the largest format here takes 13 * 7 * 4
        // * 2 = 728 bytes.
        std::string px = samples(size_t{w} * h * f.depth * (f.maxval > 255 ? 2 : 1));
        spill(path("in.pam"), pam_bytes(w, h, f.depth, f.maxval, px));
        for (const char *s : settings) {
            SCOPED_TRACE("depth " + std::to_string(f.depth) + " maxval " +
                         std::to_string(f.maxval) + " " + s);
            Result e =
                dalk("encode " + quote(path("in.pam")) + " " + s + " -o " + quote(path("out.png")));
            ASSERT_EQ(e.status, 0) << e.err;
            Result d = dalk("decode " + quote(path("out.png")) + " -o " + quote(path("back.pam")));
            ASSERT_EQ(d.status, 0) << d.err;
            Pam p = parse_pam(slurp(path("back.pam")));
            // Checked besides the bytes because these alone are ambiguous: one 16-bit grey sample
            // looks like two 8-bit ones.
            EXPECT_EQ(p.depth, f.depth);
            EXPECT_EQ(p.maxval, f.maxval);
            EXPECT_TRUE(p.pixels == px) << "samples differ";
            Result i = dalk("info " + quote(path("out.png")));
            // Decoded samples are the same with and without interlacing, so whether the option
            // took effect has to be read from the listing.
            bool interlaced = std::string(s).find("--interlace") != std::string::npos;
            EXPECT_NE(i.out.find(interlaced ? "interlace 1" : "interlace 0"), std::string::npos);
        }
    }
}

// PGM and PPM in, with a maxval other than 255 scaled to the full range.
TEST_F(Cli, EncodeReadsPgmAndPpm) {
    // The NUL is added as a character because a literal turned into a string would end at it. With
    // a maxval of 15 the samples 0, 7 and 15 scale to 0, 7 * 255 / 15 = 119 (0x77) and 255.
    spill(path("g.pgm"), std::string("P5\n# comment\n3 1\n15\n") + '\0' + '\x07' + '\x0f');
    spill(path("c.ppm"), std::string("P6 1 1 255\n") + "\x01\x02\x03");
    ASSERT_EQ(dalk("encode " + quote(path("g.pgm")) + " -o " + quote(path("g.png"))).status, 0);
    ASSERT_EQ(dalk("encode " + quote(path("c.ppm")) + " -o " + quote(path("c.png"))).status, 0);
    ASSERT_EQ(dalk("decode " + quote(path("g.png")) + " -o " + quote(path("g.pam"))).status, 0);
    ASSERT_EQ(dalk("decode " + quote(path("c.png")) + " -o " + quote(path("c.pam"))).status, 0);
    // The length 3 is needed here, since the expected string begins with a NUL.
    EXPECT_EQ(parse_pam(slurp(path("g.pam"))).pixels, std::string("\x00\x77\xff", 3));
    EXPECT_EQ(parse_pam(slurp(path("c.pam"))).pixels, "\x01\x02\x03");
}

// ---- recompress --------------------------------------------------------------------

class CliSuiteGroup : public Cli, public ::testing::WithParamInterface<const char *> {};

// Every valid image (by first letter of its name, so that the groups run in
// parallel) keeps its pixels and its chunks.
TEST_P(CliSuiteGroup, RecompressKeepsPixelsAndChunks) {
    DALK_REQUIRE_SUITE();
    int images = 0;
    for (const auto &img : dalk_test::suite_valid_images()) {
        // Images of other letters are left to the other groups.
        if (img.name[0] != GetParam()[0]) continue;
        SCOPED_TRACE(img.name);
        images++;
        const std::string in = quote(suite(img.name)), out = quote(path("r.png"));
        Result r = dalk("recompress " + in + " -o " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        // An empty error stream means that recompressing gave no warnings either.
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(dalk("decode " + in + " -o " + quote(path("a.pam"))).status, 0);
        ASSERT_EQ(dalk("decode " + out + " -o " + quote(path("b.pam"))).status, 0);
        // Whole files are compared, so the header with size, channels and maxval must agree as
        // well as the samples.
        EXPECT_TRUE(slurp(path("a.pam")) == slurp(path("b.pam"))) << "pixels differ";
        // The blocks leave out sizes, image data and order, which recompressing may change, and
        // keep the decoded values of the other chunks.
        EXPECT_EQ(chunk_blocks(dalk("info " + in).out), chunk_blocks(dalk("info " + out).out));
    }
    // A letter for which no valid image is found fails instead of passing with nothing done.
    EXPECT_GT(images, 0);
}

// A valid image whose name starts with a letter not listed here is run by no group, so new images
// may need a new letter.
INSTANTIATE_TEST_SUITE_P(ByName, CliSuiteGroup,
                         ::testing::Values("b", "c", "e", "f", "g", "o", "p", "s", "t", "z"));

TEST_F(Cli, RecompressSettingsKeepPixelsAndChunks) {
    DALK_REQUIRE_SUITE();
    const char *images[] = {"basi0g01", "basn3p04", "tbrn2c08", "ctzn0g04",
                            "cten0g04", "basi6a16", "s35i3p04"};
    struct Setting {
        const char *options;
        const char *interlace;  // expected in the IHDR line, or "" for as before
    } settings[] = {
        {"--interlace", "interlace 1"},  {"--no-interlace", "interlace 0"},
        {"--filter none --level 0", ""}, {"--filter all --heuristic weighted --level 9", ""},
        {"--strategy huffman", ""},
    };
    for (const char *image : images) {
        const std::string in = quote(suite(image)), out = quote(path("r.png"));
        // The original is decoded and listed once for each image; the settings then overwrite
        // r.png and b.pam in turn.
        ASSERT_EQ(dalk("decode " + in + " -o " + quote(path("a.pam"))).status, 0);
        std::vector<std::string> before = chunk_blocks(dalk("info " + in).out);
        for (const auto &s : settings) {
            SCOPED_TRACE(std::string(image) + " " + s.options);
            Result r = dalk("recompress " + in + " " + s.options + " -o " + out);
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(dalk("decode " + out + " -o " + quote(path("b.pam"))).status, 0);
            EXPECT_TRUE(slurp(path("a.pam")) == slurp(path("b.pam"))) << "pixels differ";
            std::vector<std::string> after = chunk_blocks(dalk("info " + out).out);
            // Fatal, because the loop below uses one index for both lists.
            ASSERT_EQ(before.size(), after.size());
            for (size_t k = 0; k < before.size(); k++) {
                // Sorting puts the same chunk at the same index on both sides. The IHDR line is
                // compared in part when the setting names an interlace method; with an empty
                // string it must be equal as a whole, so the original interlacing has to survive.
                if (before[k].rfind("IHDR", 0) == 0 && *s.interlace) {
                    EXPECT_NE(after[k].find(s.interlace), std::string::npos) << after[k];
                } else {
                    EXPECT_EQ(before[k], after[k]);
                }
            }
        }
    }
}

// An unknown chunk marked unsafe to copy is dropped unless --keep-chunks;
// chunks after the image stay after it.
TEST_F(Cli, RecompressCopiesUnsafeChunksOnlyWhenAsked) {
    // In PNG the case of the fourth letter says whether a chunk may be copied by a program that
    // does not know it: upper case as in prIV means unsafe, lower case as in saFe and laTe means
    // safe.
    dalk_test::ChunkBuilder b;
    b.signature()
        .ihdr(2, 1, 8, 0)
        .chunk("prIV", {1, 2, 3})  // ancillary, unsafe to copy
        .chunk("saFe", {4, 5})     // ancillary, safe to copy
        .idat_rows({0, 10, 20})
        .chunk("tEXt", {'K', 0, 'v'})
        .chunk("laTe", {6})
        .iend();
    const auto &bytes = b.bytes();
    spill(path("in.png"), std::string(bytes.begin(), bytes.end()));
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--keep-chunks" : "default");
        Result r = dalk("recompress " + quote(path("in.png")) + (keep ? " --keep-chunks" : "") +
                        " -o " + quote(path("out.png")));
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> order;
        for (const auto &c : dalk_test::parse_chunks(read_file(path("out.png"))))
            order.push_back(c.type);
        // The tEXt and laTe chunks must stay behind IDAT, where the input has them.
        std::vector<std::string> expected = {"IHDR", "saFe", "IDAT", "tEXt", "laTe", "IEND"};
        // Position 1 is right after IHDR, so a kept prIV must also stand before saFe as in the
        // input.
        if (keep) expected.insert(expected.begin() + 1, "prIV");
        EXPECT_EQ(order, expected);
    }
}

// ---- check -------------------------------------------------------------------------

TEST_F(Cli, CheckPassesValidImagesAndNamesTheErrorOfBrokenOnes) {
    DALK_REQUIRE_SUITE();
    std::string args;
    // The images go into a single call, so one broken file must not keep the others from getting
    // their verdict.
    for (const auto &img : dalk_test::suite_images()) args += " " + quote(suite(img.name));
    // Both ways of reading must give the same kind of verdict for each image.
    for (const char *piece : {"", "--piece 1 "}) {
        SCOPED_TRACE(piece);
        Result r = dalk(std::string("check ") + piece + args);
        EXPECT_EQ(r.status, 1);  // the broken images
        for (const auto &img : dalk_test::suite_images()) {
            SCOPED_TRACE(img.name);
            // The full path with its colon identifies the line; the verdict is what follows it up
            // to the line's end.
            std::string line = suite(img.name) + ": ";
            size_t at = r.out.find(line);
            ASSERT_NE(at, std::string::npos);
            std::string verdict =
                r.out.substr(at + line.size(), r.out.find('\n', at) - at - line.size());
            // Images with reference pixels are the valid ones. The others need an error, whose
            // wording is left open here and tested for one image below.
            if (img.has_reference)
                EXPECT_EQ(verdict, "OK");
            else
                EXPECT_EQ(verdict.rfind("error: ", 0), 0u) << verdict;
        }
    }
    Result one = dalk("check " + quote(suite("xhdn0g08")));
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.out.find("xhdn0g08.png: error: IHDR: CRC error"), std::string::npos) << one.out;
    // With valid images alone the status is 0, so the 1 above does come from the broken ones.
    EXPECT_EQ(dalk("check " + quote(suite("basi0g01")) + " " + quote(suite("z09n2c08"))).status, 0);
}

// ---- demo --------------------------------------------------------------------------

TEST_F(Cli, DemoWritesReadsBackAndKeepsItsFiles) {
    Result r = dalk("demo -o " + quote(path("")));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("All 20 files came back with the same pixels and chunks."),
              std::string::npos)
        << r.out;
    for (const char *v : {"colour", "grey", "alpha", "palette"})
        EXPECT_NE(r.out.find(std::string(v) + " "), std::string::npos) << v;
    EXPECT_TRUE(fs::exists(path("card-palette-interlaced.png")));
    // The demo's own word is not relied on: files it kept are read again by separate runs of the
    // tool.
    Result c = dalk("check " + quote(path("card-alpha-default.png")) + " " +
                    quote(path("card-grey-paeth-level-9.png")));
    EXPECT_EQ(c.status, 0) << c.out;
    Result i = dalk("info " + quote(path("card-palette-default.png")));
    EXPECT_NE(i.out.find("Title: libdalk test card"), std::string::npos) << i.out;
    // The time is a fixed value and not the moment of the run, so the listing can be compared
    // literally.
    EXPECT_NE(i.out.find("tIME        7  2005-01-01 00:00:00"), std::string::npos) << i.out;
}

// ---- the example programs and the code in the docs ------------------------------

TEST_F(Cli, ExamplesRun) {
    // This program makes the image that the reading examples below take as input, hence the fatal
    // check.
    Result w = example("write_example", quote(path("gradient.png")));
    ASSERT_EQ(w.status, 0) << w.err;
    Result r = example("read_example", quote(path("gradient.png")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "256 x 256, 3 channels, first sample 0\n");
    Result m = example("memory_example", "");
    EXPECT_EQ(m.status, 0) << m.out << m.err;
    EXPECT_NE(m.out.find("pixels identical"), std::string::npos) << m.out;
    EXPECT_NE(m.out.find("0 blocks left"), std::string::npos) << m.out;
    Result p = example("pull_example", quote(path("gradient.png")));
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_NE(p.out.find("256 x 256, not interlaced"), std::string::npos) << p.out;
    // A channel that takes the values 0 to 255 equally often averages 255 / 2 = 127.5, and an
    // opaque alpha averages 255.
    EXPECT_NE(p.out.find("average RGBA: 127.5 127.5 128.0 255.0"), std::string::npos) << p.out;
    Result u = example("push_example", quote(path("gradient.png")));
    EXPECT_EQ(u.status, 0) << u.err;
    // A row of 256 RGB pixels has 256 * 3 = 768 bytes.
    EXPECT_NE(u.out.find("256 rows of 768 bytes from 256 row callbacks"), std::string::npos)
        << u.out;
    // The README serves as an existing file that is no PNG. Its path is made by joining adjacent
    // literals, so the macro must expand to a string literal.
    Result bad = example("read_example", quote(DALK_SOURCE_DIR "/README.md"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Not a PNG file"), std::string::npos) << bad.err;
}

// Pull and push examples agree with the tool on interlaced and text images.
TEST_F(Cli, ExamplesReadTheSuite) {
    DALK_REQUIRE_SUITE();
    Result p = example("pull_example", quote(suite("ctzn0g04")));
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_NE(p.out.find("  Title: PngSuite\n"), std::string::npos) << p.out;
    for (const char *image : {"basi3p02", "basi6a16", "s35i3p04", "oi9n2c16"}) {
        SCOPED_TRACE(image);
        Result u = example("push_example", quote(suite(image)));
        EXPECT_EQ(u.status, 0) << u.err;
        EXPECT_EQ(example("read_example", quote(suite(image))).status, 0);
        EXPECT_EQ(example("pull_example", quote(suite(image))).status, 0);
    }
    // This image has a wrong checksum in its image data, so the push reader must end with a
    // failure.
    EXPECT_EQ(example("push_example", quote(suite("xcsn0g01"))).status, 1);
}

// Every C block of the README and the guide is part of an example program
// (or of the tool), so the build compiles them and the tests above run them.
// Indentation does not count: an excerpt may be shown dedented.
std::string without_indentation(const std::string &text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    // In an empty or blank line find_first_not_of returns npos, which substr would answer with an
    // exception; min turns it into the line's length and gives an empty line. Tabs are not
    // removed, and the last line gets a newline even if it had none.
    while (std::getline(in, line))
        out += line.substr(std::min(line.find_first_not_of(' '), line.size())) + "\n";
    return out;
}

TEST(Docs, CodeBlocksAreTakenFromTheExamples) {
    // The sources are joined into one text with their indentation removed, so a block can be
    // looked up by a plain search wherever its example lies below the directory.
    std::string examples;
    for (const auto &e : fs::recursive_directory_iterator(DALK_SOURCE_DIR "/examples"))
        if (e.path().extension() == ".c") examples += without_indentation(slurp(e.path()));
    ASSERT_FALSE(examples.empty());
    for (const char *doc : {"/README.md", "/docs/guide.md"}) {
        std::string text = slurp(std::string(DALK_SOURCE_DIR) + doc);
        ASSERT_FALSE(text.empty()) << doc;
        int blocks = 0;
        for (size_t at = 0; (at = text.find("```c\n", at)) != std::string::npos;) {
            // The opening mark with its newline is 5 characters long. The newline is part of the
            // search text, so blocks marked with a longer language name are not taken.
            size_t start = at + 5, end = text.find("```", start);
            // Fatal, because an unclosed block would leave end at npos and the step to the next
            // block would wrap around to the start of the text.
            ASSERT_NE(end, std::string::npos) << doc;
            std::string block = text.substr(start, end - start);
            // The block must appear as one unbroken run of lines; leaving out a line in the middle
            // of an excerpt fails the test.
            EXPECT_NE(examples.find(without_indentation(block)), std::string::npos)
                << doc << ": this block is not in examples/*.c:\n"
                << block;
            blocks++;
            // Moves past the closing mark of 3 characters, so that it is not searched again.
            at = end + 3;
        }
        // A document in which no block is found fails, for instance when its blocks are marked in
        // another way.
        EXPECT_GT(blocks, 0) << doc;
    }
}

}  // namespace
