// Visible regions and layout programs.
#include "engine/wm/wm_layout.h"

#include <algorithm>
#include <cstdlib>

#include "engine/runtime/tmem.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_region.h"

namespace {

// layout_done values: 0 not yet, 1 done in this pass, 2 running (a window
// whose programs refer to each other sees the other's current geometry).
constexpr uint8_t LAYOUT_DONE = 1;
constexpr uint8_t LAYOUT_RUNNING = 2;

// Runs in the middle of a layout pass: the window is marked as running when EV_BEFORE_LAYOUT is
// sent and as done when EV_AFTER_LAYOUT is sent, so asking for its layout again from a handler has
// no effect.
void deliver_layout_event(window* win, int type) {
    window_event ev{};
    ev.type = uint16_t(type);
    ev.target = win;
    ev.target_id = win->id;
    dispatch_event(&ev, win->wm);
}

}  // namespace

// Covers the whole subtree, hidden windows included. Regions are emptied but kept allocated for
// reuse, and clearing layout_done lets the programs run again.
void reset_window_regions(window* win) {
    if (!win) return;
    for (int i = 0; i < win->children_count; i++) reset_window_regions(win->children[i]);
    if (win->region) region_set_rect(win->region, 0, 0, 0, 0);
    win->layout_done = 0;
}

// `covered` collects the pixels already claimed by windows further in front; it starts empty for
// each pass.
void recalc_regions(window_manager* wm) {
    wm_region* covered = GdAllocRegion();
    if (window* root = wm->root) {
        // On-top children of the root go behind the others (stable).
        std::stable_partition(root->children, root->children + root->children_count,
                              [](window* w) { return !(w->flags & WIN_ON_TOP); });
        // Has to finish for the whole tree before the walk, because a program may refer to a
        // window the walk has not reached, and a stale done mark would leave that one with old
        // geometry.
        reset_window_regions(root);
        if (covered) recalc_window_regions(root, covered, 0, 0, wm->screen_xsize, wm->screen_ysize, 0, 0);
    }
    region_free(covered);
}

// Walks front to back: children from last to first, then the window itself. The c values are the
// parent's visible rectangle and px, py its screen position. A window of 100 x 100 with one child
// of 20 x 20 inside it, and nothing in front, keeps 9600 pixels.
void recalc_window_regions(window* win, wm_region* covered, int cx1, int cy1, int cx2, int cy2, int px, int py) {
    // The walk stops at a hidden window, so its children claim no pixels.
    if (!win->visible) {
        region_free(win->region);
        win->region = nullptr;
        return;
    }
    // Runs before the screen position is taken, since the programs may change x, y and the size,
    // and before the children, whose programs measure against this window.
    if (win->has_controllers && win->layout_done == 0) apply_window_controllers(win);
    win->screen_x = int16_t(px + win->x);
    win->screen_y = int16_t(py + win->y);
    int x1 = std::max<int>(win->screen_x, cx1);
    int y1 = std::max<int>(win->screen_y, cy1);
    int x2 = std::min<int>(win->screen_x + win->xsize, cx2);
    int y2 = std::min<int>(win->screen_y + win->ysize, cy2);
    bool clipped = x2 < x1 || y2 < y1;
    if (!clipped) {
        // The last child is frontmost and must claim its pixels first.
        for (int i = win->children_count - 1; i >= 0; i--)
            recalc_window_regions(win->children[i], covered, x1, y1, x2, y2, win->screen_x, win->screen_y);
    }
    if (!win->region) win->region = GdAllocRegion();
    if (!win->region) return;
    if (clipped || x1 == x2 || y1 == y2) region_set_rect(win->region, 0, 0, 0, 0);
    else region_set_rect(win->region, x1, y1, x2, y2);
    // The children are in `covered` by now, so this removes them as well as windows in front;
    // adding the rest then hides whatever lies behind.
    region_subtract(win->region, win->region, covered);
    region_union(covered, covered, win->region);
}

void set_window_controller(window* win, int which, window_manager*, std::initializer_list<wm_layout_word> words) {
    if (!win || which < 0 || which > 3) return;
    win->has_controllers = 1;
    size_t n = 0;
    // Counts the words up to and including the first CTL_END; later words are dropped.
    for (wm_layout_word w : words) {
        n++;
        if (w == CTL_END) break;
    }
    // A program without CTL_END gets one.
    bool ended = n > 0 && *(words.begin() + (n - 1)) == CTL_END;
    size_t total = ended ? n : n + 1;
    uint32_t bytes = uint32_t(std::max<size_t>(total * sizeof(wm_layout_word), 16));
    wm_layout_word* p = win->controllers[which];
    // A block that is already large enough is reused. If allocation fails, the earlier program
    // stays in place.
    if (!p || tmem_get_size(p) < bytes) {
        auto* grown = static_cast<wm_layout_word*>(p ? tmem_resize(p, bytes) : tmem_new(bytes, "set_window_controller"));
        if (!grown) return;
        p = grown;
    }
    std::copy(words.begin(), words.begin() + n, p);
    // The interpreter stops at nothing but CTL_END, so each stored program must have one.
    if (!ended) p[n] = CTL_END;
    win->controllers[which] = p;
}

