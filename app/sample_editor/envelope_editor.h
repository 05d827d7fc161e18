// The envelope editor of the Sampler's instrument editor: the left panel
// (vibrato and fade-out bars, the list of envelopes, the envelope's gain,
// velocity influence and bound effect controller), the graph panel (the
// envelopes over a tick grid, point drags, zoom, scroll, pinch and the
// editing buttons) and the point operations both use.  Everything works in
// place on the Sampler's envelope chunks under the module's mutex, so that
// a playing Sampler picks the changes up at once.  Main thread only.
#pragma once

#include <cstdint>

#include "app/sample_editor/sample_editor.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tthread.h"
#include "synth/modules/generators/tembra_sampler.h"

constexpr int ENVELOPE_ZOOM_MAX = 16;
constexpr int ENVELOPE_TICKS_AT_ZOOM1 = 512;  // ticks across the graph at zoom 1
constexpr int ENVELOPE_Y_MAX = 0x8000;
constexpr int ENVELOPE_Y_STEP = 0x200;       // drag quantisation and arrow-key step
constexpr int ENVELOPE_Y_FINE_STEP = 0x80;   // arrow keys with Shift

// Data of the left panel "Envelopes editor L".
struct envelope_editor_left_data {
    window* win;
    sampler_data* data;
    int module;
    tembra_net* net;
    window* bars[5];  // vibrato type, attack, depth, rate, volume fade out
    window* list;     // "envelopes"
    window* gain_bar;      // "env.gain"
    window* velocity_bar;  // "env.velocity_influence"
    window* eff_module;    // "Eff.module"
    int caption_y;
    int content_ysize;
};

// Data of the graph panel "Envelopes editor R".
struct envelope_editor_view {
    window* win;
    uint8_t first_draw;
    sampler_data* data;
    int module;
    tembra_net* net;
    int graph_top, graph_ysize;
    int current;                      // envelope 0..6
    int selected[SAMPLER_ENVELOPES];  // per envelope, -1 none
    int drag;                         // 0 none, 1 point, 2 scroll, 3 button-area tap
    uint8_t outside;                  // the dragged point will be removed on release
    int drag_point_x, drag_point_y;
    int drag_x, drag_y;
    int drag_offset;
    int zoom;    // 1..16
    int offset;  // tick at the horizontal centre
    int scale, origin;
    window* onoff_btn;
    window* menu_btn;
    window* add_btn;
    window* remove_btn;
    window* next_btn;
    window* prev_btn;
    window* zoom_in_btn;
    window* zoom_out_btn;
    window* scroll;
    window* move_btns[4];  // x - 1, x + 1, y - 128, y + 128
    // two-finger gesture
    uint8_t finger_down[2];
    uint8_t pinch;
    int finger_x[2], finger_y[2];
    int pinch_dist, pinch_zoom, pinch_offset, pinch_mid;
};

// ------------------------------------------------------------ model

// Envelope names (long: the menu title; short: the list); null above 6.
const char* envelope_name(int envelope, int short_name);

// A Sampler's envelope as the editor sees it: the chunk and its usable
// point count (limited by the chunk's size); null without the chunk.
uint8_t* envelope_chunk(const envelope_editor_view* view, int envelope, int* count);
// The same for an edit (the caller holds the module's lock): a stored count
// larger than the chunk holds is cut to what it holds, so that whatever
// the edit does, the count it leaves stays within the chunk.
uint8_t* envelope_edit_chunk(const envelope_editor_view* view, int envelope, int* count);
// Point k of an envelope chunk (k below its usable count).
inline int envelope_point_x(const uint8_t* e, int k) { return int(tbytes_get_le16(e + SE_POINTS + 4 * k)); }
inline int envelope_point_y(const uint8_t* e, int k) { return int(tbytes_get_le16(e + SE_POINTS + 4 * k + 2)); }
// The x a point may take: above the previous point, below the next one;
// point 0 stays at 0.
int envelope_clamp_point_x(const uint8_t* e, int count, int k, int x);
// The module's mutex held for one edit of the envelopes; a failed lock is
// logged with the edit's message (a printf format taking the code) and
// the edit is dropped.
class envelope_module_lock {
public:
    envelope_module_lock(int module, tembra_net* net, const char* message);
    ~envelope_module_lock();
    envelope_module_lock(const envelope_module_lock&) = delete;
    envelope_module_lock& operator=(const envelope_module_lock&) = delete;
    bool ok() const { return m_ && r_ == 0; }

private:
    tmutex* m_;
    int r_;
};
// Rebuilds the Sampler's table of one envelope (the caller holds the lock).
void envelope_rebuild_table(envelope_editor_view* view, int envelope);

