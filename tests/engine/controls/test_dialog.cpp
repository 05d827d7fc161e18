#include "engine/controls/dialog.h"

#include <cstring>
#include <string>

#include "ctl_fixture.h"
#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/popup.h"
#include "engine/runtime/tmem.h"

namespace {

using namespace ctltest;

class Dialog : public CtlTest {
protected:
    // An open dialog whose presses are logged (and which stays open).
    window* open(const char* text, const char* buttons, const char* title = nullptr) {
        window* f = dialog_open(title, text, buttons, 0, &wm);
        if (f) set_window_action_handler(f->children[0], log_action, &log);
        return f;
    }
    dialog_data* data(window* f) { return dialog_get_data(f); }
    action_log log;
};

// Enter, digits and Escape go by position; y and n answer the buttons
// that say Yes and No (in either language) wherever there are such, else
// the first and the last.
TEST_F(Dialog, KeysPressButtonsByPosition) {
    struct Case {
        const char* buttons;
        uint32_t key;
        int want;  // result, or -2 when nothing is pressed
    } cases[] = {
        {"OK;Cancel", KEY_ENTER, 0}, {"OK;Cancel", 'y', 0},   {"OK;Cancel", 'n', 1},      {"OK;Cancel", KEY_ESCAPE, -1},
        {"OK;Cancel", '2', 1},       {"OK;Cancel", '3', -2},  {"OK", 'n', -2},            {"OK", '1', 0},
        {"A;B;C", 'n', 2},           {"A;B;C", 'x', -2},      {nullptr, KEY_ENTER, -2},   {nullptr, KEY_ESCAPE, -1},
        // "Save changes?": n is No, never the Cancel after it.
        {"Yes;No;Cancel", 'n', 1},   {"Yes;No;Cancel", 'y', 0}, {"Yes;No;Cancel", '3', 2}, {"Yes;No;Cancel", KEY_ESCAPE, -1},
        {"Да;Нет;Отмена", 'n', 1},   {"Да;Нет;Отмена", 'y', 0}, {"Да;Нет", 'n', 1},        {"Да;Нет;Отмена", KEY_ENTER, 0},
        {"Cancel;Yes", 'y', 1},      {"Cancel;Yes", KEY_ENTER, 0},
    };
    for (const Case& c : cases) {
        log = {};
        window* f = open("Question", c.buttons);
        ASSERT_NE(f, nullptr);
        key(c.key);
        if (c.want == -2) {
            EXPECT_EQ(log.count(), 0) << c.buttons << " " << c.key;
        } else {
            ASSERT_EQ(log.count(), 1) << c.buttons << " " << c.key;
            EXPECT_EQ(log.results[0], c.want) << c.buttons << " " << c.key;
        }
        // The handler returned 0: the dialog stays.
        EXPECT_EQ(f->visible, 1);
        remove_window(f, &wm);
        recalc_regions(&wm);
    }
}

TEST_F(Dialog, ButtonListSplitsOnSemicolonsWithEmptyCaptions) {
    window* f = open("Three", ";;");
    dialog_data* d = data(f);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->button_count, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(d->button_labels[i], nullptr);
        ASSERT_NE(d->buttons[i], nullptr);
        EXPECT_EQ(d->buttons[i]->ysize, wm.text_ysize);
    }
    window* g = open("Two", "Yes;;No");
    d = data(g);
    ASSERT_EQ(d->button_count, 3);
    EXPECT_STREQ(d->button_labels[0], "Yes");
    EXPECT_EQ(d->button_labels[1], nullptr);
    EXPECT_STREQ(d->button_labels[2], "No");
    // Buttons sit one interval above the bottom, left to right.
    window* inner = g->children[0];
    for (int i = 0; i < 3; i++) EXPECT_EQ(d->buttons[i]->y + d->buttons[i]->ysize, inner->ysize - wm.interval);
    EXPECT_EQ(d->buttons[0]->x, wm.interval);
    EXPECT_EQ(d->buttons[1]->x, d->buttons[0]->x + d->buttons[0]->xsize + wm.half_interval);
    // Without a title there is no title bar and the text names the window.
    EXPECT_STREQ(inner->name, "Two");
    EXPECT_EQ(inner->y, get_decorator_data(inner)->border);
}

