// Transport: play, stop and record from the toolbar buttons, the keys and
// the timeline, and the transport buttons' look.
#include "app/pattern_editor/pat_frame.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/controls/button.h"
#include "engine/wm/wm_draw.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_record.h"

namespace {

// Connects the transport buttons to the engine. A button handler takes the main window from its
// user data and calls the matching main_ function, which fetches the engine through engine_of and
// does nothing without one. The paths that stop the engine then call main_reset_buttons to return
// the buttons to idle. The paths that start it leave the look alone, so lighting a button takes a
// separate call with `press` set.
zintra_engine* engine_of(window* main_win, const char* caller) {
    zintra_win_data* d = check_zintra_win(main_win, caller);
    return d ? d->engine : nullptr;
}

// A transport button drawn idle (in its parent's colour) or active.
void set_active(window* button, bool active) {
    // The slots stay null for buttons that no toolbar list contains.
    if (!button) return;
    uint16_t f = button_get_flags(button);
    button_set_flags(button, active ? uint16_t(f & ~BUTTON_PARENT_BG) : uint16_t(f | BUTTON_PARENT_BG));
}

// Relies on make_widget having registered the main window's data as the button's user data.
zintra_win_data* button_owner(void* user_data) { return static_cast<zintra_win_data*>(user_data); }

}  // namespace

void main_play(window* main_win) {
    if (zintra_engine* e = engine_of(main_win, "main_play")) zintra_play_toggle(e);
}

void main_stop(window* main_win) {
    zintra_engine* e = engine_of(main_win, "main_stop");
    if (!e) return;
    zintra_stop(e);
    main_reset_buttons(main_win, 0);
}

void main_record(window* main_win) {
    zintra_engine* e = engine_of(main_win, "main_record");
    if (!e) return;
    // One button does both: while a recording runs, a press stops the engine just as the stop
    // button does.
    if (e->recording.load() == 0) {
        zintra_record_start(e);
    } else {
        zintra_stop(e);
        main_reset_buttons(main_win, 0);
    }
}

void main_play_from_beginning(window* main_win) {
    if (zintra_engine* e = engine_of(main_win, "main_play_from_beginning")) zintra_play_from_line(0, 1, -1, e);
}

// Passes the current pattern where the play from the beginning passes -1.
void main_play_pattern(window* main_win) {
    if (zintra_engine* e = engine_of(main_win, "main_play_pattern")) zintra_play_from_line(0, 0, e->cur_pattern, e);
}

void main_play_from_pat_cursor(window* main_win) {
    zintra_engine* e = engine_of(main_win, "main_play_from_pat_cursor");
    if (!e) return;
    int slot = e->cur_pattern;
    // The range is tested before the slot is used as an index, and an empty slot has no pattern to
    // start from.
    if (slot < 0 || slot >= e->slot_count || !zintra_get_pattern(slot, e)) return;
    zintra_play_from_line(get_cursor_line(main_win) + e->infos[slot].x, 1, -1, e);
}

void main_go_to_beginning(window* main_win) {
    if (zintra_engine* e = engine_of(main_win, "main_go_to_beginning")) zintra_set_position(0, -1, e);
}

void main_stop_timeline(window* main_win) {
    zintra_engine* e = engine_of(main_win, "main_stop_timeline");
    // Unlike main_stop, leaves an engine that isn't playing untouched.
    if (!e || !e->playing.load()) return;
    zintra_stop(e);
    main_reset_buttons(main_win, 0);
}

// Sets the three buttons idle first. With `press` zero it ends there, without a redraw of its own;
// otherwise it lights them from the engine's present state and draws them.
void main_reset_buttons(window* main_win, int press) {
    zintra_win_data* d = check_zintra_win(main_win, "main_reset_buttons");
    if (!d) return;
    for (window* b : {d->play_btn, d->play3_btn, d->rec_btn}) set_active(b, false);
    if (!press || !d->engine) return;
    zintra_engine* e = d->engine;
    // A negative single_pattern means no single pattern is playing, so the play button lights and
    // not play3. The record button can be lit beside either.
    if (e->playing.load()) set_active(e->single_pattern.load() < 0 ? d->play_btn : d->play3_btn, true);
    if (e->recording.load()) set_active(d->rec_btn, true);
    for (window* b : {d->rec_btn, d->play_btn, d->play3_btn})
        if (b) draw_window(b, main_win->wm);
}

int play_btn_handler(void* user_data, window*, window_manager*) {
    if (zintra_win_data* d = button_owner(user_data)) main_play(d->win);
    return 0;
}

int play2_btn_handler(void* user_data, window*, window_manager*) {
    if (zintra_win_data* d = button_owner(user_data)) main_play_from_beginning(d->win);
    return 0;
}

int play3_btn_handler(void* user_data, window*, window_manager*) {
    if (zintra_win_data* d = button_owner(user_data)) main_play_pattern(d->win);
    return 0;
}

int stop_btn_handler(void* user_data, window*, window_manager*) {
    if (zintra_win_data* d = button_owner(user_data)) main_stop(d->win);
    return 0;
}

int rec_btn_handler(void* user_data, window*, window_manager*) {
    if (zintra_win_data* d = button_owner(user_data)) main_record(d->win);
    return 0;
}
