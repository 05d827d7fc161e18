// The application event hook: sees every event before the windows and runs
// the per-frame work that keeps the user interface in step with the engine.
#include <algorithm>
#include <atomic>

#include "app/module_view/module_ctls.h"
#include "app/module_view/sound_net.h"
#include "app/pattern_editor/pat_entry.h"
#include "app/pattern_editor/pat_frame.h"
#include "app/pattern_editor/piano.h"
#include "app/shell/zintra_instance.h"
#include "app/shell/zintra_signals.h"
#include "app/shell/zintra_stack.h"
#include "app/core/zintra_text.h"
#include "app/shell/zintra_timeline.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/controls/dialog.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tring_buf.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_layout.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_start.h"

namespace {

constexpr uint32_t k_clock_ms = 500;

zintra_win_data* main_data(window_manager* wm) {
    window* w = zintra_find_main_window(wm);
    return w ? static_cast<zintra_win_data*>(w->data) : nullptr;
}

void handle_status(uint32_t status, zintra_win_data* d, uint32_t* redraw) {
    switch (status) {
    case ZINTRA_UI_PLAYING:
        set_edit_state(d->win, 0);
        *redraw |= ZINTRA_REDRAW_BUTTONS;
        break;
    case ZINTRA_UI_STOPPED:
    case ZINTRA_UI_SINGLE_ENDED: *redraw |= ZINTRA_REDRAW_BUTTONS; break;
    case ZINTRA_UI_CLEANED:
        pat_editor_clean_pc_keys(d->win);
        piano_clean(d->win);
        *redraw |= ZINTRA_REDRAW_PIANOS;
        break;
    default: break;
    }
}

void handle_message(const uint8_t* b, zintra_win_data* d, uint32_t* redraw, window_manager* wm) {
    uint32_t type = tbytes_get_le32(b);
    if (type == ZINTRA_UI_MSG_WINDOW_EVENT) {
        // An engine thread's window event: queued with no target window.
        send_event_full(nullptr, tbytes_get_le16(b + 4), 0, int16_t(tbytes_get_le16(b + 6)),
                        int16_t(tbytes_get_le16(b + 8)), tbytes_get_le16(b + 10), 0, tbytes_get_le16(b + 12), wm);
        return;
    }
    if (type != ZINTRA_UI_MSG_KBD && type != ZINTRA_UI_MSG_STATUS) return;
    zintra_ui_message m;
    zintra_ui_message_unpack(b, &m);
    if (type == ZINTRA_UI_MSG_STATUS)
        handle_status(m.status, d, redraw);
    else if (handle_kbd_out_event(d->win, &m.event))
        *redraw |= ZINTRA_REDRAW_PIANOS;
}

// At most a frame's share of whole messages.  Each is copied out under the
// ring's read lock and handled after the lock is dropped: handlers may
// take other locks or run for a while.
void drain_ui_ring(zintra_win_data* d, uint32_t* redraw, window_manager* wm) {
    tring_buf* ring = d->engine->ui_ring;
    if (!ring) return;
    for (int n = 0; n < ZINTRA_UI_MESSAGES_PER_FRAME && tring_buf_avail(ring) >= ZINTRA_UI_MESSAGE_BYTES; n++) {
        uint8_t b[ZINTRA_UI_MESSAGE_BYTES];
        tring_buf_read_lock(ring);
        bool got = tring_buf_read(ring, b, sizeof b) == sizeof b;
        if (got) tring_buf_next(ring, sizeof b);
        tring_buf_read_unlock(ring);
        if (!got) break;
        handle_message(b, d, redraw, wm);
    }
}

bool inside(int line, int start, int end) { return line >= start && line < end; }

void follow_play_line(zintra_win_data* d, uint32_t* redraw) {
    zintra_engine* e = d->engine;
    d->play_line = zintra_get_timed_value(2, ttime_ticks(), e) / 32;
    if (d->play_line == d->last_play_line) return;
    *redraw |= ZINTRA_REDRAW_TIMELINE;
    int slot = e->cur_pattern;
    if (const zintra_pattern* p = zintra_get_pattern(slot, e)) {
        int start = e->infos[slot].x, end = start + p->lines;
        if (inside(d->play_line, start, end) || inside(d->last_play_line, start, end))
            *redraw |= ZINTRA_REDRAW_PATTERN;
    }
    d->last_play_line = d->play_line;
    d->play_follow = zintra_get_follow(e);
}

void run_clock(zintra_win_data* d, uint32_t now, uint32_t* redraw, window_manager* wm) {
    if (now - d->clock_time < k_clock_ms) return;
    int minute = ttime_minutes();
    if (minute != d->clock_minute) {
        d->clock_minute = minute;
        if (d->clock_win) draw_window(d->clock_win, wm);
    }
    d->clock_time = now;
    if (auto* t = static_cast<timeline_editor_data*>(d->timeline)) t->blink ^= 1;
    *redraw |= ZINTRA_REDRAW_TIMELINE;
}

// The controller pane follows the current module: rebuilt when the module
// or its controller list changed, its values redrawn when a value changed.
void follow_controllers(zintra_win_data* d, window_manager* wm) {
    zintra_engine* e = d->engine;
    tembra_module* m = tembra_get_module(e->sel_module, e->net);
    if (!m) return;
    uint32_t list = m->ctl_count, values = tembra_change_counter(m);
    if (e->sel_module != d->seen_module || list != d->seen_ctl_list) {
        module_ctls_reinit(d->win, 0);
        recalc_regions(wm);
    } else if (values != d->seen_ctl_values) {
        module_ctls_reinit(d->win, 1);
    } else {
        return;
    }
    d->seen_module = e->sel_module;
    d->seen_ctl_list = list;
    d->seen_ctl_values = values;
    // The bars show the new values now (pattern effects, MIDI and
    // automation change controllers with nothing else redrawing).
    if (module_ctls_view* v = module_ctls_get_view(d->win); v && v->win && window_is_visible(v->win))
        draw_window(v->win, wm);
}

void follow_tempo(zintra_win_data* d, uint32_t* redraw, window_manager* wm) {
    zintra_engine* e = d->engine;
    int bpm = std::atomic_ref<uint16_t>(e->bpm).load(std::memory_order_relaxed);
    int speed = std::atomic_ref<uint8_t>(e->speed).load(std::memory_order_relaxed);
    if (bpm == d->last_bpm) return;
    for (window* w : {d->proj_props_win, d->bpm_win, d->bpmtpl_win})
        if (w) draw_window(w, wm);
    if (speed != d->last_speed) {
        d->last_speed = speed;
        *redraw |= ZINTRA_REDRAW_PATTERN | ZINTRA_REDRAW_TIMELINE;
    }
    d->last_bpm = bpm;
}

// The project's length in frames follows the project while it stands
// still (a load, an edit, a new tempo); starting the play computes it too.
// The length itself is part of what it was computed from: a load starts
// the engine afresh (length 0, no changes) and may bring a project of the
// same lines and tempo as the one before.
void follow_length(zintra_win_data* d, uint32_t* redraw) {
    zintra_engine* e = d->engine;
    if (e->playing.load(std::memory_order_relaxed)) return;
    int32_t key[5] = {e->changes.load(std::memory_order_relaxed), zintra_get_proj_lines(e),
                      std::atomic_ref<uint16_t>(e->bpm).load(std::memory_order_relaxed),
                      std::atomic_ref<uint8_t>(e->speed).load(std::memory_order_relaxed), e->project_frames};
    if (d->length_known && std::equal(key, key + 5, d->length_key)) return;
    const int32_t frames = zintra_get_proj_frames(e);
    key[4] = frames;
    std::copy(key, key + 5, d->length_key);
    d->length_known = 1;
    if (frames == e->project_frames) return;
    e->project_frames = frames;
    *redraw |= ZINTRA_REDRAW_TIMELINE;
}

// The output device rests while nothing sounds (the sound object closes it
// after a while of resting blocks).  Keys and clicks wake it at once; what
// the engine is given otherwise (a song started, events queued) wakes it
// here.
bool sound_rests(zintra_win_data* d, zintra_engine* e) {
    if (!d->sound || !tolvan_sound_resting(d->sound)) return false;
    if (!zintra_has_work(e)) return true;
    tolvan_sound_wake(d->sound);
    return false;
}

// How long the next frame may wait: at rest nothing on the screen moves but
// the clock's blink, so until its next step; else not at all.
uint32_t frame_rest(bool resting, const zintra_win_data* d, window_manager* wm) {
    if (!resting || wm->exit_request) return 0;
    if (tring_buf* ring = d->engine->ui_ring; ring && tring_buf_avail(ring) >= ZINTRA_UI_MESSAGE_BYTES) return 0;
    const uint32_t since = ttime_ms() - d->clock_time;
    return since < k_clock_ms ? k_clock_ms - since : 1;
}

int frame(window_manager* wm) {
    zintra_win_data* d = main_data(wm);
    if (!d || !d->engine || !d->engine->net) return 0;
    zintra_engine* e = d->engine;
    uint32_t now = ttime_ms();
    uint32_t redraw = 0;
    drain_ui_ring(d, &redraw, wm);
    if (d->sound) tolvan_sound_input_update(d->sound);
    status_follow_sound(d, wm);
    // The render counts what it could not do (it never logs): told once a run.
    if (char line[256]; zintra_loss_watch_step(&d->losses, e->net, now, line, int(sizeof line))) tlog_printf("%s", line);
    if (e->playing.load(std::memory_order_relaxed)) e->ui_frame_time.store(now, std::memory_order_relaxed);
    // A song that ended by itself puts back what its play changed.
    if (e->ready.load(std::memory_order_relaxed)) zintra_start_state_settle(e);
    follow_length(d, &redraw);
    // At rest the meters and the modules' activity stand still.
    const bool resting = sound_rests(d, e);
    if (!resting && d->level_win && window_is_visible(d->level_win)) draw_window(d->level_win, wm);
    if (!resting) sound_net_activity_redraw(d->win);
    follow_play_line(d, &redraw);
    run_clock(d, now, &redraw, wm);
    follow_controllers(d, wm);
    follow_tempo(d, &redraw, wm);
    if (redraw & ZINTRA_REDRAW_PATTERN) draw_window(d->pat_editor_win, wm);
    if (redraw & ZINTRA_REDRAW_TIMELINE) draw_window(d->timeline_win, wm);
    if (redraw & ZINTRA_REDRAW_PIANOS) piano_redraw_all(d->win);
    if (redraw & ZINTRA_REDRAW_BUTTONS) main_reset_buttons(d->win, 1);
    wm->frame_rest_ms = frame_rest(resting, d, wm);
    return 1;
}

void pointer_bit(window_event* ev, bool down, window_manager* wm) {
    if (ev->key != WM_BUTTON_LEFT || !wm->sound || ev->scancode >= 32) return;
    uint32_t bit = 1u << ev->scancode;
    if (down)
        wm->sound->pointer_bits |= bit;
    else
        wm->sound->pointer_bits &= ~bit;
}

int quit_request(window_manager* wm) {
    zintra_win_data* d = main_data(wm);
    if (!d) return 0;
    // A second request while the question is open goes on to the windows.
    if (d->quit_asking) return 0;
    zintra_stack_ask_exit(d->win);
    return 1;
}

// An export renders and no exit question is open (the engine keeps its
// CPU meters still meanwhile): keys reach nothing.
bool keys_held(window_manager* wm) {
    zintra_win_data* d = main_data(wm);
    return d && d->engine && (zintra_flags(d->engine) & ZINTRA_NO_CPU_MEASURE) && !d->quit_asking;
}

}  // namespace

