// The window manager: one full-screen platform window and, inside it, a tree
// of light-weight windows that the window manager owns, draws and routes
// input to.
//
// `window_manager` is the central record (one per run, handed as the last
// argument to nearly every user-interface call).  Everything here runs on the
// main thread; other threads only queue events (wm_event.h).
//
// Records live in this header so that every facility of the folder sees the
// same layout: the tree (this file), regions and layout (wm_region.h,
// wm_layout.h), drawing (wm_draw.h), events and timers (wm_event.h), the
// display device sets (wm_device.h), fonts (wm_font.h), images, colours and
// themes (wm_image.h), polygons (wm_polygon.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "engine/runtime/tthread.h"
#include "engine/sound/tsound.h"

struct window_manager;
struct window;
struct wm_region;
struct wm_image;
struct tolvan_sound;
struct dialog_item;
struct keymap;

// ------------------------------------------------------------------ events

enum wm_event_code : uint16_t {
    EV_QUERY_DATA_SIZE = 1,
    EV_INIT = 2,
    EV_CLOSE = 3,
    EV_HIDE = 4,
    EV_SHOW = 5,
    EV_BEFORE_LAYOUT = 6,
    EV_AFTER_LAYOUT = 7,
    EV_DRAW = 8,
    EV_FRAME = 9,
    EV_FOCUS_IN = 10,
    EV_FOCUS_OUT = 11,
    EV_POINTER_DOWN = 12,
    EV_POINTER_UP = 13,
    EV_POINTER_MOVE = 14,
    EV_POINTER2_DOWN = 15,
    EV_POINTER2_UP = 16,
    EV_POINTER2_MOVE = 17,
    EV_KEY_DOWN = 18,
    EV_KEY_UP = 19,
    EV_SCREEN_RESIZE = 20,
    EV_APP_ACTIVATE = 21,
    EV_APP_DEACTIVATE = 22,
    EV_STATE_BIT_CHANGED = 23,
    EV_APP_SUSPEND = 24,
    EV_CLOSE_REQUEST = 25,
    EV_HELP_REQUEST = 26,
    EV_QUIT_REQUEST = 29,
    EV_TEXT_CHAR = 30,
    EV_UPDATE_REQUEST = 32,
    EV_REFRESH = 33,
    EV_PREVIEW_HEADER = 34,
    // The application's own message, queued from any thread (send_event
    // with no target): only the application's event hook sees it, `key`
    // says which.
    EV_APP_MESSAGE = 35,
};

// Event flag bits.
constexpr uint16_t KEYMOD_SHIFT = 0x1;
constexpr uint16_t KEYMOD_CTRL = 0x2;
constexpr uint16_t KEYMOD_ALT = 0x4;
constexpr uint16_t EVF_DOUBLE_CLICK = 0x20;
constexpr uint16_t EVF_REPEAT = 0x80;
constexpr uint16_t EVF_FOLDED = 0x100;
constexpr uint16_t EVF_AUTO_REPEAT = 0x200;

// Engine key codes.
enum wm_key_code : uint32_t {
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_ESCAPE = 27,
    KEY_SPACE = 32,
    KEY_F1 = 128,
    KEY_F12 = 139,
    KEY_UP = 140,
    KEY_DOWN = 141,
    KEY_LEFT = 142,
    KEY_RIGHT = 143,
    KEY_INSERT = 144,
    KEY_DELETE = 145,
    KEY_HOME = 146,
    KEY_END = 147,
    KEY_PAGEUP = 148,
    KEY_PAGEDOWN = 149,
    KEY_CAPSLOCK = 150,
    KEY_MIDI_NOTE = 151,
    KEY_MIDI_PROG = 155,
    KEY_SHIFT = 156,
    KEY_CTRL = 157,
    KEY_ALT = 158,
    KEY_MENU = 159,
    KEY_CMD = 160,
    KEY_FN = 161,
    KEY_UNKNOWN = 162,  // + the platform's virtual-key code
};

// Pointer button bits of `key` in pointer events.
constexpr uint32_t WM_BUTTON_LEFT = 1;
constexpr uint32_t WM_BUTTON_MIDDLE = 2;
constexpr uint32_t WM_BUTTON_RIGHT = 4;
constexpr uint32_t WM_WHEEL_UP = 8;
constexpr uint32_t WM_WHEEL_DOWN = 16;

