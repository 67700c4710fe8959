// The information record: creation, destruction, selective release and the
// transfer of ownership.
#include <cstring>
#include <functional>
#include <string>

#include "info_fixture.hpp"

using namespace info_test;

namespace {

// The three tables have the same length because each describes the same palette entries, and
// dalk_set_hIST is given no count that could say otherwise.
const dalk_palette_entry kPalette[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
const uint8_t kAlpha[3] = {0, 128, 255};
const uint16_t kHist[3] = {10, 20, 30};

// Adds the texts one call at a time, so the record's array has to grow along the way. The keys are
// numbered so that a test can tell which entry is left.
void add_texts(Session &s, int n) {
    for (int i = 0; i < n; ++i) {
        // This string is gone at the end of each pass, and tests still read "Key1" later, so the
        // setter must make its own copy.
        std::string key = "Key" + std::to_string(i);
        dalk_text_record t{DALK_TEXT_NONE, key.data(), const_cast<char *>("value"), 0, 0,
                           nullptr,        nullptr};
        dalk_set_text(s.ctx, s.info, &t, 1);
    }
}

// Each palette brings two blocks into the record, its name and its entries. The tests count on
// that when they compare the number of live allocations.
void add_splt(Session &s, int n) {
    dalk_splt_entry e[2] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
    for (int i = 0; i < n; ++i) {
        dalk_splt_palette p{const_cast<char *>("pal"), 8, e, 2};
        dalk_set_sPLT(s.ctx, s.info, &p, 1);
    }
}

// Each chunk brings one block, its three data bytes. The name is stored inside the chunk
// structure.
void add_unknown(Session &s, int n) {
    uint8_t data[3] = {1, 2, 3};
    for (int i = 0; i < n; ++i) {
        dalk_unknown_chunk u{{'p', 'r', 'V', 't', 0}, data, 3, 0};
        dalk_set_unknown_chunks(s.ctx, s.info, &u, 1);
    }
}

// Gives the record something of each kind that FreeDataReleasesOneKindAtATime releases. Rows are
// not included and have their own test.
void fill_everything(Session &s) {
    dalk_set_IHDR(s.ctx, s.info, 4, 4, 8, DALK_COLOR_TYPE_PALETTE, 0, 0, 0);
    dalk_set_PLTE(s.ctx, s.info, kPalette, 3);
    dalk_set_tRNS(s.ctx, s.info, kAlpha, 3, nullptr);
    dalk_set_hIST(s.ctx, s.info, kHist);
    const uint8_t profile[4] = {1, 2, 3, 4};
    dalk_set_iCCP(s.ctx, s.info, "icc", 0, profile, 4);
    const char *params[2] = {"1", "2"};
    dalk_set_pCAL(s.ctx, s.info, "cal", 0, 10, 0, 2, "m", params);
    dalk_set_sCAL(s.ctx, s.info, 1, 1.5, 2.5);
    // Sets the ownership bit explicitly, so that sCAL meets the same precondition as the other
    // kinds in the release test even though it holds plain numbers and no block.
    dalk_data_freer(s.ctx, s.info, DALK_FREER_LIBRARY, DALK_OWN_SCAL);
    add_texts(s, 3);
    add_splt(s, 2);
    add_unknown(s, 2);
}

}  // namespace

TEST(InfoRecord, CreateIsZeroedAndUsesTheCallersAllocator) {
    Session s;
    ASSERT_NE(s.ctx, nullptr);
    ASSERT_NE(s.info, nullptr);
    dalk_info zero;
    // memcmp also looks at padding bytes, so the reference is cleared with memset and not by an
    // initializer, which need not clear them.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(s.info, &zero, sizeof zero), 0);

    const uint64_t before = s.alloc.calls;
    dalk_info *second = dalk_create_info_struct(s.ctx);
    // A record costs exactly one allocation. The arithmetic on live blocks in the tests below
    // relies on this.
    EXPECT_EQ(s.alloc.calls, before + 1);
    dalk_destroy_info_struct(s.ctx, &second);
    EXPECT_EQ(second, nullptr);

    // With the next allocation made to fail, creation answers null.
    s.fail_in(1);
    EXPECT_EQ(dalk_create_info_struct(s.ctx), nullptr);
    EXPECT_EQ(dalk_create_info_struct(nullptr), nullptr);
}

TEST(InfoRecord, DestroyReleasesEverythingAndNullsTheReference) {
    Session s;
    // The record itself is one block, so this is the number that belongs to the rest of the
    // session. Destroying a filled record must bring the count back to it.
    const int64_t without_record = s.alloc.live - 1;
    fill_everything(s);
    dalk_destroy_info_struct(s.ctx, &s.info);
    EXPECT_EQ(s.info, nullptr);
    EXPECT_EQ(s.alloc.live, without_record);

    // Null arguments do nothing.
    s.info = dalk_create_info_struct(s.ctx);
    dalk_info *none = nullptr;
    dalk_destroy_info_struct(s.ctx, &none);
    dalk_destroy_info_struct(s.ctx, nullptr);
    dalk_destroy_info_struct(nullptr, &s.info);
    EXPECT_NE(s.info, nullptr);
    EXPECT_EQ(s.alloc.live, without_record + 1);
}

TEST(InfoRecord, BothDestroyersLeaveNothingBehind) {
    for (bool reading : {false, true}) {
        Session s(reading);
        dalk_info *end_info = dalk_create_info_struct(s.ctx);
        fill_everything(s);
        // fill_everything works on s.info, so the second record is swapped in, filled and swapped
        // back.
        std::swap(end_info, s.info);
        fill_everything(s);
        std::swap(end_info, s.info);
        if (reading) {
            dalk_destroy_read_struct(&s.ctx, &s.info, &end_info);
            EXPECT_EQ(end_info, nullptr);
        } else {
            // The write destroyer takes a single record, so the other one has to go first, while
            // the context needed to release it still exists.
            dalk_destroy_info_struct(s.ctx, &end_info);
            dalk_destroy_write_struct(&s.ctx, &s.info);
        }
        EXPECT_EQ(s.ctx, nullptr);
        EXPECT_EQ(s.info, nullptr);
        // Zero includes the context itself, not just the records and their data.
        EXPECT_EQ(s.alloc.live, 0) << (reading ? "read" : "write");
    }
}

// Each kind: released by its own bit only, pointers nulled, validity and
// ownership cleared, its memory returned.
TEST(InfoRecord, FreeDataReleasesOneKindAtATime) {
    // One row of the table: the ownership bit to release, the validity bit that must go with it,
    // and a check that the record's fields show the release.
    struct Kind {
        const char *name;
        uint32_t own;
        uint32_t valid;  // 0: kind without a validity bit
        std::function<bool(const dalk_info *)> released;
    };
    // The sCAL check differs from the others. That kind has no pointer to null, so its width must
    // still read 1.5 after the release, and just its bits change.
    const Kind kinds[] = {
        {"text", DALK_OWN_TEXT, 0,
         [](const dalk_info *i) { return i->text == nullptr && i->text_count == 0; }},
        {"tRNS", DALK_OWN_TRNS, DALK_VALID_tRNS,
         [](const dalk_info *i) { return i->trans == nullptr; }},
        {"sCAL", DALK_OWN_SCAL, DALK_VALID_sCAL,
         [](const dalk_info *i) { return i->scal_width == 1.5; }},
        {"pCAL", DALK_OWN_PCAL, DALK_VALID_pCAL,
         [](const dalk_info *i) {
             return i->pcal_purpose == nullptr && i->pcal_units == nullptr &&
                    i->pcal_params == nullptr;
         }},
        {"iCCP", DALK_OWN_ICCP, DALK_VALID_iCCP,
         [](const dalk_info *i) { return i->iccp_name == nullptr && i->iccp_profile == nullptr; }},
        {"sPLT", DALK_OWN_SPLT, DALK_VALID_sPLT,
         [](const dalk_info *i) { return i->splt_palettes == nullptr && i->splt_count == 0; }},
        {"unknown", DALK_OWN_UNKNOWN, 0,
         [](const dalk_info *i) { return i->unknown_chunks == nullptr && i->unknown_count == 0; }},
        {"hIST", DALK_OWN_HIST, DALK_VALID_hIST,
         [](const dalk_info *i) { return i->hist == nullptr; }},
        {"PLTE", DALK_OWN_PLTE, DALK_VALID_PLTE,
         [](const dalk_info *i) { return i->palette == nullptr && i->palette_count == 0; }},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        // Each kind starts from a fully filled record, so the masks and the block count can be
        // compared with untouched ones.
        Session s;
        fill_everything(s);
        const uint32_t owned = s.info->owned_mask;
        const uint32_t valid = s.info->valid_bits;
        const int64_t live = s.alloc.live;
        ASSERT_TRUE(owned & k.own);

        // A kind the record does not own is left as it is.
        dalk_data_freer(s.ctx, s.info, DALK_FREER_USER, k.own);
        dalk_free_data(s.ctx, s.info, k.own, -1);
        EXPECT_EQ(s.alloc.live, live);
        EXPECT_EQ(s.info->valid_bits, valid);
        dalk_data_freer(s.ctx, s.info, DALK_FREER_LIBRARY, k.own);

        dalk_free_data(s.ctx, s.info, k.own, -1);
        EXPECT_TRUE(k.released(s.info));
        // Comparing whole masks shows that exactly one ownership bit went and the other kinds kept
        // theirs. For text and unknown chunks k.valid is 0, so the validity mask has to stay as it
        // was.
        EXPECT_EQ(s.info->owned_mask, owned & ~k.own);
        EXPECT_EQ(s.info->valid_bits, valid & ~k.valid);
        if (k.own != DALK_OWN_SCAL) {
            EXPECT_LT(s.alloc.live, live);
        } else {
            // Releasing sCAL returns no memory, since there is no block behind it.
            EXPECT_EQ(s.alloc.live, live);
        }
    }
}

// An index of 0 or more releases one entry and leaves a hole: the count, the array and the
// ownership bit stay, so the other entries keep their positions. Index -1 releases the whole kind.
TEST(InfoRecord, FreeDataReleasesSingleTextEntries) {
    Session s;
    add_texts(s, 4);
    const int64_t live = s.alloc.live;
    dalk_free_data(s.ctx, s.info, DALK_OWN_TEXT, 2);
    // Key and value share one block per entry, so one allocation goes and both pointers must be
    // nulled.
    EXPECT_EQ(s.alloc.live, live - 1);
    EXPECT_EQ(s.info->text_count, 4);
    EXPECT_TRUE(s.info->owned_mask & DALK_OWN_TEXT);
    EXPECT_EQ(s.info->text[2].key, nullptr);
    EXPECT_EQ(s.info->text[2].text, nullptr);  // it pointed into the freed block
    EXPECT_STREQ(s.info->text[1].key, "Key1");
    EXPECT_STREQ(s.info->text[3].text, "value");

    // Indexes outside the array are ignored; releasing again is harmless.
    for (int num : {2, 4, 100, -2}) dalk_free_data(s.ctx, s.info, DALK_OWN_TEXT, num);
    EXPECT_EQ(s.alloc.live, live - 1);

    dalk_free_data(s.ctx, s.info, DALK_OWN_TEXT, -1);
    EXPECT_EQ(s.alloc.live, live - 5);  // entry 2 earlier, three blocks and the array now
    EXPECT_EQ(s.info->text, nullptr);
    EXPECT_EQ(s.info->text_count, 0);
    // If the old capacity stayed, the next dalk_set_text could take it for free room in an array
    // that no longer exists.
    EXPECT_EQ(s.info->text_capacity, 0);
    EXPECT_FALSE(s.info->owned_mask & DALK_OWN_TEXT);

    // The record is usable again: the capacity went with the array.
    add_texts(s, 1);
    ASSERT_EQ(s.info->text_count, 1);
    EXPECT_STREQ(s.info->text[0].key, "Key0");
    EXPECT_TRUE(s.info->owned_mask & DALK_OWN_TEXT);
}

TEST(InfoRecord, FreeDataReleasesSingleSpltAndUnknownEntries) {
    Session s;
    add_splt(s, 3);
    add_unknown(s, 3);
    const int64_t live = s.alloc.live;

    // One index serves both kinds in the mask: entry 1 of the palettes and entry 1 of the unknown
    // chunks go in the same call.
    dalk_free_data(s.ctx, s.info, DALK_OWN_SPLT | DALK_OWN_UNKNOWN, 1);
    EXPECT_EQ(s.alloc.live, live - 3);  // name + entries, chunk data
    EXPECT_EQ(s.info->splt_count, 3);
    EXPECT_EQ(s.info->splt_palettes[1].name, nullptr);
    EXPECT_EQ(s.info->splt_palettes[1].entries, nullptr);
    EXPECT_EQ(s.info->splt_palettes[1].entry_count, 0);
    EXPECT_STREQ(s.info->splt_palettes[2].name, "pal");
    EXPECT_EQ(s.info->unknown_count, 3);
    EXPECT_EQ(s.info->unknown_chunks[1].data, nullptr);
    // The size is cleared together with the pointer, so nobody reads three bytes through a null
    // pointer.
    EXPECT_EQ(s.info->unknown_chunks[1].size, 0u);
    EXPECT_EQ(s.info->unknown_chunks[2].size, 3u);
    // The validity bit belongs to the array as a whole and stays while the array exists, even with
    // an emptied entry in it.
    EXPECT_TRUE(s.info->valid_bits & DALK_VALID_sPLT);
    EXPECT_EQ(s.info->owned_mask & (DALK_OWN_SPLT | DALK_OWN_UNKNOWN),
              DALK_OWN_SPLT | DALK_OWN_UNKNOWN);

    for (int num : {3, 50, -7})
        dalk_free_data(s.ctx, s.info, DALK_OWN_SPLT | DALK_OWN_UNKNOWN, num);
    EXPECT_EQ(s.alloc.live, live - 3);

    dalk_free_data(s.ctx, s.info, DALK_OWN_SPLT | DALK_OWN_UNKNOWN, -1);
    // After the first 3 blocks, two palettes with two blocks each give 4, two chunks give 2 and
    // the two arrays give 2, which makes 11 in total.
    EXPECT_EQ(s.alloc.live, live - 3 - 4 - 2 - 2);
    EXPECT_FALSE(s.info->valid_bits & DALK_VALID_sPLT);
}

// A single-entry release of a non-array kind releases it and clears its
// ownership, while the array kinds keep theirs.
TEST(InfoRecord, EntryIndexIsIgnoredForPlainKinds) {
    Session s;
    fill_everything(s);
    dalk_free_data(s.ctx, s.info, DALK_OWN_PLTE | DALK_OWN_TEXT, 0);
    EXPECT_EQ(s.info->palette, nullptr);
    EXPECT_FALSE(s.info->owned_mask & DALK_OWN_PLTE);
    EXPECT_TRUE(s.info->owned_mask & DALK_OWN_TEXT);
    EXPECT_EQ(s.info->text[0].key, nullptr);
    EXPECT_NE(s.info->text[1].key, nullptr);
}

TEST(InfoRecord, RowsAreReleasedByHeightOnlyWhenOwned) {
    Session s;
    dalk_set_IHDR(s.ctx, s.info, 4, 3, 8, DALK_COLOR_TYPE_GRAY, 0, 0, 0);
    const int64_t live = s.alloc.live;
    // One row more than the height: it must stay untouched.
    auto **rows = static_cast<uint8_t **>(dalk_malloc(s.ctx, 4 * sizeof(uint8_t *)));
    for (int i = 0; i < 4; ++i) rows[i] = static_cast<uint8_t *>(dalk_malloc(s.ctx, 4));
    // Remembered here because the array holding this pointer is released below, and the test must
    // free the fourth row itself.
    uint8_t *extra = rows[3];
    dalk_set_rows(s.ctx, s.info, rows);
    EXPECT_TRUE(s.info->valid_bits & DALK_VALID_ROWS);

    dalk_free_data(s.ctx, s.info, DALK_OWN_ROWS, -1);  // caller's rows: nothing happens
    EXPECT_EQ(s.info->row_pointers, rows);
    EXPECT_EQ(s.alloc.live, live + 5);

    // Rows passed to dalk_set_rows remain the caller's until ownership is handed over like this.
    dalk_data_freer(s.ctx, s.info, DALK_FREER_LIBRARY, DALK_OWN_ROWS);
    dalk_free_data(s.ctx, s.info, DALK_OWN_ROWS, -1);
    EXPECT_EQ(s.info->row_pointers, nullptr);
    EXPECT_FALSE(s.info->valid_bits & DALK_VALID_ROWS);
    EXPECT_EQ(s.alloc.live, live + 1);
    dalk_free(s.ctx, extra);
}

// Changing the owner touches just the ownership mask: the pointer and the validity bit stay.
TEST(InfoRecord, DataFreerMovesOwnershipOnly) {
    Session s;
    dalk_set_PLTE(s.ctx, s.info, kPalette, 3);
    dalk_palette_entry *palette = s.info->palette;

    dalk_data_freer(s.ctx, s.info, DALK_FREER_USER, DALK_OWN_PLTE);
    EXPECT_FALSE(s.info->owned_mask & DALK_OWN_PLTE);
    EXPECT_EQ(s.info->palette, palette);
    EXPECT_TRUE(s.info->valid_bits & DALK_VALID_PLTE);

    // Values other than the two known owners give a warning and leave the mask unchanged, here at
    // 0 because the palette was handed to the caller above.
    for (int freer : {0, 3, -1}) {
        dalk_data_freer(s.ctx, s.info, freer, DALK_OWN_ALL);
        EXPECT_EQ(s.last_warning(), "Unknown freer parameter in dalk_data_freer.");
        EXPECT_EQ(s.info->owned_mask, 0u);
    }
    // Ownership can be set for kinds that have no data. The destroy call below then meets a
    // histogram bit with nothing behind it and still releases just the record.
    dalk_data_freer(s.ctx, s.info, DALK_FREER_LIBRARY, DALK_OWN_SCAL | DALK_OWN_HIST);
    EXPECT_EQ(s.info->owned_mask, DALK_OWN_SCAL | DALK_OWN_HIST);
    dalk_data_freer(nullptr, s.info, DALK_FREER_LIBRARY, DALK_OWN_ALL);
    dalk_data_freer(s.ctx, nullptr, DALK_FREER_LIBRARY, DALK_OWN_ALL);
    EXPECT_EQ(s.info->owned_mask, DALK_OWN_SCAL | DALK_OWN_HIST);

    // Destroying the record leaves the caller's palette alone.
    const int64_t live = s.alloc.live;
    dalk_destroy_info_struct(s.ctx, &s.info);
    EXPECT_EQ(s.alloc.live, live - 1);  // the record only
    // As the owner, the test now has to free the palette through the context that allocated it.
    dalk_free(s.ctx, palette);
}

// The keep list hangs on the context, yet destroying a record releases it and sets its pointer and
// count to zero. Two blocks go: the list and the record.
TEST(InfoRecord, DestroyEmptiesTheContextsKeepList) {
    Session s(true);
    s.ctx->unknown.keep_list = static_cast<uint8_t *>(dalk_malloc(s.ctx, 10));
    s.ctx->unknown.keep_list_count = 2;
    const int64_t live = s.alloc.live;
    dalk_destroy_info_struct(s.ctx, &s.info);
    EXPECT_EQ(s.ctx->unknown.keep_list, nullptr);
    EXPECT_EQ(s.ctx->unknown.keep_list_count, 0);
    EXPECT_EQ(s.alloc.live, live - 2);
}

// The context's second pointers never outlive the record's blocks.
TEST(InfoRecord, ReleasingSharedBlocksClearsTheContextsPointers) {
    Session s;
    fill_everything(s);
    // These two context fields are set directly. Three matches the length of kAlpha, so the 0
    // expected after the release is a visible change.
    s.ctx->geom.color_type = DALK_COLOR_TYPE_PALETTE;
    s.ctx->xf.trans_count = 3;
    // The context points at the same blocks as the record, without a copy. Releasing them through
    // the record must therefore clear these pointers and counts, or the context would use freed
    // memory.
    ASSERT_EQ(s.ctx->xf.palette, s.info->palette);
    ASSERT_EQ(s.ctx->xf.palette_alpha, s.info->trans);
    EXPECT_EQ(s.ctx->xf.palette_count, 3);

    dalk_free_data(s.ctx, s.info, DALK_OWN_PLTE | DALK_OWN_TRNS | DALK_OWN_HIST, -1);
    EXPECT_EQ(s.ctx->xf.palette, nullptr);
    EXPECT_EQ(s.ctx->xf.palette_count, 0);
    EXPECT_EQ(s.ctx->xf.palette_alpha, nullptr);
    EXPECT_EQ(s.ctx->xf.trans_count, 0);

    // A block the context does not point at leaves the context alone.
    dalk_set_PLTE(s.ctx, s.info, kPalette, 3);
    dalk_palette_entry other[256] = {};
    // Now the context points somewhere else. The release compares addresses, finds no match and
    // leaves both the pointer and the count of 3 in place.
    s.ctx->xf.palette = other;
    dalk_free_data(s.ctx, s.info, DALK_OWN_PLTE, -1);
    EXPECT_EQ(s.ctx->xf.palette, other);
    EXPECT_EQ(s.ctx->xf.palette_count, 3);
    // The local table goes out of scope before the session, so the context must let go of it
    // first.
    s.ctx->xf.palette = nullptr;
}
