// Filter settings and the per-row choice of filter: every enabled filter is
// tried and the candidate with the smallest sum of magnitudes wins, that sum
// optionally weighted by the filters of the previous rows and per-filter
// costs.
#include <cmath>

#include "write/write.hpp"

namespace {

constexpr uint32_t max_measure = 0x7fffffff;

// Candidate bytes are produced and measured in blocks this long, so a
// candidate that cannot win stops early while the block stays in L1.
constexpr uint32_t block_bytes = 512;

// Fixed-point factors are clamped to 16 bits: a weight or cost so large (or
// zero, or not a number) that the rounded value does not fit must not turn
// into a wrapped, arbitrary factor.
uint16_t to_factor(double v) {
    if (!(v >= 0.0)) return 0;
    if (v >= 65535.0) return 65535;
    return static_cast<uint16_t>(v);
}

uint8_t *new_candidate_row(dalk_struct *ctx, uint8_t filter_type) {
    uint8_t *buf = static_cast<uint8_t *>(dalk::malloc_array(ctx, ctx->geom.rowbytes, 1, 1));
    if (buf == nullptr) dalk_error(ctx, "Out of Memory!");
    buf[0] = filter_type;
    return buf;
}

// Grows the history and weight arrays to `count` slots, keeping what they
// held. Each array is attached as soon as it exists, and the capacity only
// grows once all three have the new size, so a failed allocation leaves
// nothing unreachable and no array smaller than the capacity says.
void ensure_history(dalk_struct *ctx, uint8_t count) {
    if (ctx->filter.filter_history != nullptr && ctx->filter.history_weight != nullptr &&
        ctx->filter.history_weight_inverse != nullptr && ctx->filter.history_capacity >= count)
        return;
    uint32_t keep = ctx->filter.history_capacity < count ? ctx->filter.history_capacity : count;

    uint8_t *history = static_cast<uint8_t *>(dalk::malloc_array(ctx, count, 1));
    if (history == nullptr) dalk_error(ctx, "Out of Memory!");
    std::memset(history, 255, count);
    if (ctx->filter.filter_history != nullptr)
        std::memcpy(history, ctx->filter.filter_history, keep);
    dalk_free(ctx, ctx->filter.filter_history);
    ctx->filter.filter_history = history;

    uint16_t **weights[2] = {&ctx->filter.history_weight, &ctx->filter.history_weight_inverse};
    for (uint16_t **slot : weights) {
        uint16_t *w = static_cast<uint16_t *>(dalk::malloc_array(ctx, count, sizeof(uint16_t)));
        if (w == nullptr) dalk_error(ctx, "Out of Memory!");
        for (uint32_t i = 0; i < count; ++i) w[i] = 256;
        if (*slot != nullptr) std::memcpy(w, *slot, keep * sizeof(uint16_t));
        dalk_free(ctx, *slot);
        *slot = w;
    }
    ctx->filter.history_capacity = count;
}

uint16_t *new_cost_array(dalk_struct *ctx) {
    uint16_t *c = static_cast<uint16_t *>(dalk::malloc_array(ctx, 5, sizeof(uint16_t)));
    if (c == nullptr) dalk_error(ctx, "Out of Memory!");
    for (int i = 0; i < 5; ++i) c[i] = 8;
    return c;
}

// Weighted measure of `sum` for filter type t: the history weights of every
// slot that chose t, then t's cost, on the low/high split of the sum. The
// products are taken in 64 bits (clamped far above any meaningful value) so
// that large factors saturate instead of wrapping.
uint32_t weigh(const dalk_struct *ctx, uint32_t sum, int t, const uint16_t *history_factor,
               const uint16_t *cost_factor) {
    constexpr uint64_t cap = uint64_t{1} << 40;
    uint64_t lo = sum & 0xffff, hi = (sum >> 10) & 0x3fffc0;
    if (history_factor != nullptr && ctx->filter.filter_history != nullptr) {
        for (uint32_t j = 0; j < ctx->filter.history_length; ++j) {
            if (ctx->filter.filter_history[j] != t) continue;
            lo = (lo * history_factor[j]) >> 8;
            hi = (hi * history_factor[j]) >> 8;
            if (lo > cap) lo = cap;
            if (hi > cap) hi = cap;
        }
    }
    uint32_t cost = cost_factor != nullptr ? cost_factor[t] : 8;
    lo = (lo * cost) >> 3;
    hi = (hi * cost) >> 3;
    if (hi > 0x3fffc0) return max_measure;
    uint64_t v = (hi << 10) + lo;
    return v > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(v);
}

}  // namespace

