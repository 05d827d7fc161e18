// The application's preference pages in the engine's Preferences window on
// the offscreen display: what each control writes or removes, when it asks
// for a restart, the captions it shows, the spectrum dialog's mapping, the
// toolbar text rules and the configuration file kept as it was written.
#include "app/shell/zintra_prefs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/shell/zintra_app.h"
#include "app/shell/zintra_menu.h"
#include "app/core/zintra_text.h"
#include "app/shell/zintra_toolbar_defaults.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/list.h"
#include "engine/controls/prefs.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/text.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/wm/wm_image.h"
#include "dialog_driver.h"
#include "tests/support/testsupport.h"

using mainwin::DialogDriver;
using mainwin::g_during_modal;

namespace {

// The values are row numbers in the Preferences list: page() hands them to list_select_item, so
// their order has to match the section names checked in SectionsSitAroundTheEnginePages. INTERFACE
// and AUDIO hold places 4 and 5, which makes RECORDING 6.
enum section { MAIN = 0, MODULES, TIMELINE, TOOLBARS, INTERFACE, AUDIO, RECORDING };

// Fixture for the tests below. page() brings up the program and a section, choose(), slide() and
// tap() act on a control, and str() and caption() read back the key and the label. Tests that run
// a table of configurations shut the program down after each case, so that the next page() boots
// with fresh settings.
class AppPrefs : public DialogDriver {
protected:
    // zintra_clear_on_next_start is a global that outlives the fixture, so it is zeroed before a
    // test and again in TearDown. ClearSettingsAsksFirst ends with it at 1, which would otherwise
    // carry over into the next test.
    void SetUp() override {
        DialogDriver::SetUp();
        zintra_clear_on_next_start = 0;
    }
    void TearDown() override {
        zintra_clear_on_next_start = 0;
        DialogDriver::TearDown();
    }
    // The main window with the Preferences window open on a section.
    template <class T = void>
    T* page(int n, const std::string& config = "", int desktop_columns = 0) {
        // Booting depends on main_win being null, so config and desktop_columns count on the first
        // call of a test and are ignored on later ones. The desktop width has to be set between
        // boot() and open_driven(), because the main window picks its toolbar lists by that width.
        if (!main_win) {
            boot(320, 240, config);
            if (desktop_columns) wm.desktop_xsize = desktop_columns * wm.control_size;
            if (!open_driven()) return nullptr;
        }
        // An open Preferences window is reused, so a second page() call in the same test moves to
        // another section instead of opening another window.
        if (!wm.prefs_window) prefs_open(main_win);
        auto* pw = static_cast<prefs_win_data*>(wm.prefs_window->children[0]->data);
        // Selecting the row and running the list's action together stand for a user's choice.
        // pw->page is read after the action, since the action is what switches the page.
        list_select_item(pw->list, n, 1);
        invoke_window_action(pw->list);
        // The cast is unchecked: T must be the data struct of section n. The default, void, suits
        // callers that want the page opened or that pass the result to control(), which casts by
        // section itself.
        return static_cast<T*>(pw->page->data);
    }
    // Control n of a page with a control table.
    static window* control(void* page, int section, int n) {
        // A null page is passed on as a null control, so that a failed open shows up in the
        // caller's ASSERT_NE rather than as a crash here. Toolbars has no case because its page is
        // reached through fields, help and reset.
        if (!page) return nullptr;
        switch (section) {
        case MAIN: return static_cast<prefs_main_data*>(page)->controls[n];
        case MODULES: return static_cast<prefs_modules_data*>(page)->controls[n];
        case TIMELINE: return static_cast<prefs_timeline_data*>(page)->controls[n];
        case RECORDING: return static_cast<prefs_recording_data*>(page)->controls[n];
        default: return nullptr;
        }
    }
    // Puts the item number, counted from 0, where a popup would leave its result and runs the
    // button's action, so no popup has to be opened. Plain buttons are pressed the same way with
    // item 0.
    void choose(window* b, int item) {
        b->result = item;
        invoke_window_action(b);
    }
    // The scrollbar counts from 0 while the user sees values from 1, so a shown 4 is stored as 3.
    // The action is invoked by hand after the value has been set.
    void slide(window* bar, int shown) {
        scrollbar_set_value(bar, shown - 1);
        invoke_window_action(bar);
    }
    std::string str(const char* key) const {
        const char* v = tconfig_get_str_value(key, nullptr, nullptr);
        return v ? v : "<none>";
    }
    // A button's own text wins when it has one; otherwise its window name is the label.
    static std::string caption(window* b) {
        auto* bd = static_cast<button_data*>(b->data);
        return bd->text ? bd->text : b->name;
    }
};

TEST_F(AppPrefs, SectionsSitAroundTheEnginePages) {
    auto* p = page<prefs_main_data>(MAIN);
    ASSERT_NE(p, nullptr);
    const char* names[] = {"Main", "Modules", "Timeline", "Toolbars", "Interface", "Audio", "Recording"};
    // The null entries are Interface and Audio, whose handlers belong to the engine; for these the
    // loop checks the name and skips the handler.
    const window_handler ours[] = {prefs_main_handler, prefs_modules_handler, prefs_timeline_handler,
                                   prefs_toolbars_handler, nullptr, nullptr, prefs_recording_handler};
    ASSERT_EQ(wm.prefs_section_count, 7);
    for (int i = 0; i < 7; i++) {
        EXPECT_STREQ(wm.prefs_section_names[i], names[i]);
        if (ours[i]) {
            EXPECT_EQ(wm.prefs_section_handlers[i], ours[i]) << names[i];
        }
    }
    // The name table ends with a null entry right after the last section, here at index 7, and
    // that entry has to survive a call that adds nothing.
    EXPECT_EQ(wm.prefs_section_names[7], nullptr);
    EXPECT_EQ(p->head.host, main_win);
    EXPECT_EQ(p->head.zd, d);
    EXPECT_EQ(wm.prefs_page_ysize, 7 * (wm.text_field_ysize + wm.interval));
    // Opening again raises the same window with the same table.
    window* frame = wm.prefs_window;
    prefs_open(main_win);
    EXPECT_EQ(wm.prefs_window, frame);
    // The last child of the root is the topmost window, so this shows that the second prefs_open
    // raised the existing frame.
    EXPECT_EQ(root->children[root->children_count - 1], frame);
    EXPECT_EQ(wm.prefs_section_count, 7);
    // A zero count only ends the table.
    prefs_add_sections(nullptr, nullptr, 0, &wm);
    EXPECT_EQ(wm.prefs_section_count, 7);
    EXPECT_EQ(wm.prefs_section_names[7], nullptr);
}

TEST_F(AppPrefs, CaptionsShowTheConfiguration) {
    // selected is the item marked in the button's list, not the value: autosave 5 is item 3 and
    // mgrid 32 is item 2. A value without an item, such as autosave 7 or mgrid 48, still appears
    // in the caption but marks nothing (-1). show_timeline differs: an unknown 5 falls back to
    // Auto, item 0.
    struct Case {
        const char* config;
        int section, control;
        const char* text;
        int selected;
    } cases[] = {
        {"", MAIN, PREFS_MAIN_AUTOSAVE, "Autosave: OFF", 0},
        {"autosave 5\n", MAIN, PREFS_MAIN_AUTOSAVE, "Autosave every 5 min", 3},
        {"autosave 7\n", MAIN, PREFS_MAIN_AUTOSAVE, "Autosave every 7 min", -1},
        {"", MODULES, PREFS_MODULES_GRID, "Grid resolution = Auto (64)", 0},
        {"mgrid 32\n", MODULES, PREFS_MODULES_GRID, "Grid resolution = 32", 2},
        {"mgrid 48\n", MODULES, PREFS_MODULES_GRID, "Grid resolution = 48", -1},
        {"", TIMELINE, PREFS_TIMELINE_SHOW, "Show timeline = Auto", 0},
        {"show_timeline 0\n", TIMELINE, PREFS_TIMELINE_SHOW, "Show timeline = NO", 2},
        {"show_timeline 1\n", TIMELINE, PREFS_TIMELINE_SHOW, "Show timeline = YES", 1},
        {"show_timeline 5\n", TIMELINE, PREFS_TIMELINE_SHOW, "Show timeline = Auto", 0},
        {"", TIMELINE, PREFS_TIMELINE_LINENUM, "Show line numbers from 0", 0},
        {"linenum_offset 1\n", TIMELINE, PREFS_TIMELINE_LINENUM, "Show line numbers from 1", 1},
        {"", RECORDING, PREFS_REC_METRONOME, "Metronome disabled", 0},
        {"metronome 100\n", RECORDING, PREFS_REC_METRONOME, "Metronome volume 100%", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        window* b = control(page(c.section, c.config), c.section, c.control);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(caption(b), c.text);
        EXPECT_EQ(button_get_selected(b), c.selected);
        // Each case needs its own boot to read its configuration. Clearing main_win after the
        // shutdown is what makes the next page() call boot again instead of using a window that is
        // gone.
        stop();
        tolvan_sound_deinit(&snd);
        main_win = nullptr;
    }
}

// Fit to grid works the other way round from its key: rec_no_pat_extend absent means on, and a tap
// that turns the switch off writes 1. The two quantize switches follow their keys directly, so
// with rec_ctl_q 1 alone one has the plain button colour and the other the blended one.
TEST_F(AppPrefs, SwitchesShowTheirStateByColour) {
    auto* p = page<prefs_recording_data>(RECORDING, "rec_ctl_q 1\n");
    uint16_t on = blend_colors(wm.c_btn, wm.c_sel, 90);
    EXPECT_EQ(prefs_switch_color(true, &wm), on);
    EXPECT_EQ(p->controls[PREFS_REC_FIT_TO_GRID]->color, on) << "on while rec_no_pat_extend is absent";
    EXPECT_EQ(p->controls[PREFS_REC_NOTE_Q]->color, wm.c_btn);
    EXPECT_EQ(p->controls[PREFS_REC_CTL_Q]->color, on);
    tap(p->controls[PREFS_REC_FIT_TO_GRID]);
    EXPECT_EQ(str("rec_no_pat_extend"), "1");
    EXPECT_EQ(p->controls[PREFS_REC_FIT_TO_GRID]->color, wm.c_btn);
    // The page is drawn with the new colour.
    window* b = p->controls[PREFS_REC_FIT_TO_GRID];
    // Reads a drawn pixel near the button's left edge at half its height. The color field checked
    // above could change without the page being redrawn, and this would catch it.
    EXPECT_EQ(px(b->screen_x + 2, b->screen_y + b->ysize / 2), wm.c_btn);
}

// Per control: the key before, the action, the key after and whether a
// restart is asked.
TEST_F(AppPrefs, EachControlWritesOrRemovesItsKey) {
    // The meaning of arg depends on the action: a list item from 0 for CHOOSE, a shown value from
    // 1 for SLIDE, and nothing for TOGGLE.
    enum act { CHOOSE, TOGGLE, SLIDE };
    // A control set to its default removes the key instead of writing it: grid X at 1, grid Y at
    // 4, item 0 of a list. Where a restart is asked at all, it takes a changed value, so
    // tgrid_scale 7 moved to 7 asks nothing. The comparison is with the key, not the slider:
    // tgrid_scale 99 already shows as 32, yet sliding to 32 writes "32" and asks. Switches differ
    // on a stored 0: auto_session_restore 0 counts as on and is removed, while linenum_hex 0
    // counts as off and becomes 1.
    struct Case {
        int section, control;
        const char* config;
        act action;
        int arg;
        const char* key;
        const char* after;
        bool restart;
    } cases[] = {
        {MAIN, PREFS_MAIN_AUTOSAVE, "autosave 5\n", CHOOSE, 3, "autosave", "5", false},  // the same value
        {MAIN, PREFS_MAIN_AUTOSAVE, "autosave 5\n", CHOOSE, 0, "autosave", "<none>", true},
        {MAIN, PREFS_MAIN_AUTOSAVE, "", CHOOSE, 4, "autosave", "10", true},
        {MAIN, PREFS_MAIN_SESSION_RESTORE, "", TOGGLE, 0, "auto_session_restore", "1", false},
        {MAIN, PREFS_MAIN_SESSION_RESTORE, "auto_session_restore 0\n", TOGGLE, 0, "auto_session_restore", "<none>", false},
        {MAIN, PREFS_MAIN_BACKUP, "", TOGGLE, 0, "proj_backup", "1", false},
        {MODULES, PREFS_MODULES_SCOPES, "", TOGGLE, 0, "no_scopes", "1", true},
        {MODULES, PREFS_MODULES_LEVELS, "no_levels 1\n", TOGGLE, 0, "no_levels", "<none>", true},
        {MODULES, PREFS_MODULES_GRID, "mgrid 32\n", CHOOSE, 0, "mgrid", "<none>", true},
        {MODULES, PREFS_MODULES_GRID, "", CHOOSE, 4, "mgrid", "128", true},
        {MODULES, PREFS_MODULES_GRID, "mgrid 16\n", CHOOSE, 1, "mgrid", "16", false},
        {TIMELINE, PREFS_TIMELINE_SHOW, "", CHOOSE, 2, "show_timeline", "0", true},
        {TIMELINE, PREFS_TIMELINE_SHOW, "", CHOOSE, 1, "show_timeline", "1", true},
        {TIMELINE, PREFS_TIMELINE_SHOW, "show_timeline 0\n", CHOOSE, 0, "show_timeline", "<none>", true},
        {TIMELINE, PREFS_TIMELINE_LINENUM, "", CHOOSE, 1, "linenum_offset", "1", true},
        {TIMELINE, PREFS_TIMELINE_LINENUM, "linenum_offset 1\n", CHOOSE, 0, "linenum_offset", "<none>", true},
        {TIMELINE, PREFS_TIMELINE_HEX_LINES, "linenum_hex 0\n", TOGGLE, 0, "linenum_hex", "1", true},
        {TIMELINE, PREFS_TIMELINE_HEX_TRACKS, "tracknum_hex 1\n", TOGGLE, 0, "tracknum_hex", "<none>", true},
        {TIMELINE, PREFS_TIMELINE_GRID_Y, "tgrid_scale2 5\n", SLIDE, 4, "tgrid_scale2", "<none>", true},
        {TIMELINE, PREFS_TIMELINE_GRID_Y, "", SLIDE, 5, "tgrid_scale2", "5", true},
        {TIMELINE, PREFS_TIMELINE_GRID_X, "tgrid_scale 3\n", SLIDE, 1, "tgrid_scale", "<none>", true},
        {TIMELINE, PREFS_TIMELINE_GRID_X, "", SLIDE, 32, "tgrid_scale", "32", true},
        {TIMELINE, PREFS_TIMELINE_GRID_X, "tgrid_scale 99\n", SLIDE, 32, "tgrid_scale", "32", true},
        {TIMELINE, PREFS_TIMELINE_GRID_X, "tgrid_scale 7\n", SLIDE, 7, "tgrid_scale", "7", false},
        {RECORDING, PREFS_REC_METRONOME, "", CHOOSE, 1, "metronome", "50", false},
        {RECORDING, PREFS_REC_METRONOME, "metronome 50\n", CHOOSE, 0, "metronome", "<none>", false},
        {RECORDING, PREFS_REC_FIT_TO_GRID, "", TOGGLE, 0, "rec_no_pat_extend", "1", false},
        {RECORDING, PREFS_REC_NOTE_Q, "", TOGGLE, 0, "rec_note_q", "1", false},
        {RECORDING, PREFS_REC_CTL_Q, "rec_ctl_q 1\n", TOGGLE, 0, "rec_ctl_q", "<none>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " after " << c.config << " arg " << c.arg);
        window* w = control(page(c.section, c.config), c.section, c.control);
        ASSERT_NE(w, nullptr);
        switch (c.action) {
        case CHOOSE: choose(w, c.arg); break;
        case TOGGLE: tap(w); break;
        case SLIDE: slide(w, c.arg); break;
        }
        EXPECT_EQ(str(c.key), c.after);
        // The flag starts at 0 with each boot, so its value here comes from this one action.
        EXPECT_EQ(wm.prefs_restart_needed, c.restart ? 1 : 0);
        stop();
        tolvan_sound_deinit(&snd);
        main_win = nullptr;
    }
}

// Both sliders run from 1 to 32, and a key outside that range is shown at the nearer end: 0 and -5
// give 1, 99 and 40 give 32. With no key, X shows 1 and Y shows 4. The added 1 below turns the
// scrollbar's count from 0 into the shown value.
TEST_F(AppPrefs, GridSlidersKeepTheirKeysInRange) {
    struct Case {
        const char* config;
        int x, y;  // shown values
    } cases[] = {
        {"", 1, 4},
        {"tgrid_scale 0\ntgrid_scale2 -5\n", 1, 1},
        {"tgrid_scale 99\ntgrid_scale2 40\n", 32, 32},
        {"tgrid_scale 12\ntgrid_scale2 2\n", 12, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        auto* p = page<prefs_timeline_data>(TIMELINE, c.config);
        EXPECT_EQ(scrollbar_get_value(p->controls[PREFS_TIMELINE_GRID_X]) + 1, c.x);
        EXPECT_EQ(scrollbar_get_value(p->controls[PREFS_TIMELINE_GRID_Y]) + 1, c.y);
        stop();
        tolvan_sound_deinit(&snd);
        main_win = nullptr;
    }
}

TEST_F(AppPrefs, SpectrumItemsAndKeysBothWays) {
    // Item 0 is Auto on all four rows and also takes any value the list does not offer. FFT sizes
    // double from 128 at item 1 to 8192 at item 7, so 100 and 16384 give 0. A window function n is
    // item n + 1, for 0 to 5. Width has a real 0 at item 1 and then 64 to 1024 at items 2 to 6;
    // height has no 0 and starts with 64 at item 1.
    struct Case {
        int row;
        const char* value;  // the key's text, or null when absent
        int item;
    } to_item[] = {
        {PREFS_FFT, nullptr, 0},        {PREFS_FFT, "128", 1},         {PREFS_FFT, "8192", 7},
        {PREFS_FFT, "100", 0},          {PREFS_FFT, "16384", 0},       {PREFS_FFT_WINDOW, nullptr, 0},
        {PREFS_FFT_WINDOW, "-1", 0},    {PREFS_FFT_WINDOW, "0", 1},    {PREFS_FFT_WINDOW, "5", 6},
        {PREFS_FFT_WINDOW, "6", 0},     {PREFS_FFT_WINDOW, "-7", 0},   {PREFS_FFT_WIDTH, nullptr, 0},
        {PREFS_FFT_WIDTH, "0", 1},      {PREFS_FFT_WIDTH, "64", 2},    {PREFS_FFT_WIDTH, "1024", 6},
        {PREFS_FFT_WIDTH, "96", 0},     {PREFS_FFT_WIDTH, "2048", 0},  {PREFS_FFT_HEIGHT, nullptr, 0},
        {PREFS_FFT_HEIGHT, "64", 1},    {PREFS_FFT_HEIGHT, "1024", 5}, {PREFS_FFT_HEIGHT, "0", 0},
        {PREFS_FFT_HEIGHT, "2048", 0},
    };
    for (const Case& c : to_item) {
        SCOPED_TRACE(testing::Message() << prefs_spectrum_key(c.row) << " " << (c.value ? c.value : "absent"));
        // Whether the key exists is passed separately from its number, because 0 can be a real
        // setting: an absent width is item 0, but a width of 0 is item 1.
        EXPECT_EQ(prefs_spectrum_item(c.row, c.value != nullptr, c.value ? std::atoi(c.value) : 0), c.item);
    }
    struct Back {
        // -1 can mark removal because no row of this table stores it as a value. Items past the
        // end of a list, such as FFT 8 or height 6, are treated like Auto and remove the key.
        int row, item;
        int value;  // -1: removed
    } to_key[] = {
        {PREFS_FFT, 0, -1},        {PREFS_FFT, 1, 128},        {PREFS_FFT, 2, 256},        {PREFS_FFT, 7, 8192},
        {PREFS_FFT, 8, -1},        {PREFS_FFT_WINDOW, 0, -1},  {PREFS_FFT_WINDOW, 1, 0},   {PREFS_FFT_WINDOW, 6, 5},
        {PREFS_FFT_WIDTH, 0, -1},  {PREFS_FFT_WIDTH, 1, 0},    {PREFS_FFT_WIDTH, 2, 64},   {PREFS_FFT_WIDTH, 6, 1024},
        {PREFS_FFT_HEIGHT, 0, -1}, {PREFS_FFT_HEIGHT, 1, 64},  {PREFS_FFT_HEIGHT, 5, 1024}, {PREFS_FFT_HEIGHT, 6, -1},
    };
    for (const Back& b : to_key) {
        SCOPED_TRACE(testing::Message() << prefs_spectrum_key(b.row) << " item " << b.item);
        int v = -1;
        // The function returns false when the key is to be removed and true when v has been filled
        // in, so v is compared only in the second case.
        EXPECT_EQ(prefs_spectrum_value(b.row, b.item, &v), b.value != -1);
        if (b.value != -1) {
            EXPECT_EQ(v, b.value);
            // And back to the same item.
            EXPECT_EQ(prefs_spectrum_item(b.row, true, v), b.item);
        }
    }
}

TEST_F(AppPrefs, SpectrumDialogWritesOnOkOnly) {
    // fft 512 is an offered size and fftw 9 is not, so one row opens on a real item and the other
    // on Auto while its key still holds 9.
    auto* p = page<prefs_modules_data>(MODULES, "fft 512\nfftw 9\n");
    window* button = p->controls[PREFS_MODULES_SPECTRUM];
    std::string fft_items, window_items;
    int fft_at_open = -1, window_at_open = -1;
    // Cancel: nothing changes.
    g_during_modal = [&] {
        // The dialog is modal: tap(button) returns after it has closed, so the work inside it is
        // done from this hook. The hook returns false while the dialog or its rows are not there
        // yet and true once it has pushed its tap. What is to be checked is copied into locals,
        // because the dialog is gone by the time the checks run.
        window* dlg = top_dialog();
        if (!dlg) return false;
        dialog_item* items = dialog_get_items(dlg);
        dialog_item* fft = dialog_item_find(items, ditem_id("ffts"));
        dialog_item* win = dialog_item_find(items, ditem_id("fftw"));
        if (!fft || !win) return false;
        // The dialog hands each list to its choice button.
        fft_items = static_cast<button_data*>(fft->control->data)->menu;
        window_items = static_cast<button_data*>(win->control->data)->menu;
        fft_at_open = fft->value;
        window_at_open = win->value;
        // Item 7 would store 8192. Changing the row before pressing Cancel shows that the edit is
        // dropped, as fft must still read 512 afterwards.
        fft->value = 7;
        push_tap(dialog_button(1));
        return true;
    };
    tap(button);
    EXPECT_EQ(fft_items, "Auto\n128\n256 (default)\n512\n1024\n2048\n4096\n8192");
    EXPECT_EQ(window_items, "Auto\nrectangular\ntriangular\nsine (default)\nHann\nBlackman\nNuttall");
    EXPECT_EQ(fft_at_open, 3);
    EXPECT_EQ(window_at_open, 0) << "a window function out of range shows Auto";
    EXPECT_EQ(str("fft"), "512");
    EXPECT_EQ(wm.prefs_restart_needed, 0);
    // OK: the changed rows are written; an unchanged row keeps its text.
    g_during_modal = [&] {
        if (!top_dialog()) return false;
        dialog_item* items = dialog_get_items(top_dialog());
        // The row ids differ from the keys: ffts, fftx and ffty end up in fft, fftsx and fftsy.
        // Item 0 removes the size, width item 1 writes 0 and height item 5 writes 1024. The window
        // row is left alone, so its key keeps 9 even though the dialog showed Auto.
        dialog_item_find(items, ditem_id("ffts"))->value = 0;
        dialog_item_find(items, ditem_id("fftx"))->value = 1;
        dialog_item_find(items, ditem_id("ffty"))->value = 5;
        push_tap(dialog_button(0));
        return true;
    };
    tap(button);
    EXPECT_EQ(str("fft"), "<none>");
    EXPECT_EQ(str("fftsx"), "0");
    EXPECT_EQ(str("fftsy"), "1024");
    EXPECT_EQ(str("fftw"), "9");
    EXPECT_EQ(wm.prefs_restart_needed, 1);
    // OK without a change asks for nothing.
    wm.prefs_restart_needed = 0;
    // The answer has to be arranged before the tap, since the tap does not return until the dialog
    // is closed.
    answer_next(0);
    tap(button);
    EXPECT_EQ(wm.prefs_restart_needed, 0);
}

TEST_F(AppPrefs, ToolbarTextRules) {
    // field 0, 1 and 2 belong to tb1_cfg, tb2_cfg and tb3_cfg. An empty text or the default list
    // removes the key, and the field then shows the default. Which list is the default depends on
    // the width: 13 columns use the wide lists and 12 the narrow ones. So on 12 columns
    // ZINTRA_TB1_DEFAULT is a text like any other and is stored. Typing what is already in force
    // asks for no restart.
    struct Case {
        int columns;        // desktop width in control sizes
        const char* config;
        int field;
        const char* typed;
        const char* key_after;  // "<none>": removed
        const char* shown_after;
        bool restart;
    } cases[] = {
        {13, "tb2_cfg <,cpu\n", 1, "", "<none>", ZINTRA_TB2_DEFAULT, true},
        {13, "tb2_cfg <,cpu\n", 1, ZINTRA_TB2_DEFAULT, "<none>", ZINTRA_TB2_DEFAULT, true},
        {13, "tb2_cfg <,cpu\n", 1, "<,cpu", "<,cpu", "<,cpu", false},
        {13, "", 0, "<,undo", "<,undo", "<,undo", true},
        {13, "", 2, ZINTRA_TB3_DEFAULT, "<none>", ZINTRA_TB3_DEFAULT, false},
        // A text the configuration file cannot hold is not kept, nor shown.
        {13, "tb2_cfg <,cpu\n", 1, "<,\"cpu", "<,cpu", "<,cpu", false},
        // A narrow desktop builds and compares with the narrow lists.
        {12, "", 0, ZINTRA_TB1_NARROW, "<none>", ZINTRA_TB1_NARROW, false},
        {12, "tb1_cfg <,undo\n", 0, ZINTRA_TB1_DEFAULT, ZINTRA_TB1_DEFAULT, ZINTRA_TB1_DEFAULT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << " columns, " << c.config << " typed " << c.typed);
        auto* p = page<prefs_toolbars_data>(TOOLBARS, c.config, c.columns);
        ASSERT_NE(p, nullptr);
        // None of the cases sets tb3_cfg, so the third field starts with its default on both the
        // wide and the narrow desktop.
        EXPECT_STREQ(text_get_text(p->fields[2]), ZINTRA_TB3_DEFAULT);
        text_set_text(p->fields[c.field], c.typed, &wm);
        // Setting the text does not stand for the user finishing the entry; the Enter action does,
        // and the key and the shown text are checked after it.
        text_invoke_action(p->fields[c.field], TEXT_ENTER);
        EXPECT_EQ(str(c.field == 0 ? "tb1_cfg" : c.field == 1 ? "tb2_cfg" : "tb3_cfg"), c.key_after);
        EXPECT_STREQ(text_get_text(p->fields[c.field]), c.shown_after);
        EXPECT_EQ(wm.prefs_restart_needed, c.restart ? 1 : 0);
        stop();
        tolvan_sound_deinit(&snd);
        main_win = nullptr;
    }
}

TEST_F(AppPrefs, ToolbarHelpAndReset) {
    auto* p = page<prefs_toolbars_data>(TOOLBARS, "tb1_cfg >,stop\ntb3_cfg <,undo\n");
    EXPECT_EQ(p->help->xsize, p->reset->xsize);
    EXPECT_EQ(p->reset->x, p->help->x + p->help->xsize + wm.interval);
    tap(p->help);
    // The caller owns this string and frees it with tmem_free once the expected text has been
    // built. Taking the names from the program keeps the check valid when widgets are added.
    char* names = get_zintra_widget_names_str();
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(top_dialog_text(), std::string(zintra_get_text(ZT_TOOLBAR_HELP)) + names);
    EXPECT_NE(top_dialog_text().find("\nAvailable names: "), std::string::npos);
    tmem_free(names);
    dialog_data* dd = dialog_get_data(top_dialog());
    ASSERT_EQ(dd->button_count, 2);
    EXPECT_STREQ(dd->button_labels[1], "Read more");
    tap(p->help);  // one at a time
    int dialogs = 0;
    // Counts the root's children that have dialog data, so a second help dialog opened by the
    // second tap would make this 2.
    for (int i = 0; i < root->children_count; i++) dialogs += dialog_get_data(root->children[i]) != nullptr;
    EXPECT_EQ(dialogs, 1);
    // "Read more" closes the dialog; with no desktop to open the README
    // here, a message says where it is.
    answer(1);
    EXPECT_EQ(top_dialog_text(), std::string(zintra_get_text(ZT_README_CANT_OPEN)) + "\n" +
                                     testsupport::source_path("README.md"));
    answer(0);
    EXPECT_EQ(top_dialog(), nullptr);

    // Reset answered No keeps everything; Yes removes the three keys.
    tap(p->reset);
    EXPECT_EQ(top_dialog_text(), "Reset all toolbars?");
    answer(1);
    EXPECT_EQ(str("tb1_cfg"), ">,stop");
    EXPECT_EQ(wm.prefs_restart_needed, 0);
    tap(p->reset);
    answer(0);
    EXPECT_EQ(str("tb1_cfg"), "<none>");
    EXPECT_EQ(str("tb3_cfg"), "<none>");
    // The first toolbar's default depends on the desktop width, so the expected text is looked up
    // for the current one; the third has a single default.
    EXPECT_STREQ(text_get_text(p->fields[0]), zintra_toolbar_default(1, zintra_toolbar_narrow(&wm)));
    EXPECT_STREQ(text_get_text(p->fields[2]), ZINTRA_TB3_DEFAULT);
    EXPECT_EQ(wm.prefs_restart_needed, 1);
    // A reset confirmed after the page was left changes nothing.
    tconfig_set_str_value("tb2_cfg", "x", nullptr);
    // The reset question does not block: tap() returns with it still open. That lets the test
    // leave for the Main section and answer Yes afterwards, when the Toolbars page that asked is
    // no longer the current one.
    auto* p2 = page<prefs_toolbars_data>(TOOLBARS);
    tap(p2->reset);
    page(MAIN);
    answer(0);
    EXPECT_EQ(str("tb2_cfg"), "x");
}

TEST_F(AppPrefs, MainPageButtons) {
    auto* p = page<prefs_main_data>(MAIN, "template old.zintra\n");
    // Reset removes the key and says so.
    choose(p->controls[PREFS_MAIN_RESET_TEMPLATE], 0);
    EXPECT_EQ(str("template"), "<none>");
    EXPECT_EQ(top_dialog_text(), "Template is reset successfully");
    answer(0);
    // An empty or missing file is refused; a file with data is taken.
    std::string dir = testsupport::make_temp_dir("tpl");
    std::string empty = dir + "empty.zintra", full = dir + "song.zintra";
    ASSERT_TRUE(testsupport::write_file(empty, "", 0));
    // The length is given explicitly because the content contains zero bytes, at which a C string
    // would end after four characters.
    ASSERT_TRUE(testsupport::write_file(full, "ZNTR\0\0\0\0", 8));
    for (const std::string& bad : {empty, dir + "missing.zintra"}) {
        prefs_main_template_chosen(bad.c_str(), &wm);
        EXPECT_EQ(top_dialog_text(), "Error:\n" + bad + "\nnot found");
        EXPECT_EQ(str("template"), "<none>");
        answer(0);
    }
    // An empty or null path means there is no file to judge, so it is passed over silently instead
    // of bringing up the "not found" message.
    prefs_main_template_chosen("", &wm);
    prefs_main_template_chosen(nullptr, &wm);
    EXPECT_EQ(top_dialog(), nullptr);
    prefs_main_template_chosen(full.c_str(), &wm);
    EXPECT_EQ(str("template"), full);
    // The log dialog opens.
    choose(p->controls[PREFS_MAIN_LOG], 0);
    EXPECT_NE(top_dialog(), nullptr);
}

TEST_F(AppPrefs, ClearSettingsAsksFirst) {
    auto* p = page<prefs_main_data>(MAIN, "autosave 2\n");
    // This question is modal, unlike the toolbar reset, so the answer is arranged before choose().
    // Button 1 declines, and neither the clear flag nor a request may be set.
    answer_next(1);
    choose(p->controls[PREFS_MAIN_CLEAR], 0);
    EXPECT_EQ(zintra_clear_on_next_start, 0);
    EXPECT_EQ(wm.restart_request, 0);
    EXPECT_EQ(wm.exit_request, 0);
    EXPECT_EQ(str("autosave"), "2");
    // A restart the program refuses (its work could not be kept for it)
    // leaves nothing for a later restart to clear.
    wm.restart_hook = [](window_manager*) { return -1; };
    answer_next(0);
    choose(p->controls[PREFS_MAIN_CLEAR], 0);
    wm.restart_hook = nullptr;
    EXPECT_EQ(zintra_clear_on_next_start, 0);
    EXPECT_EQ(wm.restart_request, 0);
    EXPECT_EQ(wm.exit_request, 0);
    answer_next(0);
    choose(p->controls[PREFS_MAIN_CLEAR], 0);
    EXPECT_EQ(zintra_clear_on_next_start, 1) << "the next start removes the configuration";
    // A restart is both requests together: the exit request ends the running program and the
    // restart request has it start again.
    EXPECT_EQ(wm.restart_request, 1);
    EXPECT_EQ(wm.exit_request, 1);
    EXPECT_EQ(str("autosave"), "2") << "nothing is removed before the restart";
}

TEST_F(AppPrefs, DefaultVisualizerOpensTheDefaults) {
    auto* p = page<prefs_modules_data>(MODULES);
    tap(p->controls[PREFS_MODULES_VISUALIZER]);
    window* dlg = top_dialog();
    ASSERT_NE(dlg, nullptr);
    ASSERT_NE(dialog_get_data(dlg), nullptr);
    // The dialog is found through its decorated window, whose name serves as the title.
    EXPECT_STREQ(dialog_get_data(dlg)->head.win->name, "Module visualization parameters")
        << "the defaults' title names no module";
    EXPECT_EQ(dialog_get_data(dlg)->button_count, 5) << "OK, Cancel, Reset, Copy, Paste";
    EXPECT_EQ(dialog_get_value(dlg, 0), 1);
}

TEST_F(AppPrefs, SavedFileKeepsCommentsAndOrder) {
    // Boots the program first, so that the file system and the configuration exist before the file
    // is written and loaded. The page is fetched again after the load.
    page(MAIN);
    const std::string before =
        "// Zintra settings\n"
        "autosave 5   // minutes\n"
        "proj_backup 1\n"
        "\n"
        "metronome 50 // loud\n"
        "maxfps 1000\n";
    int fd = tfs_open(nullptr, "2:/zintra_config.txt", "wb");
    // tfs_open returns 0 on failure, so any other number is a usable handle.
    ASSERT_NE(fd, 0);
    tfs_write(before.data(), 1, before.size(), fd);
    tfs_close(fd);
    ASSERT_EQ(tconfig_load("2:/zintra_config.txt", nullptr), 0);
    auto* m = page<prefs_main_data>(MAIN);
    // Item 5 is 15 minutes. The backup tap turns off a switch that was on and so removes its key,
    // while the next two taps add keys the file did not have. No save is called here: the controls
    // themselves have to bring the file up to date.
    choose(m->controls[PREFS_MAIN_AUTOSAVE], 5);
    tap(m->controls[PREFS_MAIN_BACKUP]);
    tap(m->controls[PREFS_MAIN_SESSION_RESTORE]);
    auto* r = page<prefs_recording_data>(RECORDING);
    tap(r->controls[PREFS_REC_NOTE_Q]);
    // The buffer is larger than the expected file and is then cut to the number of bytes read, so
    // the comparison covers the whole content, including any extra line at the end.
    std::string saved(4096, '\0');
    fd = tfs_open(nullptr, "2:/zintra_config.txt", "rb");
    ASSERT_NE(fd, 0);
    saved.resize(tfs_read(saved.data(), 1, saved.size(), fd));
    tfs_close(fd);
    // A rewritten line keeps its place but loses its trailing comment, so "autosave 5   //
    // minutes" becomes "autosave 15". A removed key takes its whole line with it, the blank line
    // and the untouched metronome line with its comment stay as they were, and new keys go to the
    // end in the order they were set.
    EXPECT_EQ(saved,
              "// Zintra settings\n"
              "autosave 15\n"
              "\n"
              "metronome 50 // loud\n"
              "maxfps 1000\n"
              "auto_session_restore 1\n"
              "rec_note_q 1\n");
    // The file is removed so that a later start does not read these settings.
    tfs_remove_file("2:/zintra_config.txt");
}

}  // namespace
