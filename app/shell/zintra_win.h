// The main window "Zintra": its data record (the hub every application
// window reaches through check_zintra_win), its handler, the application
// event hook, the transport, the status line and undo/redo.
//
// Everything here runs on the main thread.  Other threads reach the user
// interface only through the engine's UI ring (drained by the event hook)
// and through EV_UPDATE_REQUEST events queued to the main window.
#pragma once

#include <cstdint>

#include "app/pattern_editor/brush.h"
#include "engine/runtime/tundo.h"
#include "engine/wm/wm.h"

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
    void* pat_editor2;  // the pattern editor body's record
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
    int draw_mode;  // -1 none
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
    int play_line;
    int last_play_line;
    uint8_t play_follow;
    int last_bpm, last_speed;
    // Counters of the current module last seen by the event hook.
    int seen_module;
    uint32_t seen_ctl_list, seen_ctl_values;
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

int zintra_handler(window_event* ev, window_manager* wm);
// The main window's data, or null (logged with the caller's name) when the
// window is null or not the main window.
zintra_win_data* check_zintra_win(window* win, const char* caller);
// The main window: the first window of the root's subtree with zintra_handler.
window* zintra_find_main_window(window_manager* wm);
// Hands the module types the application's services (texts, status line,
// icons, session stack, editors); the main window does it when it is made.
void zintra_register_app_services();
// The engine's sound-control callback over the main window's sound slot.
int zintra_sound_ctl_callback(int op, void* object, zintra_engine* e);

int get_edit_mode(int view, int variant, window* main_win);
void set_edit_mode(int view, int variant, int value);
void divider_attach_window(window* divider, window* win, int index);
void divider_set_partner(window* divider, window* other);

// Per 5-bit component, the average of two colours rounded up.
uint16_t zintra_color_average(uint16_t a, uint16_t b);

// The two 64 x 64 alpha masks of the pattern editor: ring 0 a blurred
// spot, 1 a blurred ring.  Fills `out` (64 x 64 bytes).
void zintra_shade_pixels(int ring, uint8_t* out);

// ------------------------------------------------------ event hook, transport

int zintra_app_event_hook(window_event* ev, window_manager* wm);

void main_play(window* main_win);
void main_stop(window* main_win);
void main_record(window* main_win);
void main_play_from_beginning(window* main_win);
void main_play_pattern(window* main_win);
void main_play_from_pat_cursor(window* main_win);
void main_go_to_beginning(window* main_win);
void main_stop_timeline(window* main_win);
void main_reset_buttons(window* main_win, int press);

int play_btn_handler(void* user_data, window* win, window_manager* wm);
int play2_btn_handler(void* user_data, window* win, window_manager* wm);
int play3_btn_handler(void* user_data, window* win, window_manager* wm);
int stop_btn_handler(void* user_data, window* win, window_manager* wm);
int rec_btn_handler(void* user_data, window* win, window_manager* wm);

// ------------------------------------------------------ status line, undo

void show_status_message(const char* text, int seconds, window_manager* wm);
void status_message_hide(window_manager* wm);
int status_timer_callback(void* user_data, wm_timer* timer, window_manager* wm);
int status_win_handler(window_event* ev, window_manager* wm);

int zintra_undo(window* main_win);
int zintra_redo(window* main_win);
int undo_btn_handler(void* user_data, window* win, window_manager* wm);
int redo_btn_handler(void* user_data, window* win, window_manager* wm);
// Called by the project's undo handler after each undo (mode 0) or redo
// (mode 1) on the main thread; the main window installs it at start.
int zintra_action_handler_gfx(int mode, undo_action* action, undo_manager* manager);
// The status-line name of an action type: "?" outside 0..46.
const char* zintra_undo_action_name(uint32_t type);
