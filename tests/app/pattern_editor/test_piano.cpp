// The piano keyboard: geometry, hit test, pointers through the keyboard
// ring, octave controls, digit pad, brush editing, settings and pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pattern_editor/pat_entry.h"
#include "app/pattern_editor/piano.h"
#include "engine/controls/button.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/runtime/tconfig.h"
#include "engine/wm/wm_image.h"
#include "pat_body_fixture.h"

namespace {

// A piano record for the geometry functions alone.
piano_data geometry(piano_settings s, zintra_win_data* main, int kw, int rows_h) {
    piano_data p{};
    p.main = main;
    p.set = s;
    p.key_width = kw;
    p.row_height = rows_h;
    p.octave_width = kw * (s.layout == PIANO_CLASSIC ? 7 : 12);
    return p;
}

piano_settings with_layout(int layout, int rows = 1, int shift = 12) {
    piano_settings s = PIANO_DEFAULTS;
    s.layout = int8_t(layout);
    s.rows = int8_t(rows);
    s.row_shift = int8_t(shift);
    return s;
}

class Piano : public patbody::PatBody {
protected:
    window* pw = nullptr;
    piano_data* p = nullptr;
    static constexpr int kW = 300, kH = 60, kY = 150;

    void SetUp() override {
        PatBody::SetUp();
        open_body(320, 240);
        make_pattern(8, 4);
        d->octave = 4;
        d->edit_state = 0;
        e->last_generator = 2;
        pw = new_window_with_data("tpiano", 0, kY, kW, kH, wm.c_1, root, main_win, piano_handler, &wm);
        ASSERT_NE(pw, nullptr);
        show_window(pw);
        move_window_to_top(pw);
        recalc_regions(&wm);
        p = static_cast<piano_data*>(pw->data);
        sent();
    }
    void TearDown() override {
        if (pw) remove_window(pw, &wm);
        PatBody::TearDown();
    }
    void set(piano_settings s) {
        p->set = s;
        piano_calc_layout(p, pw->xsize, pw->ysize, &wm);
    }
    // A pointer event at window coordinates.
    void touch(int type, int x, int y, int pointer = 0) {
        window_event ev{};
        ev.type = uint16_t(type);
        ev.x = int16_t(pw->screen_x + x);
        ev.y = int16_t(pw->screen_y + y);
        ev.key = WM_BUTTON_LEFT;
        ev.scancode = uint16_t(pointer);
        ev.target = pw;
        piano_handler(&ev, &wm);
    }
    std::vector<zintra_kbd_event> sent() {
        std::vector<zintra_kbd_event> out;
        zintra_kbd_input* k = e->kbd;
        uint32_t w = k->write.load();
        for (uint32_t r = k->read.load(); r != w; r = (r + 1) % ZINTRA_KBD_RING) out.push_back(k->ring[r]);
        k->read.store(w);
        return out;
    }
    // Signed notes of what was sent: note-ons positive, note-offs negative.
    std::vector<long> notes() {
        std::vector<long> v;
        for (const zintra_kbd_event& k : sent()) v.push_back(k.flags & 1 ? long(k.note) : -long(k.note));
        return v;
    }
};

TEST(PianoGeometry, KeyWidthRowsStripAndArrangement) {
    window_manager wm;
    wm.control_size = 20;
    struct Case {
        int w, h, rows, pct, fixed, touch, strip;
        int key_width, row_height, strip_height, arrangement;
    } cases[] = {
        {300, 32, 1, 100, 0, 0, 0, 18, 32, 0, 1},     // 32 x 18 / 32 = 18
        {300, 33, 1, 100, 0, 0, 0, 18, 33, 0, 1},     // 18.56 rounds down to even
        {300, 32, 1, 100, 0, 1, 0, 20, 32, 0, 1},     // touch control: 20/32
        {300, 32, 2, 100, 0, 0, 0, 8, 16, 0, 1},      // divided by the rows
        {300, 32, 1, 150, 0, 0, 0, 26, 32, 0, 1},     // 27 -> 26
        {300, 32, 1, 10, 0, 0, 0, 4, 32, 0, 1},       // at least 4
        {300, 4, 4, 100, 0, 0, 0, 4, 4, 0, 1},        // rows at least 4 high
        {300, 32, 2, 100, 1, 0, 0, 16, 16, 0, 1},     // fixed: 0.8 cs whatever the rows
        {300, 40, 1, 100, 0, 0, 1, 22, 20, 20, 10},   // strip shown (2 cs)
        {300, 39, 1, 100, 0, 0, 1, 20, 39, 0, 2},     // too low for the strip
        {300, 34, 1, 100, 0, 0, 0, 18, 34, 0, 2},     // 1.7 cs: arrangement 2
        {200, 30, 1, 100, 0, 0, 0, 16, 30, 0, 0},     // width less 2 cs not above 8 cs
        {220, 30, 1, 200, 0, 0, 0, 32, 30, 0, 0},     // 180 < octave width 224
    };
    for (const Case& c : cases) {
        wm.touch_control = c.touch;
        piano_data p{};
        p.set = PIANO_DEFAULTS;
        p.set.rows = int8_t(c.rows);
        p.set.key_width_pct = int16_t(c.pct);
        p.set.fixed_key_width = uint8_t(c.fixed);
        p.strip_wanted = uint8_t(c.strip);
        piano_calc_layout(&p, c.w, c.h, &wm);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " rows " << c.rows << " pct " << c.pct);
        EXPECT_EQ(p.key_width, c.key_width);
        EXPECT_EQ(p.row_height, c.row_height);
        EXPECT_EQ(p.strip_height, c.strip_height);
        EXPECT_EQ(p.strip_layout_wanted, c.arrangement);
        EXPECT_EQ(p.octave_width, c.key_width * 7);
    }
}

