// The main window with a few modules and a folder of its own for the
// clipboard files, for the module properties, visualizer and MIDI selector
// tests.
#pragma once

#include <gtest/gtest.h>

#include "engine/controls/filedlg.h"
#include "engine/runtime/tundo.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "tests/app/shell/dialog_driver.h"
#include "tests/app/shell/temp_cwd.h"

namespace mvprops {

class PropsWin : public mainwin::DialogDriver {
protected:
    mainwin::temp_cwd cwd;
    void SetUp() override {
        DialogDriver::SetUp();
        boot(480, 640);
        ASSERT_NE(open_driven(), nullptr);
    }
    int add(const char* type, int x = 100, int y = 100) {
        int s = tembra_add_module(-1, tembra_find_type(type, e->net), nullptr, 0, x, y, 0, 125, 6, e->net);
        EXPECT_GE(s, 1);
        tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, e->net);
        return s;
    }
    tembra_module* mod(int s) const { return tembra_get_module(s, e->net); }
    void undo() { execute_undo(&e->undo); }
    void redo() { execute_redo(&e->undo); }
    uint32_t levels() const { return e->undo.level; }
};

// The same with a file dialog's preview record, as the dialog hands it to
// the preview handlers.
class PreviewWin : public PropsWin {
protected:
    fdialog_preview rec{};
    int send(int (*fn)(fdialog_preview*, window_manager*), int event, const char* file = nullptr) {
        rec.event = event;
        rec.file_name = file;
        const int r = fn(&rec, &wm);
        rec.file_name = nullptr;
        return r;
    }
};

}  // namespace mvprops
