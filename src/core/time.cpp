// tIME conversions: to an RFC 1123 text kept in the context, and from the C
// runtime's broken-down and calendar times.
#include <cstdio>
#include <ctime>

#include "core/internal.hpp"

namespace {

constexpr const char *month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr uint32_t time_text_size = 29;

}  // namespace

extern "C" {

// Every field is reduced into range so the text always fits. The month
// index is (month - 1) mod 12 taken as a true modulus: month 0 gives "Dec"
// (and 13 "Jan") rather than reading before the table.
const char *dalk_convert_to_rfc1123(dalk_struct *ctx, const dalk_time_record *ptime) {
    if (ctx == nullptr || ptime == nullptr) return nullptr;
    if (ctx->legacy.time_text_buffer == nullptr)
        ctx->legacy.time_text_buffer = static_cast<char *>(dalk_malloc(ctx, time_text_size));
    if (ctx->legacy.time_text_buffer == nullptr) return nullptr;  // only with NULL_ALLOC_OK
    std::snprintf(ctx->legacy.time_text_buffer, time_text_size, "%d %s %d %02d:%02d:%02d +0000",
                  ptime->day % 32, month_names[(ptime->month + 11) % 12], ptime->year,
                  ptime->hour % 24, ptime->minute % 60, ptime->second % 61);
    return ctx->legacy.time_text_buffer;
}

void dalk_convert_from_struct_tm(dalk_time_record *ptime, const struct tm *ttime) {
    if (ptime == nullptr || ttime == nullptr) return;
    ptime->year = static_cast<uint16_t>(ttime->tm_year + 1900);
    ptime->month = static_cast<uint8_t>(ttime->tm_mon + 1);
    ptime->day = static_cast<uint8_t>(ttime->tm_mday);
    ptime->hour = static_cast<uint8_t>(ttime->tm_hour);
    ptime->minute = static_cast<uint8_t>(ttime->tm_min);
    ptime->second = static_cast<uint8_t>(ttime->tm_sec);
}

// gmtime_r keeps the conversion free of the runtime's shared buffer. A time
// the runtime cannot break down leaves an all-zero record (month 0 is not a
// valid tIME, so a writer refuses it rather than storing garbage).
void dalk_convert_from_time_t(dalk_time_record *ptime, time_t ttime) {
    if (ptime == nullptr) return;
    struct tm tm;
    if (gmtime_r(&ttime, &tm) == nullptr) {
        std::memset(ptime, 0, sizeof *ptime);
        return;
    }
    dalk_convert_from_struct_tm(ptime, &tm);
}

}  // extern "C"
