/*
 * Drives scrollbars through real pointer and key events and checks their value, the action reports
 * and the begin and end of each edit. The fixture's bar() creates a bar whose handlers count into
 * shared logs, and the tests compare those counts with the value the bar holds. The first tests
 * cover value text, parameters, curves, arrows and dragging. The later ones follow the number
 * window that a right click on a compact bar opens: typing, OK, Cancel, Escape, and what happens
 * when the bar is turned to something else or removed while the window is open.
 */
#include <string>
#include <vector>

#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/text.h"
#include "engine/controls/scrollbar.h"
#include "engine/wm/wm_font.h"
#include "ctl_fixture.h"

namespace {

using namespace ctltest;
using wmtest::g_log;

// An edit is open while begins is ahead of ends; a finished one leaves them equal. Both callbacks
// get the same struct as their data pointer.
struct edit_log {
    int begins = 0, ends = 0;
};
int on_begin(void* d, window*, int) { return ++static_cast<edit_log*>(d)->begins; }
int on_end(void* d, window*, int) { return ++static_cast<edit_log*>(d)->ends; }

class Scrollbar : public CtlTest {
protected:
    // The options and edit handlers travel in wm.next, which is read while the window is being
    // created, so they must be set before control(). The value starts at 0 with step 1, and the
    // action handler is attached after that, so the setup is not logged.
    window* bar(uint8_t options, int x, int y, int w, int h, int max, int page = 0) {
        wm.next.scrollbar_flags = options;
        wm.next.scrollbar_begin_handler = on_begin;
        wm.next.scrollbar_begin_data = &edits;
        wm.next.scrollbar_end_handler = on_end;
        wm.next.scrollbar_end_data = &edits;
        window* b = control("Volume", x, y, w, h, scrollbar_handler);
        scrollbar_set_params(b, 0, max, page, 1);
        set_window_action_handler(b, log_action, &actions);
        // Regions have to be current before drawing and before a test aims pointer events at the
        // bar or its arrows.
        recalc_regions(&wm);
        redraw();
        return b;
    }
    scrollbar_data* data(window* b) { return static_cast<scrollbar_data*>(b->data); }
    // Both logs run on over all the bars of one test, so tests that loop compare against a count
    // taken earlier.
    action_log actions;
    edit_log edits;
};

TEST_F(Scrollbar, ValueTextByShowMode) {
    window* b = bar(SCROLLBAR_COMPACT, 10, 10, 200, 30, 256);
    struct Case {
        int max, value, offset, mode;
        const char* names;
        const char* text;
    };
    // Mode 1 adds the share of max in hex with 8000 as the whole, so 128 of 256 gives 4000; with
    // max 0 there is no share to show and only the number is left. Mode 2 adds the raw value when
    // the shown text differs from it, by an offset or a name. Mode 3 adds the value in hex. A
    // value past the last name, such as 2 in "off;on", falls back to its number.
    const Case cases[] = {
        {256, 128, 0, 1, nullptr, "128 (4000)"},
        {256, 256, 0, 1, nullptr, "256 (8000)"},
        {100, 3, 1, 2, nullptr, "4 (3)"},
        {100, 7, 0, 2, nullptr, "7"},
        {100, 12, 0, 3, nullptr, "12 (c)"},
        {100, 5, 0, 0, nullptr, "5"},
        {0, 0, 0, 1, nullptr, "0"},
        {10, 1, 0, 0, "off;on", "on"},
        {10, 2, 0, 0, "off;on", "2"},
        {10, 1, 0, 2, "off;on", "on (1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // One bar serves all the cases, so offset, mode and names are set anew each time; null
        // names bring the numbers back. The two -1 leave page and step alone.
        scrollbar_set_params(b, c.value, c.max, -1, -1);
        scrollbar_set_show_offset(b, c.offset);
        scrollbar_set_show_mode(b, c.mode);
        scrollbar_set_values(b, c.names, ';');
        EXPECT_STREQ(scrollbar_get_strings(b), c.text);
    }
}

TEST_F(Scrollbar, SetParamsKeepsWhatIsNegative) {
    window* b = bar(0, 10, 10, 200, 20, 100);
    scrollbar_set_params(b, 40, -1, -1, 5);
    // The value has its own marker for "leave as it is", while for max, page and step a negative
    // number does that.
    scrollbar_set_params(b, SCROLLBAR_KEEP, -1, -1, -1);
    EXPECT_EQ(scrollbar_get_value(b), 40);
    EXPECT_EQ(scrollbar_get_step(b), 5);
    // Step 0 is a real setting and gets stored. Lowering max to 10 leaves the value 40 out of
    // range until scrollbar_set_value brings it in.
    scrollbar_set_params(b, SCROLLBAR_KEEP, 10, -1, 0);
    EXPECT_EQ(scrollbar_get_step(b), 0);
    EXPECT_EQ(scrollbar_get_value(b), 40) << "not clamped until the next change";
    scrollbar_set_value(b, 40);
    EXPECT_EQ(scrollbar_get_value(b), 10);
}

TEST_F(Scrollbar, CurvesMapBothWays) {
    struct Case {
        uint32_t flags;
        float x, p;
    };
    // The expected points fit 1 - (1 - x)^2 and 1 - (1 - x)^3: at 0.5 they give 0.75 and 0.875.
    // With both flags set the quadratic curve wins.
    for (const Case& c : {Case{0, 0.3f, 0.3f}, Case{SCROLLBAR_FLAG_QUADRATIC, 0.5f, 0.75f},
                          Case{SCROLLBAR_FLAG_CUBIC, 0.5f, 0.875f},
                          Case{SCROLLBAR_FLAG_QUADRATIC | SCROLLBAR_FLAG_CUBIC, 0.5f, 0.75f}}) {
        EXPECT_FLOAT_EQ(scrollbar_curve(c.x, c.flags), c.p);
        EXPECT_NEAR(scrollbar_curve_inverse(c.p, c.flags), c.x, 1e-5);
    }
    // Positions beyond the end are held at 1 instead of being put through the root.
    EXPECT_FLOAT_EQ(scrollbar_curve_inverse(1.5f, SCROLLBAR_FLAG_CUBIC), 1.0f);
}

TEST_F(Scrollbar, QuadraticFillCoversThreeQuarters) {
    window* b = bar(SCROLLBAR_COMPACT, 10, 10, 200, 30, 100);
    scrollbar_set_flags(b, SCROLLBAR_FLAG_QUADRATIC);
    scrollbar_set_value(b, 50);
    // bar() has already drawn this bar with value 0, so the buffer is cleared to make bounds() see
    // only the pixels of the new drawing.
    clear_buffer();
    redraw();
    scrollbar_data* s = data(b);
    uint16_t fill = blend_colors(wm.c_2, b->color, 170);
    box f = bounds(fill, 10, 10, 200, 30);
    EXPECT_EQ(f.x1, 10);
    // 50 of 100 is 0.5 along the range, which the quadratic curve turns into 0.75 of the track.
    EXPECT_EQ(f.x2 - f.x1 + 1, int(0.75f * float(s->track)));
}

TEST_F(Scrollbar, ArrowsWheelAndDirection) {
    struct Case {
        uint8_t options;
        bool first_adds;
        int wheel_up_delta;
    };
    // Vertical and reversed each flip what the first arrow does, so together they cancel out. The
    // wheel looks at the orientation alone: up adds on a horizontal bar and subtracts on a
    // vertical one, reversed or not.
    for (const Case& c : {Case{0, true, 1}, Case{SCROLLBAR_REVERSED, false, 1}, Case{SCROLLBAR_VERTICAL, false, -1},
                          Case{SCROLLBAR_VERTICAL | SCROLLBAR_REVERSED, true, -1}}) {
        SCOPED_TRACE(int(c.options));
        window* b = bar(c.options, 20, 20, c.options & SCROLLBAR_VERTICAL ? 20 : 200,
                        c.options & SCROLLBAR_VERTICAL ? 200 : 20, 100, 10);
        // The middle of the range leaves room for a step either way, so clamping cannot hide a
        // wrong direction.
        scrollbar_set_value(b, 50);
        window* a1 = data(b)->arrow1;
        tap(a1->screen_x + 2, a1->screen_y + 2);
        EXPECT_EQ(scrollbar_get_value(b), c.first_adds ? 51 : 49);
        scrollbar_set_value(b, 50);
        pointer(EV_POINTER_DOWN, b->screen_x + 2, b->screen_y + 2, WM_WHEEL_UP);
        EXPECT_EQ(scrollbar_get_value(b), 50 + c.wheel_up_delta);
        // The next bar is created at the same place, so this one has to leave the window tree and
        // the regions first.
        remove_window(b, &wm);
        recalc_regions(&wm);
    }
}

TEST_F(Scrollbar, HeldArrowIsOneEdit) {
    // Repeat timing is fixed here so that the number of steps in the 600 ms hold does not hang on
    // the defaults.
    wm.ar_d2 = 300;
    wm.ar_f2 = 20;
    window* b = bar(0, 20, 20, 200, 20, 1000, 10);
    window* a1 = data(b)->arrow1;
    pointer(EV_POINTER_DOWN, a1->screen_x + 2, a1->screen_y + 2);
    run_ms(600);
    int repeats = actions.count();
    EXPECT_GE(repeats, 5);
    EXPECT_EQ(edits.begins, 1);
    EXPECT_EQ(edits.ends, 0);
    pointer(EV_POINTER_UP, a1->screen_x + 2, a1->screen_y + 2);
    EXPECT_EQ(edits.ends, 1);
    // The bar starts at 0 with step 1 and reports each step once, so the value equals the number
    // of reports, the release adding none.
    EXPECT_EQ(scrollbar_get_value(b), actions.count());
}

TEST_F(Scrollbar, DragMovesTheThumbAndClamps) {
    window* b = bar(0, 20, 20, 200, 20, 100, 10);
    scrollbar_data* s = data(b);
    EXPECT_FALSE(scrollbar_is_dragged(b));
    pointer(EV_POINTER_DOWN, 30, 25);
    EXPECT_EQ(edits.begins, 1);
    EXPECT_TRUE(scrollbar_is_dragged(b));
    pointer(EV_POINTER_MOVE, 50, 25);
    // The value follows the distance from the press, 50 - 30 = 20 pixels, and not the pointer's
    // place on the track; the fraction is dropped.
    EXPECT_EQ(scrollbar_get_value(b), int(20 * s->values_per_pixel));
    // x = 300 is far past the bar's right end at 220. The drag goes on outside the window and
    // stops at max.
    pointer(EV_POINTER_MOVE, 300, 25);
    EXPECT_EQ(scrollbar_get_value(b), 100);
    pointer(EV_POINTER_UP, 300, 25);
    EXPECT_EQ(edits.ends, 1);
    EXPECT_FALSE(s->dragging);
    EXPECT_FALSE(scrollbar_is_dragged(b));
    EXPECT_FALSE(scrollbar_is_dragged(nullptr));
}

TEST_F(Scrollbar, ShortCompactBarHidesArrowsAndDragsThroughTheExpandedController) {
    int w = 2 * wm.control_size;  // with its arrows the track is too short
    window* b = bar(SCROLLBAR_COMPACT, 20, 20, w, 24, 100);
    scrollbar_data* s = data(b);
    EXPECT_TRUE(s->arrow1->flags & WIN_HIDDEN);
    // With the arrows hidden the track takes the whole width of the bar.
    EXPECT_EQ(s->track, w);
    pointer(EV_POINTER_DOWN, 25, 30);
    // The expanded controller exists only from press to release, so it is looked up after the
    // press and must be gone at the end.
    window* e = find_child(scrollbar_expanded_handler);
    ASSERT_NE(e, nullptr);
    int r = e->xsize - 2 * wm.interval;
    // r is the travel for the full range. Right and up both add, so r / 4 on each axis makes half
    // the range, 50 of 100; the tolerance of 1 absorbs the integer division.
    pointer(EV_POINTER_MOVE, 25 + r / 4, 30 - r / 4);  // right and up
    EXPECT_NEAR(scrollbar_get_value(b), 50, 1);
    pointer(EV_POINTER_UP, 25 + r / 4, 30 - r / 4);
    EXPECT_EQ(find_child(scrollbar_expanded_handler), nullptr);
    EXPECT_EQ(edits.begins, 1);
    EXPECT_EQ(edits.ends, 1);
}

// What a compact bar shows of a name too long for its track: the name
// without its number, then without its unit as well; the drawn texts are
// taken from the window manager's text observer.
std::vector<std::string> g_texts;
void keep_text(window*, const char* text, int, int, int, int, window_manager*) { g_texts.emplace_back(text); }

TEST_F(Scrollbar, CompactNameDropsItsNumberThenItsUnitWhenTooLong) {
    const std::string full = "07.Right offset (delay/32768)", bare = "Right offset (delay/32768)",
                      plain = "Right offset";
    window* b = bar(SCROLLBAR_COMPACT, 0, 10, 300, 24, 100);
    scrollbar_set_name(b, full.c_str());
    redraw();
    // What the bar spends outside its track. Adding it to a wanted track length gives the bar
    // width that produces that length.
    const int arrows = b->xsize - data(b)->track;
    ASSERT_GT(arrows, 0);
    auto width = [&](const std::string& t) { return font_string_x_size(t.c_str(), b->font, &wm); };
    const struct {
        int track;
        const std::string& shown;
    } cases[] = {
        {width(full), full},
        {width(full) - 1, bare},
        {width(bare) - 1, plain},
        {width(plain) - 1, plain},  // the shortest form, cut
    };
    for (const auto& c : cases) {
        b->xsize = int16_t(c.track + arrows);
        recalc_regions(&wm);
        g_texts.clear();
        wm.text_observer = keep_text;
        // Drawing just this bar keeps other windows' texts out of g_texts, where the name is
        // expected first. The observer is taken off right after, so later drawing adds nothing.
        draw_window(b, &wm);
        wm.text_observer = nullptr;
        ASSERT_FALSE(g_texts.empty()) << c.track;
        EXPECT_EQ(g_texts[0], c.shown) << "track " << c.track;
    }
}

TEST_F(Scrollbar, RightClickOpensTheNumberWindowWhereValuesAreTyped) {
    window* b = bar(SCROLLBAR_COMPACT, 20, 20, 200, 24, 100);
    scrollbar_set_show_offset(b, 1);
    scrollbar_set_name(b, "Volume");
    scrollbar_set_value(b, 10);
    scrollbar_data* s = data(b);
    pointer(EV_POINTER_DOWN, 60, 30, WM_BUTTON_RIGHT);
    pointer(EV_POINTER_UP, 60, 30, WM_BUTTON_RIGHT);
    ASSERT_NE(s->number_window, nullptr);
    // number_window is the decorated frame; the content, with the field and buttons in its data,
    // is the frame's first child.
    window* inner = s->number_window->children[0];
    EXPECT_STREQ(inner->name, "Volume");
    auto* p = static_cast<scrollbar_value_popup_data*>(inner->data);
    ASSERT_NE(p->field, nullptr);
    EXPECT_EQ(wm.focus, p->field);
    EXPECT_STREQ(text_get_text(p->field), "11") << "shown with the offset";
    EXPECT_EQ(inner->ysize, p->inner_ysize) << "sized to its content";
    EXPECT_EQ(p->cancel->x, p->ok->x + p->ok->xsize + wm.half_interval);
    EXPECT_EQ(p->ok->y + p->ok->ysize, inner->ysize - wm.interval);
    int before = actions.count();

    // Enter applies a typed value as one edit and keeps the window.
    text_set_text(p->field, "71", &wm);
    key(KEY_ENTER);
    // The field works in shown numbers, so the offset comes off again: 71 - 1 = 70.
    EXPECT_EQ(scrollbar_get_value(b), 70);
    EXPECT_EQ(actions.count(), before + 1);
    EXPECT_EQ(edits.begins, 1);
    EXPECT_EQ(edits.ends, 1);
    EXPECT_EQ(s->number_window, inner->parent);

    // A second right click reuses the window.
    pointer(EV_POINTER_DOWN, 60, 30, WM_BUTTON_RIGHT);
    pointer(EV_POINTER_UP, 60, 30, WM_BUTTON_RIGHT);
    EXPECT_EQ(s->number_window, inner->parent);

    // Cancel restores the value at opening and reports it.
    tap(p->cancel->screen_x + 2, p->cancel->screen_y + 2);
    // The window was opened at 10, and the second right click came when the bar already stood at
    // 70. Getting 10 back shows that reusing the window does not replace the value it remembers.
    EXPECT_EQ(scrollbar_get_value(b), 10);
    EXPECT_EQ(actions.count(), before + 2);
    EXPECT_EQ(edits.ends, 2);
    EXPECT_EQ(s->number_window, nullptr);
    // The frame has to go along with the content, or an empty decorator would stay on the screen.
    EXPECT_EQ(find_window(root, "decorator", decorator_handler), nullptr);
}

TEST_F(Scrollbar, NumberWindowOkClampsAndCloses) {
    window* b = bar(SCROLLBAR_COMPACT, 20, 20, 200, 24, 100);
    scrollbar_data* s = data(b);
    pointer(EV_POINTER_DOWN, 60, 30, WM_BUTTON_RIGHT);
    pointer(EV_POINTER_UP, 60, 30, WM_BUTTON_RIGHT);
    ASSERT_NE(s->number_window, nullptr);
    auto* p = static_cast<scrollbar_value_popup_data*>(s->number_window->children[0]->data);
    // 500 lies above the bar's max of 100, so OK writes 100 and not the typed number.
    text_set_text(p->field, "500", &wm);
    tap(p->ok->screen_x + 2, p->ok->screen_y + 2);
    EXPECT_EQ(scrollbar_get_value(b), 100);
    EXPECT_EQ(s->number_window, nullptr);
    EXPECT_EQ(s->press_mods, 0u);
}

// Escape closes the number window as Cancel does, wherever in it the
// focus is; the keys it does not use go on to the rest of the program.
TEST_F(Scrollbar, NumberWindowEscapeCancelsAndOtherKeysGoOn) {
    window* fallback = control("fallback", 0, 200, 10, 10, wmtest::recording_handler);
    // Keys that no focused window uses end up at this window, whose handler records them in g_log.
    wm.fallback = fallback;
    window* b = bar(SCROLLBAR_COMPACT, 20, 20, 200, 24, 100);
    scrollbar_set_name(b, "Finetune");
    scrollbar_data* s = data(b);
    enum { FIELD, INNER, FRAME };
    for (int where : {FIELD, INNER, FRAME}) {
        SCOPED_TRACE(where == FIELD ? "field" : where == INNER ? "inner window" : "frame");
        scrollbar_set_value(b, 10);
        pointer(EV_POINTER_DOWN, 60, 30, WM_BUTTON_RIGHT);
        pointer(EV_POINTER_UP, 60, 30, WM_BUTTON_RIGHT);
        ASSERT_NE(s->number_window, nullptr);
        window* frame = s->number_window;
        window* inner = frame->children[0];
        auto* p = static_cast<scrollbar_value_popup_data*>(inner->data);
        // A value typed and taken with Enter, then the focus put where the
        // case says (a click on the title bar focuses the frame).
        text_set_text(p->field, "50", &wm);
        key(KEY_ENTER);
        ASSERT_EQ(scrollbar_get_value(b), 50);
        if (where == FIELD) set_focus_window(p->field, &wm);
        if (where == INNER) set_focus_window(inner, &wm);
        // Close to the frame's top edge and away from the content, so the tap gives the focus to
        // the frame itself.
        if (where == FRAME) tap(frame->screen_x + 20, frame->screen_y + 2);
        ASSERT_EQ(wm.focus, where == FIELD ? p->field : where == INNER ? inner : frame);
        g_log.clear();
        // These keys must pass through even when the text field has the focus, so the field may
        // not take Ctrl+Z and Ctrl+Y for itself.
        for (uint32_t k : {uint32_t('z'), uint32_t('y')}) key(k, KEYMOD_CTRL);
        key(KEY_F1 + 8);
        std::vector<uint32_t> passed;
        // The log can hold other events too, so only key presses that arrived at the fallback
        // window count.
        for (auto& r : g_log)
            if (r.type == EV_KEY_DOWN && r.target == fallback) passed.push_back(r.key);
        EXPECT_EQ(passed, (std::vector<uint32_t>{'z', 'y', KEY_F1 + 8}));
        EXPECT_EQ(s->number_window, frame) << "still open";
        // Taken after Enter has reported 50, so the one extra report below is Escape putting 10
        // back.
        int reports = actions.count();
        g_log.clear();
        key(KEY_ESCAPE);
        EXPECT_EQ(s->number_window, nullptr);
        EXPECT_EQ(scrollbar_get_value(b), 10) << "the value at opening, as Cancel gives";
        EXPECT_EQ(actions.count(), reports + 1);
        EXPECT_EQ(find_window(root, "decorator", decorator_handler), nullptr);
        for (auto& r : g_log) EXPECT_FALSE(r.type == EV_KEY_DOWN && r.key == KEY_ESCAPE) << "Escape went on";
        // Time moves on so that the next round's presses at the same spots are not paired with
        // these into a double click.
        advance_ms(1000);
    }
}

// The steps of a report: maximised by a double click on its title, then
// its right edge dragged in to x = 50: the window keeps its own height and
// stays as wide as its buttons and title.
TEST_F(Scrollbar, NumberWindowOutOfTheMaximisedStateKeepsItsContent) {
    window* b = bar(SCROLLBAR_COMPACT, 20, 20, 200, 24, 100);
    scrollbar_set_name(b, "Finetune");
    pointer(EV_POINTER_DOWN, 60, 30, WM_BUTTON_RIGHT);
    pointer(EV_POINTER_UP, 60, 30, WM_BUTTON_RIGHT);
    window* frame = data(b)->number_window;
    ASSERT_NE(frame, nullptr);
    window* inner = frame->children[0];
    auto* p = static_cast<scrollbar_value_popup_data*>(inner->data);
    // Measured before maximising, as the height the window must return to. Being below 240, it
    // also proves that the double click changed something.
    const int own_h = frame->ysize;
    ASSERT_LT(own_h, 240);
    advance_ms(1000);
    for (int i = 0; i < 2; i++) tap(frame->screen_x + 30, frame->screen_y + 2);
    ASSERT_EQ(frame->xsize, 320);
    ASSERT_EQ(frame->ysize, 240);
    advance_ms(1000);
    // x = 318 is on the right border of the 320 wide frame. The drag first passes 200 and then
    // asks for a width ending at 50, which is less than the buttons need, so the window must stop
    // shrinking before that.
    pointer(EV_POINTER_DOWN, 318, 120);
    pointer(EV_POINTER_MOVE, 200, 120);
    pointer(EV_POINTER_MOVE, 50, 120);
    pointer(EV_POINTER_UP, 50, 120);
    EXPECT_EQ(frame->ysize, own_h);
    // The restored window must also lie inside the screen's 240 rows, not only have its old
    // height.
    EXPECT_LE(frame->screen_y + frame->ysize, 240);
    EXPECT_LE(p->cancel->screen_x + p->cancel->xsize + wm.interval, inner->screen_x + inner->xsize)
        << "Cancel inside the window";
    EXPECT_GE(inner->xsize, font_string_x_size("Finetune", frame->font, &wm)) << "the title whole";
    EXPECT_EQ(p->ok->y + p->ok->ysize, inner->ysize - wm.interval);
}

// The number window belongs to what its bar edited when it opened: once
// the owner's bar edits something else (another module, another
// controller, the same one over another range), the window closes as
// Cancel does and writes nothing, neither the typed value nor the value at
// opening - on its next drawing, or when Enter, OK or Cancel comes first.
TEST_F(Scrollbar, NumberWindowOfABarTurnedElsewhereClosesWritingNothing) {
    uint64_t target = 7;
    // Tells the bar what it is editing, as a number read afresh through the pointer on each call.
    // Changing target is therefore enough to turn the bar elsewhere, without another call to the
    // bar.
    auto fn = [](void* d, window*) { return *static_cast<uint64_t*>(d); };
    // CANCEL_AFTER_ENTER presses Enter before the bar is turned, so one write has already
    // happened; NOTHING_CHANGED is the control case, where drawing must leave the window open.
    enum How { REDRAW, ENTER, OK, CANCEL_AFTER_ENTER, NOTHING_CHANGED };
    enum Change { TARGET, RANGE, OFFSET, NONE };
    struct Case {
        const char* what;
        Change change;
        How how;
        int value;  // of the bar afterwards
        int reports;
    } const cases[] = {
        {"another target, then drawn", TARGET, REDRAW, 10, 0},
        {"another target, then Enter", TARGET, ENTER, 10, 0},
        {"another target, then OK", TARGET, OK, 10, 0},
        {"Enter, another target, then Cancel", TARGET, CANCEL_AFTER_ENTER, 50, 1},
        {"another range, then drawn", RANGE, REDRAW, 10, 0},
        {"another offset, then OK", OFFSET, OK, 10, 0},
        {"the same target: OK writes", NONE, OK, 50, 1},
        {"the same target: drawn, kept open", NONE, NOTHING_CHANGED, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window* b = bar(SCROLLBAR_COMPACT, 20, 20, 200, 24, 100);
        scrollbar_set_target(b, fn, &target);
        scrollbar_set_value(b, 10);
        scrollbar_data* s = data(b);
        pointer(EV_POINTER_DOWN, 60, 30, WM_BUTTON_RIGHT);
        pointer(EV_POINTER_UP, 60, 30, WM_BUTTON_RIGHT);
        ASSERT_NE(s->number_window, nullptr);
        auto* p = static_cast<scrollbar_value_popup_data*>(s->number_window->children[0]->data);
        const int reports = actions.count();
        text_set_text(p->field, "50", &wm);
        if (c.how == CANCEL_AFTER_ENTER) key(KEY_ENTER);
        // The owner turns the bar (its value with it, as a refresh does).
        if (c.change == TARGET) target++;
        // Range and offset changes leave the target number the same, so these cases show that the
        // window compares more than the target.
        if (c.change == RANGE) scrollbar_set_params(b, SCROLLBAR_KEEP, 200, -1, -1);
        if (c.change == OFFSET) scrollbar_set_show_offset(b, -100);
        // Setting the value from code is not reported as an action, which is why the cases without
        // a user's write expect 0 reports.
        if (c.change != NONE) scrollbar_set_value(b, 10);
        switch (c.how) {
        case REDRAW:
        case NOTHING_CHANGED:
            redraw();
            // Handles whatever the drawing has left queued before the checks look at the window.
            drain();
            break;
        case ENTER: key(KEY_ENTER); break;
        case OK: tap(p->ok->screen_x + 2, p->ok->screen_y + 2); break;
        case CANCEL_AFTER_ENTER:
            // Cancel would otherwise put back 10, the value at opening. A result of 50 with still
            // only Enter's report shows that nothing was written to the new target.
            if (c.change != NONE) scrollbar_set_value(b, 50);  // what the new target holds
            tap(p->cancel->screen_x + 2, p->cancel->screen_y + 2);
            break;
        }
        EXPECT_EQ(scrollbar_get_value(b), c.value);
        EXPECT_EQ(actions.count() - reports, c.reports);
        EXPECT_EQ(s->number_window == nullptr, c.how != NOTHING_CHANGED) << "closed";
        remove_window(b, &wm);
        recalc_regions(&wm);
        // Back to the starting number, so that each case begins with the same target.
        target = 7;
        advance_ms(1000);
    }
}

TEST_F(Scrollbar, NumberWindowGoesWithItsBar) {
    window* b = bar(SCROLLBAR_COMPACT, 20, 20, 200, 24, 100);
    pointer(EV_POINTER_DOWN, 60, 30, WM_BUTTON_RIGHT);
    pointer(EV_POINTER_UP, 60, 30, WM_BUTTON_RIGHT);
    ASSERT_NE(data(b)->number_window, nullptr);
    // The frame is searched for from the root, not below the bar, so removing the bar has to close
    // it explicitly.
    remove_window(b, &wm);
    EXPECT_EQ(find_window(root, "decorator", decorator_handler), nullptr);
}

TEST_F(Scrollbar, NormalBarOrOptionHandlerOpensNoNumberWindow) {
    window* n = bar(0, 20, 20, 200, 20, 100, 10);
    pointer(EV_POINTER_DOWN, 100, 25, WM_BUTTON_RIGHT);
    pointer(EV_POINTER_UP, 100, 25, WM_BUTTON_RIGHT);
    EXPECT_EQ(data(n)->number_window, nullptr);
    int options = 0;
    // The handler goes in through wm.next, so it belongs to the bar created next and not to the
    // normal bar above. A lambda without captures converts to a plain function pointer, so its
    // counter arrives through the data pointer.
    wm.next.scrollbar_option_handler = [](void* d, window*, int) { return ++*static_cast<int*>(d); };
    wm.next.scrollbar_option_data = &options;
    window* c = bar(SCROLLBAR_COMPACT, 20, 60, 200, 24, 100);
    pointer(EV_POINTER_DOWN, 60, 70, WM_BUTTON_RIGHT);
    pointer(EV_POINTER_UP, 60, 70, WM_BUTTON_RIGHT);
    // The compact bar would open a number window here; with an option handler the right click
    // calls that once instead.
    EXPECT_EQ(options, 1);
    EXPECT_EQ(data(c)->number_window, nullptr);
}

}  // namespace
