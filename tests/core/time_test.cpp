// Version queries and the tIME conversions.
#include <ctime>

#include "core_fixture.hpp"

using namespace dalk_test;

namespace {

TEST(Version, Queries) {
    // 1 * 10000 + 2 * 100 + 8.
    EXPECT_EQ(dalk_access_version_number(), 10208u);
    EXPECT_STREQ(dalk_get_libdalk_ver(nullptr), "1.2.8");
    EXPECT_STREQ(dalk_get_header_ver(nullptr), "1.2.8");
    // Compares addresses, not text: the query must not return the public array itself.
    EXPECT_NE(dalk_get_libdalk_ver(nullptr), dalk_libdalk_ver);
    EXPECT_STREQ(dalk_get_header_version(nullptr),
                 " libdalk version 1.2.8 - December 3, 2004 (header)\n");
    EXPECT_NE(std::strstr(dalk_get_copyright(nullptr), "libdalk version 1.2.8"), nullptr);
    // "1.2.8" takes indices 0 to 4; the rest of the array must be zero.
    for (size_t i = 5; i < sizeof dalk_libdalk_ver; ++i) EXPECT_EQ(dalk_libdalk_ver[i], 0);
}

struct Rfc1123Case {
    dalk_time_record time;
    const char *expected;
};

// Fields out of range wrap instead of failing. Month 13 gives (13 - 1) % 12 = 0, January, and day
// 33 gives (33 - 1) % 32 + 1 = 1. Seconds wrap at 61, so a leap second of 60 is kept and 61
// becomes 0. With 255 throughout, the hour is 255 % 24 = 15 and the second 255 % 61 = 11.
TEST(Time, Rfc1123Text) {
    const Rfc1123Case cases[] = {
        {{2004, 12, 3, 10, 5, 7}, "3 Dec 2004 10:05:07 +0000"},
        {{1999, 13, 33, 0, 0, 60}, "1 Jan 1999 00:00:60 +0000"},
        {{2000, 1, 31, 24, 60, 61}, "31 Jan 2000 00:00:00 +0000"},
        // Month 0 is taken modulo 12 as well: December, not a read before
        // the month table.
        {{2000, 0, 1, 1, 1, 1}, "1 Dec 2000 01:01:01 +0000"},
        {{65535, 255, 255, 255, 255, 255}, "31 Mar 65535 15:15:11 +0000"},
        {{65535, 12, 31, 23, 59, 60}, "31 Dec 65535 23:59:60 +0000"},
    };
    Context ctx(false);
    for (const auto &c : cases) EXPECT_STREQ(dalk_convert_to_rfc1123(ctx, &c.time), c.expected);
}

TEST(Time, Rfc1123BufferBelongsToTheContext) {
    Reporter rep;
    Allocator alloc;
    Context ctx(true, &rep, &alloc);
    dalk_time_record a{2001, 2, 3, 4, 5, 6}, b{2002, 3, 4, 5, 6, 7};
    const char *first = dalk_convert_to_rfc1123(ctx, &a);
    // Counted once the first conversion has its buffer, so the second must reuse it. That
    // overwrites the first text: both pointers then read as the date in b, and a caller must copy
    // a result it wants to keep.
    int64_t live = alloc.live;
    const char *second = dalk_convert_to_rfc1123(ctx, &b);
    EXPECT_EQ(first, second);
    EXPECT_EQ(alloc.live, live);
    EXPECT_STREQ(first, "4 Mar 2002 05:06:07 +0000");
    ctx.destroy();
    EXPECT_EQ(alloc.live, 0);

    Context failing(true, &rep, &alloc);
    // Set after the context exists, so creation succeeds and the failure hits the first
    // conversion, which has no buffer yet.
    alloc.fail_at = alloc.calls + 1;
    EXPECT_TRUE(raises(failing, [&] { dalk_convert_to_rfc1123(failing, &a); }));
    EXPECT_EQ(rep.errors.back(), "Out of Memory!");
}

TEST(Time, FromBrokenDownAndCalendarTime) {
    struct tm tm {};
    // A struct tm counts years from 1900 and months from 0, so 99 and 11 must come out as 1999 and
    // 12.
    tm.tm_year = 99;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
    dalk_time_record t{};
    dalk_convert_from_struct_tm(&t, &tm);
    EXPECT_EQ(t.year, 1999);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 31);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 59);

    dalk_convert_from_time_t(&t, 1102068307);  // 2004-12-03 10:05:07 UTC
    EXPECT_EQ(t.year, 2004);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 3);
    EXPECT_EQ(t.hour, 10);
    EXPECT_EQ(t.minute, 5);
    EXPECT_EQ(t.second, 7);

    // Each value keeps its field's width.
    tm.tm_year = 70000 - 1900;
    dalk_convert_from_struct_tm(&t, &tm);
    // 70000 - 65536 = 4464: the year wraps to 16 bits and is not clamped.
    EXPECT_EQ(t.year, uint16_t(70000));

    // A time the runtime cannot break down leaves an all-zero record.
    if (sizeof(time_t) == 8) {
        // The year would not fit the int in struct tm. The record still holds the previous result,
        // so the zeros show that it was overwritten.
        dalk_convert_from_time_t(&t, static_cast<time_t>(INT64_MAX));
        EXPECT_EQ(t.year, 0);
        EXPECT_EQ(t.month, 0);
        EXPECT_EQ(t.day, 0);
    }
}

}  // namespace
