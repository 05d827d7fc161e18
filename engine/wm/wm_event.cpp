// The event queue, routing and delivery, timers and the frame step.
#include "engine/wm/wm_event.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_dump.h"
#include "engine/wm/wm_layout.h"
#include "platform/display.h"

namespace {

// Holds `queue_mutex` for the length of a scope, so the early returns below release it too.
struct queue_lock {
    explicit queue_lock(window_manager* wm) : m(&wm->queue_mutex) { tmutex_lock(m); }
    ~queue_lock() { tmutex_unlock(m); }
    tmutex* m;
};

bool is_key_event(int type) { return type == EV_KEY_DOWN || type == EV_KEY_UP; }

// Input of the user: what a modal window keeps to itself.
bool is_input_event(int type) {
    // The range test rests on the numeric order of the event constants: a type numbered between
    // these two counts as input.
    return (type >= EV_POINTER_DOWN && type <= EV_KEY_UP) || type == EV_TEXT_CHAR;
}

void key_repeat_track(window_event* ev, window_manager* wm);

// Appends one event; the caller holds the queue lock.
int enqueue_locked(const window_event& src, window_manager* wm) {
    // A full ring drops the new event and keeps those already waiting.
    if (wm->queue_count >= WM_QUEUE_SIZE) return 1;
    window_event ev = src;
    // Done before the key-repeat copy is taken below, so repeated keys are lower case as well: 'A'
    // (65) becomes 'a' (97).
    if (is_key_event(ev.type) && ev.key >= 'A' && ev.key <= 'Z') ev.key += 'a' - 'A';
    // Reads the target's record, which must therefore still exist when the event is queued;
    // deliver compares this id later.
    ev.target_id = ev.target ? ev.target->id : 0;
    if (ev.flags & EVF_AUTO_REPEAT) key_repeat_track(&ev, wm);
    wm->queue[(wm->queue_read + wm->queue_count) % WM_QUEUE_SIZE] = ev;
    wm->queue_count++;
    // Queued by another thread while the loop waits for input.
    if (wm->waiting.load() && wm->display && wm->display_ops && wm->display_ops->wake)
        wm->display_ops->wake(wm->display);
    return 0;
}

int enqueue(const window_event& ev, window_manager* wm) {
    if (!wm || !wm->ready) return -1;
    queue_lock lock(wm);
    return enqueue_locked(ev, wm);
}

// The first repeat comes after `ar_d1` ms, the later ones at `ar_f1` per second: 20 gives a period
// of 50 ms. run_timers uses the period left here for the next deadline.
int key_repeat_timer(void*, wm_timer* timer, window_manager* wm) {
    if (wm->ready) {
        queue_lock lock(wm);
        enqueue_locked(wm->key_repeat_event, wm);
    }
    timer->period = 1000u / uint32_t(wm->ar_f1 > 0 ? wm->ar_f1 : 1);
    timer->deadline = ttime_ms() + timer->period;
    return 0;
}

// At most one key repeats at a time: each auto-repeat event stops the running timer, and only a
// key press starts another.
void key_repeat_track(window_event* ev, window_manager* wm) {
    if (wm->key_repeat_timer_id != -1) remove_timer(wm->key_repeat_timer_id, wm);
    wm->key_repeat_timer_id = -1;
    if (ev->type != EV_KEY_DOWN) return;
    wm->key_repeat_event = *ev;
    // Without clearing the flag, each repeated event would come back here when queued and start
    // the initial delay over again.
    wm->key_repeat_event.flags &= uint16_t(~EVF_AUTO_REPEAT);
    // With a full timer table the key does not repeat and the id stays -1.
    if (wm->timer_count < WM_MAX_TIMERS)
        wm->key_repeat_timer_id = add_timer(key_repeat_timer, nullptr, uint32_t(wm->ar_d1), wm);
}

// The signed difference survives the wrap of the millisecond clock: now 0x10 against deadline
// 0xFFFFFFF0 gives 32, so it is reached. It holds for distances below 2^31 ms.
bool deadline_reached(uint32_t now, uint32_t deadline) { return int32_t(now - deadline) >= 0; }

// Walks from the newest event to the oldest and keeps only the last move of each run between
// button events. The others get type 0, which wm_process_event skips. Move, move, down, move, move
// becomes 0, move, down, 0, move, so a press or release still finds the pointer position that
// preceded it.
void fold_moves(window_manager* wm) {
    queue_lock lock(wm);
    if (wm->queue_count == 0) return;
    // Events are marked as folded only when the front one is unmarked. While a marked batch is
    // still being consumed, newer events stay unmarked and are folded again with those that
    // follow; the walk stops at the marked batch.
    bool flag = !(wm->queue[wm->queue_read].flags & EVF_FOLDED);
    bool keep = true;
    for (int i = wm->queue_count - 1; i >= 0; i--) {
        window_event& ev = wm->queue[(wm->queue_read + i) % WM_QUEUE_SIZE];
        if (ev.flags & EVF_FOLDED) break;
        if (ev.type == EV_POINTER_DOWN || ev.type == EV_POINTER_UP) {
            keep = true;
        } else if (ev.type == EV_POINTER_MOVE) {
            if (keep) keep = false;
            else ev.type = 0;
        }
        if (flag) ev.flags |= EVF_FOLDED;
    }
}

// While `timers_running` is above zero, remove_timer only empties a slot, so the index and the
// pointer held here stay valid across handlers. The counter allows a handler to run a nested
// round; only the outermost one compacts the table.
void run_timers(window_manager* wm) {
    uint32_t now = ttime_ms();
    wm->timers_running++;
    for (int i = 0; i < wm->timer_count; i++) {
        wm_timer* t = &wm->timers[i];
        if (!t->handler || !deadline_reached(now, t->deadline)) continue;
        int id = t->id;
        t->handler(t->user_data, t, wm);
        // The handler may have removed its timer and another may have taken the slot; the id test
        // leaves the newcomer's deadline alone. Counting from the handler's end avoids a burst of
        // catch-up calls: period 50, finished at 1070, next due at 1120.
        if (t->handler && t->id == id) t->deadline = ttime_ms() + t->period;
    }
    if (--wm->timers_running == 0) compact_timers(wm);
}

}  // namespace

