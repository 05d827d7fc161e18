// Regions: sets of screen pixels kept as banded lists of rectangles (right
// and bottom exclusive), with union and subtraction as single merge passes.
//
// Banded form: rectangles sorted by y1 then x1; rectangles with the same y1
// form a band and share y2; bands do not overlap; the spans of a band
// neither overlap nor touch; two touching bands never hold the same spans.
#pragma once

#include <cstdint>

struct wm_rect {
    int x1, y1, x2, y2;
    bool operator==(const wm_rect&) const = default;
};

constexpr int REGION_EMPTY = 1;
constexpr int REGION_SIMPLE = 2;
constexpr int REGION_COMPLEX = 3;

struct wm_region {
    int allocated;   // slots in `rects` (at least 1 while it has an array)
    int count;       // rectangles in use
    int type;        // REGION_EMPTY, REGION_SIMPLE, REGION_COMPLEX
    wm_rect* rects;  // tracked block
    wm_rect extents; // bounding box; all 0 when empty
};

// Band callbacks of the banded walk.
using region_overlap_fn = void (*)(wm_region* d, const wm_rect* a, const wm_rect* a_end, const wm_rect* b,
                                   const wm_rect* b_end, int top, int bottom);
using region_nonoverlap_fn = void (*)(wm_region* d, const wm_rect* r, const wm_rect* r_end, int top,
                                      int bottom);

wm_region* GdAllocRegion();
wm_region* region_new_rect(int x1, int y1, int x2, int y2);
void region_free(wm_region* region);
void region_set_rect(wm_region* region, int x1, int y1, int x2, int y2);
void region_extents(wm_region* region);
void copy_rect_list(wm_region* dest, const wm_region* src);
int point_in_region(const wm_region* region, int x, int y);
void region_union(wm_region* d, wm_region* a, wm_region* b);
void region_subtract(wm_region* d, wm_region* a, wm_region* b);
void REGION_RegionOp(wm_region* d, wm_region* a, wm_region* b, region_overlap_fn overlap,
                     region_nonoverlap_fn nonoverlap_a, region_nonoverlap_fn nonoverlap_b);
// Merges the band starting at cur_start with the one before it (at
// prev_start) when they touch and hold the same spans.  Returns the start
// of the last band.
int region_coalesce(wm_region* d, int prev_start, int cur_start);