TEST(PianoGeometry, HitTestByKeyKind) {
    window_manager wm;
    wm.screen_ysize = 2000;
    zintra_win_data main{};
    main.octave = 4;  // first note 48 (C4)
    const int kw = 20, h = 40, w = 400;
    piano_data classic = geometry(with_layout(PIANO_CLASSIC), &main, kw, h);
    const int up = 5, low = 35;
    struct Case {
        int x, y;
        uint32_t note;
    } cases[] = {
        {10, up, 49},   {9, up, 48},   {10, low, 48},  {0, up, 48},             // C / C#
        {59, up, 52},   {60, up, 53},  {50, up, 52},   {49, up, 51},            // E / F, D# over E's left
        {139, up, 59},  {140, up, 60}, {129, up, 58},  {130, up, 59},           // B / C
        {45, low, 52},  {-1, low, PIANO_NONE},
        {10, 1000, 48}, {10, -1000, 49},  // slid off the bottom and the top
    };
    for (const Case& c : cases) EXPECT_EQ(piano_hit(&classic, c.x, c.y, w, h, &wm), c.note) << c.x << "," << c.y;

    piano_data uniform = geometry(with_layout(PIANO_UNIFORM), &main, kw, h);
    EXPECT_EQ(piano_hit(&uniform, 25, up, w, h, &wm), 49u);
    EXPECT_EQ(piano_hit(&uniform, 239, low, w, h, &wm), 59u);
    EXPECT_EQ(piano_hit(&uniform, 240, low, w, h, &wm), 60u);

    // Free: a continuous pitch; x 0 of a row starting at note 36.
    main.octave = 3;
    piano_data free = geometry(with_layout(PIANO_FREE), &main, kw, h);
    EXPECT_EQ(piano_hit(&free, 0, up, w, h, &wm), 30720u - 256 * 36);
    EXPECT_EQ(piano_hit(&free, 10, up, w, h, &wm), 30720u - 256 * 36 - 128);

    // Octave 9: nothing above note 119, drawn or hit.
    main.octave = 9;
    EXPECT_EQ(piano_hit(&classic, 139, up, w, h, &wm), 119u);
    EXPECT_EQ(piano_hit(&classic, 141, low, w, h, &wm), PIANO_NONE);
}

