// Pasting arbitrary clipboard files into patterns of many shapes at many
// cursors: the first 6 bytes choose the pattern (lines, tracks up to 40,
// wider than the editor's per-track arrays), the cursor and plain or mixed
// paste; the rest is the clipboard file.  Whatever it holds, the paste
// stays inside the pattern, and one undo brings the exact pattern back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_selection.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/runtime/tundo.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_layout.h"
#include "platform/display.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

// Sets up one offscreen editor per process, then for each input makes a pattern, places the
// cursor, writes the clipboard file, runs the paste and compares the events with a copy taken
// beforehand. A paste that returns 0 is undone before the comparison; after any other result the
// events must already be untouched. The entry point gives up at once unless the constructor
// reached its end and set ok. The engine outlives each run, so the undo history and the pattern
// are dropped at the end of it.
struct paste_bench {
    window_manager wm{};
    window* main_win = nullptr;
    zintra_win_data* d = nullptr;
    pat_editor_data frame{};
    std::string dir;
    bool ok = false;

    paste_bench() {
        // The clipboard goes to the current folder: a private one.
        char tmpl[] = "/tmp/fuzz_pat_paste_XXXXXX";
        // mkdtemp fills in the X's in place, so the name has to be a writable array. On failure
        // dir stays empty, which tells the destructor to remove nothing.
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        std::filesystem::current_path(dir);
        ttime_global_init();
        tmem_global_init();
        tfs_global_init();
        tlog_disable(1, 1);
        tconfig_init(nullptr);
        zintra_global_init();
        std::string config = "videodriver offscreen\nmaxfps 1000\n";
        tconfig_load_text(config.data(), uint32_t(config.size()), nullptr);
        plat_display_offscreen_set_screen(320, 240);
        if (wm_init("fuzz", 320, 240, 0x4001, &wm) != 0) return;
        window* root = new_window("Desktop", 0, 0, wm.screen_xsize, wm.screen_ysize, wm.c_0, nullptr, nullptr, &wm);
        show_window(root);
        main_win = new_window("Zintra", 0, 0, root->xsize, root->ysize, wm.c_1, root, zintra_handler, &wm);
        if (!main_win) return;
        show_window(main_win);
        d = static_cast<zintra_win_data*>(main_win->data);
        frame.main_win = main_win;
        frame.main = d;
        frame.blink_timer = -1;
        frame.vbar = new_window("V Scroll", 0, 0, wm.control_size, 40, wm.c_1, root, scrollbar_handler, &wm);
        frame.hbar = new_window("H Scroll", 0, 0, 40, wm.control_size, wm.c_1, root, scrollbar_handler, &wm);
        // The editor data is a member of the static bench, so this pointer stays good for every
        // run.
        d->pat_editor = &frame;
        window* body = new_window_with_data("Editor (internal window)", 0, 0, 320, 240, wm.c_1, root, main_win,
                                            pat_body_handler, &wm);
        ok = body && d->pat_body && d->engine;
    }
    ~paste_bench() {
        // With an error code, remove_all reports a failed removal there and does not throw out of
        // the destructor.
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static paste_bench b;
    if (!b.ok || size < 6 || size > (1u << 16)) return 0;
    zintra_engine* e = b.d->engine;
    int lines = 1 + data[0] % 64, tracks = 1 + data[1] % 40;
    int slot = zintra_new_pattern(lines, std::min(tracks, 32), 0, 0, 1, e);
    if (slot < 0) return 0;
    zintra_pattern* p = zintra_get_pattern(slot, e);
    if (tracks > 32) {  // as a project file may hold
        // The pattern was created with at most 32 tracks, so a wider one gets a new event block,
        // and both track counts are raised to match it. At 40 tracks and 64 lines that is 2560
        // events of 8 bytes, 20480 bytes.
        auto* wide = static_cast<zintra_pattern_event*>(tmem_znew(uint32_t(tracks * lines) * 8));
        tmem_free(p->data);
        p->data = wide;
        p->tracks = p->alloc_tracks = tracks;
    }
    // Notes count up and wrap after 255, so neighbouring events differ and a shifted or
    // overwritten one shows in the comparison.
    for (int i = 0; i < tracks * lines; i++) p->data[i].note = uint8_t(i);
    e->cur_pattern = slot;
    // The ranges go past the largest pattern on purpose: up to 47 against 40 tracks and 71 against
    // 64 lines.
    set_cursor_position2(b.main_win, slot, data[2] % 48, 0, data[3] % 72);
    std::vector<zintra_pattern_event> before(p->data, p->data + tracks * lines);
    int fd = tfs_open(nullptr, PAT_CLIPBOARD, "wb");
    if (fd) {
        tfs_write(data + 6, 1, size - 6, fd);
        tfs_close(fd);
    }
    int op = (data[4] & 1) ? PAT_OP_PASTE_MIX : PAT_OP_PASTE;
    if (operation_with_selection(b.main_win, op, 0, 0) == 0) {
        execute_undo(&e->undo);
        // Looked up again so that the comparison reads whatever pattern the slot holds after the
        // undo.
        p = zintra_get_pattern(slot, e);
        if (std::memcmp(p->data, before.data(), before.size() * sizeof before[0]) != 0) __builtin_trap();
    } else if (std::memcmp(p->data, before.data(), before.size() * sizeof before[0]) != 0) {
        __builtin_trap();
    }
    undo_reset(&e->undo);
    zintra_remove_pattern(slot, e);
    return 0;
}