// ------------------------------------------------------------ left panel

int envelope_editor_handler_left(window_event* ev, window_manager* wm);
// Writes the Sampler's data, module and network into the two panels'
// records (as the Sampler's window does when it makes the editor).
void envelope_editor_bind(window* left, window* right, int module, sampler_data* data, tembra_net* net);
// The left panel's content height (0 for another window).
int envelope_editor_content_ysize(window* panel);
// The height it takes at a width of `xsize` (the bars move under the list
// in a narrow panel), before the panel is laid out at that width.
int envelope_editor_content_ysize_at(window* panel, int xsize);
int instrument_param_handler(void* user_data, window* bar, window_manager* wm);
int envelope_select_handler(void* user_data, window* list, window_manager* wm);
int envelope_eff_module_handler(void* user_data, window* ctl, window_manager* wm);

// ------------------------------------------------------------ operations

// Each takes the graph panel's state as user data and redraws the graph
// panel when it changed something.
int sample_editor_enable_handler(void* user_data, window* win, window_manager* wm);
int sample_editor_new_point_handler(void* user_data, window* win, window_manager* wm);
int sample_editor_remove_point_handler(void* user_data, window* win, window_manager* wm);
int envelope_editor_next_point_handler(void* user_data, window* win, window_manager* wm);
int envelope_editor_prev_point_handler(void* user_data, window* win, window_manager* wm);
int envelope_editor_point_move_handler(void* user_data, window* win, window_manager* wm);
void envelope_move_point(envelope_editor_view* view, int dy, int dx);
void envelope_editor_menu(int x, int y, envelope_editor_view* view, window_manager* wm);

// ------------------------------------------------------------ graph panel

int envelope_editor_handler_right(window_event* ev, window_manager* wm);
// Draws one envelope chunk (hit_x -1) at the window manager's opacity
// (full opacity: the current envelope), or returns the point under
// (hit_x, hit_y); -1 when the envelope has no points or none is hit.
// `number` is the envelope's number.
int envelope_draw(envelope_editor_view* view, const uint8_t* envelope, int number, int selected, int top, int ysize,
                  uint16_t color, int hit_x, int hit_y, int zoom, int offset, window* win, window_manager* wm);
// Screen x of a tick and y of a value in the graph of `win`.
int envelope_tick_to_x(const envelope_editor_view* view, int tick, int zoom, int offset);
int envelope_value_to_y(const envelope_editor_view* view, int value);
void envelope_editor_zoom(envelope_editor_view* view, int direction, int pivot);
int envelope_editor_zoom_in_handler(void* user_data, window* win, window_manager* wm);
int envelope_editor_zoom_out_handler(void* user_data, window* win, window_manager* wm);
int envelope_editor_scroll_handler(void* user_data, window* win, window_manager* wm);
int envelope_editor_menu_btn_handler(void* user_data, window* win, window_manager* wm);
void envelope_pinch_begin(envelope_editor_view* view, int finger, int x, int y);
void envelope_pinch_move(envelope_editor_view* view, int finger, int x, int y);
void envelope_pinch_end(envelope_editor_view* view, int finger);