TEST(PianoGeometry, StackedRowsStartARowShiftHigher) {
    window_manager wm;
    wm.screen_ysize = 2000;
    zintra_win_data main{};
    main.octave = 2;
    piano_data p = geometry(with_layout(PIANO_CLASSIC, 2, 7), &main, 20, 20);
    const int h = 40, w = 400;
    EXPECT_EQ(piano_hit(&p, 0, 39, w, h, &wm), 24u);  // bottom row: C2
    EXPECT_EQ(piano_hit(&p, 0, 19, w, h, &wm), 31u);  // top row starts at G2 (x 0)
    EXPECT_EQ(piano_hit(&p, 20, 19, w, h, &wm), 33u);
    EXPECT_EQ(piano_hit(&p, 0, -500, w, h, &wm), 30u);  // above the keys: F#2 reaches over x 0
}

TEST_F(Piano, SlidingSendsANoteOffBeforeEachNoteOn) {
    set(with_layout(PIANO_CLASSIC));
    int kw = p->key_width, low = kH - 2;
    touch(EV_POINTER_DOWN, kw / 4, low);
    touch(EV_POINTER_MOVE, kw / 4 + 1, low);  // same key: nothing
    touch(EV_POINTER_MOVE, kw + kw / 4, low);
    touch(EV_POINTER2_MOVE, 2 * kw + kw / 4, low, 0);
    touch(EV_POINTER_UP, 2 * kw + kw / 4, low);
    EXPECT_EQ(notes(), (std::vector<long>{48, -48, 50, -50, 52, -52}));
    // Pointer numbers pair offs with ons; pointers above 9 are ignored.
    touch(EV_POINTER_DOWN, kw / 4, low, 3);
    touch(EV_POINTER_DOWN, kw / 4, low, 10);
    std::vector<zintra_kbd_event> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags, 0x23u | 3u << 10);
    EXPECT_EQ(out[0].module, 2);
    EXPECT_EQ(out[0].velocity, 128);
    touch(EV_POINTER_UP, kw / 4, low, 3);
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags, 0x20u | 3u << 10);
}

TEST_F(Piano, FreeModeSendsPitchesAndNoStrayRelease) {
    set(with_layout(PIANO_FREE));
    touch(EV_POINTER_DOWN, 0, kH - 2);
    touch(EV_POINTER_MOVE, p->key_width, kH - 2);
    touch(EV_POINTER_UP, p->key_width, kH - 2);
    std::vector<zintra_kbd_event> out = sent();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].note, 30720u - 256 * 48);
    EXPECT_EQ(out[0].flags, 0x121u);
    EXPECT_EQ(out[1].note, 30720u - 256 * 49);  // a new pitch without a note-off
    EXPECT_EQ(out[2].flags, 0x120u);
    // A press that hits nothing releases nothing (no stray pitch event).
    d->octave = 9;
    piano_settings narrow = with_layout(PIANO_FREE);
    narrow.key_width_pct = 50;  // twelve keys end before the window does
    set(narrow);
    ASSERT_LT(12 * p->key_width, kW - 30);
    touch(EV_POINTER_DOWN, kW - 30, kH - 2);
    touch(EV_POINTER_UP, kW - 30, kH - 2);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Piano, OctaveClampsAndItsKey) {
    tconfig_remove_key("octave", nullptr);
    EXPECT_EQ(piano_set_octave(main_win, 2, 1, 1), 1);
    EXPECT_EQ(d->octave, 6);
    EXPECT_EQ(tconfig_get_int_value("octave", -1, nullptr), 6);
    EXPECT_EQ(piano_set_octave(main_win, 10, 0, 0), 0);
    EXPECT_EQ(piano_set_octave(main_win, -1, 0, 0), 0);
    EXPECT_EQ(piano_set_octave(main_win, 9, 0, 0), 1);
    EXPECT_EQ(piano_set_octave(main_win, 5, 1, 0), 0);  // clamped at 9: no change
    EXPECT_EQ(piano_octave_up_handler(p, p->octave_up_btn, &wm), 0);
    EXPECT_EQ(d->octave, 9);
    EXPECT_EQ(piano_set_octave(main_win, 3, 0, 0), 1);
    EXPECT_EQ(tconfig_get_int_value("octave", -1, nullptr), -1);  // the default is removed
    d->octave = 0;
    piano_octave_down_handler(p, p->octave_down_btn, &wm);
    EXPECT_EQ(d->octave, 0);
    // The menu: an item index, anything else ignored.
    p->octave_menu_btn->result = 7;
    piano_octave_menu_handler(p, p->octave_menu_btn, &wm);
    EXPECT_EQ(d->octave, 7);
    p->octave_menu_btn->result = 12;
    piano_octave_menu_handler(p, p->octave_menu_btn, &wm);
    EXPECT_EQ(d->octave, 7);
    EXPECT_EQ(button_get_selected(p->octave_menu_btn), 7);
}

