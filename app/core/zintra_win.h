// The main window "Zintra": its data record (the hub every application
// window reaches through check_zintra_win) and the edit modes of its views.
// The shell makes the window (app/shell/zintra_main.h).
//
// Everything here runs on the main thread.  Other threads reach the user
// interface only through the engine's UI ring (drained by the event hook)
// and through EV_UPDATE_REQUEST events queued to the main window.
#pragma once

#include <cstdint>

#include "app/core/brush.h"
#include "engine/runtime/tundo.h"
#include "engine/wm/wm.h"
#include "synth/project/zintra.h"

struct zintra_engine;
struct tolvan_sound;

constexpr int ZINTRA_STACK_NAMES = 32;
constexpr int ZINTRA_NO_PENDING_POS = 999999;
constexpr int ZINTRA_NO_PLAY_LINE = -9999999;
constexpr int ZINTRA_SHADE_SIZE = 64;
constexpr uint32_t ZINTRA_ENGINE_BYTES = 3852;

// Views of get_edit_mode / set_edit_mode and of show_sel_btn / show_sbars.
enum : int { ZINTRA_VIEW_PATTERN = 0, ZINTRA_VIEW_MODULES = 1, ZINTRA_VIEW_TIMELINE = 2 };

// Redraw flags the event hook collects during one frame.
enum : uint32_t {
    ZINTRA_REDRAW_PATTERN = 1,
    ZINTRA_REDRAW_TIMELINE = 2,
    ZINTRA_REDRAW_PIANOS = 4,
    ZINTRA_REDRAW_BUTTONS = 8,
};

// UI message types of the engine's UI ring.
enum : uint32_t { ZINTRA_UI_MSG_KBD = 0, ZINTRA_UI_MSG_STATUS = 1, ZINTRA_UI_MSG_WINDOW_EVENT = 2 };
constexpr int ZINTRA_UI_MESSAGES_PER_FRAME = 256;

struct zintra_win_data {
    // Read by the project engine through its owner pointer (the pattern
    // icon atlas is an image of this window manager): stays the first field.
    window_manager* wm;
    window* win;
    int layout;
    int layout0_timeline;
    window* hdiv1;  // "Divider"
    window* hdiv2;  // "Divider2" (null without the timeline)
    window* vdiv1;  // "vdiv" of the module pane
    window* pat_editor_win;
    void* pat_editor;   // the pattern editor frame's record (set by its handler)
    void* pat_body;  // the pattern editor body's record
    window* timeline_win;
    void* timeline_frame;
    void* timeline;
    window* sound_net_main_win;
    void* sound_net_main;
    void* sound_net;  // the module view's record; first word: its window
    void* module_ctls;  // the controller pane's record; first word: its window
    window* level_win;
    window* rec_btn;
    window* play_btn;
    window* play3_btn;
    window* menu_btn;
    window* back_btn;
    window* bpm_win;
    window* bpmtpl_win;
    window* clock_win;
    window* proj_props_win;
    window* theremin_win;
    window* tbar_win;
    window* find_win;
    window* draw_tbar_win;
    int draw_mode;  // the draw tool, -1 none
    int octave;
    window* pianos[2];
    zintra_brush brush;  // the piano brush
    char* menu_text;
    int linenum_offset;
    uint8_t linenum_hex;
    uint8_t tracknum_hex;
    int edit_state;
    int edit_step;
    int pending_x, pending_y;  // ZINTRA_NO_PENDING_POS: none chosen
    struct wm_image* shade_img1;
    struct wm_image* shade_img2;
    struct wm_image* icon_sheet;
    int icon_xsize, icon_ysize;
    uint8_t show_timeline;
    char* proj_filename;
    uint8_t show_sel_btn[3];
    uint8_t show_sbars[3];
    int export_mode_default, export_depth, export_mode, ogg_export_q;
    uint32_t clock_time;
    int clock_minute;
    uint8_t quit_asking;
    int autosave_ms;
    int autosave_timer;
    uint8_t cmdline_loaded;
    int stack_level;
    char* stack_names[ZINTRA_STACK_NAMES];
    zintra_engine* engine;
    tolvan_sound* sound;
    int sound_slot;
    uint32_t sound_news_seen;  // the sound object's device_news the status line last told
    uint32_t rec_cut_seen;     // the engine's rec.cut_news the status line last told
    uint32_t rec_dropped_seen; // the engine's rec.dropped_news the status line last told
    uint32_t undo_unkept_seen;  // the undo store's unkept_stamp the status line last told
    uint8_t settings_unkept_told;  // the status line told that the settings cannot be saved
    uint64_t crowd_stamp_seen;  // the engine's layout_stamp the status line last looked at
    int32_t crowd_told_line, crowd_told_count;  // the crowd of patterns it told, count 0: none
    int play_line;
    int last_play_line;
    uint8_t play_follow;
    int last_bpm, last_speed;
    // Counters of the current module last seen by the event hook.
    int seen_module;
    uint32_t seen_ctl_list, seen_ctl_values;
    // What the project's length was last computed from (changes, lines,
    // BPM, speed, the length set), and whether it was.
    int32_t length_key[5];
    // The render's loss counters as the frame step last logged them.
    zintra_loss_watch losses;
    uint8_t length_known;
    // The previous session's files were kept unanswered ("Restore previous
    // session?" closed without a choice): they stay for the next start
    // until this run writes a session of its own.  Their deepest level + 1;
    // 0 when none are kept.
    uint8_t session_kept;
    // The change counters when the project was last loaded, made or saved
    // by the user; not known (file_known 0) after a session or level load.
    uint8_t file_known;
    int32_t file_changes, file_net_changes;
};

// ------------------------------------------------------------ main window

// The main window's data, or null when the window is null or not the main
// window (the one whose handler the shell put in zintra_svc).
zintra_win_data* zintra_main_data(window* win);
// The same, logging a null answer with the caller's name.
zintra_win_data* check_zintra_win(window* win, const char* caller);
// The main window: the first window of the root's subtree with the main
// window's handler.
window* zintra_find_main_window(window_manager* wm);

int get_edit_mode(int view, int variant, window* main_win);
void set_edit_mode(int view, int variant, int value);

// Per 5-bit component, the average of two colours rounded up.
uint16_t zintra_color_average(uint16_t a, uint16_t b);