wm_message_box_fn wm_message_box = nullptr;

// Having no target, the event is routed by deliver according to capture, pointer position and
// focus.
int push_event(int type, int flags, int x, int y, uint32_t key, int scancode, window_manager* wm) {
    return send_event_full(nullptr, type, flags, x, y, key, scancode, 1024, wm);
}

int send_event(window* target, int type, window_manager* wm) {
    window_event ev{};
    ev.type = uint16_t(type);
    ev.target = target;
    return enqueue(ev, wm);
}

int send_event_full(window* target, int type, int flags, int x, int y, uint32_t key, int scancode, int pressure,
                    window_manager* wm) {
    window_event ev{};
    ev.type = uint16_t(type);
    ev.flags = uint16_t(flags);
    ev.time = ttime_ticks();
    ev.x = int16_t(x);
    ev.y = int16_t(y);
    ev.key = key;
    ev.scancode = uint16_t(scancode);
    ev.pressure = uint16_t(pressure);
    ev.target = target;
    return enqueue(ev, wm);
}

// One lock covers the whole batch, so events of other threads cannot land in between. When the
// queue fills up, the events already added stay and the rest are dropped.
int push_events(const window_event* events, int count, window_manager* wm) {
    if (!wm || !wm->ready) return -1;
    queue_lock lock(wm);
    for (int i = 0; i < count; i++)
        if (enqueue_locked(events[i], wm)) return 1;
    return 0;
}

// Offers the event to the window first, then to its children in array order, depth first, until
// one handles it. A window without a handler ends the walk, and its children are not asked.
int handle_event(window_event* ev, window_manager* wm) {
    window* t = ev->target;
    if (!t) return 0;
    if (t->flags & WIN_REMOVED) {
        tlog_printf("ERROR: can't handle event %d by removed window (%s)\n", ev->type, t->name ? t->name : "");
        // Reported as handled, so dispatch_event does not pass the event on to the fallback
        // window.
        return 1;
    }
    if (ev->type == EV_DRAW) {
        draw_window(t, wm);
        return 1;
    }
    int result = 0;
    if (t->handler) {
        if (t->handler(ev, wm)) {
            result = 1;
        } else {
            for (int i = 0; i < t->children_count && !result; i++) {
                ev->target = t->children[i];
                if (handle_event(ev, wm)) result = 1;
            }
            // The walk retargets the event for each child; the caller gets it back with its own
            // target.
            ev->target = t;
        }
    }
    // The handlers see the new size first; the regions are then recalculated before drawing, which
    // clips to them.
    if (t == wm->root && ev->type == EV_SCREEN_RESIZE) {
        recalc_regions(wm);
        draw_window(wm->root, wm);
    }
    return result;
}