TEST_F(Piano, DigitPadOnValueColumnsInEditMode) {
    auto char_of = [&](int field, int digit) {
        for (int c = 0; c < b->chars_per_track; c++) {
            uint8_t f[4];
            cursor2field(f, main_win, c);
            if (f[0] == field && f[3] == digit && f[1]) return c;
        }
        return -1;
    };
    struct Case {
        int edit, field, digit, keys;
    } cases[] = {{1, PAT_FIELD_NOTE, 0, 0}, {1, PAT_FIELD_NOTE, 1, 10}, {1, PAT_FIELD_VEL, 0, 16},
                 {1, PAT_FIELD_MOD, 1, 16}, {0, PAT_FIELD_VEL, 0, 0}};
    for (const Case& c : cases) {
        d->edit_state = c.edit;
        set_cursor_position2(main_win, slot, 1, char_of(c.field, c.digit), 2);
        EXPECT_EQ(piano_pad_of(p).keys, c.keys) << c.field << "/" << c.digit;
    }
    // Hit rows: 16 keys in two rows of 8 on a tall pad, one row when flat.
    piano_pad pad{16, 8, 2};
    EXPECT_EQ(piano_pad_hit(pad, 0, 0, 160, 40), 0);
    EXPECT_EQ(piano_pad_hit(pad, 159, 39, 160, 40), 15);
    EXPECT_EQ(piano_pad_hit(pad, 159, 5, 160, 10), 15);  // 5 < 10: one row of 16
    EXPECT_EQ(piano_pad_hit(pad, 10, 40, 160, 40), -1);

    // A tap types the digit into the cell; a release outside sends nothing.
    d->edit_state = 1;
    set_cursor_position2(main_win, slot, 1, char_of(PAT_FIELD_VEL, 0), 2);
    piano_pad now = piano_pad_of(p);
    ASSERT_EQ(now.keys, 16);
    int x5 = 5 * kW / 8 + 2;  // "5"
    touch(EV_POINTER_DOWN, x5, 2);
    EXPECT_EQ(p->pad_digit, 5);
    touch(EV_POINTER_UP, x5, 2);
    EXPECT_EQ(cell(2, 1)->velocity >> 4, 5);
    zintra_pattern_event before = *cell(3, 1);
    touch(EV_POINTER_DOWN, 5, 2);
    touch(EV_POINTER_UP, 5, kH + 10);
    EXPECT_EQ(cell(3, 1)->velocity, before.velocity);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Piano, BrushEditTransposesOnRelease) {
    set(with_layout(PIANO_CLASSIC));
    ASSERT_EQ(zintra_brush_resize(&d->brush, 2, 1), 0);
    *brush_event(&d->brush, 0, 0) = zintra_pattern_event{49, 0, 0, 0, 0, 0};  // C4
    *brush_event(&d->brush, 0, 1) = zintra_pattern_event{133, 0, 0, 0, 0, 10000};
    piano_edit_btn_handler(p, p->edit_btn, &wm);
    ASSERT_TRUE(p->brush_edit);
    int kw = p->key_width, low = kH - 2;
    // On the brush's note: one track plays and follows the pointer.
    touch(EV_POINTER_DOWN, kw / 4, low);
    EXPECT_EQ(p->touch_state[0], PIANO_TOUCH_TRACK + 0);
    EXPECT_EQ(d->brush.flags, brush_pointer_flag(0));
    touch(EV_POINTER_MOVE, kw / 4 + p->octave_width / 2, low);  // 6 semitones
    touch(EV_POINTER_UP, kw / 4 + p->octave_width / 2, low);
    EXPECT_EQ(brush_event(&d->brush, 0, 0)->note, 55);
    EXPECT_EQ(brush_event(&d->brush, 0, 1)->value, 10000);
    EXPECT_EQ(d->brush.flags, 0u);
    std::vector<long> n = notes();
    EXPECT_EQ(n, (std::vector<long>{48, -48, 54, -54}));
    // Away from every brush event: the whole brush, by an octave.
    int far = 3 * p->octave_width / 2;
    touch(EV_POINTER_DOWN, far, low);
    EXPECT_EQ(p->touch_state[0], PIANO_TOUCH_BRUSH);
    touch(EV_POINTER_MOVE, far - p->octave_width, low);
    touch(EV_POINTER_UP, far - p->octave_width, low);
    EXPECT_EQ(brush_event(&d->brush, 0, 0)->note, 43);
    EXPECT_EQ(brush_event(&d->brush, 0, 1)->value, 10000 + 3072);
    // Without movement nothing changes.
    touch(EV_POINTER_DOWN, far, low);
    touch(EV_POINTER_UP, far, low);
    EXPECT_EQ(brush_event(&d->brush, 0, 0)->note, 43);
    piano_edit_btn_handler(p, p->edit_btn, &wm);
    EXPECT_EQ(p->blink_timer, -1);
}

