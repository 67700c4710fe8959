// The guide's animation example, run as a user runs it: the frames of an
// animated test image listed, written back, and the copy read again.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "image_fixture.hpp"

namespace {

// Runs the built anim_example program through the shell and compares its printed listing. run
// sends both output streams to one temporary file, reads that back and deletes it, and hands back
// the exit code beside the text. The test lists an animation while writing a copy, lists the copy,
// then tries a broken file.
std::string run(const std::string &args, int &status) {
    const std::string out = image_test::temp_path("anim_stdout");
    const std::string cmd =
        std::string(DALK_EXAMPLES_BIN) + "/anim_example " + args + " >" + out + " 2>&1 </dev/null";
    const int st = std::system(cmd.c_str());
    // A shell that did not exit normally gives -1, which matches neither the 0 nor the 1 expected
    // below.
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    std::remove(out.c_str());
    return s.str();
}

TEST(AnimExample, ListsWritesAndReadsBack) {
    const std::string in = std::string(DALK_TEST_DATA_DIR) + "/../apng/delay.png";
    if (!std::ifstream(in)) GTEST_SKIP() << "animated test images not found (../shared/apng)";
    const std::string copy = image_test::temp_path("anim_copy.png");
    const std::string listing =
        "128 x 64, 4 frames, plays 0\n"
        "frame 0: 50/100 s, centre 0 0 255 255\n"
        "frame 1: 100/100 s, centre 255 255 0 255\n"
        "frame 2: 10000/20000 s, centre 0 0 255 255\n"
        "frame 3: 1/1 s, centre 255 255 0 255\n";
    int status = -1;
    EXPECT_EQ(run(in + " " + copy, status), listing);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run(copy, status), listing) << "the copy composes to the same frames";
    EXPECT_EQ(status, 0);
    std::remove(copy.c_str());

    const std::string broken = std::string(DALK_TEST_DATA_DIR) + "/../apng/sequence_gap.png";
    const std::string out = run(broken, status);
    // The frames before the gap must still be printed, followed by the error and exit code 1.
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("frame 0:"), std::string::npos) << out;
    EXPECT_NE(out.find("(corrupt data)"), std::string::npos) << out;
}

}  // namespace
