// The record's iTXt texts, eXIf, cICP, mDCV, cLLI and animation control:
// what the setters refuse, what the getters hand out, and the release and
// ownership of the new blocks.
#include <functional>

#include "info_fixture.hpp"

namespace info_test {
namespace {

// A little-endian profile header: the order mark, then 42 with its low byte first. The cases below
// pass prefixes of it: 8 and 4 bytes are accepted, 3 are too few to hold the mark and the magic
// number.
const uint8_t exif_ii[] = {'I', 'I', 42, 0, 8, 0, 0, 0};

// A fresh Session per case lets valid_bits be compared as a whole, so a setter that also marked
// some other chunk would fail here.
TEST(ModernSetters, InvalidValuesAreIgnoredWithAWarning) {
    // The two order bytes must agree; a mix of both marks is no byte order.
    const uint8_t bad_order[] = {'I', 'M', 42, 0};
    // After "MM" the magic number must read 0, 42. These bytes hold it in little-endian order, so
    // mark and number contradict each other.
    const uint8_t wrong_magic[] = {'M', 'M', 42, 0};
    const struct {
        const char *what;
        // The setters take different arguments, so a case wraps its call in a lambda. It is run
        // three times: once with both pointers, once without the context, once without the record.
        std::function<void(dalk_struct *, dalk_info *)> set;
        // The exact mask expected after the call; 0 means the value was refused and nothing was
        // marked as present.
        uint32_t valid;
        const char *warning;  // nullptr: stored silently
    } cases[] = {
        {"eXIf", [](auto c, auto i) { dalk_set_eXIf(c, i, exif_ii, 8); }, DALK_VALID_eXIf, nullptr},
        {"eXIf of 4 bytes", [](auto c, auto i) { dalk_set_eXIf(c, i, exif_ii, 4); },
         DALK_VALID_eXIf, nullptr},
        {"eXIf order", [&](auto c, auto i) { dalk_set_eXIf(c, i, bad_order, 4); }, 0,
         "Invalid eXIf profile"},
        {"eXIf magic", [&](auto c, auto i) { dalk_set_eXIf(c, i, wrong_magic, 4); }, 0,
         "Invalid eXIf profile"},
        {"eXIf short", [](auto c, auto i) { dalk_set_eXIf(c, i, exif_ii, 3); }, 0,
         "Invalid eXIf profile"},
        {"eXIf null", [](auto c, auto i) { dalk_set_eXIf(c, i, nullptr, 8); }, 0,
         "Invalid eXIf profile"},
        {"eXIf huge", [](auto c, auto i) { dalk_set_eXIf(c, i, exif_ii, 0x80000000u); }, 0,
         "Invalid eXIf profile"},
        {"cICP", [](auto c, auto i) { dalk_set_cICP(c, i, 255, 255, 0, 1); }, DALK_VALID_cICP,
         nullptr},
        {"cICP matrix", [](auto c, auto i) { dalk_set_cICP(c, i, 1, 1, 1, 1); }, 0,
         "Invalid cICP matrix coefficients"},
        {"cICP range", [](auto c, auto i) { dalk_set_cICP(c, i, 1, 1, 0, 2); }, 0,
         "Invalid cICP full-range flag"},
        {"mDCV null", [](auto c, auto i) { dalk_set_mDCV(c, i, nullptr); }, 0, nullptr},
        {"cLLI", [](auto c, auto i) { dalk_set_cLLI(c, i, 0, 0xffffffffu); }, DALK_VALID_cLLI,
         nullptr},
        {"acTL", [](auto c, auto i) { dalk_set_acTL(c, i, 0x7fffffffu, 0x7fffffffu); },
         DALK_VALID_acTL, nullptr},
        {"acTL no frames", [](auto c, auto i) { dalk_set_acTL(c, i, 0, 0); }, 0,
         "Invalid acTL frame count"},
        {"acTL too many frames", [](auto c, auto i) { dalk_set_acTL(c, i, 0x80000000u, 0); }, 0,
         "Invalid acTL frame count"},
        {"acTL plays", [](auto c, auto i) { dalk_set_acTL(c, i, 1, 0x80000000u); }, 0,
         "Invalid acTL play count"},
    };
    for (const auto &c : cases) {
        Session s;
        c.set(s.ctx, s.info);
        EXPECT_EQ(s.info->valid_bits, c.valid) << c.what;
        if (c.warning == nullptr)
            EXPECT_TRUE(s.rep.warnings.empty()) << c.what;
        else
            EXPECT_EQ(s.rep.warnings, std::vector<std::string>{c.warning}) << c.what;
        // A null context or record changes nothing and says nothing.
        Session t;
        c.set(nullptr, t.info);
        // Here a context exists to warn through. The silence for refused values too shows that the
        // null record is noticed before the value is checked.
        c.set(t.ctx, nullptr);
        EXPECT_EQ(t.info->valid_bits, 0u) << c.what;
        EXPECT_TRUE(t.rep.warnings.empty()) << c.what;
    }
}

// First the getters run on an empty record and return 0, then on a filled one, where the return
// value is the chunk's own valid bit.
TEST(ModernGetters, ReturnTheirBitAndTheStoredValues) {
    Session s;
    uint8_t *exif = nullptr;
    uint32_t len = 0, a = 0, b = 0;
    // m starts at 9 because 9 is no valid matrix value here: if the getter wrote to it although
    // cICP is absent, the check below would see the change.
    uint8_t p = 0, t = 0, m = 9, f = 0;
    dalk_mdcv_record *mdcv = nullptr;
    EXPECT_EQ(dalk_get_eXIf(s.ctx, s.info, &exif, &len), 0u);
    EXPECT_EQ(dalk_get_cICP(s.ctx, s.info, &p, &t, &m, &f), 0u);
    EXPECT_EQ(m, 9);  // untouched
    EXPECT_EQ(dalk_get_mDCV(s.ctx, s.info, &mdcv), 0u);
    EXPECT_EQ(dalk_get_cLLI(s.ctx, s.info, &a, &b), 0u);
    EXPECT_EQ(dalk_get_acTL(s.ctx, s.info, &a, &b), 0u);
    // The unused frame outputs may be null; without a frame the call still just returns 0.
    EXPECT_EQ(dalk_get_next_frame_fcTL(s.ctx, s.info, &a, &b, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr),
              0u);

    // The ten values differ, so two swapped fields would show up in the memcmp below.
    const dalk_mdcv_record in = {1, 2, 3, 4, 5, 6, 7, 8, 90000, 10};
    dalk_set_eXIf(s.ctx, s.info, exif_ii, sizeof exif_ii);
    dalk_set_cICP(s.ctx, s.info, 9, 16, 0, 1);
    dalk_set_mDCV(s.ctx, s.info, &in);
    dalk_set_cLLI(s.ctx, s.info, 1000, 400);
    dalk_set_acTL(s.ctx, s.info, 3, 0);
    EXPECT_EQ(dalk_get_eXIf(s.ctx, s.info, &exif, &len), DALK_VALID_eXIf);
    EXPECT_EQ(std::vector<uint8_t>(exif, exif + len),
              std::vector<uint8_t>(exif_ii, exif_ii + sizeof exif_ii));
    EXPECT_NE(exif, exif_ii);  // a copy
    // eXIf needs its profile pointer: with null there it returns 0 although a profile is stored.
    // cICP below differs and returns its bit with four null outputs.
    EXPECT_EQ(dalk_get_eXIf(s.ctx, s.info, nullptr, &len), 0u);
    EXPECT_EQ(dalk_get_cICP(s.ctx, s.info, &p, &t, &m, &f), DALK_VALID_cICP);
    // Packs four values into one number: 9 * 1000000 + 16 * 10000 + 0 * 100 + 1 = 9160001. A
    // swapped pair would give another sum.
    EXPECT_EQ(p * 1000000 + t * 10000 + m * 100 + f, 9160001);
    EXPECT_EQ(dalk_get_cICP(s.ctx, s.info, nullptr, nullptr, nullptr, nullptr), DALK_VALID_cICP);
    ASSERT_EQ(dalk_get_mDCV(s.ctx, s.info, &mdcv), DALK_VALID_mDCV);
    EXPECT_EQ(std::memcmp(mdcv, &in, sizeof in), 0);
    // The getter hands out the record's own storage, so the pointer lives no longer than the
    // record and sees later changes to it.
    EXPECT_EQ(mdcv, &s.info->mdcv);
    EXPECT_EQ(dalk_get_cLLI(s.ctx, s.info, &a, &b), DALK_VALID_cLLI);
    // 1000 * 10000 + 400, which fails if the two light levels are swapped.
    EXPECT_EQ(a * 10000 + b, 10000400u);
    EXPECT_EQ(dalk_get_acTL(s.ctx, s.info, &a, &b), DALK_VALID_acTL);
    EXPECT_EQ(a * 10 + b, 30u);
    // A non-zero argument is stored as 1, so 7 does not reach the record.
    dalk_set_first_frame_is_hidden(s.ctx, s.info, 7);
    EXPECT_EQ(s.info->first_frame_hidden, 1);
}

TEST(ModernRecord, ExifIsOwnedReplacedAndReleased) {
    Session s;
    const uint8_t other[] = {'M', 'M', 0, 42, 1};
    dalk_set_eXIf(s.ctx, s.info, exif_ii, sizeof exif_ii);
    // Taken while one profile block is held: a replacement must leave this number as it is, and a
    // release must lower it by one.
    const int64_t live = s.alloc.live;
    EXPECT_TRUE(s.info->owned_mask & DALK_OWN_EXIF);
    dalk_set_eXIf(s.ctx, s.info, other, sizeof other);  // the old block goes
    EXPECT_EQ(s.alloc.live, live);
    EXPECT_EQ(s.info->exif_length, sizeof other);
    // Releasing also nulls the pointer and clears the valid bit, so the getter cannot hand out a
    // freed block.
    dalk_free_data(s.ctx, s.info, DALK_OWN_EXIF, -1);
    EXPECT_EQ(s.alloc.live, live - 1);
    EXPECT_EQ(s.info->exif, nullptr);
    EXPECT_EQ(s.info->valid_bits & DALK_VALID_eXIf, 0u);

    // A caller who took the block over keeps it.
    dalk_set_eXIf(s.ctx, s.info, exif_ii, sizeof exif_ii);
    uint8_t *kept = s.info->exif;
    // Ownership has to change before the release: dalk_free_data skips blocks the library does not
    // own, even when asked for DALK_OWN_ALL.
    dalk_data_freer(s.ctx, s.info, DALK_FREER_USER, DALK_OWN_EXIF);
    dalk_free_data(s.ctx, s.info, DALK_OWN_ALL, -1);
    EXPECT_EQ(s.info->exif, kept);
    // The caller now has to free the block, and does so through the same context that allocated
    // it.
    dalk_free(s.ctx, kept);
    // Without this the record would go on pointing at freed memory.
    s.info->exif = nullptr;

    // A shortage keeps what was there.
    dalk_data_freer(s.ctx, s.info, DALK_FREER_LIBRARY, DALK_OWN_EXIF);
    dalk_set_eXIf(s.ctx, s.info, exif_ii, sizeof exif_ii);
    // Fails the next allocation. The setter must get its new block before it gives up the old one,
    // so the length stays 8 instead of becoming 5.
    s.fail_in(1);
    dalk_set_eXIf(s.ctx, s.info, other, sizeof other);
    EXPECT_EQ(s.last_warning(), "Insufficient memory to store eXIf chunk.");
    EXPECT_EQ(s.info->exif_length, sizeof exif_ii);
}

TEST(ModernRecord, InternationalTextsShareOneBlock) {
    Session s;
    dalk_text_record in[3] = {};
    // The text is one character in three UTF-8 bytes, and lengths count bytes. Both 99s are wrong
    // on purpose: the setter measures the strings itself.
    in[0] = {DALK_ITXT_COMPRESSION_NONE,
             const_cast<char *>("Title"),
             const_cast<char *>("\xe2\x82\xac"),
             99,
             99,
             const_cast<char *>("de"),
             const_cast<char *>("Titel")};
    in[1] = {DALK_ITXT_COMPRESSION_ZTXT,
             const_cast<char *>("Empty"),
             const_cast<char *>(""),
             0,
             0,
             nullptr,
             nullptr};
    in[2] = {DALK_TEXT_NONE,
             const_cast<char *>("Latin"),
             const_cast<char *>("x"),
             0,
             5,
             const_cast<char *>("ignored"),
             const_cast<char *>("ignored")};
    dalk_set_text(s.ctx, s.info, in, 3);
    ASSERT_EQ(s.info->text_count, 3);
    const dalk_text_record &a = s.info->text[0];
    EXPECT_EQ(a.compression, DALK_ITXT_COMPRESSION_NONE);
    // An iTXt text reports its length in itxt_length and leaves text_length at 0; the tEXt record
    // further down does the reverse.
    EXPECT_EQ(a.text_length, 0u);
    EXPECT_EQ(a.itxt_length, 3u);
    EXPECT_STREQ(a.lang, "de");
    EXPECT_STREQ(a.lang_key, "Titel");
    // key, text, language, translated keyword in one block, in that order.
    EXPECT_EQ(a.text, a.key + 6);
    // Offsets include the terminators: "Title" takes 6 bytes, the three-byte text 4, and "de" 3.
    EXPECT_EQ(a.lang, a.text + 4);
    EXPECT_EQ(a.lang_key, a.lang + 3);
    // Three records made three blocks, so the third size from the end is the first record's. It is
    // 15 bytes of strings plus 6, and four of those 6 hold terminators.
    EXPECT_EQ(s.alloc.sizes[s.alloc.sizes.size() - 3], 5u + 3 + 2 + 5 + 6);
    // An empty text has nothing to compress; missing strings become empty.
    const dalk_text_record &b = s.info->text[1];
    EXPECT_EQ(b.compression, DALK_ITXT_COMPRESSION_NONE);
    EXPECT_STREQ(b.lang, "");
    EXPECT_STREQ(b.lang_key, "");
    // A tEXt record has no language.
    const dalk_text_record &c = s.info->text[2];
    EXPECT_EQ(c.lang, nullptr);
    EXPECT_EQ(c.lang_key, nullptr);
    EXPECT_EQ(c.itxt_length, 0u);
    EXPECT_EQ(c.text_length, 1u);

    // Releasing one entry clears all its pointers.
    dalk_free_data(s.ctx, s.info, DALK_OWN_TEXT, 0);
    // Index 0 releases one record's strings while the array stays, so the reference a is still
    // usable.
    EXPECT_EQ(a.key, nullptr);
    EXPECT_EQ(a.lang, nullptr);
    EXPECT_EQ(a.lang_key, nullptr);
    EXPECT_EQ(a.itxt_length, 0u);

    // A shortage is the setter's error, and nothing leaks.
    Session t;
    // The first request is for the array, the second for the record's strings. Failing the second
    // tests a shortage after the array was made.
    t.fail_in(2);
    EXPECT_TRUE(raises(t.ctx, [&] { dalk_set_text(t.ctx, t.info, in, 1); }));
    EXPECT_EQ(t.last_error(), "Insufficient memory to store text");
}

}  // namespace
}  // namespace info_test
