// The touch theremin: pitch and velocity of a position, what a drag, a
// release, a Shift release and a lost focus send or write, the settings it
// keeps between runs, and its semitone grid on the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_entry.h"
#include "app/pattern_editor/theremin.h"
#include "app/shell/zintra_menu.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tconfig.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "synth/project/zintra.h"
#include "tests/app/shell/mainwin_fixture.h"

namespace {

constexpr uint32_t SRC = 0x40, PITCH = 0x100;

TEST(ThereminMath, PitchAcrossTheWidth) {
    struct C {
        int x, width, octaves, first, want;
    } cases[] = {
        {0, 300, 2, 4, 18432},    // the first octave's C (note 48)
        {300, 300, 2, 4, 12288},  // two octaves higher (note 72)
        {150, 300, 2, 4, 15360},
        {-50, 300, 2, 0, 30720},  // left of the window: clamped to note 0
        {400, 100, 10, 8, 0},     // past the top: clamped
        {1, 3, 1, 0, 29696},      // truncated: 30720 - 3072 / 3
        {50, 0, 2, 4, 18432},     // no width: the left edge
        {50, -7, 2, 4, 18432},
    };
    for (const C& c : cases)
        EXPECT_EQ(theremin_pitch(c.x, c.width, c.octaves, c.first), c.want) << c.x << " of " << c.width;
}

TEST(ThereminMath, VelocityDownThePlayArea) {
    // Height 200, control row 20, interval 4: the play area runs from
    // y 28 (full) to y 196 (silent), 168 pixels.
    struct C {
        int y, height, top, iv, want;
    } cases[] = {
        {28, 200, 20, 4, 128}, {196, 200, 20, 4, 0},   {112, 200, 20, 4, 64}, {0, 200, 20, 4, 128},
        {199, 200, 20, 4, 0},  {10, 32, 20, 4, 128},   // the play area has no height
        {10, 20, 20, 4, 128},  {10, 0, 0, 0, 128},     // nothing at all
    };
    for (const C& c : cases)
        EXPECT_EQ(theremin_velocity(c.y, c.height, c.top, c.iv), c.want) << c.y << " of " << c.height;
}

TEST(ThereminMath, SettingsFromTheConfiguration) {
    struct C {
        const char* text;
        int octaves_value, first;
    } cases[] = {
        {"", 1, 4},
        {"th_oct 1\nth_off 0\n", 0, 0},
        {"th_oct 10\nth_off 8\n", 9, 8},
        {"th_oct 0\nth_off -1\n", 1, 4},  // missing by their own rule
        {"th_oct 99\nth_off 99\n", 9, 8},
        {"th_oct x\nth_off 3\n", 1, 3},
    };
    for (const C& c : cases) {
        tconfig_store s;
        tconfig_init(&s);
        tconfig_load_text(c.text, uint32_t(std::strlen(c.text)), &s);
        theremin_settings got = theremin_read_settings(&s);
        EXPECT_EQ(got.octaves_value, c.octaves_value) << c.text;
        EXPECT_EQ(got.first_octave, c.first) << c.text;
        tconfig_clear(&s);
    }
}

class Theremin : public mainwin::MainWin {
protected:
    window* inner = nullptr;
    theremin_data* t = nullptr;
    int slot = -1;

