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
#include "app/pattern_editor/pat_editor.h"
#include "engine/controls/button.h"
#include "engine/wm/wm_image.h"
#include "synth/project/zintra.h"
#include "engine/runtime/tundo.h"
#include "synth/project/zintra_undo.h"

namespace {
// One flag for the process: the engine record has no field for it yet.
// It is set when a play starts (a new play start time is seen), as the
// engine will set its own.
std::atomic<uint8_t> g_follow{0};
std::atomic<uint32_t> g_play_start{0};
}  // namespace

uint8_t zintra_get_follow(const zintra_engine* e) {
    if (e && e->playing.load(std::memory_order_relaxed) && !(zintra_flags(e) & ZINTRA_NO_UI)) {
        uint32_t t = e->play_call_time[0].load(std::memory_order_relaxed);
        if (g_play_start.exchange(t) != t) g_follow.store(1, std::memory_order_relaxed);
    }
    return g_follow.load(std::memory_order_relaxed);
}
void zintra_set_follow(zintra_engine*, uint8_t on) { g_follow.store(on, std::memory_order_relaxed); }

