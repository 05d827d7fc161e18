// The file dialog on the offscreen display over a temporary folder tree.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/list.h"
#include "engine/controls/text.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "engine/wm/wm_region.h"
#include "tests/engine/wm/wm_fixture.h"
#include "tests/support/testsupport.h"

namespace fdlgtest {

// Gives a test a 640x480 screen, a root window and a fresh temporary folder. Dialogs are opened
// non-modal, so a test goes on running beside them, pushes input and then looks at the windows, at
// the folder or at the collected names.
class FdlgTest : public wmtest::WmTest {
protected:
    // The root can be made once start() has run. The empty lock and unlock pair makes the window
    // buffer exist before a dialog is drawn into it.
    void SetUp() override {
        WmTest::SetUp();
        start("maxfps 1000\nhide_virt_kbd 1\n", 640, 480);
        root = make_root(wm_rgb(0, 0, 16));
        wbd_lock(root, &wm);
        wbd_unlock(&wm);
        dir = testsupport::make_temp_dir("fdlg");
    }
    // The dialog module is closed after stop() and before the base class, because fdialog_deinit
    // still takes the fixture's wm.
    void TearDown() override {
        stop();
        fdialog_deinit(&wm);
        WmTest::TearDown();
    }
    // The name is appended to dir as it is, so a file in a subfolder is written as "sub/name". A
    // size of 0 gives an empty file. A failed ASSERT leaves this helper, not the test that called
    // it.
    void file(const std::string& name, size_t size) {
        std::vector<uint8_t> data(size, 'x');
        ASSERT_TRUE(testsupport::write_file(dir + name, data));
    }
    void folder(const std::string& name) { ASSERT_EQ(tfs_mkdir((dir + name).c_str(), 0), 0); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir + name); }

    // Opens a non-modal dialog showing `dir`; chosen files are collected.
    fdialog_data* open(const char* mask = nullptr, int32_t flags = 0, const char* props = nullptr,
                       const char* start_name = nullptr) {
        // A null here means that no frame was opened, and it is handed on to the test. The saved
        // list position is restored only when the folder change returned 0, since it belongs to
        // that folder.
        fdialog_data* d = open_remembered(mask, props, flags, start_name);
        if (!d) return nullptr;
        if (fdialog_set_path(d, dir.c_str()) == 0) fdialog_restore_dir_pos(d);
        fdialog_update_disk(d);
        draw_window(root, &wm);
        return d;
    }
    // Opens a non-modal dialog where its properties leave it.
    fdialog_data* open_remembered(const char* mask, const char* props, int32_t flags = 0,
                                  const char* start_name = nullptr) {
        window* frame = fdialog_open("Test", mask, props, start_name, flags, &wm);
        if (!frame) return nullptr;
        window* inner = frame->children[0];
        // The handler goes on the inner window, not on the frame, because the dialog's data and
        // its result are found there.
        set_window_action_handler(inner, collect, this);
        draw_window(root, &wm);
        return fdialog_get_data(inner);
    }
    // A close without a choice adds an empty string, so the size of chosen counts the answers and
    // not just the picked files.
    static int collect(void* self, window* win, window_manager*) {
        const char* name = fdialog_get_filename(win);  // null when closed without a choice
        static_cast<FdlgTest*>(self)->chosen.push_back(name ? name : "");
        return 0;
    }
    // A list without a tlist gives an empty vector.
    std::vector<std::string> items(window* list) const {
        std::vector<std::string> v;
        tlist* t = list_get_tlist(list);
        for (int i = 0; t && i < tlist_get_count(t); i++) v.push_back(tlist_get_item(i, t));
        return v;
    }
    // Compares just the start of an item, so a test need not know what the dialog puts after the
    // name. The first match wins; -1 means no match and is no row for tap_row.
    int row_of(window* list, const std::string& prefix) const {
        auto v = items(list);
        for (size_t i = 0; i < v.size(); i++)
            if (v[i].rfind(prefix, 0) == 0) return int(i);
        return -1;
    }
    void pointer(int type, int x, int y, uint32_t buttons = WM_BUTTON_LEFT) {
        push_event(type, 0, x, y, buttons, 0, &wm);
        drain();
    }
    // A tap on the row of the list, left or right.
    void tap_row(window* list, int row, uint32_t buttons = WM_BUTTON_LEFT) {
        auto* l = static_cast<list_data*>(list->data);
        // Aims at the middle of the row and allows for scrolling. With the list at y 100, rows of
        // 20 and a scroll of 30, row 3 gives 100 + 60 - 30 + 10 = 140.
        int y = list->screen_y + row * l->line_ysize - list_get_tlist(list)->scroll + l->line_ysize / 2;
        int x = list->screen_x + 20;
        pointer(EV_POINTER_DOWN, x, y, buttons);
        pointer(EV_POINTER_UP, x, y, buttons);
        // Moves the clock on, so that the next tap does not pair with this one as a double click.
        wmtest::advance_ms(1000);
    }
    void key(uint32_t k) {
        push_event(EV_KEY_DOWN, 0, 0, 0, k, 0, &wm);
        push_event(EV_KEY_UP, 0, 0, 0, k, 0, &wm);
        drain();
    }
    // The topmost open dialog (its inner window), or null.
    window* top_dialog() const {
        for (int i = root->children_count - 1; i >= 0; i--) {
            window* f = root->children[i];
            // A removed window can still stand in the children array, and children[0] may be read
            // only when there is a child.
            if (f->flags & WIN_REMOVED || !f->children_count) continue;
            if (f->children[0]->handler == dialog_handler) return f->children[0];
        }
        return nullptr;
    }
    int dialog_count() const {
        int n = 0;
        for (int i = 0; i < root->children_count; i++) {
            window* f = root->children[i];
            if (!(f->flags & WIN_REMOVED) && f->children_count && f->children[0]->handler == dialog_handler) n++;
        }
        return n;
    }
    // Presses button `n` of the topmost dialog (-1: its last).
    void answer(int n) {
        window* q = top_dialog();
        ASSERT_NE(q, nullptr);
        dialog_data* dd = dialog_get_data(q);
        ASSERT_NE(dd, nullptr);
        // With three buttons, -1 becomes index 2.
        if (n < 0) n = dd->button_count - 1;
        ASSERT_LT(n, dd->button_count);
        // Calls the dialog's own function instead of tapping, so the answer does not depend on
        // where the button is drawn.
        dialog_button_pressed(dd, dd->buttons[n], &wm);
    }
    bool file_dialog_open() const {
        for (int i = 0; i < root->children_count; i++) {
            window* f = root->children[i];
            // The handler of the first child tells a file dialog from a message dialog, which
            // top_dialog() looks for.
            if (!(f->flags & WIN_REMOVED) && f->children_count && f->children[0]->handler == fdialog_handler)
                return true;
        }
        return false;
    }

    window* root = nullptr;
    std::string dir;
    std::vector<std::string> chosen;
};

}  // namespace fdlgtest
