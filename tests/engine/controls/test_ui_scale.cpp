/*
 * Checks the rule that turns screen density and scales into a font zoom, then the dialog that
 * edits these values. Dialog tests seed the configuration, open the dialog, move bars or call
 * handlers directly, and look at which keys OK or Cancel leaves behind. Closing ends the use of
 * the dialog data, so each round calls open() again for a new pointer.
 */
#include "engine/controls/ui_scale.h"

#include "ctl_fixture.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tconfig.h"

namespace {

using namespace ctltest;

class UiScale : public CtlTest {
protected:
    // The dialog data hangs on the frame's first child, not on the frame itself.
    scale_dialog_data* open() {
        scale_dialog_open(&wm);
        window* f = wm.scale_window;
        return f ? static_cast<scale_dialog_data*>(f->children[0]->data) : nullptr;
    }
    // A missing key is recognised by the default -1, so a stored -1 would look missing too.
    bool has(const char* key) { return tconfig_get_int_value(key, -1, nullptr) != -1; }
    int get(const char* key) { return tconfig_get_int_value(key, -1, nullptr); }
};

TEST_F(UiScale, FontZoomRule) {
    struct Case {
        const char* config;
        int ppi, zoom;
        float scale, fscale;
        int want;
    } cases[] = {
        {"", 160, 1, 1.0f, 1.0f, 256},
        {"", 160, 1, 2.0f, 1.0f, 512},
        {"", 160, 1, 1.4f, 1.0f, 256},          // cut to a multiple of 256
        {"", 400, 1, 1.0f, 1.0f, 768},          // base (400 + 120) * 256 / 160 = 832
        {"", 398, 2, 1.0f, 1.0f, 256},          // 398 / zoom 2 = 199: base 256
        {"", 400, 2, 1.0f, 1.0f, 512},          // 200: base (200 + 120) * 256 / 160
        {"int_font_scaling 0\n", 400, 1, 1.0f, 1.0f, 832},
        {"int_font_scaling 0\n", 160, 1, 1.5f, 1.0f, 672},
        {"int_font_scaling 0\nfixedppi 1\n", 400, 1, 1.0f, 1.0f, 256},
        {"", 160, 1, 0.0f, -1.0f, 256},         // scales not above 0 count as 1
        {"int_font_scaling 0\n", 160, 1, 0.5f, 1.0f, 256},  // at least 256
    };
    // The configuration is cleared first so that no key carries over between cases. With
    // int_font_scaling 0 nothing is cut to a multiple of 256: 160 ppi at scale 1.5 gives (160 +
    // 120) * 256 / 160 = 448, times 1.5 = 672.
    for (const Case& c : cases) {
        tconfig_clear(nullptr);
        tconfig_load_text(c.config, uint32_t(strlen(c.config)), nullptr);
        EXPECT_EQ(scale_dialog_font_zoom(c.ppi, c.zoom, c.scale, c.fscale), c.want) << c.config << c.ppi << " " << c.scale;
    }
}

TEST_F(UiScale, AutoHidesTheBarsAndOkStoresOnlyChanges) {
    tconfig_set_int_value("fscale", 300, nullptr);
    scale_dialog_data* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->auto_scale) << "fscale alone does not switch auto off";
    EXPECT_TRUE(d->ppi_bar->flags & WIN_HIDDEN);
    EXPECT_EQ(d->ppi_bar->visible, 0);
    EXPECT_EQ(d->ppi, wm.ppi * wm.screen_zoom);
    window* frame = wm.scale_window;
    // Opening again while the dialog is up keeps the existing frame.
    scale_dialog_open(&wm);
    EXPECT_EQ(wm.scale_window, frame);
    // OK without a change stores nothing and asks no restart.
    scale_dialog_ok_handler(d, d->ok, &wm);
    EXPECT_EQ(wm.scale_window, nullptr);
    EXPECT_EQ(get("fscale"), 300);
    EXPECT_FALSE(has("ppi"));
    EXPECT_EQ(wm.prefs_restart_needed, 0);
}

TEST_F(UiScale, ManualValuesAreStoredAtLeastTen) {
    // A stored ppi is enough to open the dialog in manual mode.
    tconfig_set_int_value("ppi", 120, nullptr);
    scale_dialog_data* d = open();
    ASSERT_FALSE(d->auto_scale);
    EXPECT_EQ(d->ppi_bar->visible, 1);
    // The bar is set first because the handler reads its value. Position 0 is accepted here and
    // raised only on storing, where ppi becomes 10.
    scrollbar_set_value(d->ppi_bar, 0);
    scale_ppi_handler(d, d->ppi_bar, &wm);
    scrollbar_set_value(d->scale_bar, 0);
    scale_button_handler(d, d->scale_bar, &wm);
    EXPECT_EQ(d->button_scale, 1) << "the scale bars never go below 1";
    redraw();
    scale_dialog_ok_handler(d, d->ok, &wm);
    EXPECT_EQ(get("ppi"), 10);
    EXPECT_EQ(get("scale"), 10);
    // The font bar was not touched, yet its value is stored with the others, as a factor times
    // 256.
    EXPECT_EQ(get("fscale"), int(wm.font_scale * 256));
    EXPECT_EQ(wm.prefs_restart_needed, 1);
    // Turning auto on and pressing OK removes all three keys.
    d = open();
    scale_auto_handler(d, d->auto_button, &wm);
    EXPECT_TRUE(d->auto_scale);
    EXPECT_EQ(d->font_bar->visible, 0);
    scale_dialog_ok_handler(d, d->ok, &wm);
    EXPECT_FALSE(has("ppi") || has("scale") || has("fscale"));
    // Cancel (or Escape) stores nothing.
    d = open();
    // This switches auto off in the dialog only. As the keys were removed before, a ppi found
    // after Escape could only come from the cancelled dialog.
    scale_auto_handler(d, d->auto_button, &wm);
    key(KEY_ESCAPE);
    EXPECT_EQ(wm.scale_window, nullptr);
    EXPECT_FALSE(has("ppi"));
}

}  // namespace
