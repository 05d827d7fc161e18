#include "engine/controls/theme.h"

#include <string>

#include "ctl_fixture.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tconfig.h"

namespace {

using namespace ctltest;

class Theme : public CtlTest {
protected:
    theme_dialog_data* open() {
        show_color_theme_win(&wm);
        window* f = wm.color_theme_window;
        return f ? static_cast<theme_dialog_data*>(f->children[0]->data) : nullptr;
    }
    std::string str(const char* key) {
        const char* v = tconfig_get_str_value(key, nullptr, nullptr);
        return v ? v : "<none>";
    }
    // Answers the restart question with `key` while `fn` runs.
    template <class F>
    void answering(uint32_t key, F fn) {
        push_event(EV_KEY_DOWN, 0, 0, 0, key, 0, &wm);
        fn();
    }
};

TEST_F(Theme, BarsShowTheThemeOrTheStoredColours) {
    EXPECT_EQ(theme_channel_to_bar(0), 0);
    EXPECT_EQ(theme_channel_to_bar(1), 15);
    EXPECT_EQ(theme_channel_to_bar(31), 255);
    wm.builtin_theme = 5;
    theme_dialog_data* d = open();
    ASSERT_NE(d, nullptr);
    uint16_t c1 = builtin_theme_color(5, 1);
    EXPECT_EQ(scrollbar_get_value(d->bars[1][0]), theme_channel_to_bar((c1 >> 10) & 31));
    EXPECT_EQ(scrollbar_get_value(d->bars[1][2]), theme_channel_to_bar(c1 & 31));
    EXPECT_EQ(d->custom, 0);
    // Bars stack Red over Green over Blue, groups side by side.
    EXPECT_LT(d->bars[0][0]->y, d->bars[0][1]->y);
    EXPECT_EQ(d->bars[0][2]->y + d->bars[0][2]->ysize, d->head.win->ysize - wm.text_ysize - 2 * wm.interval);
    EXPECT_LT(d->bars[0][0]->x + d->bars[0][0]->xsize, d->bars[1][0]->x);
    theme_dialog_cancel_handler(d, nullptr, &wm);
    // Stored colours replace the theme's while "theme" is set.
    tconfig_set_int_value("theme", 1, nullptr);
    tconfig_set_str_value("c_2", "#ff0000", nullptr);
    d = open();
    EXPECT_EQ(d->custom, 1);
    EXPECT_EQ(scrollbar_get_value(d->bars[2][0]), 255);
    EXPECT_EQ(scrollbar_get_value(d->bars[2][1]), 0);
}

TEST_F(Theme, KeysWalkTheGridAndCancelRestores) {
    wm.builtin_theme = 13;  // not in the grid
    theme_dialog_data* d = open();
    redraw();
    key(KEY_LEFT);
    EXPECT_EQ(wm.builtin_theme, theme_grid[23]) << "Left from past the end selects the last cell";
    key(KEY_UP);
    EXPECT_EQ(wm.builtin_theme, theme_grid[17]);
    key(KEY_DOWN);
    key(KEY_DOWN);
    EXPECT_EQ(wm.builtin_theme, theme_grid[23]) << "no move past the last row";
    key(KEY_RIGHT);
    EXPECT_EQ(wm.builtin_theme, theme_grid[23]);
    // A tap picks the cell under the pointer.
    window* win = d->head.win;
    tap(win->screen_x + wm.interval + 1, win->screen_y + wm.interval + 1);
    EXPECT_EQ(wm.builtin_theme, theme_grid[0]);
    key(KEY_ESCAPE);
    EXPECT_EQ(wm.color_theme_window, nullptr);
    EXPECT_EQ(wm.builtin_theme, 13);
    EXPECT_EQ(str("builtin_theme"), "<none>");
}

TEST_F(Theme, ApplyStoresAndAsksForARestart) {
    wm.builtin_theme = 3;
    theme_dialog_data* d = open();
    // Moving a bar edits the colours: OK stores all four.
    scrollbar_set_value(d->bars[0][1], 255);
    theme_dialog_rgb_handler(d, d->bars[0][1], &wm);
    answering('n', [&] { theme_dialog_apply(d, nullptr, &wm); });
    EXPECT_EQ(str("theme"), "1");
    for (const char* k : {"c_0", "c_1", "c_2", "c_3"}) EXPECT_EQ(str(k).size(), 7u) << k;
    EXPECT_EQ(str("c_0").substr(3, 2), "ff");
    EXPECT_EQ(str("builtin_theme"), "3");
    EXPECT_EQ(wm.exit_request, 0) << "No: no restart";
    // Picking a preset drops the edited colours and asks even for the same number.
    d = open();
    ASSERT_EQ(d->custom, 1);
    key(KEY_RIGHT);
    key(KEY_LEFT);
    EXPECT_EQ(wm.builtin_theme, 3);
    EXPECT_EQ(d->custom, 0);
    // Enter applies; the question that follows takes "y".
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
    push_event(EV_KEY_DOWN, 0, 0, 0, 'y', 0, &wm);
    drain();
    EXPECT_EQ(str("theme"), "<none>");
    EXPECT_EQ(reopen_color_theme, 1);
    EXPECT_EQ(wm.restart_request, 1);
    EXPECT_EQ(wm.exit_request, 1);
    reopen_color_theme = 0;
    // Opening clears the reopen flag; OK without a change asks nothing.
    reopen_color_theme = 1;
    wm.exit_request = wm.restart_request = 0;
    d = open();
    EXPECT_EQ(reopen_color_theme, 0);
    theme_dialog_apply(d, nullptr, &wm);
    EXPECT_EQ(wm.exit_request, 0);
    EXPECT_EQ(wm.color_theme_window, nullptr);
}

}  // namespace
