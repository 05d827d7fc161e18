// The main menu: its items and operations (About, brief help, Exit), the
// floating toolbar, the Cut/Copy/Paste/Duplicate buttons that press the
// bound keys, and the six layouts with the saved divider positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/zintra_keymap_main.h"
#include "app/core/zintra_readme.h"
#include "app/shell/zintra_menu.h"
#include "app/module_view/sound_net.h"
#include "app/shell/zintra_timeline.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/keymap.h"
#include "engine/controls/popup.h"
#include "engine/runtime/tconfig.h"
#include "mainwin_fixture.h"
#include "temp_cwd.h"
#include "tests/support/testsupport.h"

using mainwin::MainWin;

namespace {

std::vector<std::string> lines(const char* text) {
    std::vector<std::string> out;
    std::istringstream in(text ? text : "");
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class Menu : public MainWin {
protected:
    void SetUp() override {
        MainWin::SetUp();
        ASSERT_NE(open_with_timeline(), nullptr);
    }
    std::vector<std::string> items() const {
        auto* b = static_cast<button_data*>(d->menu_btn->data);
        EXPECT_STREQ(b->menu, d->menu_text) << "the button shows the current list";
        return lines(b->menu);
    }
    // The inner window of the dialog whose text begins with `start`.
    window* dialog_with_text(const std::string& start) const {
        for (int i = 0; i < root->children_count; i++) {
            window* f = root->children[i];
            dialog_data* dd = f->children_count ? dialog_get_data(f->children[0]) : nullptr;
            if (dd && dd->text && std::string(dd->text).rfind(start, 0) == 0) return f->children[0];
        }
        return nullptr;
    }
    window* toolbar_inner() const { return d->tbar_win && d->tbar_win->children_count ? d->tbar_win->children[0] : nullptr; }
};

TEST_F(Menu, ItemsAndTheToolbarEntry) {
    std::vector<std::string> want = {
        "New project", "Load project", "Merge project", "Save project", "Save project as", "Export/import ...",
        "Project properties", "\x15 Undo@", "\x16 Redo@", "Toolbar", "Touch Theremin", "Preferences", "About",
        "Help", "Exit",
    };
    EXPECT_EQ(items(), want);
    // The button itself shows icon 36.
    auto* b = static_cast<button_data*>(d->menu_btn->data);
    int x = -1, y = -1;
    get_button_icon(36, &x, &y, main_win);
    EXPECT_EQ(b->icon.image, d->icon_sheet);
    EXPECT_EQ(b->icon.src_x, x * 2048);
    EXPECT_EQ(b->icon.src_y, y * 2048);
    // Item 9 opens the floating toolbar and then reads "Hide toolbar"; the
    // next time it hides the same window again.
    main_menu_op(main_win, MAIN_MENU_TOOLBAR);
    window* frame = d->tbar_win;
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->visible);
    EXPECT_EQ(items()[9], "Hide toolbar");
    main_menu_op(main_win, MAIN_MENU_TOOLBAR);
    EXPECT_EQ(d->tbar_win, frame);
    EXPECT_FALSE(frame->visible);
    EXPECT_EQ(items()[9], "Toolbar");
    main_menu_op(main_win, MAIN_MENU_TOOLBAR);
    EXPECT_EQ(d->tbar_win, frame) << "kept for the next time";
    EXPECT_TRUE(frame->visible);
}

TEST_F(Menu, OperationsReachTheirWindows) {
    // The button hands its popup's choice over; -1 (no choice) does nothing.
    d->menu_btn->result = -1;
    invoke_window_action(d->menu_btn);
    main_menu_op(main_win, 15);
    EXPECT_EQ(d->proj_props_win, nullptr);
    EXPECT_EQ(wm.prefs_window, nullptr);

    d->menu_btn->result = MAIN_MENU_THEREMIN;
    invoke_window_action(d->menu_btn);
    ASSERT_NE(d->theremin_win, nullptr);
    EXPECT_TRUE(d->theremin_win->visible);

    d->menu_btn->result = MAIN_MENU_PROPS;
    invoke_window_action(d->menu_btn);
    ASSERT_NE(d->proj_props_win, nullptr);
    EXPECT_TRUE(d->proj_props_win->visible);
}

TEST_F(Menu, ChosenFromTheButtonsPopup) {
    // A tap on the main menu button opens its list; Down to item 11 and
    // Enter opens the preferences.
    window* btn = d->menu_btn;
    int x = btn->screen_x + btn->xsize / 2, y = btn->screen_y + btn->ysize / 2;
    push_event(EV_POINTER_DOWN, 0, x, y, WM_BUTTON_LEFT, 0, &wm);
    push_event(EV_POINTER_UP, 0, x, y, WM_BUTTON_LEFT, 0, &wm);
    drain();
    ASSERT_NE(find_window(root, "Main menu", popup_menu_handler), nullptr);
    for (int i = 0; i <= MAIN_MENU_PREFS; i++) push_event(EV_KEY_DOWN, 0, 0, 0, KEY_DOWN, 0, &wm);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
    EXPECT_EQ(wm.prefs_window, nullptr);
    drain();
    EXPECT_NE(wm.prefs_window, nullptr);
    EXPECT_EQ(find_window(root, "Main menu", popup_menu_handler), nullptr);
}

TEST_F(Menu, AboutAndBriefHelp) {
    main_menu_op(main_win, MAIN_MENU_ABOUT);
    window* about = dialog_with_text("Zintra v2.1.2b");
    ASSERT_NE(about, nullptr);
    std::string text = dialog_get_data(about)->text;
    EXPECT_NE(text.find("\nModular Synth Studio\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\nDriver: "), std::string::npos) << text;
    EXPECT_NE(text.find("\n4.12 fixed-point " + std::to_string(e->net->rate) + " Hz"), std::string::npos) << text;
    EXPECT_EQ(dialog_get_data(about)->button_count, 1);
    EXPECT_TRUE(get_decorator_data(about)->flags & DECOR_NO_HEADER) << "no title";

    // Both buttons of the brief help close it.
    for (int button : {0, 1}) {
        main_menu_op(main_win, MAIN_MENU_HELP);
        window* help = find_window(root, "Brief instruction", dialog_handler);
        ASSERT_NE(help, nullptr);
        dialog_data* dd = dialog_get_data(help);
        ASSERT_EQ(dd->button_count, 2);
        EXPECT_EQ(help->action_handler, help_dialog_callback);
        dialog_button_pressed(dd, dd->buttons[button], &wm);
        EXPECT_EQ(find_window(root, "Brief instruction", dialog_handler), nullptr) << button;
    }
}

// "Read more" where no desktop can open the README (none here) says where
// it is: the first place holding a file of that name; with none, every
// place it was looked for.
TEST_F(Menu, BriefHelpReadMoreSaysWhereTheReadmeIs) {
    const std::string dir = testsupport::make_temp_dir("readme");
    const std::string found = dir + "doc/README.md", folder = dir + "folder/README.md";
    std::filesystem::create_directories(dir + "doc");
    std::filesystem::create_directories(folder);  // a folder of that name is no README
    ASSERT_TRUE(testsupport::write_file(found, "# Zintra\n", 9));
    struct Case {
        std::vector<std::string> places;
        std::string text;
    } cases[] = {
        {{dir + "none/README.md", folder, found}, "The README could not be opened here. It is at:\n" + found},
        {{dir + "none/README.md", folder}, "No README was found. Looked for:\n" + dir + "none/README.md\n" + folder},
    };
    struct Restore {
        ~Restore() { zintra_readme_set_places(nullptr); }
    } restore;
    for (const Case& c : cases) {
        zintra_readme_set_places(&c.places);
        main_menu_op(main_win, MAIN_MENU_HELP);
        window* help = find_window(root, "Brief instruction", dialog_handler);
        ASSERT_NE(help, nullptr);
        dialog_data* dd = dialog_get_data(help);
        dialog_button_pressed(dd, dd->buttons[1], &wm);
        EXPECT_EQ(find_window(root, "Brief instruction", dialog_handler), nullptr);
        window* said = dialog_with_text(c.text.substr(0, 10));
        ASSERT_NE(said, nullptr) << c.text;
        EXPECT_EQ(dialog_get_data(said)->text, c.text);
        dialog_button_pressed(dialog_get_data(said), dialog_get_data(said)->buttons[0], &wm);
        EXPECT_EQ(dialog_with_text(c.text.substr(0, 10)), nullptr) << "Close closes it";
    }
}

TEST_F(Menu, ExitAsks) {
    struct Case {
        uint32_t key;
        int exit_request;
    } cases[] = {{'n', 0}, {KEY_ENTER, 1}};
    for (const Case& c : cases) {
        push_event(EV_KEY_DOWN, 0, 0, 0, c.key, 0, &wm);
        push_event(EV_KEY_UP, 0, 0, 0, c.key, 0, &wm);
        main_menu_op(main_win, MAIN_MENU_EXIT);
        EXPECT_EQ(wm.exit_request, c.exit_request);
        EXPECT_EQ(d->quit_asking, 0);
    }
}

// "Exit to OS?" answered Yes writes the session while the window is still
// there: one that cannot be written (a full disk) is said and the question
// comes again; only a second Yes leaves without it.
TEST_F(Menu, ExitSaysWhenTheSessionCannotBeWritten) {
    mainwin::temp_cwd cwd;
    const std::string session = mainwin::private_dir() + ".zintra_prev_session.zintra";
    struct Case {
        bool full;
        uint32_t second;  // the answer to the second question (0: none)
        int exit_request;
    } cases[] = {{false, 0, 1}, {true, 'n', 0}, {true, KEY_ENTER, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.full << " " << c.second);
        testsupport::write_file(session, "previous", 8);
        e->changes.fetch_add(1);
        wm.exit_request = 0;
        for (uint32_t k : {uint32_t(KEY_ENTER), c.second}) {
            if (!k) continue;
            push_event(EV_KEY_DOWN, 0, 0, 0, k, 0, &wm);
            push_event(EV_KEY_UP, 0, 0, 0, k, 0, &wm);
        }
        {
            std::optional<testsupport::file_size_limit> full;
            if (c.full) {
                ASSERT_TRUE(full.emplace(4).ok());
            }
            main_menu_op(main_win, MAIN_MENU_EXIT);
        }
        EXPECT_EQ(wm.exit_request, c.exit_request);
        EXPECT_EQ(d->quit_asking, 0);
        EXPECT_EQ(testsupport::read_file(session).size() > 8, !c.full) << "the session written when it can be";
    }
    wm.exit_request = 0;
}

TEST_F(Menu, FloatingToolbar) {
    tbar_open(main_win);
    window* frame = d->tbar_win;
    window* inner = toolbar_inner();
    ASSERT_NE(inner, nullptr);
    EXPECT_STREQ(inner->name, "Toolbar");
    EXPECT_TRUE(frame->flags & WIN_CAPTURE);
    EXPECT_TRUE(inner->flags & WIN_CAPTURE);
    // The default list: undo, redo, cut, copy, paste, dup, an interval on each side.
    int cs = wm.control_size, iv = wm.interval;
    EXPECT_EQ(inner->xsize, 6 * cs + 2 * iv);
    EXPECT_EQ(inner->ysize, cs);
    window* cut = find_window(inner, "Cut", button_handler);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->x, iv + 2 * cs);

