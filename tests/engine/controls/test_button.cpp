/*
 * Drives buttons and labels with pushed pointer and key events and a stepped clock, then checks
 * callbacks, state and drawn pixels. The button fixture wires its buttons to one action log and
 * one pair of press and release counters, so a test sees both whether an action ran and whether
 * the hooks stayed paired. Option flags go into wm.next before a control is created, and the
 * creation uses them up. Label tests find the text by searching the screen for its colour.
 */
#include <string>

#include "engine/controls/button.h"
#include "engine/controls/label.h"
#include "engine/controls/popup.h"
#include "ctl_fixture.h"

namespace {

using namespace ctltest;

// Counts the hooks apart from the actions, because a cancelled press still runs both hooks but no
// action.
struct hook_log {
    int presses = 0, releases = 0;
};
void on_press(void* d, window*) { static_cast<hook_log*>(d)->presses++; }
void on_release(void* d, window*) { static_cast<hook_log*>(d)->releases++; }

class Button : public CtlTest {
protected:
    // Flags meant for this button must be in wm.next.button_flags before the call. Buttons of one
    // test share the same logs.
    window* button(const char* name, int x = 20, int y = 20, int w = 60, int h = 30) {
        window* b = control(name, x, y, w, h, button_handler);
        set_window_action_handler(b, log_action, &actions);
        button_set_press_handler(b, on_press, &hooks);
        button_set_release_handler(b, on_release, &hooks);
        return b;
    }
    // The buttons keep pointers to these two members, so a test resets them by assignment and does
    // not replace them.
    action_log actions;
    hook_log hooks;
};

TEST_F(Button, OptionWordsReachOnlyTheNextControl) {
    wm.next.button_flags = BUTTON_AUTO_REPEAT | BUTTON_NO_FRAME;
    window* first = button("A");
    window* second = button("B", 100);
    EXPECT_EQ(button_get_flags(first), BUTTON_AUTO_REPEAT | BUTTON_NO_FRAME);
    EXPECT_EQ(button_get_flags(second), 0);
    // The first creation cleared the word, which is why the second button came out with no flags.
    EXPECT_EQ(wm.next.button_flags, 0u);
    // Accessors trust only buttons.
    window* label = control("L", 200, 20, 40, 20, label_handler);
    EXPECT_EQ(button_get_selected(label), -1);
    EXPECT_EQ(button_get_flags(label), 0);
    EXPECT_EQ(button_get_selected(nullptr), -1);
}

// The button covers x 20 to 79. Without touch a release at 79 acts and one at 80 does not; with
// touch the limit moves right by half of control_size.
TEST_F(Button, ReleaseOutsideTheTouchMarginCancelsTheAction) {
    struct Case {
        int touch;       // touch_control
        int release_dx;  // pixels right of the button's right edge
        bool acts;
    };
    int y = 10;
    for (const Case& c : {Case{0, -1, true}, Case{0, 0, false}, Case{1, 0, false}, Case{1, -1, true}, Case{1, 100, false}}) {
        SCOPED_TRACE(testing::Message() << "touch " << c.touch << " dx " << c.release_dx);
        wm.touch_control = c.touch;
        // Earlier buttons stay on the screen, so every case gets its own row: y runs 50, 90, 130,
        // 170, 210, and the last button ends exactly at 240.
        y += 40;
        window* b = button("B", 20, y);
        int margin = c.touch ? wm.control_size / 2 : 0;
        actions = {};
        hooks = {};
        int rx = 20 + 60 + margin + c.release_dx;
        pointer(EV_POINTER_DOWN, 30, y + 10);
        pointer(EV_POINTER_MOVE, rx, y + 10);
        pointer(EV_POINTER_UP, rx, y + 10);
        EXPECT_EQ(actions.count(), c.acts ? 1 : 0);
        // Both hooks run once whether or not the action was cancelled, so work begun on a press
        // can be ended on the release.
        EXPECT_EQ(hooks.presses, 1);
        EXPECT_EQ(hooks.releases, 1);
        (void)b;
    }
}

TEST_F(Button, DraggingBackInBeforeTheReleaseActs) {
    button("B");
    pointer(EV_POINTER_DOWN, 30, 30);
    // Leaving the button does not end the press. What counts is where the pointer is at the
    // release.
    pointer(EV_POINTER_MOVE, 200, 200);
    pointer(EV_POINTER_MOVE, 40, 30);
    pointer(EV_POINTER_UP, 40, 30);
    EXPECT_EQ(actions.count(), 1);
    EXPECT_EQ(hooks.releases, 1);
    // Only the left button presses.
    pointer(EV_POINTER_DOWN, 30, 30, WM_BUTTON_RIGHT);
    pointer(EV_POINTER_UP, 30, 30, WM_BUTTON_RIGHT);
    EXPECT_EQ(hooks.presses, 1);
}

TEST_F(Button, FocusLossCancelsAPressWithoutActing) {
    window* other = control("other", 200, 20, 40, 40, nullptr);
    button("B");
    pointer(EV_POINTER_DOWN, 30, 30);
    // The focus change itself ends the press and runs the release hook. The pointer release that
    // follows must not run it a second time.
    set_focus_window(other, &wm);
    pointer(EV_POINTER_UP, 30, 30);
    EXPECT_EQ(actions.count(), 0);
    EXPECT_EQ(hooks.releases, 1);
}

TEST_F(Button, TapGivesTheFocusBack) {
    window* other = control("other", 200, 20, 40, 40, nullptr);
    button("B");
    set_focus_window(other, &wm);
    tap(30, 30);
    EXPECT_EQ(actions.count(), 1);
    EXPECT_EQ(wm.focus, other);
}

// With two items the selection goes 0, 1, 0, 1 without a menu. log_action reads win->result inside
// the callback, so the list 1, 0, 1 also shows that the result is stored before the action is
// called.
TEST_F(Button, TwoItemValueButtonTogglesAndWritesResultFirst) {
    wm.next.button_flags = BUTTON_VALUE;
    window* b = button("Mode");
    button_set_menu(b, "off\non");
    EXPECT_EQ(button_get_selected(b), 0);
    tap(30, 30);
    tap(30, 30);
    tap(30, 30);
    EXPECT_EQ(actions.results, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(button_get_prev_selected(b), 0);
    EXPECT_EQ(find_child(popup_menu_handler), nullptr);
}

TEST_F(Button, ChoiceListOpensAMenuAtTheButtonAndTakesItsAnswer) {
    wm.next.button_flags = BUTTON_VALUE;
    window* b = button("Wave", 40, 50);
    button_set_menu(b, "sine\nsaw\nsquare");
    tap(50, 60);
    window* menu = find_child(popup_menu_handler);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->x, 40);
    EXPECT_EQ(menu->y, 50);
    EXPECT_EQ(actions.count(), 0);
    EXPECT_EQ(hooks.releases, 0) << "the release waits for the menu";
    // Three steps down end on the third item, index 2.
    key(KEY_DOWN);
    key(KEY_DOWN);
    key(KEY_DOWN);
    key(KEY_ENTER);
    EXPECT_EQ(find_child(popup_menu_handler), nullptr);
    EXPECT_EQ(actions.results, std::vector<int>{2});
    EXPECT_EQ(button_get_selected(b), 2);
    EXPECT_EQ(hooks.releases, 1);
    // Escape answers -1 and keeps the selection.
    tap(50, 60);
    key(KEY_ESCAPE);
    // Escape still calls the action, so a handler must expect -1 as a result.
    EXPECT_EQ(actions.results.back(), -1);
    EXPECT_EQ(button_get_selected(b), 2);
}

TEST_F(Button, AutoRepeatFollowsTheDelayThenSpeedsUp) {
    // A delay of 500 ms and a rate of 20 per second, thus a gap of 1000 / 20 = 50 ms.
    wm.ar_d2 = 500;
    wm.ar_f2 = 20;
    wm.next.button_flags = BUTTON_AUTO_REPEAT;
    button("+");
    uint32_t t0 = ttime_ms();
    pointer(EV_POINTER_DOWN, 30, 30);
    run_ms(6000);
    // The first two seconds of repeating alone give about 2000 / 50 = 40 actions.
    ASSERT_GT(actions.count(), 40);
    std::vector<uint32_t> t;
    for (uint32_t x : actions.times) t.push_back(x - t0);
    EXPECT_NEAR(double(t[0]), 500, 3);
    EXPECT_NEAR(double(t[1] - t[0]), 50, 3);
    // Every 50 ms for the first two seconds after the delay...
    size_t i = 1;
    // Stops 50 ms before the rate changes, so that no gap measured here spans both rates.
    while (i + 1 < t.size() && t[i + 1] < 500 + 1950) {
        EXPECT_NEAR(double(t[i + 1] - t[i]), 50, 3) << i;
        ++i;
    }
    // ...then about twice as often, and three times faster again 3 s on.
    auto gap_at = [&](uint32_t ms) {
        for (size_t k = 1; k < t.size(); k++)
            if (t[k] >= ms) return double(t[k] - t[k - 1]);
        return 0.0;
    };
    // Measured 100 ms past each change: 50 / 2 = 25, then 25 / 3, about 8, which lies within the
    // tolerance of 9.
    EXPECT_NEAR(gap_at(500 + 2100), 25, 3);
    EXPECT_NEAR(gap_at(500 + 5100), 9, 3);
    int before = actions.count();
    pointer(EV_POINTER_UP, 30, 30);
    EXPECT_EQ(actions.count(), before + 1) << "the release inside acts once more";
    run_ms(200);
    EXPECT_EQ(actions.count(), before + 1) << "the timer is gone";
}

TEST_F(Button, PressedButtonBlendsTowardsThePressedColour) {
    // Without frame and caption the middle of the button, (50, 35), is plain fill, so its colour
    // can be compared exactly.
    wm.next.button_flags = BUTTON_NO_FRAME;
    window* b = button(nullptr);
    redraw();
    uint16_t idle = px(50, 35);
    EXPECT_EQ(idle, b->color);
    pointer(EV_POINTER_DOWN, 30, 30);
    EXPECT_EQ(px(50, 35), blend_colors(b->color, wm.c_pbtn, wm.c_pbtn_op));
    pointer(EV_POINTER_UP, 30, 30);
    EXPECT_EQ(px(50, 35), idle);
}

TEST_F(Button, WidthForTextHasAFloor) {
    // An empty text gives the least width, and the third argument chooses which of the two least
    // widths applies.
    EXPECT_EQ(button_width_for_text("", 0, 0, &wm), wm.button_xsize);
    EXPECT_EQ(button_width_for_text("", 0, 1, &wm), wm.small_button_size);
    const char* wide = "A much longer caption than any button";
    EXPECT_EQ(button_width_for_text(wide, 0, 0, &wm),
              font_string_x_size(wide, 0, &wm) + font_char_x_size(' ', 0, &wm));
}

TEST_F(Button, ExtraTextSitsAtTheLeftEdgeAndIsACopy) {
    wm.next.button_flags = BUTTON_NO_FRAME;
    window* b = button("", 20, 20, 120, 30);
    redraw();
    // Counts the pixels that differ from the fill in the button's rows, from x0 up to but not
    // including x1.
    auto inked = [&](int x0, int x1) {
        int n = 0;
        for (int y = 20; y < 50; y++)
            for (int x = x0; x < x1; x++) n += px(x, y) != b->color;
        return n;
    };
    EXPECT_EQ(inked(20, 140), 0);
    std::string text = "Echo";
    button_set_extra_text(b, text.c_str());
    // The new text has the same length and overwrites the string's buffer, so a button that had
    // kept the pointer would now show "gone".
    text = "gone";
    EXPECT_STREQ(button_get_extra_text(b), "Echo");
    redraw();
    EXPECT_GT(inked(20, 60), 0);
    EXPECT_EQ(inked(80, 140), 0) << "only at the left edge";
    button_set_extra_text(b, nullptr);
    EXPECT_EQ(button_get_extra_text(b), nullptr);
    redraw();
    EXPECT_EQ(inked(20, 140), 0);
    EXPECT_EQ(button_get_extra_text(nullptr), nullptr);
}

class Label : public CtlTest {};

TEST_F(Label, TextSitsAtTheTopOrBottomEdge) {
    // A colour of its own lets bounds() tell the text from everything else on the screen.
    const uint16_t own = wm_rgb(255, 255, 0);
    struct Case {
        const char* text;
        uint32_t flags;
        bool top;  // else bottom
    };
    for (const Case& c : {Case{"ONE TWO THREE FOUR FIVE SIX", LABEL_TOP | LABEL_WRAPPED | LABEL_OWN_COLOR, true},
                          Case{"bottom", LABEL_BOTTOM | LABEL_OWN_COLOR, false}}) {
        SCOPED_TRACE(c.text);
        window* l = control(c.text, 10, 10, 60, 80, label_handler, nullptr, own);
        label_set_flags(l, c.flags);
        EXPECT_EQ(label_get_flags(l), c.flags);
        // Wipes the text of the case before, which would otherwise widen the box.
        clear_buffer();
        redraw();
        box b = bounds(own, 10, 10, 60, 80);
        ASSERT_GE(b.x1, 0);
        EXPECT_LE(b.x1, 12);
        EXPECT_LT(b.x2, 70);
        if (c.top) {
            EXPECT_LE(b.y1, 10 + font_char_y_size(l->font, &wm) / 2) << "from the top, not centred";
            EXPECT_GT(b.y2, 10 + 2 * font_char_y_size(l->font, &wm)) << "wrapped onto several lines";
        } else {
            // The label ends at y 90, so the lowest inked row must be 87 or below.
            EXPECT_GE(b.y2, 10 + 80 - 3);
        }
        remove_window(l, &wm);
    }
}

TEST_F(Label, ControlWithoutDataLogsAndIgnoresEvents) {
    window* l = control("L", 10, 10, 40, 20, label_handler);
    void* data = l->data;
    l->data = nullptr;
    window_event ev{};
    ev.type = EV_DRAW;
    ev.target = l;
    EXPECT_EQ(label_handler(&ev, &wm), 0);
    // Put back so that the label is taken down with the data it was created with.
    l->data = data;
}

}  // namespace