void dalk_set_filter(dalk_struct *ctx, int method, int filters) {
    if (ctx == nullptr) return;
    if ((ctx->legacy.mng_features & DALK_MNG_ALLOW_FILTER_64) &&
        method == DALK_INTRAPIXEL_DIFFERENCING)
        method = DALK_FILTER_TYPE_BASE;
    if (method != DALK_FILTER_TYPE_BASE) dalk_error(ctx, "Unknown custom filter method");

    uint8_t mask;
    switch (filters & 0xff) {
        case 0:
            mask = DALK_FILTER_NONE;
            break;
        case 1:
            mask = DALK_FILTER_SUB;
            break;
        case 2:
            mask = DALK_FILTER_UP;
            break;
        case 3:
            mask = DALK_FILTER_AVERAGE;
            break;
        case 4:
            mask = DALK_FILTER_PAETH;
            break;
        case 5:
        case 6:
        case 7:
            dalk_warning(ctx, "Unknown row filter for method 0");
            mask = DALK_FILTER_NONE;
            break;
        default:
            mask = static_cast<uint8_t>(filters & 0xff);
            break;
    }
    ctx->filter.enabled_filters = mask;
    if (ctx->rows.row_buffer == nullptr) return;

    // Rows have started: candidate rows appear on demand, but filters that
    // look at the previous row need previous_row, which only exists if one
    // of them was enabled when rows started.
    if ((mask & DALK_FILTER_SUB) && ctx->filter.filtered_sub == nullptr)
        ctx->filter.filtered_sub = new_candidate_row(ctx, 1);
    struct {
        uint8_t bit;
        uint8_t type;
        uint8_t **buf;
        const char *refusal;
    } const later[] = {
        {DALK_FILTER_UP, 2, &ctx->filter.filtered_up, "Can't add Up filter after starting"},
        {DALK_FILTER_AVERAGE, 3, &ctx->filter.filtered_average,
         "Can't add Average filter after starting"},
        {DALK_FILTER_PAETH, 4, &ctx->filter.filtered_paeth,
         "Can't add Paeth filter after starting"},
    };
    for (const auto &f : later) {
        if (!(mask & f.bit) || *f.buf != nullptr) continue;
        if (ctx->rows.previous_row == nullptr) {
            dalk_warning(ctx, f.refusal);
            mask = static_cast<uint8_t>(mask & ~f.bit);
            ctx->filter.enabled_filters = mask;
        } else {
            *f.buf = new_candidate_row(ctx, f.type);
        }
    }
    if (mask == 0) mask = DALK_FILTER_NONE;
    ctx->filter.enabled_filters = mask;
}

void dalk_set_filter_heuristics(dalk_struct *ctx, int heuristic_method, int num_weights,
                                const double *filter_weights, const double *filter_costs) {
    if (ctx == nullptr) return;
    // A negative method is as unknown as one above 2; storing it would put a
    // value outside the two methods into filter_heuristic.
    if (heuristic_method > DALK_HEURISTIC_WEIGHTED || heuristic_method < 0) {
        dalk_warning(ctx, "Unknown filter heuristic method");
        return;
    }
    if (heuristic_method == DALK_HEURISTIC_DEFAULT) heuristic_method = DALK_HEURISTIC_UNWEIGHTED;
    if (num_weights < 0 || filter_weights == nullptr ||
        heuristic_method == DALK_HEURISTIC_UNWEIGHTED)
        num_weights = 0;
    // history_length holds the low 8 bits of the count; only that many
    // weights are ever used, so only that many are read and stored.
    uint8_t count = static_cast<uint8_t>(num_weights & 0xff);

    if (count > 0) {
        // Reallocated when a later call asks for more slots than the first
        // one did, so the history never runs past its arrays.
        ensure_history(ctx, count);
        for (uint32_t i = 0; i < count; ++i) {
            double w = filter_weights[i];
            if (w < 0.0 || std::isnan(w)) {
                ctx->filter.history_weight[i] = 256;
                ctx->filter.history_weight_inverse[i] = 256;
            } else {
                ctx->filter.history_weight_inverse[i] = to_factor(256.0 * w + 0.5);
                ctx->filter.history_weight[i] = to_factor(256.0 / w + 0.5);
            }
        }
    }
    ctx->filter.history_length = count;
    ctx->filter.filter_heuristic = static_cast<uint8_t>(heuristic_method);

    if (ctx->filter.filter_cost == nullptr) ctx->filter.filter_cost = new_cost_array(ctx);
    if (ctx->filter.filter_cost_inverse == nullptr)
        ctx->filter.filter_cost_inverse = new_cost_array(ctx);
    for (int i = 0; i < 5; ++i) {
        double c = filter_costs != nullptr ? filter_costs[i] : -1.0;
        if (c < 0.0) {
            ctx->filter.filter_cost[i] = 8;
            ctx->filter.filter_cost_inverse[i] = 8;
        } else if (c >= 1.0) {
            ctx->filter.filter_cost_inverse[i] = to_factor(8.0 / c + 0.5);
            ctx->filter.filter_cost[i] = to_factor(8.0 * c + 0.5);
        }
        // Costs from 0 up to 1 (and NaN) leave the entry as it was.
    }
}