    // Dragged far off the desktop, it comes back far enough to be grabbed.
    int dw = wm.desktop_xsize > 0 ? wm.desktop_xsize : wm.screen_xsize;
    int dh = wm.desktop_ysize > 0 ? wm.desktop_ysize : wm.screen_ysize;
    for (int far : {5000, -5000}) {
        frame->x = int16_t(far);
        frame->y = int16_t(far);
        tbar_open(main_win);
        EXPECT_EQ(d->tbar_win, frame);
        EXPECT_EQ(frame->x, far > 0 ? dw - cs : cs - frame->xsize);
        EXPECT_EQ(frame->y, far > 0 ? dh - cs : cs - frame->ysize);
    }
    // The close button hides it.
    send_event(inner, EV_CLOSE_REQUEST, &wm);
    drain();
    EXPECT_FALSE(frame->visible);
    EXPECT_EQ(items()[9], "Toolbar");
}

TEST_F(Menu, FloatingToolbarFromItsSetting) {
    tconfig_set_str_value("tb3_cfg", " cut,bogus,>,paste", nullptr);
    tbar_open(main_win);
    window* inner = toolbar_inner();
    ASSERT_NE(inner, nullptr);
    int cs = wm.control_size, iv = wm.interval;
    // Two buttons take less room than the title: the title sets the width.
    EXPECT_EQ(inner->xsize, std::max(2 * cs + 2 * iv, decorated_title_xsize(inner)));
    EXPECT_NE(find_window(inner, "Cut", button_handler), nullptr);
    EXPECT_EQ(find_window(inner, "Undo", button_handler), nullptr);
    window* paste = find_window(inner, "Paste", button_handler);
    ASSERT_NE(paste, nullptr);
    EXPECT_EQ(paste->x + paste->xsize, inner->xsize - iv);
    // The main window closing before the toolbar (the tree's order at exit)
    // leaves the toolbar's own close nothing to touch.
    remove_window(main_win, &wm);
    main_win = nullptr;
}

