// The easy-interface example programs, run as a user runs them, and the C++
// blocks of the README and the guide, each taken from an example program.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "image_fixture.hpp"

namespace {

using namespace image_test;

// Runs the example programs through the shell and judges them by exit status and by both output
// streams, which example gathers into this record. In the first test the file written by one
// program is the input of the next, so their order matters. The last test runs nothing: it
// searches the example source for the code blocks of the documents, with leading spaces removed on
// both sides.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string and no error, so a caller that depends on the
// content has to check for it.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Standard input is /dev/null, so a program that reads it gets end of file at once. The shell
// splits args at spaces, which is how one string carries two paths.
Outcome example(const std::string &name, const std::string &args) {
    const std::string out = temp_path("stdout"), err = temp_path("stderr");
    const std::string cmd = std::string(DALK_EXAMPLES_BIN) + "/" + name + " " + args + " >" + out +
                            " 2>" + err + " </dev/null";
    const int st = std::system(cmd.c_str());
    Outcome r;
    // WEXITSTATUS has a meaning only after a normal exit. Any other ending becomes -1, which
    // matches none of the statuses expected below.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

TEST(EasyExamples, ReadWriteAndInvert) {
    DALK_REQUIRE_SUITE();
    const std::string in = dalk_test::suite_dir() + "/basn3p04.png";
    const std::string copy = temp_path("copy.png"), inverted = temp_path("inverted.png");
    Outcome r = example("easy_example", in + " " + copy);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "32 x 32, first pixel 255 0 0 255\n");
    // The copy holds the same pixels, as a palette (analysis on).
    dalk_image a, b;
    ASSERT_EQ(dalk_image_read_file(&a, in.c_str(), DALK_FORMAT_RGBA16, nullptr, nullptr, 0),
              DALK_OK);
    ASSERT_EQ(dalk_image_read_file(&b, copy.c_str(), DALK_FORMAT_RGBA16, nullptr, nullptr, 0),
              DALK_OK);
    EXPECT_EQ(samples_of(a), samples_of(b));
    // Offset 25 is the colour type: 8 signature bytes, 8 for the length and type of IHDR, then 4
    // of width, 4 of height and 1 of bit depth. The value 3 means palette.
    EXPECT_EQ(dalk_test::read_file(copy)[8 + 8 + 9], 3) << "colour type";
    dalk_image_free(&b);

    r = example("cpp_example", copy + " " + inverted);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "32 x 32 inverted\n");
    ASSERT_EQ(dalk_image_read_file(&b, inverted.c_str(), DALK_FORMAT_RGBA16, nullptr, nullptr, 0),
              DALK_OK);
    std::vector<uint16_t> want = samples_of(a);
    // Index 3 in each group of four is alpha, which the inversion leaves alone. A colour sample of
    // 65535 becomes 0.
    for (size_t i = 0; i < want.size(); i++)
        if (i % 4 != 3) want[i] = uint16_t(65535 - want[i]);
    EXPECT_EQ(samples_of(b), want);
    dalk_image_free(&a);
    dalk_image_free(&b);
    std::remove(copy.c_str());
    std::remove(inverted.c_str());
}

TEST(EasyExamples, FailuresReportTheMessage) {
    // The README exists and can be opened, so the failure comes from its content and not from the
    // file system.
    const std::string readme = std::string(DALK_SOURCE_DIR) + "/README.md";
    Outcome r = example("easy_example", readme);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Not a PNG file (not a PNG file)"), std::string::npos) << r.err;
    r = example("cpp_example", readme + " " + temp_path("never.png"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Not a PNG file"), std::string::npos) << r.err;
    EXPECT_EQ(example("easy_example", "").status, 2);
}

// Every C++ block of the README and the guide is part of an examples/*.cpp
// program (indentation aside), so the build compiles it and the test above
// runs it. (The C blocks are checked the same way by the tool's tests.)
std::string without_indentation(const std::string &text) {
    std::string out, line;
    std::istringstream in(text);
    // In a blank line find_first_not_of returns npos, which substr would reject with an exception;
    // the minimum with the length turns that into an empty rest. The line "    x = 1;" becomes "x
    // = 1;" and a newline.
    while (std::getline(in, line))
        out += line.substr(std::min(line.find_first_not_of(' '), line.size())) + "\n";
    return out;
}

TEST(EasyExamples, CppBlocksAreTakenFromTheExamples) {
    std::string examples;
    for (const char *name : {"/examples/cpp_example.cpp"})
        examples += without_indentation(slurp(std::string(DALK_SOURCE_DIR) + name));
    ASSERT_FALSE(examples.empty());
    int blocks = 0;
    for (const char *doc : {"/README.md", "/docs/guide.md"}) {
        const std::string text = slurp(std::string(DALK_SOURCE_DIR) + doc);
        for (size_t at = 0; (at = text.find("```cpp\n", at)) != std::string::npos;) {
            // The opening fence is 7 characters long with its newline, so start is the first
            // character of the code.
            const size_t start = at + 7, end = text.find("```", start);
            ASSERT_NE(end, std::string::npos) << doc;
            const std::string block = text.substr(start, end - start);
            EXPECT_NE(examples.find(without_indentation(block)), std::string::npos)
                << doc << ": this block is not in examples/*.cpp:\n"
                << block;
            blocks++;
            // The search goes on behind the closing fence, so the same block is not found again.
            at = end + 3;
        }
    }
    // Unreadable documents give empty text and no blocks, and the loop would then pass without
    // comparing anything.
    EXPECT_GT(blocks, 0) << "the guide shows the C++ header";
}

}  // namespace
