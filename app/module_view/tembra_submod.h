// The "submod ctl" panel: shows the controllers of the module inside a
// module's own sub-engine (its built-in effect) with a type button, a
// controller selector and a value bar, and the "List of submodules" window
// where the effect type is chosen, loaded, saved or deleted.
//
// The panel reports to its owner through its window's action callback with
// `result`: 4 after a value was sent, 6 after another controller was
// selected, -1 after the inner module changed.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct tembra_net;
struct tembra_subengine;

struct submod_ctl_data {
    window* win;
    void* host_data;
    int32_t owner;                  // the owning module, -1 until set
    tembra_net* net;                // the owner's network
    int32_t module_count;           // modules made in the inner engine
    uint32_t engine_flags;          // for tembra_zintra_new
    tembra_subengine** holder;      // where the owner keeps its sub-engine
    window* type_button;            // captioned with the inner module's name
    window* list_win;               // the "List of submodules" frame, made on first use
    uint16_t list_win_id;
    window* selector;               // controller number
    window* value_bar;
};

struct submod_list_data {
    window* win;
    void* host_data;
    window* list;
    window* ok;
    window* cancel;
    window* load;
    window* save;
    window* del;
};

// Action codes the panel reports.
constexpr int SUBMOD_CTL_VALUE_SENT = 4;
constexpr int SUBMOD_CTL_SELECTED = 6;
constexpr int SUBMOD_CTL_CHANGED = -1;
// Results of the list window.
constexpr int SUBMOD_LIST_LOAD = -1;
constexpr int SUBMOD_LIST_SAVE = -2;
constexpr int SUBMOD_LIST_DELETE = -3;
// tembra_submod_reinit flags.
constexpr int SUBMOD_REFRESH_NAME = 1;
constexpr int SUBMOD_REFRESH_CTLS = 2;
constexpr int SUBMOD_REFRESH_VALUE = 4;
constexpr int SUBMOD_REFRESH_ALL = -1;

int submod_ctl_handler(window_event* ev, window_manager* wm);
// The panel's record, or null when the window is no panel.
submod_ctl_data* submod_ctl_get_data(window* win);

// Makes a panel named `name` in `parent` for the owner module `owner` of
// `net`, whose sub-engine pointer is at `holder`: inner engines are made
// with `engine_flags` and hold `module_count` modules of the chosen type.
window* submod_ctl_new(const char* name, int x, int y, int xsize, int ysize, window* parent, tembra_net* net,
                       int owner, int module_count, uint32_t engine_flags, tembra_subengine** holder,
                       window_manager* wm);
// Ties a panel (made elsewhere with submod_ctl_handler) to its owner and
// refreshes it; 0 when the window is no panel.
int submod_ctl_set_owner(window* win, tembra_net* net, int owner, int module_count, uint32_t engine_flags,
                         tembra_subengine** holder);

// Gives an effect-module panel of the Sampler's instrument editor its owner:
// the module, the number of inner modules, the flags of a new sub-engine
// and where the owner keeps it.  Other windows are left alone.
void sampler_set_effect_view(window* win, int module, int count, uint32_t flags, tembra_subengine** fx);

// Refreshes the panel for inner module `module` (module 1 when 0 or less):
// flags SUBMOD_REFRESH_*.  Non-zero when a part was shown or hidden (the
// caller recomputes the regions); 0 for a window that is no panel.
int tembra_submod_reinit(window* win, int flags, int module);
inline int tembra_submod_reinit_copy(window* win, int flags) { return tembra_submod_reinit(win, flags, 1); }

// The selected controller number, or -1 when the window is no panel.
int submod_ctl_get_value(window* win);
// Selects controller `ctl` (clamped to the selector's range) and refreshes
// the value bar; -1 when the window is no panel.
int submod_ctl_set_value(window* win, int ctl);

// Actions of the panel's parts (user data: the panel's record).
int submod_ctl_select_handler(void* user_data, window* bar, window_manager* wm);
int submod_ctl_scrollbar_handler(void* user_data, window* bar, window_manager* wm);
int submod_ctl_type_button_handler(void* user_data, window* button, window_manager* wm);

// The "List of submodules" window and its callbacks.
int submod_list_handler(window_event* ev, window_manager* wm);
int submod_list_action_handler(void* user_data, window* list_win, window_manager* wm);
int submod_list_ok_handler(void* user_data, window* button, window_manager* wm);
int submod_list_cancel_handler(void* user_data, window* button, window_manager* wm);
int submod_list_load_handler(void* user_data, window* button, window_manager* wm);
int submod_list_save_handler(void* user_data, window* button, window_manager* wm);
int submod_list_delete_handler(void* user_data, window* button, window_manager* wm);
int submod_list_click_handler(void* user_data, window* list, window_manager* wm);