TEST_F(Menu, EditButtonsPressTheBoundKeys) {
    ASSERT_EQ(zintra_keymap_main_init(nullptr, nullptr, &wm), 0);
    struct Button {
        window_action_handler handler;
        int action;
    } buttons[] = {{cut_btn_handler, KM_CUT}, {copy_btn_handler, KM_COPY}, {paste_btn_handler, KM_PASTE},
                   {dup_btn_handler, KM_DUPLICATE}};
    struct Binding {
        uint32_t key;
        uint32_t mods;
        uint32_t midi;  // param1 of a MIDI binding
        bool queued;
    } bindings[] = {
        {0, 0, 0, false},                            // unbound
        {KEY_F1 + 4, KEYMOD_SHIFT | KEYMOD_CTRL, 0, true},
        {'q', 0, 0, true},
        {KEY_MIDI_NOTE, 0, 60, false},               // no key combination to replay
    };
    for (const Button& b : buttons) {
        for (const Binding& k : bindings) {
            SCOPED_TRACE(testing::Message() << "action " << b.action << " key " << k.key);
            drain();
            keymap_bind(nullptr, ZINTRA_KEYMAP_MAIN, k.key, k.mods, k.midi, 0, b.action, 0, KEYMAP_DETACH, &wm);
            int read = wm.queue_read;
            EXPECT_EQ(b.handler(d, nullptr, &wm), 0);
            if (!k.queued) {
                EXPECT_EQ(wm.queue_count.load(), 0);
                continue;
            }
            ASSERT_EQ(wm.queue_count.load(), 2);
            for (int i = 0; i < 2; i++) {
                const window_event& ev = wm.queue[(read + i) % WM_QUEUE_SIZE];
                EXPECT_EQ(ev.type, i == 0 ? EV_KEY_DOWN : EV_KEY_UP);
                EXPECT_EQ(ev.key, k.key);
                EXPECT_EQ(ev.flags, k.mods);
                EXPECT_EQ(ev.pressure, 1024);
                EXPECT_EQ(ev.target, nullptr);
            }
        }
    }
    drain();
}