struct window_event {
    uint16_t type = 0;
    uint16_t flags = 0;
    uint32_t time = 0;  // ticks when queued
    int16_t x = 0, y = 0;
    uint32_t key = 0;
    uint16_t scancode = 0;
    uint16_t pressure = 0;
    window* target = nullptr;
    // The target's id when the event was queued: a record reused for
    // another window in the meantime does not receive the event.
    uint16_t target_id = 0;
};

using window_handler = int (*)(window_event* event, window_manager* wm);
using window_action_handler = int (*)(void* user_data, window* win, window_manager* wm);
using wm_timer_handler = int (*)(void* user_data, struct wm_timer* timer, window_manager* wm);

constexpr int WM_QUEUE_SIZE = 128;
constexpr int WM_MAX_TIMERS = 16;

struct wm_timer {
    wm_timer_handler handler = nullptr;
    void* user_data = nullptr;
    uint32_t deadline = 0;  // ttime_ms
    uint32_t period = 0;    // ms
    int id = 0;             // 28 bits
};

// ----------------------------------------------------------------- windows

// Window flags.
constexpr uint16_t WIN_HIDDEN = 0x1;
constexpr uint16_t WIN_ON_TOP = 0x2;
constexpr uint16_t WIN_CAPTURE = 0x4;
constexpr uint16_t WIN_PASS_POINTER = 0x8;
constexpr uint16_t WIN_REMOVED = 0x10;
constexpr uint16_t WIN_DOUBLE_CLICK = 0x20;
constexpr uint16_t WIN_NO_LAYOUT = 0x40;
constexpr uint16_t WIN_FOCUS_OUT_BUSY = 0x80;
constexpr uint16_t WIN_FOCUS_IN_BUSY = 0x100;
constexpr uint16_t WIN_DRAW_ALWAYS = 0x200;
constexpr uint16_t WIN_BEFORE_LAYOUT = 0x400;
constexpr uint16_t WIN_AFTER_LAYOUT = 0x800;
// A window of the modal stack whose caller waits in a modal loop for its
// answer (a question, the file dialog run modally): while it is shown,
// pointer and key input reaches only it and what opens over it.
constexpr uint16_t WIN_MODAL = 0x1000;

// A layout program word: an opcode, a number, or (after CTL_REF_WINDOW) a
// window pointer, so the words are pointer-sized.
using wm_layout_word = intptr_t;

struct window {
    window_manager* wm;
    uint8_t visible;
    uint16_t flags;
    uint16_t id;
    char* name;
    int16_t x, y;
    int16_t screen_x, screen_y;
    int16_t xsize, ysize;
    uint16_t color;
    uint8_t font;
    wm_region* region;
    window* parent;
    void* host_data;
    window** children;  // tracked block, stacking order (first = bottom)
    int children_count;
    window_handler handler;
    void* data;
    wm_layout_word* controllers[4];  // x, y, right edge, bottom edge
    uint8_t has_controllers;
    uint8_t layout_done;  // 1 done in this pass, 2 running (see wm_layout.cpp)
    window_action_handler action_handler;
    int result;
    void* action_user_data;
    uint32_t last_click_time;  // ticks
};

// ----------------------------------------------------------------- device

// The eleven display-device operations, in slot order.
struct video_device_table {
    void (*event_loop)(window_manager* wm);
    int (*start)(const char* name, int xsize, int ysize, window_manager* wm);
    void (*end)(window_manager* wm);
    void (*draw_line)(int x1, int y1, int x2, int y2, uint16_t color, window_manager* wm);
    void (*draw_box)(int x, int y, int xsize, int ysize, uint16_t color, window_manager* wm);
    void (*draw_image)(int x, int y, int xsize, int ysize, int src_x, int src_y, wm_image* image,
                       window_manager* wm);
    window* (*screen_lock)(window* win, window_manager* wm);
    void (*screen_unlock)(window* win, window_manager* wm);
    void (*vsync)(int on, window_manager* wm);
    void (*redraw)(window_manager* wm);
    void (*change_name)(const char* name, window_manager* wm);
};