TEST_F(Dialog, ModalRunReturnsTheButtonAndClosesTheDialog) {
    struct Case {
        uint32_t key;
        int want;
    } cases[] = {{KEY_ENTER, 0}, {'n', 1}, {KEY_ESCAPE, -1}};
    for (const Case& c : cases) {
        push_event(EV_KEY_DOWN, 0, 0, 0, c.key, 0, &wm);
        EXPECT_EQ(dialog_run("Title", "Go?", "OK;Cancel", &wm), c.want);
        EXPECT_EQ(find_child(decorator_handler), nullptr) << "the frame removed itself";
    }
    // A second dialog of the same name does not open while one is there.
    window* f = open("Busy", "OK", "Same");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dialog_run("Same", "Again", "OK", &wm), -1);
    EXPECT_EQ(dialog_open("Same", "Again", "OK", DIALOG_ONCE, &wm), nullptr);
    EXPECT_EQ(wm.next.dialog_text, nullptr);
    EXPECT_NE(dialog_open("Same", "Again", "OK", 0, &wm), nullptr) << "without flag 1 several may be open";
}

// The frames of a modal loop in the next test: the first one moves the
// focus beneath the dialog and queues a key, the next ones answer Escape.
int g_modal_frames = 0;
window* g_beneath = nullptr;
int focus_beneath_hook(window_event* ev, window_manager* wm) {
    if (ev->type != EV_FRAME) return 0;
    if (g_modal_frames++ == 0) {
        set_focus_window(g_beneath, wm);
        push_event(EV_KEY_DOWN, 0, 0, 0, 'q', 0, wm);
    } else if (g_modal_frames == 3) {
        push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, wm);
    }
    return 0;
}

// While a question runs modally the window beneath it (the fallback of
// unhandled keys and the focus before) hears no input: keys the question
// does not take go nowhere, shortcuts answer nothing, presses beneath it
// neither reach the window nor move the focus, and a focus moved beneath
// it gives way to the question.  A dialog left open without a modal loop
// holds nothing.
TEST_F(Dialog, ModalQuestionHoldsTheInput) {
    window* editor = control("Editor", 0, 0, 320, 240, wmtest::recording_handler);
    wm.fallback = editor;
    auto editor_input = [&] {
        int n = 0;
        for (const auto& r : wmtest::g_log)
            n += r.target == editor && r.type >= EV_POINTER_DOWN && r.type <= EV_KEY_UP;
        return n;
    };
    // Where the question opens: a point of the editor above or below it.
    window* probe = open("Exit?", "Yes;No");
    ASSERT_NE(probe, nullptr);
    const int px = 10, py = probe->screen_y > 0 ? probe->screen_y / 2 : probe->screen_y + probe->ysize + 2;
    ASSERT_LT(py, 240) << "the dialog covers the screen";
    wmtest::g_log.clear();
    tap(px, py);
    EXPECT_EQ(editor_input(), 2) << "a dialog without a modal loop holds nothing";
    remove_window(probe, &wm);
    recalc_regions(&wm);

    set_focus_window(editor, &wm);
    wmtest::g_log.clear();
    for (uint32_t k : {uint32_t(KEY_SPACE), uint32_t('q'), uint32_t('w'), uint32_t('e')}) {
        push_event(EV_KEY_DOWN, 0, 0, 0, k, 0, &wm);
        push_event(EV_KEY_UP, 0, 0, 0, k, 0, &wm);
    }
    // Shortcuts answer nothing either (Ctrl+N is no "No").
    for (uint32_t k : {uint32_t('o'), uint32_t('n'), uint32_t('y')}) push_event(EV_KEY_DOWN, KEYMOD_CTRL, 0, 0, k, 0, &wm);
    push_event(EV_POINTER_DOWN, 0, px, py, WM_BUTTON_LEFT, 0, &wm);
    push_event(EV_POINTER_UP, 0, px, py, WM_BUTTON_LEFT, 0, &wm);
    push_event(EV_POINTER_DOWN, 0, px, py, WM_WHEEL_UP, 0, &wm);
    g_beneath = editor;
    g_modal_frames = 0;
    wm.app_event_hook = focus_beneath_hook;
    EXPECT_EQ(dialog_run(nullptr, "Exit?", "Yes;No", &wm), -1) << "only Escape answered";
    wm.app_event_hook = nullptr;
    EXPECT_GE(g_modal_frames, 3);
    EXPECT_EQ(editor_input(), 0);

    // The question gone, the window hears everything again.
    recalc_regions(&wm);
    wmtest::g_log.clear();
    set_focus_window(editor, &wm);
    key('q');
    tap(px, py);
    EXPECT_EQ(editor_input(), 4) << "key down and up, pointer down and up";
}