// ------------------------------------------------------------------ layouts

class Layouts : public MainWin {
protected:
    int cs = 0, h = 0, w = 0;
    void open_at(int rows, const std::string& config = "") {
        boot(320, 240, config);
        wm.desktop_ysize = rows * wm.control_size;
        ASSERT_NE(open(), nullptr);
        cs = wm.control_size;
        h = main_win->ysize;
        w = main_win->xsize;
    }
    void place(int y1, int y2, int x1) {
        d->hdiv1->y = int16_t(y1);
        if (d->hdiv2) d->hdiv2->y = int16_t(y2);
        d->vdiv1->x = int16_t(x1);
        recalc_regions(&wm);
    }
};

TEST_F(Layouts, EachLayoutPlacesTheDividersAndZeroRestoresThem) {
    open_at(20);
    ASSERT_NE(d->hdiv2, nullptr);
    place(60, 150, 33);
    struct Step {
        int request;
        int layout, hdiv1, hdiv2, vdiv1;
    } steps[] = {
        {1000, 1, 0, cs, 33},
        {1000, 2, h - 2 * cs, h - cs, 33},
        {1000, 3, 0, h - cs, 33},
        {1000, 4, 0, h - cs, w - cs},
        {3, 3, 0, h - cs, 33},  // the module view's divider comes back from vdiv1_x
        {5, 5, 0, h - cs, 0},
        {1000, 0, 60, 150, 33},  // 5 wraps to 0: the saved positions
        {-1000, 5, 0, h - cs, 0},
        {-1000, 4, 0, h - cs, w - cs},
        {0, 0, 60, 150, 33},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "request " << s.request << " to layout " << s.layout);
        main_change_layout(main_win, s.request);
        EXPECT_EQ(d->layout, s.layout);
        EXPECT_EQ(d->hdiv1->y, s.hdiv1);
        EXPECT_EQ(d->hdiv2->y, s.hdiv2);
        EXPECT_EQ(d->vdiv1->x, s.vdiv1);
    }
    // The current layout or one that does not exist changes nothing.
    place(70, 160, 40);
    for (int n : {0, 6, -1, 999}) main_change_layout(main_win, n);
    EXPECT_EQ(d->layout, 0);
    EXPECT_EQ(d->hdiv1->y, 70);
    EXPECT_EQ(tconfig_get_int_value("hdiv1_y", -1, nullptr), 60) << "nothing saved";
}