    void SetUp() override {
        MainWin::SetUp();
        boot(320, 240);
        ASSERT_NE(open(), nullptr);
        e->last_generator = 3;
        open_theremin();
    }
    void open_theremin() {
        main_menu_op(main_win, MAIN_MENU_THEREMIN);
        ASSERT_NE(d->theremin_win, nullptr);
        ASSERT_GT(d->theremin_win->children_count, 0);
        inner = d->theremin_win->children[0];
        t = static_cast<theremin_data*>(inner->data);
        ASSERT_NE(t, nullptr);
        draw_window(root, &wm);
    }
    void pointer(int type, int x, int y, int pointer = 0, int flags = 0, uint32_t key = WM_BUTTON_LEFT) {
        send_event_full(inner, type, flags, inner->screen_x + x, inner->screen_y + y, key, pointer, 0, &wm);
        drain();
    }
    std::vector<zintra_kbd_event> sent() {
        std::vector<zintra_kbd_event> out;
        zintra_kbd_input* k = e->kbd;
        uint32_t w = k->write.load();
        for (uint32_t r = k->read.load(); r != w; r = (r + 1) % ZINTRA_KBD_RING) out.push_back(k->ring[r]);
        k->read.store(w);
        return out;
    }
    int play_top() const { return t->top_height + 2 * wm.interval; }
    void make_pattern(int lines, int tracks) {
        slot = zintra_new_pattern(lines, tracks, 0, 0, 1, e);
        ASSERT_GE(slot, 0);
        e->cur_pattern = slot;
    }
};

TEST_F(Theremin, DragPlaysPitchesAndReleaseStopsThem) {
    ASSERT_EQ(scrollbar_get_value(t->octaves_bar), 1);
    ASSERT_EQ(scrollbar_get_value(t->first_octave_bar), 4);
    sent();
    pointer(EV_POINTER_DOWN, 0, play_top(), 5);
    pointer(EV_POINTER2_MOVE, inner->xsize / 2, play_top(), 5);
    pointer(EV_POINTER_UP, inner->xsize / 2, play_top(), 5);
    std::vector<zintra_kbd_event> got = sent();
    ASSERT_EQ(got.size(), 3u);
    const uint32_t src = 5u << 10 | SRC | PITCH;
    EXPECT_EQ(got[0].note, 18432u);
    EXPECT_EQ(got[0].velocity, 128);
    EXPECT_EQ(got[0].module, 3);
    EXPECT_EQ(got[0].flags, src | ZINTRA_KBD_ON);
    EXPECT_EQ(got[1].note, uint32_t(theremin_pitch(inner->xsize / 2, inner->xsize, 2, 4)));
    EXPECT_EQ(got[1].flags, src | ZINTRA_KBD_ON) << "no note-off between moves";
    EXPECT_EQ(got[2].note, 0u);
    EXPECT_EQ(got[2].flags, src) << "the release is the note-off";

    // Pointers above 31 and other buttons play nothing; without a current
    // generator only the note-off goes.
    pointer(EV_POINTER_DOWN, 10, play_top(), 32);
    pointer(EV_POINTER_DOWN, 10, play_top(), 0, 0, WM_BUTTON_RIGHT);
    EXPECT_TRUE(sent().empty());
    e->last_generator = -1;
    pointer(EV_POINTER_DOWN, 10, play_top(), 1);
    pointer(EV_POINTER_UP, 10, play_top(), 1);
    got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].flags, 1u << 10 | SRC | PITCH);
}

TEST_F(Theremin, LosingTheFocusSilencesAllThirtyTwoPointers) {
    for (int p : {0, 7, 31}) pointer(EV_POINTER_DOWN, 20 * p / 4, play_top() + 5, p);
    sent();
    set_focus_window(root, &wm);
    std::vector<zintra_kbd_event> got = sent();
    ASSERT_EQ(got.size(), size_t(THEREMIN_POINTERS));
    for (int k = 0; k < THEREMIN_POINTERS; k++) {
        EXPECT_EQ(got[size_t(k)].note, 0u);
        EXPECT_EQ(got[size_t(k)].flags, uint32_t(k) << 10 | SRC | PITCH) << k;
    }
}

TEST_F(Theremin, ShiftReleaseWritesOneSetPitchEventAsOneUndoStep) {
    make_pattern(16, 4);
    set_cursor_position2(main_win, slot, 2, 0, 5);
    pointer(EV_POINTER_DOWN, inner->xsize / 3, play_top() + 40);
    int pitch = t->last_pitch, vel = t->last_velocity;
    ASSERT_LT(vel, 128);
    uint32_t level = e->undo.level;
    pointer(EV_POINTER_UP, inner->xsize / 3, play_top() + 40, 0, KEYMOD_SHIFT);
    const zintra_pattern_event& c = *zintra_cell(zintra_get_pattern(slot, e), 5, 2);
    EXPECT_EQ(c.note, PAT_NOTE_SET_PITCH);
    EXPECT_EQ(c.velocity, vel + 1);
    EXPECT_EQ(c.module, 4);
    EXPECT_EQ(c.ctl, 0);
    EXPECT_EQ(c.effect, 0);
    EXPECT_EQ(c.value, pitch);
    EXPECT_EQ(e->undo.level, level + 1);
    zintra_undo(main_win);
    EXPECT_EQ(c.note, 0);
    EXPECT_EQ(c.value, 0);

    // A plain release writes nothing.
    pointer(EV_POINTER_DOWN, 5, play_top());
    pointer(EV_POINTER_UP, 5, play_top());
    EXPECT_EQ(c.note, 0);
}