// Works like a small calculator: v starts as the current value, an operator word sets what the
// next operand does, and an operand without operator replaces v. With a parent size of 640, the
// words CTL_PERCENT, 50, CTL_SUB, 20, CTL_END give 320 and then 300.
void run_window_controller(window* win, const wm_layout_word* program, int* value, int parent_size) {
    if (!program || !value) return;
    enum { NONE, SUB, ADD, MIN, MAX, MUL256 } mode = NONE;
    bool percent = false, from_end = false;
    window* ref = nullptr;
    window_manager* wm = win ? win->wm : nullptr;
    int v = *value;
    auto apply = [&](int operand) {
        switch (mode) {
            case NONE: v = operand; break;
            case SUB: v -= operand; break;
            case ADD: v += operand; break;
            case MIN: if (operand < v) v = operand; break;
            case MAX: if (operand > v) v = operand; break;
            // The operand is a factor in 256ths: 128 halves v. The product is taken in 64 bits to
            // avoid overflow.
            case MUL256: v = int((int64_t(operand) * v) >> 8); break;
        }
        // Operator and percent hold for one operand; from_end stays until CTL_FROM_START.
        mode = NONE;
        percent = false;
    };
    for (const wm_layout_word* p = program;; p++) {
        wm_layout_word w = *p;
        switch (w) {
            case CTL_END: *value = v; return;
            case CTL_REF_WINDOW:
                // The word after the opcode is a pointer, so p moves on to keep it from being read
                // as an opcode.
                ref = reinterpret_cast<window*>(*++p);
                // Lays the other window out first, so that its new geometry is used whatever the
                // order in the tree.
                if (ref && ref->layout_done == 0 && ref->parent) apply_window_controllers(ref);
                break;
            // x and y of the other window are relative to its own parent, so they fit directly
            // when both windows share one. Without a window the operand is skipped and a pending
            // operator waits for the next.
            case CTL_REF_X: if (ref) apply(ref->x); break;
            case CTL_REF_RIGHT: if (ref) apply(ref->x + ref->xsize); break;
            case CTL_REF_Y: if (ref) apply(ref->y); break;
            case CTL_REF_BOTTOM: if (ref) apply(ref->y + ref->ysize); break;
            case CTL_REF_XSIZE: if (ref) apply(ref->xsize); break;
            case CTL_REF_YSIZE: if (ref) apply(ref->ysize); break;
            case CTL_SUB: mode = SUB; break;
            case CTL_ADD: mode = ADD; break;
            case CTL_PERCENT: percent = true; break;
            case CTL_FROM_START: from_end = false; break;
            case CTL_FROM_END: from_end = true; break;
            case CTL_MIN: mode = MIN; break;
            case CTL_MAX: mode = MAX; break;
            case CTL_MUL256: mode = MUL256; break;
            // The saved value lives in the window manager, so a later program, even of another
            // window, can pick it up.
            case CTL_SAVE: if (wm) wm->layout_saved_value = v; break;
            case CTL_RESTORE: if (wm) v = wm->layout_saved_value; break;
            case CTL_SAVED: apply(wm ? wm->layout_saved_value : 0); break;
            default: {
                // Words that are no opcode are numbers, so 30000 to 30018 cannot be written as
                // literals. In from-end mode 10 in a parent of 640 means 630; percent takes
                // precedence over that mode.
                int n = int(w);
                if (percent) apply(int(int64_t(parent_size) * n / 100));
                else apply(from_end ? parent_size - n : n);
                break;
            }
        }
    }
}

void apply_window_controllers(window* win) {
    if (!win || win->layout_done != 0 || !win->parent) return;
    // Marked before the event and the programs, so that windows referring to each other do not
    // recurse without end.
    win->layout_done = LAYOUT_RUNNING;
    if (win->flags & WIN_BEFORE_LAYOUT) deliver_layout_event(win, EV_BEFORE_LAYOUT);
    if (win->has_controllers && !(win->flags & WIN_NO_LAYOUT)) {
        window* p = win->parent;
        int x = win->x, y = win->y;
        run_window_controller(win, win->controllers[0], &x, p->xsize);
        run_window_controller(win, win->controllers[1], &y, p->ysize);
        // Taken after x and y are settled, so an edge without a program keeps the window's size: x
        // moved from 10 to 50 with width 100 starts right at 150.
        int right = x + win->xsize, bottom = y + win->ysize;
        run_window_controller(win, win->controllers[2], &right, p->xsize);
        run_window_controller(win, win->controllers[3], &bottom, p->ysize);
        // Crossed edges are put in order: x = 50 and right = 30 give x 30 and width 20.
        win->x = int16_t(std::min(x, right));
        win->xsize = int16_t(std::abs(right - x));
        win->y = int16_t(std::min(y, bottom));
        win->ysize = int16_t(std::abs(bottom - y));
    }
    win->layout_done = LAYOUT_DONE;
    if (win->flags & WIN_AFTER_LAYOUT) deliver_layout_event(win, EV_AFTER_LAYOUT);
}
