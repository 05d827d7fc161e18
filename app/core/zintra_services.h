// What the editors reach above themselves: the shell's projects, transport,
// layouts, timeline and status line, and the few pieces one editor takes
// from an editor above it.  The shell fills `zintra_svc` when it makes the
// main window (before the window's children are made); until then every
// pointer is null, and no editor window exists to call them.
//
// Layers of the application, lowest first: core, module view, pattern
// editor, sample editor, shell.  A folder includes only its own headers and
// those of lower folders; everything it needs from above goes through here.
#pragma once

#include <cstdint>

struct undo_action;
struct window;
struct window_event;
struct window_manager;
struct zintra_pattern;

// The operations of the timeline's menu (execute_timeline_menu_op).
enum timeline_op : int {
    TL_OP_NEW = 0,
    TL_OP_DELETE = 1,
    TL_OP_LOAD = 2,
    TL_OP_SAVE = 3,
    TL_OP_SELECT_ALL = 4,
    TL_OP_CUT = 5,
    TL_OP_COPY = 6,
    TL_OP_PASTE = 7,
    TL_OP_CLONE = 8,
    TL_OP_DETACH = 9,
    TL_OP_SLICE = 10,
    TL_OP_MUTE = 11,
    TL_OP_SOLO = 12,
    TL_OP_UNMUTE_ALL = 13,
    TL_OP_PROPERTIES = 14,
    TL_OP_RESTART = 15,
    TL_OP_SYNC = 16,
    TL_OP_SUPERTRACKS = 17,
    TL_OP_VERTICAL = 18,
    TL_OP_SNAP = 19,
    TL_OP_COUNT = 20,
};

using zintra_win_handler = int (*)(window_event* ev, window_manager* wm);

struct zintra_app_services {
    // The main window's handler: check_zintra_win knows the window by it.
    zintra_win_handler main_handler;

    // The pattern editor (for the module view).
    zintra_win_handler piano_handler;
    void (*get_pat_editor_info)(int* slot, zintra_pattern** pattern, int* track, int* line, window* main_win);
    void (*set_edit_state)(window* main_win, int state);
    void (*create_pat_action)(undo_action* action, int slot, int type, window* main_win);

    // The pattern icon editor (for the pattern editor's icon cells).
    zintra_win_handler icon_handler;

    // Projects, layouts, undo.
    int (*load_proj_with_name)(const char* name, int fd, uint32_t flags, window* main_win);
    void (*load_proj)(window* main_win, int import);
    void (*new_proj)(window* main_win);
    int (*save_proj)(int save_as, window* main_win, uint32_t flags);
    int (*save_proj_with_ui_info)(const char* name, window* main_win, uint32_t flags);
    void (*main_change_layout)(window* main_win, int layout);
    int (*zintra_undo)(window* main_win);
    int (*zintra_redo)(window* main_win);

    // Transport.
    void (*main_play)(window* main_win);
    void (*main_stop)(window* main_win);
    void (*main_record)(window* main_win);
    void (*main_play_from_beginning)(window* main_win);
    void (*main_play_pattern)(window* main_win);
    void (*main_play_from_pat_cursor)(window* main_win);
    void (*main_go_to_beginning)(window* main_win);

    // Timeline.
    void (*execute_timeline_menu_op)(int op, window* main_win);
    void (*timeline_next_pattern)(window* main_win, int direction);

    // Status line, CPU window, preferences.
    void (*show_status_message)(const char* text, int seconds, window_manager* wm);
    void (*status_message_hide)(window_manager* wm);
    void (*show_cpu_usage)(window* main_win);
    uint16_t (*prefs_switch_color)(bool on, window_manager* wm);
};

extern zintra_app_services zintra_svc;