// The order is application hook, target, fallback window, and the first to return nonzero ends it.
// Working on a copy keeps the retargeting away from the caller's event.
int dispatch_event(window_event* event, window_manager* wm) {
    window_event ev = *event;
    if (wm->app_event_hook && wm->app_event_hook(&ev, wm)) return 1;
    if (handle_event(&ev, wm)) return 1;
    // What the modal window left unhandled goes nowhere beneath it.
    if (is_input_event(ev.type) && !wm_input_allowed(wm->fallback, wm)) return 0;
    ev.target = wm->fallback;
    return handle_event(&ev, wm);
}

// Bypasses the queue, so the event overtakes all that is waiting there, and the result of the
// handlers comes straight back.
int send_event_now(window* win, int type, window_manager* wm) {
    window_event ev{};
    ev.type = uint16_t(type);
    ev.target = win;
    ev.target_id = win ? win->id : 0;
    return dispatch_event(&ev, wm);
}

namespace {

// Routes and delivers an event taken from the queue.
int deliver(window_event* ev, window_manager* wm) {
    // An event with a target skips the routing below, including the pointer and key tracking.
    if (ev->target) {
        // A record reused since the event was queued belongs to another
        // window now: the event is not for it.
        window* t = ev->target;
        if ((t->flags & WIN_REMOVED) || t->id != ev->target_id) {
            tlog_printf("ERROR: can't handle event %d by removed window (%s)\n", ev->type, t->name ? t->name : "");
            return 1;
        }
        dispatch_event(ev, wm);
        return 1;
    }
    if (!wm->ready) return 0;

    if (ev->type == EV_POINTER_DOWN || ev->type == EV_POINTER_UP || ev->type == EV_POINTER_MOVE) {
        wm->pointer_x = ev->x;
        wm->pointer_y = ev->y;
        // A drag beneath a modal window that opened meanwhile ends here.
        if (wm->capture && !wm_input_allowed(wm->capture, wm)) wm->capture = nullptr;
        if (wm->capture) {
            ev->target = wm->capture;
            ev->target_id = wm->capture->id;
            // The release ends the capture before it is delivered, yet still goes to the captured
            // window, since the target is already set.
            if (ev->type == EV_POINTER_UP) wm->capture = nullptr;
            dispatch_event(ev, wm);
            return 1;
        }
        if (ev->type == EV_POINTER_DOWN) {
            window* hit = nullptr;
            if (!find_window_at_point(wm->root, &hit, wm)) return 0;
            if (!wm_input_allowed(hit, wm)) return 1;  // beneath a modal window
            // Wheel turns go to the window under the pointer and change neither focus nor capture.
            if (ev->key & (WM_WHEEL_UP | WM_WHEEL_DOWN)) {
                ev->target = hit;
                ev->target_id = hit->id;
                dispatch_event(ev, wm);
                return 1;
            }
            // Such a window receives the press without taking the focus, then all pointer events
            // up to the release, even outside its bounds.
            if (hit->flags & WIN_CAPTURE) {
                wm->capture = hit;
                ev->target = hit;
                ev->target_id = hit->id;
                dispatch_event(ev, wm);
                return 1;
            }
            // The press is not delivered here: it falls through to the focus routing, which sends
            // it to the window just focused.
            set_focus_window(hit, wm);
        }
    } else if (ev->type == EV_KEY_DOWN) {
        // A press counts as a repeat when key, scancode and the low eight flag bits equal those of
        // the last press with no key release in between.
        uint8_t fl = uint8_t(ev->flags & 0xFF);
        if (ev->key != wm->last_key) {
            wm->last_key = ev->key;
            wm->last_key_scancode = ev->scancode;
            wm->last_key_flags = fl;
        } else if (ev->scancode == wm->last_key_scancode && fl == wm->last_key_flags) {
            ev->flags |= EVF_REPEAT;
        } else {
            wm->last_key_scancode = ev->scancode;
            wm->last_key_flags = fl;
        }
    } else if (ev->type == EV_KEY_UP) {
        // Any release clears it, whichever key it was, so the next press is a new one.
        wm->last_key = 0;
    }

    // Focus routing.  With a modal window open, input reaches only it: a
    // focus left beneath it (or none) gives way to the modal window.
    window* f = wm->focus;
    if (!wm_input_allowed(f, wm)) f = wm_modal_window(wm);
    if (f) {
        if (ev->type == EV_POINTER_DOWN) {
            // Converts milliseconds to clock ticks: 300 ms at 1000000 ticks per second gives
            // 300000. The 64-bit product keeps a fast clock from overflowing before the division.
            uint32_t limit = uint32_t(uint64_t(wm->doubleclick_ms) * ttime_ticks_per_second() / 1000);
            if (uint32_t(ev->time - f->last_click_time) < limit) {
                f->flags |= WIN_DOUBLE_CLICK;
                // Moves the click ten seconds into the past, so a quick third click starts a new
                // pair instead of counting as another double click.
                f->last_click_time = ev->time - 10 * ttime_ticks_per_second();
            } else {
                f->last_click_time = ev->time;
                f->flags &= uint16_t(~WIN_DOUBLE_CLICK);
            }
        }
        // The window keeps its flag until its next press here, so the moves and the release after
        // the second press carry the mark too.
        if (f->flags & WIN_DOUBLE_CLICK) ev->flags |= EVF_DOUBLE_CLICK;
        ev->target = f;
        ev->target_id = f->id;
    }
    dispatch_event(ev, wm);
    return 1;
}

// Keys, clicks and wheel turns may give the sound something to play.
bool wakes_sound(int type) {
    return is_input_event(type) && type != EV_POINTER_MOVE && type != EV_POINTER2_MOVE;
}

}  // namespace