// A popup menu opened over a dialog closes on a press outside it, and the
// press goes on to the dialog.
TEST_F(Dialog, PopupOverADialogClosesOnAPressOutsideIt) {
    window* f = open("Pick", "A;B");
    ASSERT_NE(f, nullptr);
    window* b = data(f)->buttons[1];
    const int bx = b->screen_x + b->xsize / 2, by = b->screen_y + b->ysize / 2;
    window* menu = popup_menu_open("", "one\ntwo", f->screen_x, f->screen_y, wm.c_menu, -1, &wm);
    ASSERT_NE(menu, nullptr);
    recalc_regions(&wm);
    ASSERT_FALSE(bx >= menu->screen_x && bx < menu->screen_x + menu->xsize && by >= menu->screen_y &&
                 by < menu->screen_y + menu->ysize)
        << "the menu covers the button";
    const uint16_t id = menu->id;
    tap(bx, by);
    EXPECT_TRUE(menu->id != id || (menu->flags & WIN_REMOVED)) << "the press outside closed the menu";
    ASSERT_EQ(log.count(), 1) << "and pressed the dialog's button";
    EXPECT_EQ(log.results[0], 1);
}

TEST_F(Dialog, HandlerDecidesWhetherAPressCloses) {
    window* f = open("Keep", "OK");
    key(KEY_ENTER);
    EXPECT_EQ(f->visible, 1);
    // A handler answering 1 lets the press close the dialog.
    set_window_action_handler(f->children[0], [](void*, window*, window_manager*) { return 1; }, nullptr);
    uint16_t id = f->id;
    key(KEY_ENTER);
    redraw();
    EXPECT_TRUE(f->id != id || !f->visible);
}

TEST_F(Dialog, AlertPulseWeight) {
    struct Case {
        uint32_t ms;
        int weight;
    } cases[] = {
        {0, 0}, {1000, 127}, {2000, 0}, {500, 64}, {1500, 64},
        // Nine hours open: the phase is computed without overflowing.
        {9u * 3600 * 1000 + 1000, 127},
    };
    for (const Case& c : cases) EXPECT_EQ(dialog_blink_weight(c.ms), c.weight) << c.ms;
}

TEST_F(Dialog, AlertColoursPulseFromThePlainColours) {
    window* f = open("!Careful", "OK;Cancel");
    window* inner = f->children[0];
    dialog_data* d = data(f);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->text, "Careful");
    ASSERT_GE(d->blink_timer, 0);
    run_ms(5);
    EXPECT_EQ(inner->color, wm.c_dlg);
    EXPECT_EQ(d->buttons[0]->color, wm.c_btn);
    run_ms(995);
    EXPECT_EQ(inner->color, blend_colors(wm.c_dlg, wm.c_2, 127));
    EXPECT_EQ(d->buttons[1]->color, blend_colors(wm.c_btn, wm.c_2, 127));
    // A plain message has no timer.
    window* g = open("Plain", "OK");
    EXPECT_EQ(data(g)->blink_timer, -1);
    int timers = wm.timer_count;
    remove_window(f, &wm);
    compact_timers(&wm);
    EXPECT_EQ(wm.timer_count, timers - 1);
}

TEST_F(Dialog, UserValuesKeepEightSlots) {
    window* f = open("Values", "OK");
    for (int slot = 0; slot < 8; slot++) dialog_set_value(f, slot, 10 + slot);
    dialog_set_value(f, 8, 99);
    dialog_set_value(f, -1, 99);
    for (int slot = 0; slot < 8; slot++) EXPECT_EQ(dialog_get_value(f->children[0], slot), 10 + slot);
    EXPECT_EQ(dialog_get_value(f, 8), 0);
    EXPECT_EQ(dialog_get_value(f, -1), 0);
    EXPECT_EQ(dialog_get_value(root, 0), 0) << "not a dialog";
    dialog_set_flags(f, DIALOG_OWNS_ITEMS);
    EXPECT_EQ(data(f)->flags, DIALOG_OWNS_ITEMS);
}

