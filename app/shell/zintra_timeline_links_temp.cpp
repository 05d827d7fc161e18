// TEMPORARY: the smallest stand-ins for the pattern editor's operations,
// the engine's follow flag and the main menu's button icons that the
// timeline calls (see zintra_timeline_links_temp.h).  Replace each with the
// real one when it lands.
#include "app/shell/zintra_timeline_links_temp.h"

#include <atomic>
#include <cstring>

#include "app/pattern_editor/pat_frame.h"
#include "app/shell/zintra_menu.h"
#include "app/shell/zintra_win.h"
#include "app/shell/zintra_win_temp.h"
#include "engine/controls/button.h"
#include "engine/wm/wm_image.h"
#include "synth/project/zintra.h"
#include "engine/runtime/tundo.h"

timeline_temp_calls timeline_temp{};

namespace {
// One flag for the process: the engine record has no field for it yet.
// It is set when a play starts (a new play start time is seen), as the
// engine will set its own.
std::atomic<uint8_t> g_follow{0};
std::atomic<uint32_t> g_play_start{0};
}  // namespace

void show_pattern_properties(window* main_win) {
    if (check_zintra_win(main_win, "show_pattern_properties")) timeline_temp.pattern_props++;
}

void create_pat_action(undo_action* action, int slot, int type, window* main_win) {
    if (!action || !check_zintra_win(main_win, "create_pat_action")) return;
    std::memset(static_cast<void*>(action), 0, sizeof *action);
    action->type = uint32_t(type);
    action->p0 = slot;
    int track = 0, character = 0, line = 0;
    get_cursor_position(main_win, &track, &character, &line);
    action->p1 = int32_t(uint32_t(track) + (uint32_t(character) << 8) + (uint32_t(line) << 12));
}

uint8_t zintra_get_follow(const zintra_engine* e) {
    if (e && e->playing.load(std::memory_order_relaxed) && !(zintra_flags(e) & ZINTRA_NO_UI)) {
        uint32_t t = e->play_call_time[0].load(std::memory_order_relaxed);
        if (g_play_start.exchange(t) != t) g_follow.store(1, std::memory_order_relaxed);
    }
    return g_follow.load(std::memory_order_relaxed);
}
void zintra_set_follow(zintra_engine*, uint8_t on) { g_follow.store(on, std::memory_order_relaxed); }

