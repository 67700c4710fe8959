// dalk_set_dither: reduces the caller's palette to max_colors entries and
// builds either the remap of old palette indices (index_remap) or the full
// RGB lookup (rgb_to_index) that dither_row uses.
//
// Palette indices are bytes, so at most the first 256 entries of a larger
// palette take part (with a warning). index_remap always has 256 entries:
// rows may hold any byte, and indices beyond the incoming palette map to 0,
// so that every delivered index lies inside the reduced palette.
//
// The temporaries live in the context (popularity_order, entry_slot,
// slot_entry) while the call runs and are released before it returns; pair
// records of the merge reduction come from the warning allocator and are
// all released before any warning is issued.
#include <array>

#include "transform/transform.hpp"

namespace dalk {

namespace {

constexpr int max_palette = 256;
constexpr int buckets = 769;  // colour distances 0 to 768
constexpr int limit_step = 96;

struct pair_record {
    pair_record *next;
    uint8_t left, right;  // incoming palette entries
};

int distance(const dalk_palette_entry &a, const dalk_palette_entry &b) {
    auto d = [](int x, int y) { return x > y ? x - y : y - x; };
    return d(a.red, b.red) + d(a.green, b.green) + d(a.blue, b.blue);
}

uint8_t *alloc_temp(dalk_struct *ctx, uint8_t **slot, int size) {
    *slot = static_cast<uint8_t *>(dalk_malloc(ctx, static_cast<uint32_t>(size)));
    return *slot;
}

void free_temp(dalk_struct *ctx, uint8_t **slot) {
    dalk_free(ctx, *slot);
    *slot = nullptr;
}

// Most frequent colours stay; every dropped one maps to its nearest kept one.
void reduce_by_histogram(dalk_struct *ctx, dalk_palette_entry *palette, int size, int max,
                         const uint16_t *hist, uint8_t *remap) {
    uint8_t *order = alloc_temp(ctx, &ctx->dither.popularity_order, size);
    if (order == nullptr) return;
    for (int i = 0; i < size; ++i) order[i] = static_cast<uint8_t>(i);

    // Only far enough to settle the kept ranks; equal counts never move, so
    // among equals the lower index stays first.
    for (int i = size - 1; i >= max; --i) {
        bool swapped = false;
        for (int j = 0; j < i; ++j) {
            if (hist[order[j]] < hist[order[j + 1]]) {
                uint8_t t = order[j];
                order[j] = order[j + 1];
                order[j + 1] = t;
                swapped = true;
            }
        }
        if (!swapped) break;
    }

    // Kept colours outside the first max slots take the slots of dropped
    // colours inside them; there are exactly as many of each.
    int j = size;
    for (int i = 0; i < max; ++i) {
        const int a = order[i];
        if (a < max) continue;
        do {
            --j;
        } while (j > i && order[j] >= max);
        if (j <= i) break;  // cannot happen: the counts match
        const int b = order[j];
        if (remap == nullptr) {
            palette[b] = palette[a];
        } else {
            dalk_palette_entry t = palette[a];
            palette[a] = palette[b];
            palette[b] = t;
            remap[b] = static_cast<uint8_t>(a);
            remap[a] = static_cast<uint8_t>(b);
        }
    }

    if (remap != nullptr) {
        for (int e = 0; e < size; ++e) {
            if (remap[e] < max) continue;
            const dalk_palette_entry &c = palette[remap[e]];
            int best = 0, best_d = distance(c, palette[0]);
            for (int k = 1; k < max; ++k) {
                int d = distance(c, palette[k]);
                if (d < best_d) {
                    best_d = d;
                    best = k;
                }
            }
            remap[e] = static_cast<uint8_t>(best);
        }
    }
    free_temp(ctx, &ctx->dither.popularity_order);
}

struct merge_state {
    dalk_palette_entry *palette;
    uint8_t *remap;  // null with a full lookup
    uint8_t *entry_slot;
    uint8_t *slot_entry;
    int size;
    int n;  // live slots
};

// Merges entry `left` or `right` into the other (which one by the parity
// of n); the last live colour moves into the freed slot.
void merge(merge_state &s, int left, int right) {
    int j, k;
    if (s.n & 1) {
        j = left;
        k = right;
    } else {
        j = right;
        k = left;
    }
    const int n = --s.n;
    const uint8_t sj = s.entry_slot[j], sk = s.entry_slot[k];
    s.palette[sj] = s.palette[n];
    if (s.remap != nullptr) {
        for (int e = 0; e < s.size; ++e) {
            if (s.remap[e] == sj) s.remap[e] = sk;
            if (s.remap[e] == n) s.remap[e] = sj;
        }
    }
    s.entry_slot[s.slot_entry[n]] = sj;
    s.slot_entry[sj] = s.slot_entry[n];
    s.entry_slot[j] = static_cast<uint8_t>(n);
    s.slot_entry[n] = static_cast<uint8_t>(j);
}

void free_records(dalk_struct *ctx, std::array<pair_record *, buckets> &table) {
    for (pair_record *&head : table) {
        while (head != nullptr) {
            pair_record *next = head->next;
            dalk_free(ctx, head);
            head = next;
        }
    }
}

// Used only once pair records could not be had even when every pair had to
// be recorded: merges the closest live pair, one at a time, with no memory.
void merge_without_records(merge_state &s, int max) {
    while (s.n > max) {
        int bi = 0, bj = 1, best = distance(s.palette[0], s.palette[1]);
        for (int i = 0; i < s.n - 1; ++i)
            for (int j = i + 1; j < s.n; ++j) {
                int d = distance(s.palette[i], s.palette[j]);
                if (d < best) {
                    best = d;
                    bi = i;
                    bj = j;
                }
            }
        merge(s, s.slot_entry[bi], s.slot_entry[bj]);
    }
}

// Without a histogram: the closest pairs are merged, closest first, in
// cycles that record only pairs within a growing distance limit.
void reduce_by_merging(dalk_struct *ctx, dalk_palette_entry *palette, int size, int max,
                       uint8_t *remap) {
    uint8_t *entry_slot = alloc_temp(ctx, &ctx->dither.entry_slot, size);
    if (entry_slot == nullptr) return;
    // The second temporary must not strand the first when it fails.
    ctx->dither.slot_entry =
        static_cast<uint8_t *>(dalk_malloc_warn(ctx, static_cast<uint32_t>(size)));
    uint8_t *slot_entry = ctx->dither.slot_entry;
    if (slot_entry == nullptr) {
        free_temp(ctx, &ctx->dither.entry_slot);
        dalk_error(ctx, "Out of Memory!");
    }
    for (int i = 0; i < size; ++i) entry_slot[i] = slot_entry[i] = static_cast<uint8_t>(i);
    merge_state s{palette, remap, entry_slot, slot_entry, size, size};
    std::array<pair_record *, buckets> table{};
    int limit = limit_step;

    while (s.n > max) {
        bool out_of_memory = false, any = false;
        for (int i = 0; i < s.n - 1 && !out_of_memory; ++i) {
            for (int j = i + 1; j < s.n; ++j) {
                const int d = distance(palette[i], palette[j]);
                if (d > limit) continue;
                auto *p = static_cast<pair_record *>(dalk_malloc_warn(ctx, sizeof(pair_record)));
                if (p == nullptr) {
                    out_of_memory = true;
                    break;
                }
                p->left = slot_entry[i];
                p->right = slot_entry[j];
                p->next = table[d];
                table[d] = p;
                any = true;
            }
            if (!any) break;
        }
        if (!out_of_memory && any) {
            const int top = limit < buckets - 1 ? limit : buckets - 1;
            for (int d = 0; d <= top && s.n > max; ++d) {
                for (pair_record *p = table[d]; p != nullptr && s.n > max; p = p->next)
                    if (entry_slot[p->left] < s.n && entry_slot[p->right] < s.n)
                        merge(s, p->left, p->right);
            }
        }
        free_records(ctx, table);
        if (out_of_memory) {
            dalk_warning(ctx, "Out of Memory!");
            // A cycle at the largest limit records every pair; if even that
            // cannot be had, finish without records rather than loop forever.
            if (limit >= buckets - 1) {
                merge_without_records(s, max);
                break;
            }
        }
        limit += limit_step;
    }
    free_temp(ctx, &ctx->dither.slot_entry);
    free_temp(ctx, &ctx->dither.entry_slot);
}

// Nearest palette entry (ties to the earlier one) for every 5-bit RGB cell,
// by max(dr, dg, db) + dr + dg + db.
void build_full_lookup(dalk_struct *ctx, const dalk_palette_entry *palette, int size) {
    auto *index = static_cast<uint8_t *>(dalk_malloc(ctx, 32768));
    if (index == nullptr) return;
    std::memset(index, 0, 32768);
    ctx->dither.rgb_to_index = index;
    auto *dist = static_cast<uint8_t *>(dalk_malloc(ctx, 32768));
    if (dist == nullptr) return;
    std::memset(dist, 255, 32768);
    for (int i = 0; i < size; ++i) {
        const int r = palette[i].red >> 3, g = palette[i].green >> 3, b = palette[i].blue >> 3;
        for (int R = 0; R < 32; ++R) {
            const int dr = R > r ? R - r : r - R;
            for (int G = 0; G < 32; ++G) {
                const int dg = G > g ? G - g : g - G;
                const int drg = dr > dg ? dr : dg;
                uint8_t *dcell = dist + ((R << 10) | (G << 5));
                uint8_t *icell = index + ((R << 10) | (G << 5));
                for (int B = 0; B < 32; ++B) {
                    const int db = B > b ? B - b : b - B;
                    const int d = (drg > db ? drg : db) + dr + dg + db;
                    if (d < dcell[B]) {
                        dcell[B] = static_cast<uint8_t>(d);
                        icell[B] = static_cast<uint8_t>(i);
                    }
                }
            }
        }
    }
    dalk_free(ctx, dist);
}

}  // namespace

void release_dither_tables(dalk_struct *ctx) {
    free_temp(ctx, &ctx->dither.rgb_to_index);
    free_temp(ctx, &ctx->dither.index_remap);
    free_temp(ctx, &ctx->dither.popularity_order);
    free_temp(ctx, &ctx->dither.entry_slot);
    free_temp(ctx, &ctx->dither.slot_entry);
}

}  // namespace dalk