TEST_F(Dialog, SizeFollowsTheWrappedText) {
    window* f = open("Short", "OK");
    window* inner = f->children[0];
    // The frame never exceeds the screen.
    EXPECT_EQ(inner->xsize, std::min(wm.normal_window_xsize, wm.screen_xsize - 2 * get_decorator_data(inner)->border));
    int h = font_char_y_size(inner->font, &wm);
    EXPECT_EQ(inner->ysize, h + wm.text_ysize + 3 * wm.interval);
    window* g = open("one\ntwo\nthree", "OK");
    EXPECT_EQ(g->children[0]->ysize, 3 * h + wm.text_ysize + 3 * wm.interval);
}

TEST_F(Dialog, NamedDataIsReplacedAndFreedWithTheWindow) {
    window* panel = control("panel", 0, 0, 50, 50, null_window_handler);
    auto block = [](int v) {
        int* p = static_cast<int*>(tmem_znew(sizeof(int)));
        *p = v;
        return p;
    };
    window* h1 = win_attach_named_data(panel, "filename", block(1));
    ASSERT_NE(h1, nullptr);
    EXPECT_TRUE(h1->flags & WIN_HIDDEN);
    win_attach_named_data(panel, "filename", block(2));
    win_attach_named_data(panel, "other", block(3));
    EXPECT_EQ(panel->children_count, 2) << "the first holder was replaced";
    EXPECT_EQ(*static_cast<int*>(win_get_named_data(panel, "filename")), 2);
    EXPECT_EQ(*static_cast<int*>(win_get_named_data(root, "other")), 3) << "found anywhere below";
    EXPECT_EQ(win_get_named_data(panel, "missing"), nullptr);
    remove_window(panel, &wm);  // LSan: both blocks go with the panel
}

TEST_F(Dialog, ErrorTexts) {
    struct Case {
        const char* message;
        const char* detail;
        const char* log;
        const char* want;
    } cases[] = {
        {"Load", "a.wav", "line\n", "!Load a.wav\n\nlog: ... line\n"},
        {"Load", "a.wav", nullptr, "!Load a.wav"},
        {"Load", nullptr, "", "!Load "},
        {nullptr, "", "tail", "log: ... tail"},
        {"", nullptr, nullptr, "! "},
    };
    for (const Case& c : cases) {
        char* t = edialog_make_text(c.message, c.detail, c.log);
        EXPECT_STREQ(t, c.want);
        tmem_free(t);
    }
    window* f = edialog_open("Load", "x", &wm);
    ASSERT_NE(f, nullptr);
    dialog_data* d = data(f);
    ASSERT_EQ(d->button_count, 2);
    EXPECT_STREQ(d->button_labels[0], "Close");
    EXPECT_STREQ(d->button_labels[1], "Save log");
    // "Save log" without a file dialog just closes.
    key('2');
    redraw();
    EXPECT_EQ(find_child(decorator_handler), nullptr);
}

TEST_F(Dialog, OverwriteAsksWithTheBareFileName) {
    push_event(EV_KEY_DOWN, 0, 0, 0, 'y', 0, &wm);
    EXPECT_EQ(dialog_overwrite("1:/songs/x.zintra", &wm), 0);
    push_event(EV_KEY_DOWN, 0, 0, 0, 'n', 0, &wm);
    EXPECT_EQ(dialog_overwrite("C:\\dir\\x.zintra", &wm), 1);
    // The question names the file alone.
    window* f = dialog_open_text("!Overwrite?\nx.zintra", "Yes;No", 0, &wm);
    EXPECT_STREQ(f->children[0]->name, "!Overwrite?\nx.zintra");
}

TEST_F(Dialog, MemoryFailureShowsACloseBox) {
    ASSERT_NE(wm_message_box, nullptr);
    tmem_set_fail_hook([](size_t size) { return size != 123457; });
    EXPECT_EQ(tmem_new(123457, "test"), nullptr);
    tmem_set_fail_hook(nullptr);
    ASSERT_EQ(tmem_get_first_failed_size(), 123457u);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
    advance_ms(100);
    wm.frame_due = 1;
    wm_frame_step(&wm);
    EXPECT_EQ(tmem_get_first_failed_size(), 0u);
    EXPECT_EQ(wm.queue_count, 0) << "the box's own loop took the key";
    EXPECT_EQ(find_child(decorator_handler), nullptr);
}

}  // namespace
