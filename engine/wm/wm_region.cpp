// Banded regions: union and subtraction as one merge pass over the bands.
#include "engine/wm/wm_region.h"

#include <algorithm>

#include "engine/runtime/tmem.h"

namespace {

// A region whose array could not grow during an operation is marked with
// type 0 until the operation ends; it then becomes empty.
constexpr int REGION_FAILED = 0;

wm_rect* alloc_rects(int count, const char* tag) {
    return static_cast<wm_rect*>(tmem_new(uint32_t(count) * sizeof(wm_rect), tag));
}

// Leaves rects and allocated alone, so the region keeps its array for the next operation.
void make_empty(wm_region* r) {
    r->count = 0;
    r->type = REGION_EMPTY;
    r->extents = {0, 0, 0, 0};
}

// Appends one rectangle, doubling the array when it is nearly full.
void append(wm_region* d, int x1, int y1, int x2, int y2) {
    // Once growth has failed, later appends are dropped, so a merge pass can run to its end
    // without a check in each band callback.
    if (d->type == REGION_FAILED) return;
    // Grows while one slot is still free: with allocated 2 and count 1 the array goes to 4 slots
    // before the second rectangle is written.
    if (d->count >= d->allocated - 1) {
        int n = std::max(2, d->allocated * 2);
        auto* grown = static_cast<wm_rect*>(tmem_resize(d->rects, uint32_t(n) * sizeof(wm_rect)));
        if (!grown) {
            d->count = 0;
            d->type = REGION_FAILED;
            return;
        }
        d->rects = grown;
        d->allocated = n;
    }
    d->rects[d->count++] = {x1, y1, x2, y2};
}

// Relies on the banded order: rectangles with the same y1 lie side by side, so the first different
// y1 ends the band. The result points one past the band's last rectangle.
const wm_rect* band_end(const wm_rect* r, const wm_rect* end) {
    const wm_rect* e = r;
    while (e != end && e->y1 == r->y1) e++;
    return e;
}

// Takes only the x spans from the source band. The caller passes top and bottom, which may be just
// a slice of that band's height.
void nonoverlap_band(wm_region* d, const wm_rect* r, const wm_rect* r_end, int top, int bottom) {
    for (; r != r_end; r++) append(d, r->x1, top, r->x2, bottom);
}

// Walks both bands by rising x1, so each span can only touch or overlap the one written last.
// Spans [0,10) and [10,20) come out as the single span [0,20), which keeps the rule that spans of
// a band never touch.
void union_band(wm_region* d, const wm_rect* a, const wm_rect* a_end, const wm_rect* b, const wm_rect* b_end,
                int top, int bottom) {
    auto merge = [&](const wm_rect* s) {
        if (d->type != REGION_FAILED && d->count > 0) {
            wm_rect& last = d->rects[d->count - 1];
            // The y test keeps a span from being joined to a rectangle of an earlier band, which
            // is still the last one when this band has written nothing yet.
            if (last.y1 == top && last.y2 == bottom && last.x2 >= s->x1) {
                last.x2 = std::max(last.x2, s->x2);
                return;
            }
        }
        append(d, s->x1, top, s->x2, bottom);
    };
    while (a != a_end && b != b_end) {
        if (b->x1 <= a->x1) merge(b++);
        else merge(a++);
    }
    while (a != a_end) merge(a++);
    while (b != b_end) merge(b++);
}

// Cuts the spans of b out of those of a. With a = [0,10) and b = [3,5), the first step writes
// [0,3) and moves x to 5; b then runs out and the closing loop writes [5,10).
void subtract_band(wm_region* d, const wm_rect* a, const wm_rect* a_end, const wm_rect* b, const wm_rect* b_end,
                   int top, int bottom) {
    // The left edge of what remains of the current a span; everything to its left has been written
    // or cut away.
    int x = a->x1;
    auto next_a = [&] {
        a++;
        if (a != a_end) x = a->x1;
    };
    while (a != a_end && b != b_end) {
        if (b->x2 <= x) {
            b++;
        } else if (b->x1 <= x) {
            x = b->x2;
            // When b reaches past the end of this span, b is kept, because it may also cover the
            // start of the next one.
            if (x >= a->x2) next_a();
            else b++;
        } else if (b->x1 < a->x2) {
            append(d, x, top, b->x1, bottom);
            x = b->x2;
            if (x >= a->x2) next_a();
            else b++;
        } else {
            if (x < a->x2) append(d, x, top, a->x2, bottom);
            next_a();
        }
    }
    // The first span here may be partly used up and starts at x; next_a sets x to the full left
    // edge for those after it.
    while (a != a_end) {
        append(d, x, top, a->x2, bottom);
        next_a();
    }
}

bool contains(const wm_rect& outer, const wm_rect& inner) {
    return outer.x1 <= inner.x1 && outer.y1 <= inner.y1 && outer.x2 >= inner.x2 && outer.y2 >= inner.y2;
}

}  // namespace