extern "C" void dalk_set_dither(dalk_struct *ctx, dalk_palette_entry *palette, int palette_size,
                                int max_colors, const uint16_t *histogram, int full_lookup) {
    using namespace dalk;
    if (ctx == nullptr || request_too_late(ctx)) return;
    if (palette == nullptr || palette_size <= 0) {
        dalk_warning(ctx, "Ignoring dither request without a palette");
        return;
    }
    if (palette_size > max_palette) {
        dalk_warning(ctx, "Dithering uses only the first 256 palette entries");
        palette_size = max_palette;
    }
    if (max_colors < 1) max_colors = 1;

    ctx->transformations |= DALK_XF_DITHER;
    // A repeated request replaces the tables of the earlier one.
    dalk_free(ctx, ctx->dither.index_remap);
    ctx->dither.index_remap = nullptr;
    dalk_free(ctx, ctx->dither.rgb_to_index);
    ctx->dither.rgb_to_index = nullptr;

    uint8_t *remap = nullptr;
    if (!full_lookup) {
        remap = static_cast<uint8_t *>(dalk_malloc(ctx, max_palette));
        if (remap == nullptr) return;
        for (int i = 0; i < max_palette; ++i)
            remap[i] = static_cast<uint8_t>(i < palette_size ? i : 0);
        ctx->dither.index_remap = remap;
    }

    if (palette_size > max_colors) {
        if (histogram != nullptr)
            reduce_by_histogram(ctx, palette, palette_size, max_colors, histogram, remap);
        else
            reduce_by_merging(ctx, palette, palette_size, max_colors, remap);
        palette_size = max_colors;
    }

    // The image's own palette keeps its count unless it is the array that
    // was reduced: expanded rows read it up to that count, and the caller's
    // (smaller) count would turn every colour beyond it black. The caller's
    // array is never kept as the image's palette when the image has none:
    // it may be gone (a local array) by the time the rows are read; the
    // count alone is kept (a palette image without one reads its indices
    // from a zero-filled stand-in of 256 entries).
    if (ctx->xf.palette == nullptr || ctx->xf.palette == palette)
        ctx->xf.palette_count = static_cast<uint16_t>(palette_size);

    if (full_lookup) build_full_lookup(ctx, palette, palette_size);
}