// Window-manager flags.
constexpr uint32_t WM_FLAG_SCALABLE = 0x1;
constexpr uint32_t WM_FLAG_NOBORDER = 0x2;
constexpr uint32_t WM_FLAG_FULLSCREEN = 0x4;
constexpr uint32_t WM_FLAG_MAXIMIZED = 0x8;
constexpr uint32_t WM_FLAG_TOUCHCONTROL = 0x10;
constexpr uint32_t WM_FLAG_OPTIMIZE_MOVE_EVENTS = 0x20;
constexpr uint32_t WM_FLAG_NOSCREENROTATE = 0x40;
constexpr uint32_t WM_FLAG_LANDSCAPE_ONLY = 0x80;
constexpr uint32_t WM_FLAG_PORTRAIT_ONLY = 0x100;
constexpr uint32_t WM_FLAG_NOCURSOR = 0x200;
constexpr uint32_t WM_FLAG_VSYNC = 0x400;
constexpr uint32_t WM_FLAG_FRAMEBUFFER = 0x800;
constexpr uint32_t WM_FLAG_NOWINDOW = 0x1000;
constexpr uint32_t WM_FLAG_NOSYSBARS = 0x2000;
constexpr uint32_t WM_FLAG_NO_FONT_UPSCALE = 0x8000;
constexpr uint32_t WM_FLAG_ANGLE_SHIFT = 16;  // bits 16-17
constexpr uint32_t WM_FLAG_ZOOM_SHIFT = 18;   // bits 18-20

// Video drivers.
constexpr int WM_VIDEO_GAPI = 1;  // the windowed driver on this platform (SDL)
constexpr int WM_VIDEO_RAW = 2;   // the Linux frame-buffer device
constexpr int WM_VIDEO_GDI = 4;

struct plat_display;
struct plat_display_ops;

// ------------------------------------------------------------------ fonts

struct wm_font {
    const uint8_t* data = nullptr;  // height, 256 widths, 256 x height rows
    wm_image* image = nullptr;      // glyph image (unused by the drawing code)
    uint8_t widths[256] = {};
    int height = 0;
};

// --------------------------------------------------------------- polygons

struct wm_vertex {
    int16_t x, y;
    uint16_t color;
    uint8_t opacity;
};

constexpr int WM_CLIP_VERTICES = 8;

// ----------------------------------------------------------------- record

// The entry's block: kept across wm_init (which clears everything else).
struct wm_entry_block {
    int argc = 0;
    char** argv = nullptr;
    int app_id = 0;             // "-id"
    int exit_code = 0;
    void* instance = nullptr;   // the platform's start values
    void* prev_instance = nullptr;
    const char* command_line = nullptr;
    int show_mode = 0;
};

// An icon drawn on a button instead of its text: the part of `image` at
// source x, y, width and height (pixel values x 2048), drawn at the given
// size in pixels.  A null image means no icon.
struct button_icon {
    wm_image* image = nullptr;
    int32_t src_x = 0, src_y = 0, src_xsize = 0, src_ysize = 0;
    int32_t xsize = 0, ysize = 0;
};

// A scroll bar's begin, end and option callback: (user data, bar, value).
using scrollbar_handler_fn = int (*)(void* user_data, window* bar, int value);

// Options a control reads and clears in its EV_INIT: the creator stores them
// just before new_window, so they never reach a later control.
struct wm_next_control {
    int32_t divider_min = 0;
    int32_t divider_max = 0;
    uint8_t control_flags = 0;  // bit 0 divider is vertical; bit 1 text field read-only
    int32_t text_mode = 0;
    int32_t text_min = 0;
    int32_t text_max = 0;
    uint8_t text_flags = 0;
    uint32_t button_flags = 0;
    button_icon button_icon_normal;
    button_icon button_icon_pressed;
    uint8_t scrollbar_flags = 0;
    scrollbar_handler_fn scrollbar_begin_handler = nullptr;
    scrollbar_handler_fn scrollbar_end_handler = nullptr;
    scrollbar_handler_fn scrollbar_option_handler = nullptr;
    void* scrollbar_begin_data = nullptr;
    void* scrollbar_end_data = nullptr;
    void* scrollbar_option_data = nullptr;
    uint8_t list_flags = 0;
    const char* popup_items = nullptr;
    const char* dialog_text = nullptr;
    const char* dialog_buttons = nullptr;
    dialog_item* dialog_items = nullptr;
};

