// The built-in template in the module view of a new main window at the
// window sizes a desktop starts with: every box (with the number above
// it) lies inside the view, clear of the view's buttons and of every other
// box; at the first size of a 1280 x 800 desktop every name fits its box.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/module_view/sound_net.h"
#include "app/shell/zintra_proj.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "mainwin_fixture.h"

namespace {

struct first_size {
    int w, h;
    bool names_whole;
};

class TemplateView : public mainwin::MainWin, public ::testing::WithParamInterface<first_size> {};

struct box {
    int64_t x0, y0, x1, y1;  // x1, y1 excluded
    bool meets(const box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

TEST_P(TemplateView, BoxesFitTheViewApartWithTheirNames) {
    auto [w, h, names_whole] = GetParam();
    boot(w, h);
    ASSERT_NE(open(), nullptr);
    ASSERT_EQ(load_proj_template(main_win), 0);
    recalc_regions(&wm);
    sound_net_view* v = sound_net_get_view(main_win);
    ASSERT_TRUE(v && v->win && window_is_visible(v->win));
    sound_net_redraw(v, 0, nullptr);  // the boxes, as drawn
    const int ch = char_y_size(&wm);
    std::vector<std::pair<std::string, box>> boxes;
    // The buttons over the view: its own, and the module pane's that lie on it.
    for (window* parent : {v->win, v->win->parent}) {
        for (int i = 0; parent && i < parent->children_count; i++) {
            window* c = parent->children[i];
            if (c == v->win || !window_is_visible(c)) continue;
            int64_t x = c->screen_x - v->win->screen_x, y = c->screen_y - v->win->screen_y;
            boxes.emplace_back(c->name ? c->name : "button", box{x, y, x + c->xsize, y + c->ysize});
        }
    }
    const size_t buttons = boxes.size();
    wbd_lock(v->win, &wm);  // the names are measured in the view's font
    for (int i = 0; i < v->item_count; i++) {
        const sound_net_item& it = v->items[size_t(i)];
        tembra_module* m = tembra_get_module(it.module, e->net);
        ASSERT_NE(m, nullptr);
        // The box and the module number drawn above it.
        int64_t left = it.x - it.xsize / 2, top = it.y - it.ysize / 2;
        box b{left, top - ch - 1, left + it.xsize, top + it.ysize};
        SCOPED_TRACE(m->name);
        EXPECT_TRUE(b.x0 >= 0 && b.y0 >= 0 && b.x1 <= v->win->xsize && b.y1 <= v->win->ysize)
            << b.x0 << "," << b.y0 << " .. " << b.x1 << "," << b.y1 << " in " << v->win->xsize << "x"
            << v->win->ysize;
        if (names_whole) {
            sound_net_name_fit fit;
            sound_net_fit_name(m->name, it.xsize, &wm, &fit);
            EXPECT_EQ(fit.head_bytes, int(std::strlen(m->name))) << "the name is cut in a box " << it.xsize << " wide";
        }
        for (const auto& [name, other] : boxes) EXPECT_FALSE(b.meets(other)) << "overlaps " << name;
        boxes.emplace_back(m->name, b);
    }
    wbd_unlock(&wm);
    EXPECT_EQ(boxes.size() - buttons, 19u);
}

// 80 % of a 1280 x 800 desktop, and the smallest first size (its boxes are
// too small for the longer names).
INSTANTIATE_TEST_SUITE_P(FirstSizes, TemplateView,
                         ::testing::Values(first_size{1024, 640, true}, first_size{800, 600, false}));

}  // namespace
