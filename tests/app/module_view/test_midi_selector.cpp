// The MIDI selector and the MIDI event selector.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/module_view/midi_selector.h"
#include "engine/controls/button.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/wm/wm_event.h"
#include "props_fixture.h"
#include "synth/project/zintra_midi_in.h"

namespace {

// Exercises two MIDI controls placed in the main window: one picks a port, a list item or a
// channel, the other holds one MIDI event with a mode and can learn the event from input. Two
// tables check the plain mapping and text functions; the fixtures then build a control under root,
// give it count_report as its action handler and drive it with pushed events. Both fixtures zero
// g_reports in SetUp, so a count covers reports since then. A popup or dialog runs modally, so its
// answer must be set before the click that opens it.
int g_reports = 0;
int count_report(void*, window*, window_manager*) {
    g_reports++;
    return 0;
}

TEST(MidiSelectorChannel, MenuLinesMapToChannels) {
    struct Case {
        int choice;
        uint32_t flags;
        int channel;
    };
    const Case cases[] = {
        {0, 0, 0},   {15, MIDI_SEL_NO_ANY, 15}, {15, 0, 15}, {16, 0, -1},
        {16, MIDI_SEL_NO_ANY, -2}, {-1, 0, -2}, {17, 0, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(midi_selector_channel_of_choice(c.choice, c.flags), c.channel) << c.choice << " " << c.flags;
}

TEST(MidiEventText, OneFormatPerType) {
    struct Case {
        midi_event evt;
        const char* text;
    };
    // Channels are stored from 0 and shown from 1, so channel 15 prints as "16:CC7". Channel
    // pressure and pitch bend print no number, and MIDI_EVT_NONE ignores both its number 5 and its
    // channel 3.
    const Case cases[] = {
        {{MIDI_EVT_NONE, 5, 3}, "..."},
        {{MIDI_EVT_NOTE, 60, 0}, "1:Note60"},
        {{MIDI_EVT_KEY_PRESSURE, 61, 1}, "2:KeyPressure61"},
        {{MIDI_EVT_CC, 7, 15}, "16:CC7"},
        {{MIDI_EVT_NRPN, 16383, 2}, "3:NRPN16383"},
        {{MIDI_EVT_RPN, 0, 2}, "3:RPN0"},
        {{MIDI_EVT_PROGRAM, 12, 9}, "10:Prog12"},
        {{MIDI_EVT_CHANNEL_PRESSURE, 0, 4}, "5:Pressure"},
        {{MIDI_EVT_PITCH_BEND, 0, 4}, "5:Pitch"},
    };
    for (const Case& c : cases) {
        char text[64];
        midi_evt_text(c.evt, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

// Hosts one selector at slider height. The control has two click areas: the left one steps the
// item list or opens the port menu, the right one opens the channel menu.
class MidiSelector : public mvprops::PropsWin {
protected:
    window* sel = nullptr;
    void SetUp() override {
        PropsWin::SetUp();
        g_reports = 0;
        sel = new_window_with_data("MIDI IN", 20, 20, 200, wm.slider_ysize, wm.c_btn, root, main_win,
                                   midi_selector_handler, &wm);
        ASSERT_NE(sel, nullptr);
        show_window(sel);
        recalc_regions(&wm);
        set_window_action_handler(sel, count_report, nullptr);
        draw_window(root, &wm);
    }
    midi_selector_data* data() const { return static_cast<midi_selector_data*>(sel->data); }
    // The x offset counts from the control's left edge, and y is its middle. Down and up are both
    // queued before the drain, so the control sees a whole click at one point.
    void click(int x) {
        int y = sel->screen_y + sel->ysize / 2;
        push_event(EV_POINTER_DOWN, 0, sel->screen_x + x, y, WM_BUTTON_LEFT, 0, &wm);
        push_event(EV_POINTER_UP, 0, sel->screen_x + x, y, WM_BUTTON_LEFT, 0, &wm);
        drain();
    }
    void left() { click(4); }
    void right() { click(sel->xsize - 4); }
    // The next popup gets `downs` Down keys and Enter (line downs - 1).
    void choose_next(int downs) {
        // The keys are pushed from inside the modal loop, once the popup is there to receive them;
        // pushed before the click they would be handled with no menu open.
        mainwin::g_during_modal = [this, downs] {
            for (int i = 0; i < downs; i++) push_event(EV_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, &wm);
            push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
            return true;
        };
    }
};

TEST_F(MidiSelector, StartsInPortModeWithoutAny) {
    EXPECT_EQ(midi_selector_get_flags(sel), MIDI_SEL_NO_ANY);
    EXPECT_EQ(data()->port_kind, MIDI_PORT_INPUT);
    EXPECT_EQ(midi_selector_get_text(sel), nullptr);
    EXPECT_EQ(midi_selector_get_selected(nullptr), -1);
    EXPECT_EQ(midi_selector_get_channel(root), 0) << "not a selector";
    // Starts as a non-null value that is never dereferenced, so the null check below proves that
    // the call writes the pointer even when it finds no ports.
    char** ports = reinterpret_cast<char**>(1);
    EXPECT_EQ(midi_get_port_list(MIDI_PORT_OUTPUT, &ports), 0);
    EXPECT_EQ(ports, nullptr);
}

TEST_F(MidiSelector, ItemListCyclesAndWraps) {
    midi_selector_set_flags(sel, MIDI_SEL_ITEM_LIST);
    for (const char* t : {"when selected", "always", "never"}) midi_selector_add_item(sel, t);
    for (int i = 0; i < 9; i++) midi_selector_add_item(sel, "more");  // grows past 8
    ASSERT_EQ(data()->item_count, 12);
    // Shortens the list to the three named items, so that three clicks from item 0 show the whole
    // cycle 1, 2, 0. The array still holds twelve.
    data()->item_count = 3;  // the rest are freed with the control
    midi_selector_set_selected(sel, 0);
    for (int expected : {1, 2, 0}) {
        left();
        EXPECT_EQ(midi_selector_get_selected(sel), expected);
    }
    // One report per click; adding items and setting the selection from code report nothing.
    EXPECT_EQ(g_reports, 3);
    // The real count must be back before TearDown closes the control, so that the nine extra items
    // are counted when the list is freed.
    data()->item_count = 12;
}

TEST_F(MidiSelector, ChannelMenuWithAndWithoutAny) {
    choose_next(16);
    right();
    EXPECT_EQ(midi_selector_get_channel(sel), 15) << "the last line without Any";
    EXPECT_EQ(g_reports, 1);
    midi_selector_set_flags(sel, 0);
    choose_next(17);
    right();
    EXPECT_EQ(midi_selector_get_channel(sel), -1) << "Any";
    choose_next(3);
    right();
    EXPECT_EQ(midi_selector_get_channel(sel), 2);
    mainwin::g_during_modal = [this] {
        push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, &wm);
        return true;
    };
    right();
    EXPECT_EQ(midi_selector_get_channel(sel), 2) << "no choice keeps the channel";
    // The three choices reported; the menu left with Escape did not.
    EXPECT_EQ(g_reports, 3);
}

TEST_F(MidiSelector, PortMenuOffersNoneOnly) {
    // The name is kept and shown although the port list is empty. Choosing the menu's first line
    // then clears it to null.
    midi_selector_set_device(sel, "Old port");
    EXPECT_STREQ(midi_selector_get_text(sel), "Old port");
    choose_next(1);
    left();
    EXPECT_EQ(midi_selector_get_text(sel), nullptr);
    EXPECT_EQ(g_reports, 1);
}

// ------------------------------------------------------------- event selector

class MidiEvtSelector : public mvprops::PropsWin {
protected:
    window* sel = nullptr;
    void SetUp() override {
        PropsWin::SetUp();
        g_reports = 0;
        sel = new_window_with_data("MIDI event", 20, 20, 300, wm.control_size, wm.c_btn, root, main_win,
                                   midi_evt_selector_handler, &wm);
        ASSERT_NE(sel, nullptr);
        show_window(sel);
        recalc_regions(&wm);
        set_window_action_handler(sel, count_report, nullptr);
        draw_window(root, &wm);
    }
    void TearDown() override {
        PropsWin::TearDown();
    }
    midi_evt_selector_data* data() const { return static_cast<midi_evt_selector_data*>(sel->data); }
    // Reads the caption of the MIDI button, so the checks see what the user sees and not the
    // stored event. A button without text gives an empty string.
    std::string midi_text() const {
        auto* b = static_cast<button_data*>(data()->midi_btn->data);
        return b && b->text ? b->text : "";
    }
    void press(window* button) { tap(button); }
    midi_event get(int* mode = nullptr) const {
        midi_event evt{};
        midi_evt_selector_get(sel, &evt, mode);
        return evt;
    }
    // One learn timer period of the loop.
    void tick() { run_ms(MIDI_LEARN_PERIOD_MS); }
};

TEST_F(MidiEvtSelector, ButtonsSitRightToLeft) {
    midi_evt_selector_data* s = data();
    ASSERT_TRUE(s->edit_btn && s->clear_btn && s->mode_btn && s->midi_btn);
    EXPECT_GT(s->edit_btn->x, s->clear_btn->x);
    EXPECT_GT(s->clear_btn->x, s->mode_btn->x);
    EXPECT_EQ(s->midi_btn->x, 0);
    // The MIDI button takes all the width that the three buttons on the right leave, with no gap
    // before the mode button.
    EXPECT_EQ(s->midi_btn->x + s->midi_btn->xsize, s->mode_btn->x);
    EXPECT_EQ(midi_text(), "...");
    // A learn_timer of -1 means that no learning is going on; a running one is 0 or more.
    EXPECT_EQ(s->learn_timer, -1);
}

TEST_F(MidiEvtSelector, ModeCyclesAndClearResets) {
    midi_event evt{MIDI_EVT_CC, 74, 3};
    midi_evt_selector_set(sel, &evt, 4);
    EXPECT_EQ(midi_text(), "4:CC74");
    // Begins outside the range 0 to 5, so a getter that failed to write the mode would be noticed.
    int mode = -1;
    press(data()->mode_btn);
    get(&mode);
    EXPECT_EQ(mode, 5);
    press(data()->mode_btn);
    get(&mode);
    EXPECT_EQ(mode, 0) << "after mode 5 comes 0";
    press(data()->clear_btn);
    midi_event cleared = get(&mode);
    EXPECT_EQ(cleared.type, 0);
    EXPECT_EQ(cleared.number, 0);
    EXPECT_EQ(cleared.channel, 0);
    EXPECT_EQ(midi_text(), "...");
    // Two mode presses and one clear; midi_evt_selector_set adds no report of its own.
    EXPECT_EQ(g_reports, 3);
}

TEST_F(MidiEvtSelector, EditDialogStoresOnlyAChange) {
    midi_event evt{MIDI_EVT_NOTE, 60, 1};
    midi_evt_selector_set(sel, &evt, 0);
    answer_next(0);  // OK, nothing changed
    press(data()->edit_btn);
    EXPECT_EQ(g_reports, 0);
    mainwin::g_during_modal = [this] {
        window* dlg = top_dialog();
        if (!dlg) return false;
        dialog_item* items = dialog_get_items(dlg);
        // The dialog counts channels from 1 while the event counts from 0, so 10 here is stored as
        // 9 and shown again as 10.
        items[0].value = 10;    // channel 10
        items[1].value = 3;     // NRPN
        items[3].value = 1000;  // number
        push_tap(dialog_button(0));
        return true;
    };
    press(data()->edit_btn);
    midi_event now = get();
    EXPECT_EQ(now.type, MIDI_EVT_NRPN);
    EXPECT_EQ(now.channel, 9);
    EXPECT_EQ(now.number, 1000);
    EXPECT_EQ(midi_text(), "10:NRPN1000");
    EXPECT_EQ(g_reports, 1);
    answer_next(1);  // Cancel
    press(data()->edit_btn);
    EXPECT_EQ(g_reports, 1);
}

TEST_F(MidiEvtSelector, LearnWithoutMidiInputDoesNothing) {
    // No MIDI input state has been attached to the engine here, so the press has nothing to
    // capture from and starts no timer.
    press(data()->midi_btn);
    EXPECT_EQ(data()->learn_timer, -1);
    EXPECT_EQ(midi_text(), "...");
}

// The first NRPN or RPN wins over an earlier message; the pick waits one
// tick after the first capture was seen; pressure and pitch have number 0.
// The input side appends only while capture is on, up to the capture's size;
// the project keeps one state, freed with the engine.
TEST_F(MidiEvtSelector, CaptureTakesMessagesOnlyWhileOn) {
    EXPECT_EQ(zintra_get_midi_in_state(e), nullptr);
    zintra_midi_in_state* st = zintra_midi_in_attach(e);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(zintra_midi_in_attach(e), st);
    EXPECT_EQ(zintra_get_midi_in_state(e), st);
    EXPECT_FALSE(zintra_midi_in_capture(st, MIDI_EVT_CC, 1, 0)) << "capture is off";
    EXPECT_EQ(st->captured_count.load(), 0);
    press(data()->midi_btn);
    // No tick runs during the filling, so the learn timer cannot pick an event and switch capture
    // off halfway.
    for (int i = 0; i < ZINTRA_MIDI_CAPTURE_MAX; i++) EXPECT_TRUE(zintra_midi_in_capture(st, MIDI_EVT_CC, i, 3));
    EXPECT_FALSE(zintra_midi_in_capture(st, MIDI_EVT_CC, 99, 3)) << "full";
    EXPECT_EQ(st->captured_count.load(), ZINTRA_MIDI_CAPTURE_MAX);
    // Numbers equal slot indexes, so the last slot shows both that the order was kept and that the
    // refused message 99 overwrote nothing.
    EXPECT_EQ(st->captured[ZINTRA_MIDI_CAPTURE_MAX - 1].number, ZINTRA_MIDI_CAPTURE_MAX - 1);
    press(data()->midi_btn);
    EXPECT_FALSE(zintra_midi_in_capture(st, MIDI_EVT_CC, 1, 0));
    EXPECT_FALSE(zintra_midi_in_capture(nullptr, MIDI_EVT_CC, 1, 0));
    EXPECT_EQ(zintra_get_midi_in_state(nullptr), nullptr);
}

// The input side captures on its own thread while the learn timer reads:
// the pick is one of the messages sent, whole.
TEST_F(MidiEvtSelector, CaptureFromTheInputThread) {
    zintra_midi_in_state* st = zintra_midi_in_attach(e);
    press(data()->midi_btn);
    ASSERT_GE(data()->learn_timer, 0);
    std::atomic<bool> done{false};
    std::thread input([&] {
        // Ends at the buffer's size or at the first refusal, which comes as soon as the learn
        // timer has made its pick and turned capture off.
        for (int i = 0; i < ZINTRA_MIDI_CAPTURE_MAX && zintra_midi_in_capture(st, MIDI_EVT_CC, 20 + i, 9); i++)
            std::this_thread::yield();
        done.store(true);
    });
    // Bounded, so that a pick that never comes fails the checks below instead of hanging.
    for (int i = 0; i < 1000 && data()->learn_timer >= 0; i++) tick();
    // Nothing between the thread's start and this join may leave the function, such as a failing
    // ASSERT: destroying a std::thread that is still joinable ends the program.
    input.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(data()->learn_timer, -1);
    midi_event got = get();
    EXPECT_EQ(got.type, MIDI_EVT_CC);
    EXPECT_EQ(got.channel, 9);
    // Type and channel are the same in every message sent and the number lies in a known range, so
    // an event read half-written would stand out. The exact number is left open.
    EXPECT_GE(got.number, 20);
    EXPECT_LT(got.number, 20 + ZINTRA_MIDI_CAPTURE_MAX);
}

TEST_F(MidiEvtSelector, LearningPicksTheCapturedEvent) {
    struct Case {
        std::vector<zintra_midi_captured> msgs;
        midi_event expected;
    };
    // In the first case NRPN 300 wins although CC 99 came before it. In the second there is no
    // NRPN or RPN, so the first message, CC 7, beats the note. Pressure 55 and pitch bend 8192 are
    // values, not numbers, and are stored as 0.
    const Case cases[] = {
        {{{MIDI_EVT_CC, 99, 2}, {MIDI_EVT_NRPN, 300, 2}, {MIDI_EVT_CC, 6, 2}}, {MIDI_EVT_NRPN, 300, 2}},
        {{{MIDI_EVT_CC, 7, 0}, {MIDI_EVT_NOTE, 60, 0}}, {MIDI_EVT_CC, 7, 0}},
        {{{MIDI_EVT_CHANNEL_PRESSURE, 55, 5}}, {MIDI_EVT_CHANNEL_PRESSURE, 0, 5}},
        {{{MIDI_EVT_PITCH_BEND, 8192, 15}}, {MIDI_EVT_PITCH_BEND, 0, 15}},
        {{{MIDI_EVT_RPN, 2, 1}}, {MIDI_EVT_RPN, 2, 1}},
    };
    // Must be attached before the press, or learning does not start. The same state serves all
    // cases, so each press has to begin with an empty capture; the two idle ticks below would
    // otherwise pick the previous case's messages.
    zintra_midi_in_state& state = *zintra_midi_in_attach(e);
    for (const Case& c : cases) {
        g_reports = 0;
        press(data()->midi_btn);
        ASSERT_GE(data()->learn_timer, 0);
        EXPECT_EQ(state.capture_mode.load(), ZINTRA_MIDI_CAPTURE_ON);
        EXPECT_EQ(midi_text(), "Waiting for MIDI evt");
        tick();
        tick();
        EXPECT_GE(data()->learn_timer, 0) << "nothing captured yet";
        for (const auto& m : c.msgs) ASSERT_TRUE(zintra_midi_in_capture(&state, m.type, m.number, m.channel));
        // This tick only notices that something was captured. The next one picks, which leaves
        // time for the rest of a group of messages to arrive.
        tick();
        EXPECT_GE(data()->learn_timer, 0) << "waits one more tick";
        EXPECT_EQ(g_reports, 0);
        tick();
        EXPECT_EQ(data()->learn_timer, -1);
        EXPECT_EQ(state.capture_mode.load(), 0);
        midi_event got = get();
        EXPECT_EQ(got.type, c.expected.type);
        EXPECT_EQ(got.number, c.expected.number);
        EXPECT_EQ(got.channel, c.expected.channel);
        EXPECT_EQ(g_reports, 1);
    }
}

TEST_F(MidiEvtSelector, LearningStopsOnMidiAgainAndOnClose) {
    zintra_midi_in_state& state = *zintra_midi_in_attach(e);
    press(data()->midi_btn);
    ASSERT_GE(data()->learn_timer, 0);
    // A second press cancels: the timer goes, capture is switched off, and the caption returns to
    // the unchanged empty event.
    press(data()->midi_btn);
    EXPECT_EQ(data()->learn_timer, -1);
    EXPECT_EQ(state.capture_mode.load(), 0);
    EXPECT_EQ(midi_text(), "...");
    // Taken while learning is off, so the learn timer is the one extra timer after the next press.
    int timers = wm.timer_count;
    press(data()->midi_btn);
    EXPECT_EQ(wm.timer_count, timers + 1);
    // Closes the control in the middle of learning. Its timer must go with it, or it would fire
    // for a closed window. The capture state belongs to the engine and can still be read, but sel
    // must not be used after this.
    remove_window(sel, &wm);
    EXPECT_EQ(wm.timer_count, timers) << "closing removes the learn timer";
    EXPECT_EQ(state.capture_mode.load(), 0);
}

}  // namespace