// The device's event loop runs first, so input it queues can be taken in the same call. One call
// delivers at most one event.
int wm_process_event(window_event* ev, window_manager* wm) {
    if (wm->video_device.event_loop) wm->video_device.event_loop(wm);
    if (wm->exit_request || wm->queue_count == 0) return 0;
    {
        queue_lock lock(wm);
        // Passes over the moves emptied by fold_moves; if nothing else is queued, the type stays 0
        // and nothing is delivered.
        do {
            if (wm->queue_count == 0) break;
            *ev = wm->queue[wm->queue_read];
            wm->queue_read = (wm->queue_read + 1) % WM_QUEUE_SIZE;
            wm->queue_count--;
        } while (ev->type == 0);
    }
    if (ev->type == 0) return 0;
    // Whatever the event changes, the frames after it come at full pace
    // until the application rests again.
    wm->frame_rest_ms = 0;
    const int type = ev->type;
    // Delivery runs after the queue lock is released, so handlers can queue events of their own.
    const int r = deliver(ev, wm);
    if (wakes_sound(type) && wm->sound && wm->sound_wake) wm->sound_wake(wm->sound);
    return r;
}

// Timers and the frame event run only when `frame_due` is set; pending drawing, the device's
// redraw and move folding are looked at on every call. Returns 1 once exit is requested.
int wm_frame_step(window_manager* wm) {
    if (wm->exit_request) return 1;
    if (wm->frame_due) {
        if (uint32_t failed = tmem_get_first_failed_size()) {
            // Cleared before the message is shown: the box waits in a loop that comes back through
            // this function and would raise the same message again.
            tmem_clear_first_failed_size();
            char text[96];
            snprintf(text, sizeof text, "Memory allocation error\nCan't allocate %u bytes", failed);
            if (wm_message_box) wm_message_box(text, wm);
            else tlog_printf("%s\n", text);
        }
        if (wm->timer_count > 0) run_timers(wm);
        if (wm->app_event_hook) {
            wm->frame_event.type = EV_FRAME;
            wm->app_event_hook(&wm->frame_event, wm);
        }
        wm->frame_due = 0;
    }
    if (!wm->draw_immediately && wm->pending_changes) {
        wm->draw_immediately = 1;
        draw_window(wm->root, wm);
        wm->draw_immediately = 0;
    }
    if (wm->video_device.redraw) wm->video_device.redraw(wm);
    wm_debug_dump_windows(wm);
    if ((wm->flags & WM_FLAG_OPTIMIZE_MOVE_EVENTS) && wm->queue_count > 0) fold_moves(wm);
    return 0;
}