int zintra_app_event_hook(window_event* ev, window_manager* wm) {
    if (!ev || !wm) return 0;
    switch (ev->type) {
    case EV_FRAME:
        // An ending signal ends the run (and every modal loop) as a
        // confirmed exit.
        zintra_signals_check(wm);
        return frame(wm);
    case EV_POINTER_DOWN:
    case EV_POINTER2_DOWN: pointer_bit(ev, true, wm); return 0;
    case EV_POINTER_UP:
    case EV_POINTER2_UP: pointer_bit(ev, false, wm); return 0;
    // Keys stop here during an export, as the pointer stops at the export's
    // background window: no key action may load, clear or play the project
    // that the export renders.  The exit question asked meanwhile takes
    // them (it holds the input: nothing beneath it hears them).
    case EV_KEY_DOWN:
    case EV_KEY_UP: return keys_held(wm) ? 1 : 0;
    // Another desktop window taking the focus changes nothing in the
    // transport: playback and recording go on.
    case EV_APP_DEACTIVATE: return 1;
    case EV_STATE_BIT_CHANGED: return 1;
    // A real suspend of the application stops the transport and keeps the
    // session.
    case EV_APP_SUSPEND:
        if (window* main_win = zintra_find_main_window(wm); main_win && (wm->state_bits & 2)) {
            main_stop(main_win);
            zintra_stack_try_save_last_session(main_win);
        }
        return 1;
    case EV_QUIT_REQUEST: return quit_request(wm);
    case EV_APP_MESSAGE:
        if (ev->key == ZINTRA_APP_MESSAGE_INSTANCE) zintra_instance_message_came(wm);
        return 1;
    default: return 0;
    }
}