TEST_F(Theremin, ShiftReleaseWritesNothingOutsideThePattern) {
    // The cursor stays on line 12 of a pattern cut down to 8 lines (as a
    // size change leaves it until the body moves it), and without a
    // current pattern.
    make_pattern(16, 4);
    set_cursor_position2(main_win, slot, 1, 0, 12);
    zintra_get_pattern(slot, e)->lines = 8;
    uint32_t level = e->undo.level;
    pointer(EV_POINTER_DOWN, 5, play_top());
    pointer(EV_POINTER_UP, 5, play_top(), 0, KEYMOD_SHIFT);
    EXPECT_EQ(e->undo.level, level);
    e->cur_pattern = -1;
    pointer(EV_POINTER_DOWN, 5, play_top());
    pointer(EV_POINTER_UP, 5, play_top(), 0, KEYMOD_SHIFT);
    EXPECT_EQ(e->undo.level, level);
}

TEST_F(Theremin, SettingsSurviveARestartAndEscapeOnlyHides) {
    // Escape hides; the menu shows the same window again.
    window* frame = d->theremin_win;
    send_event_full(inner, EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, 0, &wm);
    drain();
    EXPECT_FALSE(frame->visible);
    main_menu_op(main_win, MAIN_MENU_THEREMIN);
    EXPECT_EQ(d->theremin_win, frame);
    EXPECT_TRUE(frame->visible);

    // Untouched bars write nothing.
    remove_window(frame, &wm);
    EXPECT_EQ(d->theremin_win, nullptr);
    EXPECT_EQ(tconfig_get_str_value("th_off", nullptr, nullptr), nullptr);

    for (int first : {0, 8, 3}) {
        open_theremin();
        scrollbar_set_value(t->first_octave_bar, first);
        scrollbar_set_value(t->octaves_bar, 9);
        theremin_redraw_handler(t, t->first_octave_bar, &wm);
        remove_window(d->theremin_win, &wm);
        EXPECT_EQ(tconfig_get_int_value("th_off", -1, nullptr), first);
        EXPECT_EQ(tconfig_get_int_value("th_oct", -1, nullptr), 10);
        open_theremin();
        EXPECT_EQ(scrollbar_get_value(t->first_octave_bar), first);
        EXPECT_EQ(scrollbar_get_value(t->octaves_bar), 9);
        remove_window(d->theremin_win, &wm);
    }
    // An exit that saves no session still keeps the moved bars: they are
    // settings, not the project.
    open_theremin();
    scrollbar_set_value(t->first_octave_bar, 5);
    theremin_redraw_handler(t, t->first_octave_bar, &wm);
    wm.exit_request = WM_EXIT_NO_SAVE;
    remove_window(d->theremin_win, &wm);
    wm.exit_request = 0;
    EXPECT_EQ(tconfig_get_int_value("th_off", -1, nullptr), 5);
}

TEST_F(Theremin, GridShowsOctavesAndSemitones) {
    // One octave over the width: twelve semitone columns, the C lines in
    // c_3 and the others a faint mix of it.
    scrollbar_set_value(t->octaves_bar, 0);
    theremin_octaves_handler(t, t->octaves_bar, &wm);
    draw_window(root, &wm);
    int y = inner->screen_y + inner->ysize - wm.interval - 2 * char_y_size(&wm) - 2;
    ASSERT_GT(y, inner->screen_y + play_top());
    double w = double(inner->xsize) / 12.0;
    uint16_t faint = blend_colors(inner->color, wm.c_3, 36);
    ASSERT_NE(faint, inner->color);
    for (int k = 1; k < 12; k++) {
        int x = inner->screen_x + int(k * w);
        EXPECT_EQ(px(x, y), faint) << "semitone " << k;
        EXPECT_EQ(px(x + 2, y), inner->color) << "between semitones " << k;
    }
    // Two octaves: the second C gets the strong line.
    scrollbar_set_value(t->octaves_bar, 1);
    theremin_octaves_handler(t, t->octaves_bar, &wm);
    draw_window(root, &wm);
    EXPECT_EQ(px(inner->screen_x + int(12 * (inner->xsize / 24.0)), y), wm.c_3);
    EXPECT_EQ(px(inner->screen_x + int(11 * (inner->xsize / 24.0)), y), faint);
}

}  // namespace