// Returns the timer's id, or -1 when no slot is free. The first call comes one full period from
// now.
int add_timer(wm_timer_handler handler, void* user_data, uint32_t period_ms, window_manager* wm) {
    // A place freed during the round of handlers is taken again when the
    // table is full.
    int at = wm->timer_count;
    if (at >= WM_MAX_TIMERS)
        for (at = 0; at < WM_MAX_TIMERS && wm->timers[at].handler; at++) {}
    if (at >= WM_MAX_TIMERS) return -1;
    if (at == wm->timer_count) wm->timer_count++;
    wm_timer& t = wm->timers[at];
    t.handler = handler;
    t.user_data = user_data;
    t.period = period_ms;
    t.deadline = ttime_ms() + period_ms;
    // Ids run from 1 to 0x0FFFFFFF and then start over at 1, so none equals the -1 that stands for
    // no timer.
    wm->last_timer_id = (wm->last_timer_id + 1) & 0x0FFFFFFF;
    if (wm->last_timer_id == 0) wm->last_timer_id = 1;
    t.id = wm->last_timer_id;
    return t.id;
}

void remove_timer(int id, window_manager* wm) {
    if (id == -1) return;
    for (int i = 0; i < wm->timer_count; i++) {
        if (wm->timers[i].handler && wm->timers[i].id == id) {
            // An empty handler marks the slot as free; during a round of handlers the table is
            // closed up only at its end.
            wm->timers[i].handler = nullptr;
            if (wm->timers_running == 0) compact_timers(wm);
            return;
        }
    }
}

// Keeps the timers in order but moves them to other slots, so callers must hold on to ids, not to
// pointers into the table.
void compact_timers(window_manager* wm) {
    int n = 0;
    for (int i = 0; i < wm->timer_count; i++)
        if (wm->timers[i].handler) wm->timers[n++] = wm->timers[i];
    for (int i = n; i < wm->timer_count; i++) wm->timers[i] = wm_timer{};
    wm->timer_count = n;
}

// Freed slots keep their old id until compaction, hence the test of the handler as well.
static wm_timer* find_timer(int id, window_manager* wm) {
    for (int i = 0; i < wm->timer_count; i++)
        if (wm->timers[i].handler && wm->timers[i].id == id) return &wm->timers[i];
    return nullptr;
}

void restart_timer(int id, window_manager* wm) {
    if (wm_timer* t = find_timer(id, wm)) t->deadline = ttime_ms() + t->period;
}

void set_timer_period(int id, uint32_t period_ms, window_manager* wm) {
    if (wm_timer* t = find_timer(id, wm)) {
        t->period = period_ms;
        t->deadline = ttime_ms() + period_ms;
    }
}

// Speeds up a repeat the longer the key is held. With `ar_f2` 10 the period is 100 ms for the
// first two seconds; after that the rate triples every 3000 ms from the press, so 3000 ms gives 30
// per second (33 ms) and 6000 ms gives 90 (11 ms). The deadline is left alone.
void key_repeat_period(wm_timer* timer, uint32_t down_time_ms, window_manager* wm) {
    if (!timer) return;
    uint32_t elapsed = ttime_ms() - down_time_ms;
    int f2 = wm->ar_f2 > 0 ? wm->ar_f2 : 1;
    if (elapsed < 2000) {
        timer->period = 1000u / uint32_t(f2);
        return;
    }
    float rate = float(f2) * float(std::pow(3.0, double(elapsed) / 3000.0));
    // The cap keeps the period from being cut to 0 ms as the power grows.
    if (rate > 1000.0f) rate = 1000.0f;
    timer->period = uint32_t(1000.0f / rate);
}
