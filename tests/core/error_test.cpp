// Errors and warnings: default report forms, stripping, chunk messages, the
// recovery point, and the end of the process when it was never armed.
#include <csetjmp>

#include "core_fixture.hpp"

using namespace dalk_test;

namespace {

// Sends the same message texts through the warning and error calls and compares what arrives at
// the caller's reporters and on standard error. A warning returns, so it is called directly; an
// error leaves by a jump and is wrapped in raises or an explicit setjmp. Standard error is
// captured around the call under test, and most tests make a fresh context per case so that flags
// and recorded messages do not carry over. The last tests let the process die, as no recovery
// point is armed.
struct FormCase {
    const char *text;
    const char *error_report;
    const char *warning_report;
};

TEST(Report, DefaultFormsOnStandardError) {
    // The number is what lies between # and the first blank, looked for in positions 1 to 14. In
    // "#123 bad" the blank is at 4, giving 123, and the rest keeps its blank, hence two after the
    // colon. In "# x" it is at 1, so there is no number and the error form prints that offset.
    // Thirteen digits put the blank at 14, still accepted; fourteen put it at 15, out of reach.
    // "#12" has no blank, so the offset is 15 too.
    const FormCase cases[] = {
        {"plain", "libdalk error: plain\n", "libdalk warning: plain\n"},
        {"#123 bad", "libdalk error no. 123:  bad\n", "libdalk warning no. 123:  bad\n"},
        {"# x", "libdalk error: # x, offset=1\n", "libdalk warning: # x\n"},
        {"#12345678901234 x", "libdalk error: #12345678901234 x, offset=15\n",
         "libdalk warning: #12345678901234 x\n"},
        {"#1234567890123 x", "libdalk error no. 1234567890123:  x\n",
         "libdalk warning no. 1234567890123:  x\n"},
        {"#12", "libdalk error: #12, offset=15\n", "libdalk warning: #12\n"},
        {"", "libdalk error: \n", "libdalk warning: \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Context ctx(true);
        testing::internal::CaptureStderr();
        dalk_warning(ctx, c.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning_report);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(raises(ctx, [&] { dalk_error(ctx, c.text); }));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error_report);
    }
}

// A caller's error_fn that returns is followed by the default report and the
// jump with the value 1; a caller's warning_fn replaces the default report.
TEST(Report, CallerReportersAndRecoveryPoint) {
    Reporter rep;
    Context ctx(true, &rep);
    testing::internal::CaptureStderr();
    dalk_warning(ctx, "careful");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rep.warnings, std::vector<std::string>{"careful"});

    // Volatile because it lives across the setjmp and the jump back.
    volatile int reached = 0;
    testing::internal::CaptureStderr();
    // Execution passes here twice: first with 0, which leads into the error, then with 1 when the
    // error jumps back. The capture begun above stays open across the jump.
    int value = setjmp(dalk_jmpbuf(ctx.get()));
    if (value == 0) {
        dalk_error(ctx, "#7 broken");
    }
    reached = value;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "libdalk error no. 7:  broken\n");
    EXPECT_EQ(reached, 1);
    // The caller's function gets the raw text; only the default report splits off the number.
    EXPECT_EQ(rep.errors, std::vector<std::string>{"#7 broken"});
}

// A mode and what each reporter must then see. The two columns differ because stripping text
// reduces an error to its number, while a warning only loses the number.
struct StripCase {
    uint32_t mode;
    const char *text;
    const char *error_seen;
    const char *warning_seen;
};

TEST(Report, MessageStripping) {
    const uint32_t nums = DALK_FLAG_STRIP_NUMBERS, text = DALK_FLAG_STRIP_TEXT;
    // With text stripping, an error without a leading # has no number and becomes "0", but "# x"
    // has an empty one and becomes "". Adding number stripping to text stripping changes nothing.
    // Number stripping alone treats errors and warnings alike.
    const StripCase cases[] = {
        {0, "#123 bad", "#123 bad", "#123 bad"},
        {text, "#123 bad", "123", " bad"},
        {text, "plain", "0", "plain"},
        {text | nums, "#123 bad", "123", " bad"},
        {nums, "#123 bad", " bad", " bad"},
        {nums, "plain", "plain", "plain"},
        {nums, "# x", " x", " x"},
        {text, "# x", "", " x"},
        // No blank in positions 1 to 14: the number runs to position 14 and
        // the rest starts at 15; never past the end of a shorter text.
        {text, "#12345678901234567", "12345678901234", "567"},
        {nums, "#12345678901234567", "567", "567"},
        {text, "#12", "12", ""},
        {nums, "#12", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.text);
        Reporter rep;
        Context ctx(true, &rep);
        ctx->flags |= DALK_FLAG_CRC_ANC_USE;
        // The extra low bit is no stripping mode and must be ignored, while the unrelated flag set
        // just before must survive.
        dalk_set_message_stripping(ctx, c.mode | 0x1u);
        EXPECT_EQ(ctx->flags, DALK_FLAG_CRC_ANC_USE | c.mode);
        dalk_warning(ctx, c.text);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(raises(ctx, [&] { dalk_error(ctx, c.text); }));
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(rep.errors.size(), 1u);
        EXPECT_EQ(rep.errors[0], c.error_seen);
        EXPECT_EQ(rep.warnings, std::vector<std::string>{c.warning_seen});
        // The default report follows with the same (stripped) text.
        if (c.error_seen[0] != '#') {
            // Skipped for text that still starts with #, because the default report rewrites it:
            // "#123 bad" is printed as "no. 123:  bad" and would not be found.
            EXPECT_NE(err.find(c.error_seen), std::string::npos) << err;
        }
    }
}