namespace dalk {

void choose_row_filter(dalk_struct *ctx, dalk_row_info *row_info) {
    if (row_info != &ctx->geom.row_info) ctx->geom.row_info = *row_info;
    const uint32_t n = row_info->rowbytes;
    // Candidate rows hold one full-width file row; anything wider is a row
    // the transformations left in the wrong format.
    if (n > ctx->geom.rowbytes) dalk_error(ctx, "Row is wider than the image row");

    uint8_t *const best_none = ctx->rows.row_buffer;
    const uint8_t *x = ctx->rows.row_buffer + 1;
    const uint8_t *p = ctx->rows.previous_row != nullptr ? ctx->rows.previous_row + 1 : nullptr;
    uint32_t bpp = (row_info->pixel_depth + 7u) >> 3;
    if (bpp == 0) bpp = 1;
    const uint8_t mask = ctx->filter.enabled_filters;
    const bool weighted = ctx->filter.filter_heuristic == DALK_HEURISTIC_WEIGHTED;
    const sum_abs_fn sum_abs = ctx->kernels.sum_abs;

    uint8_t *best_row = best_none;
    uint32_t best = max_measure;
    if ((mask & DALK_FILTER_NONE) && mask != DALK_FILTER_NONE) {
        uint32_t sum = sum_abs(x, n, max_measure);
        best = sum > max_measure ? max_measure : sum;
        if (weighted)
            best = weigh(ctx, best, 0, ctx->filter.history_weight, ctx->filter.filter_cost);
    }

    const filter_candidate_fn *const candidate = ctx->kernels.candidate;  // type - 1
    uint8_t *const buffers[5] = {nullptr, ctx->filter.filtered_sub, ctx->filter.filtered_up,
                                 ctx->filter.filtered_average, ctx->filter.filtered_paeth};

    for (int t = 1; t <= 4; ++t) {
        // Nothing measures below 0 and ties go to the earlier filter: a
        // measure of 0 has won already (flat rows of screen images).
        if (best == 0) break;
        const uint8_t bit = static_cast<uint8_t>(DALK_FILTER_NONE << t);
        uint8_t *buf = buffers[t];
        // A filter without its rows (never allocated) cannot be tried.
        if (!(mask & bit) || buf == nullptr || (t >= 2 && p == nullptr)) continue;
        uint8_t *out = buf + 1;
        if (mask == bit) {
            candidate[t - 1](x, p, out, 0, n, bpp);
            best_row = buf;
            continue;
        }
        uint32_t limit = weighted ? weigh(ctx, best, t, ctx->filter.history_weight_inverse,
                                          ctx->filter.filter_cost_inverse)
                                  : best;
        // Up is compared with the limit after every byte, the others only
        // from the second pixel on. Sums only grow, so that is the same as
        // comparing the complete sum, except that a row of a single pixel
        // is never abandoned by Sub, Average or Paeth.
        if (t != 2 && n <= bpp) limit = 0xffffffffu;
        // Sums saturate at max_measure, so the kernels never need a larger
        // limit; a sum that reaches it is max_measure, abandoned only when
        // the limit is below that.
        const uint32_t run_limit = limit < max_measure ? limit : max_measure;
        uint32_t sum = 0;
        bool abandoned = false;
        for (uint32_t off = 0, end; off < n; off = end) {
            end = n - off > block_bytes ? off + block_bytes : n;
            candidate[t - 1](x, p, out, off, end, bpp);
            sum += sum_abs(out + off, end - off, run_limit - sum);
            if (sum > run_limit) {
                abandoned = run_limit < max_measure;
                // A saturated candidate may still win: finish its bytes.
                if (!abandoned) candidate[t - 1](x, p, out, end, n, bpp);
                sum = max_measure;
                break;
            }
        }
        if (abandoned) continue;
        uint32_t measure =
            weighted ? weigh(ctx, sum, t, ctx->filter.history_weight, ctx->filter.filter_cost)
                     : sum;
        if (measure < best) {
            best = measure;
            best_row = buf;
        }
    }

    const uint8_t chosen = best_row[0];
    deflate_filtered_row(ctx, best_row);

    if (ctx->filter.history_length > 0 && ctx->filter.filter_history != nullptr) {
        for (uint32_t j = ctx->filter.history_length - 1u; j > 0; --j)
            ctx->filter.filter_history[j] = ctx->filter.filter_history[j - 1];
        ctx->filter.filter_history[0] = chosen;
    }
}

}  // namespace dalk