// window_manager::exit_request: any request ends the event loop.
enum : int {
    WM_EXIT_NONE = 0,
    WM_EXIT = 1,
    // The run ends without writing the session, state files, layout or
    // configuration (a command-line export).
    WM_EXIT_NO_SAVE = 2,
};

struct window_manager {
    window_manager() = default;
    window_manager(const window_manager&) = delete;
    window_manager& operator=(const window_manager&) = delete;

    window_manager* self = nullptr;
    std::atomic<uint8_t> ready{0};  // read by any thread that queues events
    uint8_t state_bits = 0;
    int restart_request = 0;
    int exit_request = WM_EXIT_NONE;
    char* name = nullptr;
    char* title = nullptr;
    uint32_t flags = 0;
    tolvan_sound* sound = nullptr;  // the application's sound object

    // event queue (wm_event.cpp)
    std::atomic<int> queue_count{0};  // changed under queue_mutex, peeked at without it
    int queue_read = 0;
    window_event queue[WM_QUEUE_SIZE] = {};
    tmutex queue_mutex{};

    window_event frame_event{};
    window_event handler_event{};
    uint32_t last_key = 0;
    uint16_t last_key_scancode = 0;
    uint8_t last_key_flags = 0;
    // The key map (engine/controls/keymap.h), made by the controls on first
    // use and freed by wm_deinit through `keymap_release`.
    struct keymap* keymap = nullptr;
    void (*keymap_release)(struct keymap* map, window_manager* wm) = nullptr;

    window** window_pool = nullptr;  // tracked block of pointers
    int window_pool_index = 0;
    int next_window_id = 0;
    window* root = nullptr;

    wm_timer timers[WM_MAX_TIMERS] = {};
    int timer_count = 0;
    // While timer handlers run, a removed timer only loses its handler: the
    // table closes up after the round, so the timer a handler was given
    // stays where it is for the whole call.
    int timers_running = 0;
    int last_timer_id = 0;
    int key_repeat_timer_id = -1;
    window_event key_repeat_event{};

    int ar_d1 = 0, ar_f1 = 0, ar_d2 = 0, ar_f2 = 0;
    int desktop_xsize = 0, desktop_ysize = 0;
    int screen_xsize = 0, screen_ysize = 0;
    int screen_angle = 0;
    int screen_zoom = 0;
    int ppi = 0;
    float scale = 0;
    float font_scale = 0;
    uint8_t draw_immediately = 0;
    int screen_lock_count = 0;
    uint8_t screen_locked = 0;
    int pending_changes = 0;
    int status_words[3] = {};  // the application's status message
    wm_next_control next{};  // the next control's options (engine/controls)
    window* vkbd_window = nullptr;  // the on-screen keyboard's frame while it is open (engine/controls)
    // Single-instance engine windows while they are open (engine/controls).
    window* prefs_window = nullptr;
    window* color_theme_window = nullptr;
    window* scale_window = nullptr;
    window* shortcut_editor_window = nullptr;
    // Preference sections registered before the window opens: names (null
    // after the last) and page handlers; the height of the page built last;
    // set by a setting that acts only after a restart.
    static constexpr int PREFS_MAX_SECTIONS = 32;
    const char* prefs_section_names[PREFS_MAX_SECTIONS] = {};
    window_handler prefs_section_handlers[PREFS_MAX_SECTIONS] = {};
    int prefs_section_count = 0;
    int prefs_page_ysize = 0;
    uint8_t prefs_restart_needed = 0;

    // theme (wm_image.cpp)
    int builtin_theme = 0;
    uint8_t custom_theme = 0;
    uint16_t c_0 = 0, c_1 = 0, c_2 = 0, c_3 = 0;
    uint16_t c_yellow = 0, c_green = 0, c_red = 0, c_blue = 0;
    uint8_t theme_dark = 0;
    int theme_darkness = 0;
    uint16_t c_header = 0, c_alt = 0, c_dlg = 0, c_dec = 0, c_decbord = 0, c_btn = 0, c_pbtn = 0;
    int c_pbtn_op = 0;
    uint16_t c_menu = 0, c_sel = 0, c_txtback = 0, c_lstback = 0, c_scroll = 0, c_scrollback = 0,
             c_pscroll = 0;
    int pscroll_opacity = 0;

