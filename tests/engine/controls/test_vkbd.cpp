#include "engine/controls/vkbd.h"

#include <functional>
#include <string>

#include "ctl_fixture.h"
#include "engine/controls/popup.h"
#include "engine/controls/text.h"

namespace {

using namespace ctltest;

// The keyboard runs its own loop: the test drives it from the application
// hook, one step per frame; a step that returns false is tried again at
// the next frame.
struct script {
    std::vector<std::function<bool()>> steps;
    size_t next = 0;
    int idle = 0;
};
script* g_script = nullptr;

int script_hook(window_event* ev, window_manager* wm) {
    if (ev->type != EV_FRAME || !g_script) return 0;
    script& s = *g_script;
    if (s.next < s.steps.size()) {
        if (s.steps[s.next]()) s.next++;
    } else if (++s.idle > 500) {
        ADD_FAILURE() << "the keyboard stayed open after the script";
        vkbd_hide(wm);
    }
    return 0;
}

class Vkbd : public CtlTest {
protected:
    void SetUp() override {
        CtlTest::SetUp();
        g_script = &steps;
        wm.app_event_hook = script_hook;
        wm.ar_d2 = 300;
        wm.ar_f2 = 10;
        field = control("name", 20, 20, 200, wm.text_field_ysize, text_handler, nullptr, wm.c_txtback);
        text_set_text(field, "ab", &wm);
        text_set_cursor(field, 2, &wm);
        set_window_action_handler(field, [](void* d, window* w, window_manager* m) {
            static_cast<Vkbd*>(d)->last_actions.push_back(text_get_last_action(w));
            return log_action(&static_cast<Vkbd*>(d)->actions, w, m);
        }, this);
    }
    void TearDown() override {
        g_script = nullptr;
        CtlTest::TearDown();
    }
    window* kbd() const {
        return wm.vkbd_window && wm.vkbd_window->children_count > 1 ? wm.vkbd_window->children[1] : nullptr;
    }
    window* copy() const { return wm.vkbd_window ? wm.vkbd_window->children[0] : nullptr; }
    void step(std::function<void()> fn) {
        steps.steps.push_back([fn] {
            fn();
            return true;
        });
    }
    void wait_frames(int n) {
        for (int i = 0; i < n; i++) step([] {});
    }
    void press_key(uint32_t code, int type) {
        step([this, code, type] {
            int x = 0, y = 0;
            ASSERT_TRUE(vkbd_key_position(kbd(), code, &x, &y)) << code;
            push_event(type, 0, x, y, WM_BUTTON_LEFT, 0, &wm);
        });
        wait_frames(2);
    }
    void tap_key(uint32_t code) {
        press_key(code, EV_POINTER_DOWN);
        press_key(code, EV_POINTER_UP);
    }
    void hardware_key(uint32_t k) {
        step([this, k] {
            push_event(EV_KEY_DOWN, 0, 0, 0, k, 0, &wm);
            push_event(EV_KEY_UP, 0, 0, 0, k, 0, &wm);
        });
        wait_frames(2);
    }
    void run() {
        vkbd_edit_text(field, nullptr, &wm);
        EXPECT_EQ(wm.vkbd_window, nullptr);
        EXPECT_EQ(find_window(root, "KBD BG", vkbd_bg_handler), nullptr);
    }
    script steps;
    window* field = nullptr;
    action_log actions;
    std::vector<int> last_actions;
};

TEST_F(Vkbd, TypedKeysAreWrittenBackOnOk) {
    step([this] {
        ASSERT_NE(kbd(), nullptr);
        EXPECT_STREQ(text_get_text(copy()), "ab");
        EXPECT_EQ(text_get_cursor(copy()), 2);
        EXPECT_EQ(wm.focus, copy());
        // The frame is 12 by 6 keys of 1.5 control sizes, centred.
        int d = int(wm.control_size * 1.5);
        EXPECT_EQ(wm.vkbd_window->xsize, std::min(12 * d, 320));
        EXPECT_EQ(wm.vkbd_window->x, (320 - wm.vkbd_window->xsize) / 2);
    });
    tap_key('c');
    tap_key(VKBD_SHIFT);
    tap_key('Q');
    tap_key('!');
    step([this] { EXPECT_STREQ(text_get_text(copy()), "abcQ!"); });
    tap_key(VKBD_OK);
    run();
    EXPECT_STREQ(text_get_text(field), "abcQ!");
    EXPECT_EQ(last_actions, std::vector<int>{TEXT_CHANGED});
}

TEST_F(Vkbd, NothingIsWrittenBackWithoutOkOrChange) {
    struct Case {
        const char* what;
        std::function<void()> ending;
    } cases[] = {
        {"ok unchanged", [this] { tap_key(VKBD_OK); }},
        {"cancel", [this] {
             tap_key('x');
             tap_key(VKBD_CANCEL);
         }},
        {"escape", [this] {
             tap_key('x');
             hardware_key(KEY_ESCAPE);
         }},
        {"tap outside", [this] {
             tap_key('x');
             step([this] { push_event(EV_POINTER_DOWN, 0, 1, 1, WM_BUTTON_LEFT, 0, &wm); });
             step([this] { push_event(EV_POINTER_UP, 0, 1, 1, WM_BUTTON_LEFT, 0, &wm); });
             wait_frames(2);
         }},
    };
    for (const Case& c : cases) {
        steps = script{};
        c.ending();
        run();
        EXPECT_STREQ(text_get_text(field), "ab") << c.what;
        EXPECT_EQ(actions.count(), 0) << c.what;
        advance_ms(1000);
    }
    // Enter typed into the copy confirms.
    steps = script{};
    tap_key('x');
    hardware_key(KEY_ENTER);
    run();
    EXPECT_STREQ(text_get_text(field), "abx");
    EXPECT_EQ(actions.count(), 1);
}

TEST_F(Vkbd, HeldBackspaceRepeatsThenOnceMoreOnRelease) {
    text_set_text(field, "abcdefghij", &wm);
    text_set_cursor(field, 10, &wm);
    uint32_t down_at = 0;
    press_key('\b', EV_POINTER_DOWN);
    step([&] { down_at = ttime_ms(); });
    steps.steps.push_back([&] { return ttime_ms() >= down_at + 250; });
    step([this] { EXPECT_STREQ(text_get_text(copy()), "abcdefghij") << "nothing before the delay"; });
    steps.steps.push_back([&] { return ttime_ms() >= down_at + 350; });
    step([this] { EXPECT_STREQ(text_get_text(copy()), "abcdefghi") << "one repeat after the delay"; });
    steps.steps.push_back([&] { return ttime_ms() >= down_at + 560; });
    step([this] { EXPECT_STREQ(text_get_text(copy()), "abcdefg") << "then every 1000 / ar_f2 ms"; });
    press_key('\b', EV_POINTER_UP);
    step([this] { EXPECT_STREQ(text_get_text(copy()), "abcdef") << "and once more on release"; });
    tap_key(VKBD_OK);
    run();
    EXPECT_STREQ(text_get_text(field), "abcdef");
}

TEST_F(Vkbd, EditMenuChosenNothingChangesNothing) {
    press_key(VKBD_EDIT_MENU, EV_POINTER_DOWN);
    step([this] {
        // The release opens the menu, whose loop runs the next steps.
        int x = 0, y = 0;
        vkbd_key_position(kbd(), VKBD_EDIT_MENU, &x, &y);
        push_event(EV_POINTER_UP, 0, x, y, WM_BUTTON_LEFT, 0, &wm);
    });
    wait_frames(2);
    step([this] {
        window* menu = find_window_by_handler(root, popup_menu_handler);
        ASSERT_NE(menu, nullptr);
        EXPECT_STREQ(menu->name, "Edit");
        EXPECT_STREQ(popup_menu_item(menu, 0), "Copy all");
        EXPECT_STREQ(popup_menu_item(menu, 1), "Paste");
    });
    hardware_key(KEY_ESCAPE);
    step([this] {
        EXPECT_EQ(find_window_by_handler(root, popup_menu_handler), nullptr);
        EXPECT_STREQ(text_get_text(copy()), "ab");
    });
    tap_key(VKBD_OK);
    run();
    EXPECT_EQ(actions.count(), 0);
}

TEST_F(Vkbd, SourceRemovedWhileOpenEndsTheKeyboard) {
    tap_key('z');
    step([this] { remove_window(field, &wm); });
    wait_frames(2);
    run();
    EXPECT_EQ(actions.count(), 0);
    EXPECT_EQ(wm.focus, nullptr);
}

TEST_F(Vkbd, PenUpOnAFieldOpensTheKeyboardWhenAsked) {
    EXPECT_EQ(wm.show_virt_kbd, 0) << "a desktop has a keyboard: none unless asked for";
    wm.show_virt_kbd = 1;
    bool opened = false;
    step([&] { opened = kbd() != nullptr; });
    tap_key(VKBD_CANCEL);
    tap(30, 22);
    EXPECT_TRUE(opened);
    EXPECT_EQ(wm.vkbd_window, nullptr);
    // A field that never opens it.
    text_set_flags(field, TEXT_OPT_NO_KEYBOARD);
    steps = script{};
    opened = false;
    step([&] { opened = kbd() != nullptr; });
    advance_ms(1000);
    tap(30, 22);
    run_ms(20);  // runs the step: it would have run inside the keyboard's loop
    EXPECT_FALSE(opened);
    EXPECT_EQ(steps.next, 1u);
}

}  // namespace