TEST_F(Layouts, WithoutTheTimelineThePanesTakeTurns) {
    open_at(18);
    ASSERT_EQ(d->hdiv2, nullptr);
    window* modules = d->sound_net_main_win;
    ASSERT_TRUE(modules->visible);
    main_change_layout(main_win, 1);
    EXPECT_FALSE(modules->visible) << "the timeline shows";
    EXPECT_EQ(d->hdiv1->y, 0);
    main_change_layout(main_win, 2);
    EXPECT_EQ(d->hdiv1->y, h - cs);
    main_change_layout(main_win, 0);
    EXPECT_TRUE(modules->visible) << "layout 0 showed the modules";
    // Layout 0 showing the timeline gets it back after the module layouts.
    sound_net_go_to_timeline(main_win);
    main_change_layout(main_win, 3);
    EXPECT_TRUE(modules->visible);
    main_change_layout(main_win, 0);
    EXPECT_FALSE(modules->visible);
    EXPECT_EQ(d->layout0_timeline, 1);
}

TEST_F(Layouts, LoadClampsAndScalesByTheZoom) {
    open_at(20, "hdiv1_y 9999\nhdiv2_y 10\nvdiv1_x -50\n");
    recalc_regions(&wm);
    // hdiv1 at most H - C; hdiv2 at least one control below it (then kept
    // within its own range); vdiv1 not left of 0.
    EXPECT_EQ(d->hdiv1->y, h - 2 * cs) << "the divider's own range";
    EXPECT_EQ(d->hdiv2->y, h - cs);
    EXPECT_EQ(d->vdiv1->x, 0);

    // Zoom 2: stored screen pixels are twice the window units, and only the
    // dividers of the mask move.
    wm.screen_zoom = 2;
    tconfig_set_int_value("hdiv1_y", 100, nullptr);
    tconfig_set_int_value("hdiv2_y", 300, nullptr);
    tconfig_set_int_value("vdiv1_x", 80, nullptr);
    place(20, 200, 10);
    main_load_layout(main_win, 1);
    EXPECT_EQ(d->hdiv1->y, 50);
    EXPECT_EQ(d->hdiv2->y, 200);
    EXPECT_EQ(d->vdiv1->x, 10);
    main_load_layout(main_win, 6);
    EXPECT_EQ(d->hdiv2->y, 150);
    EXPECT_EQ(d->vdiv1->x, 40);
    place(30, 120, 44);
    main_save_layout(main_win);
    EXPECT_EQ(tconfig_get_int_value("hdiv1_y", 0, nullptr), 60);
    EXPECT_EQ(tconfig_get_int_value("hdiv2_y", 0, nullptr), 240);
    EXPECT_EQ(tconfig_get_int_value("vdiv1_x", 0, nullptr), 88);
}

TEST_F(Layouts, DefaultsWithoutSettings) {
    open_at(20);
    // Half, three quarters and a quarter of the window, whatever the zoom.
    for (int zoom : {1, 2, 3}) {
        SCOPED_TRACE(zoom);
        wm.screen_zoom = zoom;
        place(0, 0, 0);
        main_load_layout(main_win, 0xffff);
        EXPECT_EQ(d->hdiv1->y, h / 2);
        EXPECT_EQ(d->hdiv2->y, h * 3 / 4);
        EXPECT_EQ(d->vdiv1->x, w / 4);
    }
}

}  // namespace