    int touch_control = 0;
    int doubleclick_ms = 0;
    uint8_t show_virt_kbd = 0;
    uint8_t zoom_buttons = 0;
    int maxfps = 0;
    uint8_t frame_due = 0;
    // Event loops running inside a handler that waits for an answer (a
    // question, a menu, a file dialog) or for work to end (an export's
    // progress): while one runs, the command that started it has not
    // finished.
    int inner_loops = 0;
    // Set by the application's frame work when nothing it shows can change
    // before an event: the next frame may wait this long (ms), or until a
    // timer is due.  0: a frame every frame period.  Every event handled
    // clears it.
    uint32_t frame_rest_ms = 0;

    // metrics
    int normal_window_xsize = 0, normal_window_ysize = 0;
    int large_window_xsize = 0, large_window_ysize = 0;
    int decor_border_size = 0, decor_header_size = 0;
    int control_size = 0, small_button_size = 0, button_xsize = 0, text_ysize = 0;
    int dialog_button_ysize = 0, slider_ysize = 0;
    int interval = 0, half_interval = 0;
    int menu_item_ysize = 0, text_field_ysize = 0, number_field_ysize = 0;
    int corner_thickness = 0, corner_length = 0;

    // drawing state (wm_draw.cpp)
    window* locked_window = nullptr;
    uint8_t draw_skip = 1;
    uint16_t* window_buffer = nullptr;  // tracked block
    uint16_t draw_color = 0;
    int text_scale = 256;
    uint8_t opacity = 255;
    int layout_saved_value = 0;

    // polygons (wm_polygon.cpp)
    int polygon_flags = 0;
    wm_vertex clip_vertices[2][WM_CLIP_VERTICES] = {};

    wm_font fonts[3];
    int font_zoom = 0;
    uint8_t default_font = 0, font_mm = 0, font_b = 0, font_s = 0;

    int pointer_x = -1, pointer_y = -1;
    window* focus = nullptr;
    window* previous_focus = nullptr;
    uint16_t focus_id = 0, previous_focus_id = 0;
    window* capture = nullptr;
    // Modal focus stack: pairs {modal window, window to give focus back to}.
    struct modal_pair {
        window* modal;
        window* back;
    };
    modal_pair* modal_stack = nullptr;  // tracked block
    window* fallback = nullptr;

    // The application's event hook: sees every delivered event first and
    // EV_FRAME once per frame; nonzero consumes the event.  Null: nothing.
    int (*app_event_hook)(window_event* event, window_manager* wm) = nullptr;
    // Asked by wm_request_restart before the start-up runs again: keeps
    // what the next start must bring back, or says why it cannot; nonzero
    // refuses the restart (the program runs on).  Null: nothing to keep.
    int (*restart_hook)(window_manager* wm) = nullptr;
    // Told of every upright text drawn: the locked window, the text and the
    // rectangle its glyph cells take (window pixels, before any clipping).
    // Null: nothing.  The layout tests use it to find texts a window cuts.
    void (*text_observer)(window* win, const char* text, int x, int y, int xsize, int ysize,
                          window_manager* wm) = nullptr;

    // device state (wm_device.cpp)
    uint16_t* device_memory = nullptr;
    int pixel_xstep = 0, pixel_ystep = 0;
    int pixel_offset = 0;
    int buffer_xsize = 0, buffer_ysize = 0;
    int device_xsize = 0, device_ysize = 0;
    video_device_table video_device{};
    int key_modifiers = 0;
    int frame_period_ms = 0;
    int frame_period_ticks = 0;
    uint32_t last_frame_ticks = 0;
    int hires_screen = 0;
    int video_driver = 0;
    plat_display* display = nullptr;  // the open platform display
    const plat_display_ops* display_ops = nullptr;
    uint16_t* back_buffer = nullptr;  // tracked block the framebuffer slots write
    int display_suspended = 0;
    uint8_t event_came = 0;  // a platform event arrived in this event-loop call
    // The event loop waits for input (the display's wait): an event queued
    // meanwhile by another thread ends the wait through the display.
    std::atomic<uint8_t> waiting{0};

