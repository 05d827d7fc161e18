// Where the patterns lie, for views that show part of the timeline: a tree
// of boxes over the patterns' boxes (packed sort-tile-recursive: sorted by
// start line into columns, by top within a column, sixteen to a node), made
// again after each change of the table, and which clone belongs to which
// pattern.  A question then visits the nodes that meet its rectangle only.
#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/project/zintra.h"

namespace {

constexpr size_t k_fan = 16;

struct box {
    int64_t x0, x1, y0, y1;
    // Meets the rectangle [x0, x1) x [y0, y1), or touches it from below.
    bool meets(const box& q) const { return x0 < q.x1 && x1 >= q.x0 && y0 < q.y1 && y1 >= q.y0; }
    void add(const box& b) {
        x0 = std::min(x0, b.x0);
        x1 = std::max(x1, b.x1);
        y0 = std::min(y0, b.y0);
        y1 = std::max(y1, b.y1);
    }
};

struct item {
    box b;
    int32_t slot;
};

}  // namespace

struct zintra_pattern_index {
    uint64_t stamp = 0;
    std::vector<item> items;              // in tree order
    std::vector<std::vector<box>> levels;  // node boxes; level 0 holds the items' nodes
    // The clones of each parent slot: clone_slots[clone_at[p] .. clone_at[p + 1]).
    std::vector<int32_t> clone_at, clone_slots;
};

namespace {

void build(zintra_pattern_index* x, const zintra_engine* e) {
    x->items.clear();
    x->levels.clear();
    const int n = std::max(e->slot_count, 0);
    std::vector<int32_t> clone_count(size_t(n) + 1, 0);
    for (int i = 0; i < n; i++) {
        const zintra_pattern* p = zintra_get_pattern(i, e);
        if (!p) continue;
        const zintra_pattern_info& in = e->infos[i];
        x->items.push_back({{in.x, zintra_end_line(in, p), in.y, int64_t(in.y) + p->height}, i});
        if ((in.flags & ZINTRA_INFO_CLONE) && in.parent >= 0 && in.parent < n) clone_count[size_t(in.parent)]++;
    }
    // The clones by parent, each parent's in slot order.
    x->clone_at.assign(size_t(n) + 1, 0);
    for (int i = 0; i < n; i++) x->clone_at[size_t(i) + 1] = x->clone_at[size_t(i)] + clone_count[size_t(i)];
    x->clone_slots.assign(size_t(x->clone_at[size_t(n)]), 0);
    std::vector<int32_t> fill(x->clone_at.begin(), x->clone_at.end() - 1);
    for (int i = 0; i < n; i++) {
        const zintra_pattern_info& in = e->infos[i];
        if (zintra_get_pattern(i, e) && (in.flags & ZINTRA_INFO_CLONE) && in.parent >= 0 && in.parent < n)
            x->clone_slots[size_t(fill[size_t(in.parent)]++)] = i;
    }

    // Columns by start line, each sorted by top, cut into nodes.
    std::vector<item>& it = x->items;
    const size_t leaves = (it.size() + k_fan - 1) / k_fan;
    const size_t columns = size_t(std::ceil(std::sqrt(double(leaves))));
    const size_t per_column = std::max<size_t>(columns, 1) * k_fan;
    auto mid_x = [](const item& a) { return a.b.x0 / 2 + a.b.x1 / 2; };
    auto mid_y = [](const item& a) { return a.b.y0 / 2 + a.b.y1 / 2; };
    std::sort(it.begin(), it.end(), [&](const item& a, const item& b) { return mid_x(a) < mid_x(b); });
    for (size_t at = 0; at < it.size(); at += per_column) {
        auto end = it.begin() + std::ptrdiff_t(std::min(at + per_column, it.size()));
        std::sort(it.begin() + std::ptrdiff_t(at), end, [&](const item& a, const item& b) { return mid_y(a) < mid_y(b); });
    }
    // Level 0 bounds k_fan items a node; every level above k_fan nodes of
    // the one below, up to a single root.
    std::vector<box> level;
    for (size_t at = 0; at < it.size(); at += k_fan) {
        box b = it[at].b;
        for (size_t k = at + 1; k < std::min(at + k_fan, it.size()); k++) b.add(it[k].b);
        level.push_back(b);
    }
    while (!level.empty()) {
        x->levels.push_back(level);
        if (level.size() == 1) break;
        std::vector<box> up;
        for (size_t at = 0; at < level.size(); at += k_fan) {
            box b = level[at];
            for (size_t k = at + 1; k < std::min(at + k_fan, level.size()); k++) b.add(level[k]);
            up.push_back(b);
        }
        level.swap(up);
    }
    x->stamp = e->layout_stamp;
}

zintra_pattern_index* current(zintra_engine* e) {
    if (!e) return nullptr;
    if (!e->index) e->index = new zintra_pattern_index();
    if (e->layout_stamp == 0 || e->index->stamp != e->layout_stamp) build(e->index, e);
    return e->index;
}

void visit(const zintra_pattern_index* x, size_t level, size_t node, const box& q, std::vector<int32_t>* out) {
    const size_t first = node * k_fan;
    if (level == 0) {
        for (size_t k = first; k < std::min(first + k_fan, x->items.size()); k++)
            if (x->items[k].b.meets(q)) out->push_back(x->items[k].slot);
        return;
    }
    const std::vector<box>& below = x->levels[level - 1];
    for (size_t k = first; k < std::min(first + k_fan, below.size()); k++)
        if (below[k].meets(q)) visit(x, level - 1, k, q, out);
}

}  // namespace

void zintra_patterns_in_box(int64_t x0, int64_t x1, int64_t y0, int64_t y1, std::vector<int32_t>* out,
                            zintra_engine* e) {
    if (!out) return;
    out->clear();
    const zintra_pattern_index* x = current(e);
    if (!x || x->levels.empty()) return;
    const box q{x0, x1, y0, y1};
    const size_t top = x->levels.size() - 1;
    if (x->levels[top][0].meets(q)) visit(x, top, 0, q, out);
    std::sort(out->begin(), out->end());
}

void zintra_patterns_clones_of(int parent, std::vector<int32_t>* out, zintra_engine* e) {
    if (!out) return;
    out->clear();
    const zintra_pattern_index* x = current(e);
    if (!x || parent < 0 || size_t(parent) + 1 >= x->clone_at.size()) return;
    out->assign(x->clone_slots.begin() + x->clone_at[size_t(parent)],
                x->clone_slots.begin() + x->clone_at[size_t(parent) + 1]);
}

void zintra_pattern_index_free(zintra_engine* e) {
    if (!e) return;
    delete e->index;
    e->index = nullptr;
}
