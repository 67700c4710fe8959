// The caller's choice of what a CRC mismatch does, for critical and for
// ancillary chunks.
#include "read/read.hpp"

// Keeps each policy as two bits in ctx->flags, one pair for critical and one for ancillary chunks,
// and sets the pairs independently. A no-change action leaves its pair alone; an unlisted value
// clears it to the default.
void dalk_set_crc_action(dalk_struct *ctx, int crit_action, int ancil_action) {
    if (ctx == nullptr) return;
    const uint32_t crit = DALK_FLAG_CRC_CRIT_USE | DALK_FLAG_CRC_CRIT_IGNORE;
    const uint32_t anc = DALK_FLAG_CRC_ANC_USE | DALK_FLAG_CRC_ANC_NOWARN;

    switch (crit_action) {
        case DALK_CRC_ACTION_NO_CHANGE:
            break;
        case DALK_CRC_ACTION_WARN_USE:
            // The pair is cleared first because, after an earlier quiet use, a plain OR would
            // leave both bits set.
            ctx->flags = (ctx->flags & ~crit) | DALK_FLAG_CRC_CRIT_USE;
            break;
        case DALK_CRC_ACTION_QUIET_USE:
            ctx->flags |= crit;
            break;
        case DALK_CRC_ACTION_WARN_DISCARD:
            // A critical chunk cannot be dropped and the stream still read.
            dalk_warning(ctx, "Can't discard critical data on CRC error.");
            ctx->flags &= ~crit;
            break;
        default:
            ctx->flags &= ~crit;
            break;
    }

    switch (ancil_action) {
        case DALK_CRC_ACTION_NO_CHANGE:
            break;
        case DALK_CRC_ACTION_ERROR:
            // The no-warn bit without the use bit stands for an error here; with the use bit it
            // means quiet use.
            ctx->flags = (ctx->flags & ~anc) | DALK_FLAG_CRC_ANC_NOWARN;
            break;
        case DALK_CRC_ACTION_WARN_USE:
            ctx->flags = (ctx->flags & ~anc) | DALK_FLAG_CRC_ANC_USE;
            break;
        case DALK_CRC_ACTION_QUIET_USE:
            ctx->flags |= anc;
            break;
        default:
            ctx->flags &= ~anc;
            break;
    }
}