    // Sound layer: the first sound object registered with this window
    // manager (handed to tolvan_sound_init), its rate and the count of
    // consecutive silent frames that its mixer keeps; and the calls that
    // stop and restart its device while the display is suspended.
    tolvan_sound_host sound_host;
    int (*sound_device_stop)(tolvan_sound* sound) = tolvan_sound_device_stop;
    int (*sound_device_restart)(tolvan_sound* sound) = tolvan_sound_device_restart;
    // Called after every key, click and wheel turn has been handled: a
    // resting output device opens again, and what the input gave the sound
    // object is in its first block.
    void (*sound_wake)(tolvan_sound* sound) = tolvan_sound_wake;

    wm_entry_block entry;  // survives wm_init
};

// ------------------------------------------------------------- record life

// Starts the window manager: settings, device, metrics, theme.  0 ready,
// 1 when the display device did not start.
int wm_init(const char* name, int xsize, int ysize, uint32_t flags, window_manager* wm);
void wm_deinit(window_manager* wm);
void wm_reset(window_manager* wm);
void wm_set_title(const char* text, window_manager* wm);
// Ends the event loop for a restart of the whole start-up (a setting that
// takes effect only at start), once the restart hook agrees: 0 when the
// restart goes ahead, -1 when the hook refused it.
int wm_request_restart(window_manager* wm);
// Brings the program's window to the front (main thread; nothing without a window).
void wm_raise(window_manager* wm);
// Adds 1 to the screen change counter (pending_changes): the next frame
// step shows the screen again.
void wm_note_screen_change(window_manager* wm);
int wm_set_state_bit(int value, window_manager* wm);
void wm_suspend(int suspend, window_manager* wm);
void wm_redraw_all(window_manager* wm);

// ------------------------------------------------------------------- tree

// A handler's EV_INIT answer below 0 means it could not start: the window
// is taken back and null returned.
window* new_window_with_data(const char* name, int x, int y, int xsize, int ysize, uint16_t color,
                             window* parent, void* host_data, window_handler handler,
                             window_manager* wm);
window* new_window(const char* name, int x, int y, int xsize, int ysize, uint16_t color, window* parent,
                   window_handler handler, window_manager* wm);
void add_child(window* parent, window* child);
void remove_child(window* parent, window* child);
void remove_window(window* win, window_manager* wm);
void show_window(window* win);
void hide_window(window* win);
int set_window_hidden(window* win);
int clear_window_hidden(window* win);
window* move_window_to_top(window* win);
int set_focus_window(window* win, window_manager* wm);
void modal_focus_push(window* win);
void modal_focus_pop(window* win);
window* set_window_action_handler(window* win, window_action_handler handler, void* user_data);
void invoke_window_action(window* win);
int send_event_to_handler(window* win, int type);

window* find_window(window* win, const char* name, window_handler handler);
window* find_window_by_handler(window* win, window_handler handler);
window* find_parent_with_handler(window* win, window_handler handler);
int find_window_at_point(window* win, window** result, window_manager* wm);
int window_is_visible(window* win);
void remove_empty_window(window* win, const char* name);
int empty_window_handler(window_event* event, window_manager* wm);

// Number of modal-stack pairs in use (the block's capacity).
int wm_modal_stack_size(const window_manager* wm);
// The modal window that holds the user's input: the topmost shown window of
// the modal stack that has WIN_MODAL; null when none.
window* wm_modal_window(const window_manager* wm);
// Whether pointer and key input may reach `win`: always without a modal
// window; with one, only inside the root's child that holds it or in a
// child of the root above that one (opened over it: its popups, the
// on-screen keyboard).
bool wm_input_allowed(const window* win, const window_manager* wm);

// Counts an event loop of a handler in wm->inner_loops while it runs.
struct wm_inner_loop {
    explicit wm_inner_loop(window_manager* w) : wm(w) { wm->inner_loops++; }
    ~wm_inner_loop() { wm->inner_loops--; }
    wm_inner_loop(const wm_inner_loop&) = delete;
    wm_inner_loop& operator=(const wm_inner_loop&) = delete;
    window_manager* wm;
};
