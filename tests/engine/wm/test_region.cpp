// Region algebra: table cases and a property test against a bitmap model.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/runtime/tmem.h"
#include "engine/wm/wm_region.h"

namespace {

// Checks union, subtraction and point lookup on regions, which are sorted lists of half-open
// rectangles in horizontal bands. Fixed cases pin down exact rectangles, then a random test
// compares regions with a bitmap that gets the same changes. banded() checks the form of the list
// and the bitmap checks its content; both are needed, because the same area can be split into
// rectangles in many ways. region_ptr frees its region at the end of the scope, also when a failed
// ASSERT leaves the test early.
struct region_ptr {
    wm_region* r;
    explicit region_ptr(wm_region* p) : r(p) {}
    ~region_ptr() { region_free(r); }
    wm_region* operator->() const { return r; }
    // Lets the wrapper be passed straight to the region functions, which take plain pointers;
    // ownership stays with the wrapper.
    operator wm_region*() const { return r; }
};

std::vector<wm_rect> rects(const wm_region* r) { return {r->rects, r->rects + r->count}; }

// The banded invariants every operation keeps.
::testing::AssertionResult banded(const wm_region* r) {
    for (int i = 0; i < r->count; i++) {
        const wm_rect& a = r->rects[i];
        if (a.x1 >= a.x2 || a.y1 >= a.y2) return ::testing::AssertionFailure() << "empty rect " << i;
        if (i == 0) continue;
        const wm_rect& p = r->rects[i - 1];
        // An equal y1 means the same band, so y2 must match as well. The next span has to start
        // strictly right of the last: after 0 to 3, a start at 6 is fine, but a start at 3 should
        // have been merged into one span.
        if (a.y1 == p.y1) {
            if (a.y2 != p.y2) return ::testing::AssertionFailure() << "band y2 differs at " << i;
            if (a.x1 <= p.x2) return ::testing::AssertionFailure() << "spans touch at " << i;
        } else if (a.y1 < p.y2) {
            return ::testing::AssertionFailure() << "bands overlap at " << i;
        }
    }
    // Touching bands never hold the same spans.
    int prev = -1, cur = 0;
    // Walks band by band: prev to cur is the band above and cur to end the present one. They are
    // compared when they touch and hold equally many spans; if all spans match, they should have
    // been one taller band.
    while (cur < r->count) {
        int end = cur;
        while (end < r->count && r->rects[end].y1 == r->rects[cur].y1) end++;
        if (prev >= 0 && r->rects[prev].y2 == r->rects[cur].y1 && end - cur == cur - prev) {
            bool same = true;
            for (int k = 0; k < end - cur; k++)
                same = same && r->rects[prev + k].x1 == r->rects[cur + k].x1 && r->rects[prev + k].x2 == r->rects[cur + k].x2;
            if (same) return ::testing::AssertionFailure() << "uncoalesced bands at " << cur;
        }
        prev = cur;
        cur = end;
    }
    return ::testing::AssertionSuccess();
}

TEST(WmRegion, HoleGivesFourRectanglesInThreeBands) {
    region_ptr a(region_new_rect(0, 0, 10, 10)), hole(region_new_rect(3, 3, 6, 6));
    // The destination is also an operand, so the operation must not overwrite rectangles it has
    // yet to read.
    region_subtract(a, a, hole);
    std::vector<wm_rect> want = {{0, 0, 10, 3}, {0, 3, 3, 6}, {6, 3, 10, 6}, {0, 6, 10, 10}};
    EXPECT_EQ(rects(a), want);
    EXPECT_EQ(a->type, REGION_COMPLEX);
    // Subtracting the same hole again must change nothing, not even the way the area is split.
    region_subtract(a, a, hole);
    EXPECT_EQ(rects(a), want);
    EXPECT_TRUE(point_in_region(a, 2, 4));
    EXPECT_FALSE(point_in_region(a, 4, 4));
}

TEST(WmRegion, UnionsMergeTouchingRectangles) {
    const struct {
        wm_rect a, b, want;
    } cases[] = {
        {{0, 0, 5, 5}, {5, 0, 9, 5}, {0, 0, 9, 5}},    // side by side
        {{0, 0, 5, 5}, {0, 5, 5, 8}, {0, 0, 5, 8}},    // stacked, equal spans
        {{0, 0, 10, 10}, {2, 2, 4, 4}, {0, 0, 10, 10}},  // contained
    };
    for (const auto& c : cases) {
        region_ptr a(region_new_rect(c.a.x1, c.a.y1, c.a.x2, c.a.y2)), b(region_new_rect(c.b.x1, c.b.y1, c.b.x2, c.b.y2));
        region_ptr d(GdAllocRegion());
        region_union(d, a, b);
        ASSERT_EQ(d->count, 1);
        EXPECT_EQ(d->rects[0], c.want);
        EXPECT_EQ(d->extents, c.want);
    }
}

TEST(WmRegion, DegenerateRectangleIsEmpty) {
    // x1 equals x2, so the rectangle has no columns despite its height. The extents go back to
    // zero and don't keep the 5s.
    region_ptr r(region_new_rect(5, 5, 5, 9));
    EXPECT_EQ(r->type, REGION_EMPTY);
    EXPECT_EQ(r->count, 0);
    EXPECT_EQ(r->extents, (wm_rect{0, 0, 0, 0}));
    EXPECT_FALSE(point_in_region(r, 5, 5));
}

TEST(WmRegion, AllocationFailureLeavesEmptyConsistentRegion) {
    region_ptr a(region_new_rect(0, 0, 10, 10)), b(region_new_rect(20, 20, 30, 30));
    // The hook makes each allocation fail and holds for the whole process, so it is taken out
    // before the results are checked.
    tmem_set_fail_hook([](size_t) { return false; });
    region_union(a, a, b);
    tmem_set_fail_hook(nullptr);
    EXPECT_EQ(a->count, 0);
    EXPECT_EQ(a->type, REGION_EMPTY);
    // The failed union cost a its old rectangle, but the region must still be usable for new
    // content.
    region_set_rect(a, 1, 1, 2, 2);
    EXPECT_EQ(a->count, 1);
}

// Random rectangles: union, subtraction and intersection (a - (a - b))
// agree with a bitmap pixel for pixel, and stay banded.
TEST(WmRegion, MatchesBitmapModel) {
    constexpr int N = 24;
    using bitmap = std::vector<uint8_t>;
    auto paint = [](const wm_region* r) {
        bitmap m(N * N, 0);
        for (int i = 0; i < r->count; i++)
            for (int y = r->rects[i].y1; y < r->rects[i].y2; y++)
                for (int x = r->rects[i].x1; x < r->rects[i].x2; x++) m[y * N + x] = 1;
        return m;
    };
    // A fixed seed and a plain remainder give the same rectangles on each run and with each
    // standard library, so a reported round can be repeated.
    std::mt19937 rng(1234);
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    for (int round = 0; round < 300; round++) {
        region_ptr acc(GdAllocRegion()), other(GdAllocRegion());
        bitmap ma(N * N, 0), mb(N * N, 0);
        for (int step = 0; step < 8; step++) {
            int x1 = rnd(N), y1 = rnd(N);
            // Each rectangle has at least one pixel and stays inside the bitmap: x1 = 23 leaves
            // rnd(1) = 0 and so x2 = 24, the exclusive limit.
            int x2 = x1 + 1 + rnd(N - x1), y2 = y1 + 1 + rnd(N - y1);
            region_ptr r(region_new_rect(x1, y1, x2, y2));
            // Two in three steps add on average, so the regions fill up and subtractions have
            // something to cut.
            bool add = rnd(3) != 0;
            // Even steps change acc and odd ones other, which gives two independent operands for
            // the checks below.
            wm_region* target = (step & 1) ? other.r : acc.r;
            bitmap& m = (step & 1) ? mb : ma;
            if (add) region_union(target, target, r);
            else region_subtract(target, target, r);
            for (int y = y1; y < y2; y++)
                for (int x = x1; x < x2; x++) m[y * N + x] = add ? 1 : 0;
            ASSERT_TRUE(banded(target)) << "round " << round;
            ASSERT_EQ(paint(target), m) << "round " << round << " step " << step;
        }
        region_ptr u(GdAllocRegion()), s(GdAllocRegion()), i(GdAllocRegion());
        region_union(u, acc, other);
        region_subtract(s, acc, other);
        region_subtract(i, acc, s);
        bitmap mu(N * N), ms(N * N), mi(N * N);
        for (int k = 0; k < N * N; k++) {
            mu[k] = ma[k] | mb[k];
            // The cells hold 0 or 1, so the logical not works as a bit mask here.
            ms[k] = ma[k] & !mb[k];
            mi[k] = ma[k] & mb[k];
        }
        ASSERT_TRUE(banded(u)) << "union, round " << round;
        ASSERT_TRUE(banded(s)) << "difference, round " << round;
        ASSERT_TRUE(banded(i)) << "intersection, round " << round;
        ASSERT_EQ(paint(u), mu);
        ASSERT_EQ(paint(s), ms);
        ASSERT_EQ(paint(i), mi);
        // 7 and the width 24 share no factor, so the samples fall on different columns from row to
        // row.
        for (int k = 0; k < N * N; k += 7) ASSERT_EQ(point_in_region(u, k % N, k / N), mu[k]);
    }
}

}  // namespace