TEST_F(Piano, StripToggleAndControls) {
    pw->ysize = int16_t(3 * wm.control_size);
    set(with_layout(PIANO_CLASSIC));
    EXPECT_FALSE(p->strip_shown);
    d->brush.flags = 5;
    window_event ev{};
    ev.type = PIANO_EVENT_STRIP;
    ev.target = pw;
    piano_handler(&ev, &wm);
    EXPECT_TRUE(p->strip_shown);
    EXPECT_EQ(d->brush.flags, 0u);
    draw_window(pw, &wm);
    EXPECT_FALSE(p->play_btn->flags & WIN_HIDDEN);
    EXPECT_FALSE(p->octave_up_btn->flags & WIN_HIDDEN);
    EXPECT_TRUE(p->octave_menu_btn->flags & WIN_HIDDEN);  // arrangement 2
    // The velocity bar sets the keyboard velocity.
    scrollbar_set_value(p->velocity_bar, 77);
    piano_velocity_handler(p, p->velocity_bar, &wm);
    EXPECT_EQ(e->kbd->velocity_scale, 77u);
    piano_handler(&ev, &wm);
    draw_window(pw, &wm);
    EXPECT_TRUE(p->play_btn->flags & WIN_HIDDEN);
}

TEST_F(Piano, SettingsDialogResetApplyOkCancel) {
    auto open_dialog = [&]() -> window* {
        open_piano_kbd_settings(p);
        for (int i = root->children_count - 1; i >= 0; i--)
            if (dialog_get_data(root->children[i])) return root->children[i];
        return nullptr;
    };
    auto press = [&](window* dlg, int button) {
        dialog_data* dd = dialog_get_data(dlg);
        dialog_button_pressed(dd, dd->buttons[button], &wm);
    };
    window* dlg = open_dialog();
    ASSERT_NE(dlg, nullptr);
    dialog_item* items = dialog_get_items(dlg);
    items[0].value = 1;  // Uniform
    items[1].value = 3;
    items[3].value = 150;
    press(dlg, 3);  // Apply: kept open
    EXPECT_EQ(p->set.layout, PIANO_UNIFORM);
    EXPECT_EQ(p->set.rows, 3);
    EXPECT_EQ(tconfig_get_int_value("tpiano_m", -1, nullptr), 1);
    EXPECT_EQ(tconfig_get_int_value("tpiano_kw", -1, nullptr), 150);
    EXPECT_NE(dialog_get_data(dlg), nullptr);
    press(dlg, 2);  // Reset: the defaults in the dialog, nothing applied
    EXPECT_EQ(items[0].value, 0);
    EXPECT_EQ(p->set.layout, PIANO_UNIFORM);
    press(dlg, 0);  // OK applies the defaults and closes
    EXPECT_EQ(p->set.layout, PIANO_CLASSIC);
    EXPECT_EQ(tconfig_get_int_value("tpiano_m", -1, nullptr), -1);
    EXPECT_EQ(tconfig_get_int_value("tpiano_kw", -1, nullptr), -1);

    dlg = open_dialog();
    ASSERT_NE(dlg, nullptr);
    dialog_get_items(dlg)[2].value = 5;
    press(dlg, 1);  // Cancel discards
    EXPECT_EQ(p->set.row_shift, 12);
}