wm_region* GdAllocRegion() {
    auto* r = static_cast<wm_region*>(tmem_new(sizeof(wm_region), "GdAllocRegion"));
    if (!r) return nullptr;
    r->allocated = 1;
    r->rects = alloc_rects(1, "GdAllocRegion");
    // The region is still returned without an array; allocated 0 tells region_set_rect to try the
    // allocation again.
    if (!r->rects) r->allocated = 0;
    make_empty(r);
    return r;
}

wm_region* region_new_rect(int x1, int y1, int x2, int y2) {
    wm_region* r = GdAllocRegion();
    if (r) region_set_rect(r, x1, y1, x2, y2);
    return r;
}

void region_free(wm_region* region) {
    if (!region) return;
    tmem_free(region->rects);
    tmem_free(region);
}

// Only equal edges count as empty. Swapped edges are stored as given, so the caller must pass x1
// below x2 and y1 below y2.
void region_set_rect(wm_region* region, int x1, int y1, int x2, int y2) {
    if (!region) return;
    if (x1 == x2 || y1 == y2) {
        make_empty(region);
        return;
    }
    if (region->allocated < 1) {
        region->rects = alloc_rects(1, "GdAllocRegion");
        if (!region->rects) {
            make_empty(region);
            return;
        }
        region->allocated = 1;
    }
    region->rects[0] = {x1, y1, x2, y2};
    region->count = 1;
    region->type = REGION_SIMPLE;
    region->extents = region->rects[0];
}

void region_extents(wm_region* region) {
    if (!region) return;
    if (region->count == 0) {
        region->extents = {0, 0, 0, 0};
        return;
    }
    // Band order gives top and bottom directly from the first and last rectangle; left and right
    // can come from any band and need the scan.
    wm_rect e{region->rects[0].x1, region->rects[0].y1, region->rects[0].x2, region->rects[region->count - 1].y2};
    for (int i = 1; i < region->count; i++) {
        e.x1 = std::min(e.x1, region->rects[i].x1);
        e.x2 = std::max(e.x2, region->rects[i].x2);
    }
    region->extents = e;
}

void copy_rect_list(wm_region* dest, const wm_region* src) {
    if (!dest || !src || dest == src) return;
    // The array only grows here; a larger one is kept for later use. If growing fails, dest ends
    // up empty instead of half copied.
    if (dest->allocated < src->count) {
        auto* grown = static_cast<wm_rect*>(tmem_resize(dest->rects, uint32_t(src->count) * sizeof(wm_rect)));
        if (!grown) {
            make_empty(dest);
            return;
        }
        dest->rects = grown;
        dest->allocated = src->count;
    }
    dest->count = src->count;
    dest->type = src->type;
    dest->extents = src->extents;
    std::copy(src->rects, src->rects + src->count, dest->rects);
}

int point_in_region(const wm_region* region, int x, int y) {
    if (!region || region->count == 0) return 0;
    const wm_rect& e = region->extents;
    // Right and bottom are exclusive: a rectangle from 0 to 10 holds 9 but not 10.
    if (x < e.x1 || x >= e.x2 || y < e.y1 || y >= e.y2) return 0;
    for (int i = 0; i < region->count; i++) {
        const wm_rect& r = region->rects[i];
        if (r.x1 <= x && x < r.x2 && r.y1 <= y && y < r.y2) return 1;
    }
    return 0;
}