// The name is four raw bytes without a terminator, and the text may be null.
struct ChunkCase {
    uint8_t name[4];
    const char *text;
    const char *expected;
};

TEST(Report, ChunkMessages) {
    const std::string long_text(100, 'x');
    // The chunk name, the colon and the blank take 6 characters, and 63 of the 100 given are kept,
    // 69 in all.
    const std::string cut = "IHDR: " + std::string(63, 'x');
    // ASCII letters are printed as they are and other bytes as two hex digits in brackets. @ (40)
    // and [ (5B) are the neighbours of A and Z, so they test the edges of the range. A null text
    // leaves out the colon as well, an empty one keeps it.
    const ChunkCase cases[] = {
        {{'a', 'B', 0x7F, '1'}, "bad", "aB[7F][31]: bad"},
        {{'I', 'E', 0, 'D'}, nullptr, "IE[00]D"},
        {{0xFF, '@', '[', 'z'}, "", "[FF][40][5B]z: "},
        {{'I', 'H', 'D', 'R'}, long_text.c_str(), cut.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        Reporter rep;
        Context ctx(true, &rep);
        // Sets the current chunk directly, since the chunk messages take their prefix from this
        // field.
        std::memcpy(ctx->stream.chunk_name, c.name, 4);
        dalk_chunk_warning(ctx, c.text);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(raises(ctx, [&] { dalk_chunk_error(ctx, c.text); }));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("libdalk error: ") + c.expected + "\n");
        EXPECT_EQ(rep.warnings, std::vector<std::string>{c.expected});
        EXPECT_EQ(rep.errors, std::vector<std::string>{c.expected});
    }
    // Reduced to numbers, a chunk error (which has none) becomes "0".
    Reporter rep;
    Context ctx(true, &rep);
    std::memcpy(ctx->stream.chunk_name, "tEXt", 4);
    // The chunk name is put in front before stripping, so the message begins with t and not with
    // #; the 5 is therefore not taken as its number.
    dalk_set_message_stripping(ctx, DALK_FLAG_STRIP_TEXT);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(raises(ctx, [&] { dalk_chunk_error(ctx, "#5 bad"); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "libdalk error: 0\n");
}

TEST(Report, ErrorPointer) {
    int marker = 0;
    Context ctx(false);
    EXPECT_EQ(dalk_get_error_ptr(ctx), nullptr);
    // Null functions are passed with a non-null pointer to show that the pointer is kept and
    // returned whether or not there are reporters.
    dalk_set_error_fn(ctx, &marker, nullptr, nullptr);
    EXPECT_EQ(dalk_get_error_ptr(ctx), &marker);
    EXPECT_EQ(dalk_get_error_ptr(nullptr), nullptr);
}

// A recovery point the caller never armed ends the process rather than
// returning into creation's finished frame.
TEST(ReportDeathTest, UnarmedRecoveryPointAborts) {
    // This style starts the test program again for each death check, so the child does not depend
    // on threads of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool reading : {true, false}) {
        // The block runs in the child process only, and the pattern is matched against what the
        // child wrote to standard error. Nothing is destroyed there, as the process ends inside
        // dalk_error.
        EXPECT_DEATH(
            {
                dalk_struct *ctx =
                    reading ? dalk_create_read_struct("1.2.8", nullptr, nullptr, nullptr)
                            : dalk_create_write_struct("1.2.8", nullptr, nullptr, nullptr);
                dalk_error(ctx, "never armed");
            },
            "libdalk error: never armed");
    }
    // With no context there is neither a reporter nor a recovery point, so the default report must
    // come out before the process ends.
    EXPECT_DEATH(dalk_error(nullptr, "no context"), "libdalk error: no context");
    // A caller's error_fn still sees the message first.
    EXPECT_DEATH(
        {
            Reporter rep;
            dalk_struct *ctx = dalk_create_read_struct("1.2.8", &rep, Reporter::error, nullptr);
            dalk_error(ctx, "Out of Memory!");
        },
        "libdalk error: Out of Memory!");
}

}  // namespace
