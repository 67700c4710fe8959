// Keyword cleaning: the result, the warnings in order, and the buffer.
#include "writer_fixture.hpp"

using namespace dalk_test;

TEST(Keyword, CleansAndWarnsInOrder) {
    // Invalid characters turn into spaces before trimming, so "a\x7f\xa0z" briefly holds two
    // spaces that collapse to one, and "\n" becomes a lone space that is trimmed away. Trailing
    // spaces go first, which is why an all-space keyword gets no warning about leading ones. The
    // capital in "Zero length keyword" tells a keyword emptied by cleaning from one that was empty
    // at the start.
    struct Case {
        std::string in;
        std::string out;  // empty: rejected
        std::vector<std::string> warnings;
    } cases[] = {
        {"Title", "Title", {}},
        {"  Title  of   image ",
         "Title of image",
         {"trailing spaces removed from keyword", "leading spaces removed from keyword",
          "extra interior spaces removed from keyword"}},
        {"a\tb", "a b", {"invalid keyword character 0x09"}},
        {"a\x7f\xa0z",
         "a z",
         {"invalid keyword character 0x7F", "invalid keyword character 0xA0",
          "extra interior spaces removed from keyword"}},
        {"caf\xe9", "caf\xe9", {}},
        {"\n",
         "",
         {"invalid keyword character 0x0A", "trailing spaces removed from keyword",
          "Zero length keyword"}},
        {"   ", "", {"trailing spaces removed from keyword", "Zero length keyword"}},
        {"", "", {"zero length keyword"}},
        {std::string(85, 'k'), std::string(79, 'k'), {"keyword length must be 1 - 79 characters"}},
        {std::string(79, 'k'), std::string(79, 'k'), {}},
        // Cut after the spaces are collapsed, not before.
        {"a  " + std::string(78, 'b'),
         "a " + std::string(77, 'b'),
         {"extra interior spaces removed from keyword",
          "keyword length must be 1 - 79 characters"}},
    };
    for (const Case &c : cases) {
        Writer w;
        // The pointer starts out as a non-null dummy, so a null after a rejected keyword must have
        // been stored by the call.
        char *cleaned = reinterpret_cast<char *>(1);
        uint32_t len = 0;
        ASSERT_TRUE(w.run([&] { len = dalk::clean_keyword(w.ctx, c.in.c_str(), &cleaned); }));
        EXPECT_EQ(w.rep.warnings, c.warnings) << c.in;
        EXPECT_EQ(len, c.out.size()) << c.in;
        if (c.out.empty()) {
            EXPECT_EQ(cleaned, nullptr);
        } else {
            ASSERT_NE(cleaned, nullptr);
            EXPECT_EQ(std::string(cleaned), c.out);
            // The buffer is the input length plus two, for the caller's
            // method byte behind the terminator.
            EXPECT_EQ(w.alloc.sizes.back(), c.in.size() + 2);
            // The cleaned keyword belongs to the caller; a rejected one leaves nothing to free.
            dalk_free(w.ctx, cleaned);
        }
    }
}

TEST(Keyword, NullKeywordAndNoMemory) {
    Writer w;
    char *cleaned = nullptr;
    // The nonzero start shows that the 0 comes from the call.
    uint32_t len = 1;
    ASSERT_TRUE(w.run([&] { len = dalk::clean_keyword(w.ctx, nullptr, &cleaned); }));
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(w.rep.warnings, std::vector<std::string>{"zero length keyword"});

    w.rep.warnings.clear();
    // Makes the very next allocation fail, which is the one for the cleaned keyword. This is
    // reported as a warning with length 0, so the run still succeeds.
    w.alloc.fail_at = w.alloc.calls + 1;
    ASSERT_TRUE(w.run([&] { len = dalk::clean_keyword(w.ctx, "key", &cleaned); }));
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(cleaned, nullptr);
    EXPECT_EQ(w.rep.warnings, std::vector<std::string>{"Out of memory while procesing keyword"});
    EXPECT_TRUE(w.rep.errors.empty());
}

TEST(Keyword, LongKeywordChunkCarriesTheFirst79Characters) {
    Writer w;
    w.begin(1, 1, 8, 0);
    // The key has 85 characters, so the cut at 79 keeps all 40 of a and 39 of b.
    const std::string key = std::string(40, 'a') + std::string(45, 'b');
    ASSERT_TRUE(w.run([&] { dalk::write_tEXt(w.ctx, key.c_str(), "v"); }));
    auto chunks = w.chunks();
    ASSERT_EQ(chunks.size(), 1u);
    // The explicit length 2 is needed because a string built from the literal alone would end at
    // the zero separator and lose the text.
    EXPECT_EQ(chunks[0].data, bytes_of(key.substr(0, 79) + std::string("\0v", 2)));
}