int region_coalesce(wm_region* d, int prev_start, int cur_start) {
    int end = d->count;
    // Also catches a failed append, which sets count back to 0, below cur_start.
    if (cur_start >= end) return cur_start;
    wm_rect* r = d->rects;
    // Only the first band after cur_start is compared; several bands may
    // have been added at once when one operand ran out.
    int cur_end = cur_start;
    while (cur_end < end && r[cur_end].y1 == r[cur_start].y1) cur_end++;
    int last_start = end - 1;
    while (last_start > cur_start && r[last_start - 1].y1 == r[end - 1].y1) last_start--;
    int cur_count = cur_end - cur_start;
    int prev_count = cur_start - prev_start;
    // Bands merge only if they have equally many spans and meet without a gap. prev_count is 0 for
    // the first band written, which has nothing before it.
    if (cur_count != prev_count || prev_count <= 0 || r[prev_start].y2 != r[cur_start].y1) return last_start;
    for (int i = 0; i < cur_count; i++)
        if (r[prev_start + i].x1 != r[cur_start + i].x1 || r[prev_start + i].x2 != r[cur_start + i].x2)
            return last_start;
    // For example, bands at y 0 to 5 and 5 to 8 with equal spans become one at y 0 to 8, and the
    // rectangles of the second are removed by moving later bands down.
    int y2 = r[cur_start].y2;
    for (int i = 0; i < prev_count; i++) r[prev_start + i].y2 = y2;
    std::copy(r + cur_end, r + end, r + cur_start);
    d->count -= cur_count;
    // The merged band is the last one when nothing followed it.
    return cur_end == end ? prev_start : last_start - cur_count;
}

// Walks both regions from top to bottom and cuts them into strips in which the bands of a and b do
// not change. Strips covered by one operand go to its nonoverlap callback, or are dropped if that
// is null; shared strips go to overlap. The caller must set extents and the final type afterwards.
void REGION_RegionOp(wm_region* d, wm_region* a, wm_region* b, region_overlap_fn overlap,
                     region_nonoverlap_fn nonoverlap_a, region_nonoverlap_fn nonoverlap_b) {
    // Read the operands before the destination (which may be one of them)
    // gets its new array.
    wm_rect* old_rects = d->rects;
    const wm_rect* r1 = a->rects;
    const wm_rect* r1_end = r1 + a->count;
    const wm_rect* r2 = b->rects;
    const wm_rect* r2_end = r2 + b->count;
    // ybot is the bottom of the part already handled. Starting at the higher of the two tops means
    // that nothing is clipped at first.
    int ybot = std::min(a->extents.y1, b->extents.y1);

    // If d is also an operand, its count now reads 0, so the walk relies on the end pointers taken
    // above. The size below is only a first guess that append can enlarge.
    d->count = 0;
    d->allocated = std::max(2, 2 * std::max(a->count, b->count));
    d->rects = alloc_rects(d->allocated, "REGION_RegionOp");
    if (!d->rects) {
        d->allocated = 0;
        make_empty(d);
        tmem_free(old_rects);
        return;
    }
    d->type = REGION_COMPLEX;

    int prev_band = 0;
    while (r1 != r1_end && r2 != r2_end) {
        const wm_rect* r1_band_end = band_end(r1, r1_end);
        const wm_rect* r2_band_end = band_end(r2, r2_end);
        int ytop;
        int cur_band = d->count;
        if (r1->y1 < r2->y1) {
            // Skips the part of the band handled in an earlier strip. For a at y 0 to 10 and b at
            // 4 to 6, a alone gives 0 to 4, both give 4 to 6, and a's rest starts again at 6.
            int top = std::max(r1->y1, ybot);
            int bot = std::min(r1->y2, r2->y1);
            if (top != bot && nonoverlap_a) nonoverlap_a(d, r1, r1_band_end, top, bot);
            ytop = r2->y1;
        } else if (r2->y1 < r1->y1) {
            int top = std::max(r2->y1, ybot);
            int bot = std::min(r2->y2, r1->y1);
            if (top != bot && nonoverlap_b) nonoverlap_b(d, r2, r2_band_end, top, bot);
            ytop = r1->y1;
        } else {
            ytop = r1->y1;
        }
        if (d->count != cur_band) prev_band = region_coalesce(d, prev_band, cur_band);

        ybot = std::min(r1->y2, r2->y2);
        cur_band = d->count;
        // False when the two bands do not meet vertically, such as 0 to 5 and 8 to 10, where ytop
        // is 8 and ybot 5.
        if (ytop < ybot) overlap(d, r1, r1_band_end, r2, r2_band_end, ytop, ybot);
        if (d->count != cur_band) prev_band = region_coalesce(d, prev_band, cur_band);

        // A band is left only once its bottom is reached; the taller one stays for the next strip.
        if (r1->y2 == ybot) r1 = r1_band_end;
        if (r2->y2 == ybot) r2 = r2_band_end;
    }

    int cur_band = d->count;
    if (r1 != r1_end) {
        if (nonoverlap_a) {
            while (r1 != r1_end) {
                const wm_rect* e = band_end(r1, r1_end);
                // Only the first remaining band can be partly used, so the clip changes nothing
                // for the later ones.
                nonoverlap_a(d, r1, e, std::max(r1->y1, ybot), r1->y2);
                r1 = e;
            }
        }
    } else if (r2 != r2_end && nonoverlap_b) {
        while (r2 != r2_end) {
            const wm_rect* e = band_end(r2, r2_end);
            nonoverlap_b(d, r2, e, std::max(r2->y1, ybot), r2->y2);
            r2 = e;
        }
    }
    if (d->count != cur_band) region_coalesce(d, prev_band, cur_band);

    if (d->type == REGION_FAILED) make_empty(d);
    // Gives back memory when less than half the slots are used. An empty result swaps its array
    // for one of a single slot.
    if (d->count < d->allocated / 2) {
        if (d->count > 0) {
            auto* shrunk = static_cast<wm_rect*>(tmem_resize(d->rects, uint32_t(d->count) * sizeof(wm_rect)));
            if (shrunk) {
                d->rects = shrunk;
                d->allocated = d->count;
            }
        } else {
            wm_rect* fresh = alloc_rects(1, "REGION_RegionOp");
            tmem_free(d->rects);
            d->rects = fresh;
            d->allocated = fresh ? 1 : 0;
        }
    }
    // Freed last, because r1 or r2 walks through this array when d is also an operand.
    tmem_free(old_rects);
}

