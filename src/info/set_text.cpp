// Text chunks (tEXt, zTXt, iTXt): appending copies of text records to the
// record.
#include <climits>

#include "info/info.hpp"

namespace dalk {

namespace {

// Spare slots added whenever the text array grows: at least 8, and half the
// texts already held, so that thousands of tiny text chunks cost linear time
// instead of a copy of the whole array every 8 chunks.
constexpr int32_t text_slack = 8;
int32_t slack_for(int32_t count) {
    return count / 2 > text_slack ? count / 2 : text_slack;
}

// Makes room for `count` more records; false when memory (or the size
// arithmetic) runs out, in which case the record is unchanged.
bool reserve_text(dalk_struct *ctx, dalk_info *info, int count) {
    const int32_t slack = slack_for(info->text_count);
    if (info->text_count > INT32_MAX - slack - count) return false;
    if (info->text_count + count <= info->text_capacity) return true;

    const int32_t capacity = info->text_count + count + slack;
    auto *array = static_cast<dalk_text_record *>(
        malloc_array_warn(ctx, static_cast<uint32_t>(capacity), sizeof(dalk_text_record)));
    if (array == nullptr) return false;
    if (info->text != nullptr) {
        std::memcpy(array, info->text, info->text_count * sizeof(dalk_text_record));
        dalk_free(ctx, info->text);
    } else {
        info->text_count = 0;
        info->owned_mask |= DALK_OWN_TEXT;
    }
    info->text = array;
    info->text_capacity = capacity;
    return true;
}

}  // namespace

int add_text_records(dalk_struct *ctx, dalk_info *info, const dalk_text_record *texts, int count) {
    // A negative count has nothing to append; treating it as a size would
    // shrink the capacity test below the records already held.
    if (ctx == nullptr || info == nullptr || count <= 0 || texts == nullptr) return 0;
    if (!reserve_text(ctx, info, count)) return 1;

    for (int i = 0; i < count; ++i) {
        const dalk_text_record &src = texts[i];
        if (src.key == nullptr) continue;
        const bool itxt = src.compression == DALK_ITXT_COMPRESSION_NONE ||
                          src.compression == DALK_ITXT_COMPRESSION_ZTXT;
        if (src.compression > 0 && !itxt) {
            dalk_warning(ctx, "Unknown text compression type");
            continue;
        }

        // One block: key, NUL, text, NUL, then for iTXt the language tag and
        // the translated keyword with their NULs (both may be empty).
        const size_t key_len = std::strlen(src.key);
        const bool has_text = src.text != nullptr && src.text[0] != '\0';
        const size_t text_len = has_text ? std::strlen(src.text) : 0;
        const size_t lang_len = itxt && src.lang != nullptr ? std::strlen(src.lang) : 0;
        const size_t lang_key_len = itxt && src.lang_key != nullptr ? std::strlen(src.lang_key) : 0;
        // The strings, their terminators and two spare bytes.
        uint32_t size = 0;
        if (key_len > UINT32_MAX || text_len > UINT32_MAX || lang_len > UINT32_MAX ||
            lang_key_len > UINT32_MAX ||
            !add_fits(static_cast<uint32_t>(key_len), static_cast<uint32_t>(text_len), &size) ||
            !add_fits(size, static_cast<uint32_t>(lang_len), &size) ||
            !add_fits(size, static_cast<uint32_t>(lang_key_len), &size) ||
            !add_fits(size, itxt ? 6 : 4, &size))
            return 1;
        auto *block = static_cast<char *>(dalk_malloc_warn(ctx, size));
        if (block == nullptr) return 1;
        std::memcpy(block, src.key, key_len);
        block[key_len] = '\0';
        char *text = block + key_len + 1;
        if (text_len > 0) std::memcpy(text, src.text, text_len);
        text[text_len] = '\0';

        dalk_text_record &dst = info->text[info->text_count];
        dst.key = block;
        dst.text = text;
        if (itxt) {
            char *lang = text + text_len + 1;
            if (lang_len > 0) std::memcpy(lang, src.lang, lang_len);
            lang[lang_len] = '\0';
            char *lang_key = lang + lang_len + 1;
            if (lang_key_len > 0) std::memcpy(lang_key, src.lang_key, lang_key_len);
            lang_key[lang_key_len] = '\0';
            // An empty text has nothing to compress, as with zTXt.
            dst.compression = has_text ? src.compression : DALK_ITXT_COMPRESSION_NONE;
            dst.text_length = 0;
            dst.itxt_length = static_cast<uint32_t>(text_len);
            dst.lang = lang;
            dst.lang_key = lang_key;
        } else {
            dst.compression = has_text ? src.compression : DALK_TEXT_NONE;
            dst.text_length = static_cast<uint32_t>(text_len);
            dst.itxt_length = 0;
            dst.lang = nullptr;
            dst.lang_key = nullptr;
        }
        ++info->text_count;
    }
    return 0;
}

}  // namespace dalk

extern "C" void dalk_set_text(dalk_struct *ctx, dalk_info *info, const dalk_text_record *text,
                              int num) {
    if (dalk::add_text_records(ctx, info, text, num) != 0)
        dalk_error(ctx, "Insufficient memory to store text");
}