TEST(PianoSettings, ReadKeepsEveryValueInRange) {
    tconfig_init(nullptr);
    std::string text = "xp_m 7\nxp_r 0\nxp_rn 99\nxp_kw -3\nxp_ks 5\nxp_ci 1\nxp_ar 0\n";
    tconfig_load_text(text.data(), uint32_t(text.size()), nullptr);
    piano_settings s = piano_settings_read("xp");
    EXPECT_EQ(s.layout, 2);
    EXPECT_EQ(s.rows, 1);
    EXPECT_EQ(s.row_shift, 48);
    EXPECT_EQ(s.key_width_pct, 0);
    EXPECT_EQ(s.fixed_key_width, 1);
    EXPECT_EQ(s.color_inversion, 1);
    EXPECT_EQ(s.auto_repeat, 0);
    // A name longer than 32 characters reads the defaults.
    piano_settings def = piano_settings_read(std::string(33, 'x').c_str());
    EXPECT_EQ(def.row_shift, 12);
    tconfig_clear(nullptr);
}

// A held track lights its key dark; a note released stays in the brush
// but lights its key (green) only while the brush is edited or plays.
TEST_F(Piano, PixelsClassicWithBrushIndicators) {
    set(with_layout(PIANO_CLASSIC));
    ASSERT_EQ(zintra_brush_resize(&d->brush, 2, 1), 0);
    *brush_event(&d->brush, 0, 0) = zintra_pattern_event{51, 0, 0, 0, 0, 0};  // D4: released
    *brush_event(&d->brush, 0, 1) = zintra_pattern_event{54, 0, 0, 0, 0, 0};  // F4: held
    d->brush.held_tracks = 2;
    draw_window(pw, &wm);
    int kw = p->key_width, x0 = pw->screen_x, y_low = pw->screen_y + kH - 3;
    uint16_t black = wm.c_1;
    // Octave 4 is even: plain white keys; C# black in the upper half.
    uint16_t c_key = px(x0 + kw / 4, y_low);
    EXPECT_EQ(px(x0 + kw / 4, pw->screen_y + kH / 2 + 2) != black, true);
    EXPECT_EQ(px(x0 + kw, pw->screen_y + 4) != c_key, true);
    auto d_key = [&] { return px(x0 + kw + kw / 2, y_low); };
    uint16_t f_key = px(x0 + 3 * kw + kw / 4, y_low);
    auto green = [](uint16_t c) { return (c >> 5) & 31; };
    auto sum = [](uint16_t c) { return (c >> 10 & 31) + (c >> 5 & 31) + (c & 31); };
    EXPECT_EQ(d_key(), c_key) << "a released key is not lit";
    EXPECT_LT(sum(f_key), sum(c_key));  // held: mixed with the black-key colour
    // Octave 5 (odd) is tinted.
    EXPECT_NE(px(x0 + 7 * kw + kw / 4, y_low), c_key);
    // Editing the brush, or playing it, shows its notes mixed with green.
    for (int playing : {0, 1}) {
        SCOPED_TRACE(playing);
        if (playing) d->brush.flags = BRUSH_PLAYS;
        else piano_edit_btn_handler(p, p->edit_btn, &wm);
        draw_window(pw, &wm);
        EXPECT_NE(d_key(), c_key);
        EXPECT_GT(green(d_key()) * 3, sum(d_key()));  // the greenest component
        if (playing) d->brush.flags = 0;
        else piano_edit_btn_handler(p, p->edit_btn, &wm);
    }
    draw_window(pw, &wm);
    EXPECT_EQ(d_key(), c_key);
}