void region_union(wm_region* d, wm_region* a, wm_region* b) {
    if (!d || !a || !b) return;
    if (a == b || a->count == 0) {
        if (d != b) copy_rect_list(d, b);
        return;
    }
    if (b->count == 0) {
        if (d != a) copy_rect_list(d, a);
        return;
    }
    // A lone rectangle fills its extents, so containing the other's bounding box is enough to
    // contain all of it.
    if (a->count == 1 && contains(a->extents, b->extents)) {
        if (d != a) copy_rect_list(d, a);
        return;
    }
    if (b->count == 1 && contains(b->extents, a->extents)) {
        if (d != b) copy_rect_list(d, b);
        return;
    }
    // Taken before the merge, since d may be a or b. The box of a union is the box of both boxes,
    // so no scan is needed.
    wm_rect ext{std::min(a->extents.x1, b->extents.x1), std::min(a->extents.y1, b->extents.y1),
                std::max(a->extents.x2, b->extents.x2), std::max(a->extents.y2, b->extents.y2)};
    REGION_RegionOp(d, a, b, union_band, nonoverlap_band, nonoverlap_band);
    if (d->count == 0) {
        make_empty(d);
    } else {
        d->type = REGION_COMPLEX;
        d->extents = ext;
    }
}

void region_subtract(wm_region* d, wm_region* a, wm_region* b) {
    if (!d || !a || !b) return;
    const wm_rect& ea = a->extents;
    const wm_rect& eb = b->extents;
    if (a->count == 0 || b->count == 0 || ea.x2 <= eb.x1 || eb.x2 <= ea.x1 || ea.y2 <= eb.y1 ||
        eb.y2 <= ea.y1) {
        if (d != a) copy_rect_list(d, a);
        return;
    }
    // Passing null for b drops the strips that only b covers. Cutting can shrink the bounding box,
    // so it is measured again afterwards.
    REGION_RegionOp(d, a, b, subtract_band, nonoverlap_band, nullptr);
    region_extents(d);
    d->type = d->count ? REGION_COMPLEX : REGION_EMPTY;
}