TEST_F(Piano, PixelsFreeWithPitchIndicator) {
    set(with_layout(PIANO_FREE));
    ASSERT_EQ(zintra_brush_resize(&d->brush, 1, 1), 0);
    int pitch = 30720 - 256 * 50;  // D4
    *brush_event(&d->brush, 0, 0) = zintra_pattern_event{133, 0, 0, 0, 0, uint16_t(pitch)};
    d->brush.held_tracks = 1;
    draw_window(pw, &wm);
    int x = pw->screen_x + 2 * p->key_width;  // D starts two keys in
    int y = pw->screen_y + kH - 3;
    EXPECT_EQ(px(x, y), wm.c_3);
    uint16_t away = px(x + 4 * p->key_width + p->key_width / 2, y);
    EXPECT_NE(away, wm.c_3);
}

}  // namespace

namespace {

TEST_F(Piano, HeldKeyRepeatsInEditMode) {
    set(with_layout(PIANO_CLASSIC));
    d->edit_state = 1;
    touch(EV_POINTER_DOWN, 2, kH - 2);
    EXPECT_EQ(sent().size(), 1u);
    run_ms(uint32_t(wm.ar_d2) + 20);
    std::vector<zintra_kbd_event> again = sent();
    ASSERT_GE(again.size(), 1u);
    EXPECT_EQ(again[0].note, 48u);
    EXPECT_EQ(again[0].time, 0u);
    EXPECT_EQ(again[0].flags & 1, 1u);
    touch(EV_POINTER_UP, 2, kH - 2);
    sent();
    EXPECT_EQ(p->repeat_timer, -1);
    run_ms(uint32_t(wm.ar_d2) * 2);
    EXPECT_TRUE(sent().empty());
    // Without auto repeat, or out of edit mode, nothing repeats.
    piano_settings s = with_layout(PIANO_CLASSIC);
    s.auto_repeat = 0;
    set(s);
    touch(EV_POINTER_DOWN, 2, kH - 2);
    run_ms(uint32_t(wm.ar_d2) * 2);
    EXPECT_EQ(sent().size(), 1u);
    touch(EV_POINTER_UP, 2, kH - 2);
}

}  // namespace

namespace {

TEST_F(Piano, BrushMenuOpensItsDialogs) {
    auto* bd = static_cast<button_data*>(p->brush_menu_btn->data);
    ASSERT_NE(bd->menu, nullptr);
    EXPECT_STREQ(bd->menu, "Load brush\nSave brush\nKeyboard settings");
    EXPECT_STREQ(p->octave_menu_btn->name, "Select octave");
    int before = root->children_count;
    // "Save brush" with an empty brush opens nothing.
    ASSERT_EQ(zintra_brush_resize(&d->brush, 0, 1), 0);
    p->brush_menu_btn->result = 1;
    piano_brush_menu(p, p->brush_menu_btn, &wm);
    EXPECT_EQ(root->children_count, before);
    for (int item : {0, 2}) {
        p->brush_menu_btn->result = item;
        piano_brush_menu(p, p->brush_menu_btn, &wm);
        ASSERT_EQ(root->children_count, before + 1) << item;
        remove_window(root->children[root->children_count - 1], &wm);
    }
}

TEST_F(Piano, APreviewPianoMarksItsNotesNotRecorded) {
    window* pp = new_window_with_data("ppiano", 0, 0, kW, kH, wm.c_1, root, main_win, piano_handler, &wm);
    ASSERT_NE(pp, nullptr);
    show_window(pp);
    move_window_to_top(pp);
    recalc_regions(&wm);
    auto* q = static_cast<piano_data*>(pp->data);
    EXPECT_TRUE(q->is_preview);
    EXPECT_EQ(d->pianos[1], pw);  // a third piano is not registered
    d->edit_state = 1;
    window_event ev{};
    ev.type = EV_POINTER_DOWN;
    ev.x = int16_t(pp->screen_x + 2);
    ev.y = int16_t(pp->screen_y + kH - 2);
    ev.key = WM_BUTTON_LEFT;
    ev.target = pp;
    piano_handler(&ev, &wm);
    ev.type = EV_POINTER_UP;
    piano_handler(&ev, &wm);
    std::vector<zintra_kbd_event> out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].flags, 0x33u);
    EXPECT_EQ(out[1].flags, 0x30u);
    EXPECT_EQ(q->repeat_timer, -1);  // no repeat in a preview
    remove_window(pp, &wm);
}

}  // namespace
