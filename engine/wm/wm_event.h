// Events, timers and the event loop.
//
// Any thread may queue events (push_event, send_event, send_event_full);
// the queue is a fixed ring of WM_QUEUE_SIZE records guarded by
// `queue_mutex`, which is held only while events are copied.  Routing,
// delivery, timers and the frame work run on the main thread: every loop of
// the program repeats wm_process_event and wm_frame_step.
#pragma once

#include "engine/wm/wm.h"

// Queuing: 0 queued, 1 queue full (dropped), -1 not ready.  Events with
// EVF_AUTO_REPEAT start or stop the key-repeat timer, so only the main
// thread sends them (the on-screen keyboard and the piano keys do).
int push_event(int type, int flags, int x, int y, uint32_t key, int scancode, window_manager* wm);
int send_event(window* target, int type, window_manager* wm);
int send_event_full(window* target, int type, int flags, int x, int y, uint32_t key, int scancode, int pressure,
                    window_manager* wm);
int push_events(const window_event* events, int count, window_manager* wm);

// Delivering at once (main thread).
int dispatch_event(window_event* event, window_manager* wm);
int send_event_now(window* win, int type, window_manager* wm);
int handle_event(window_event* event, window_manager* wm);

// The loop.
int wm_process_event(window_event* event, window_manager* wm);
int wm_frame_step(window_manager* wm);

// Shows a message with one "Close" button and waits until it is closed.
// The dialogs install it when they are linked in; without it a message is
// only logged.
using wm_message_box_fn = void (*)(const char* text, window_manager* wm);
extern wm_message_box_fn wm_message_box;

// Timers.
int add_timer(wm_timer_handler handler, void* user_data, uint32_t period_ms, window_manager* wm);
void remove_timer(int id, window_manager* wm);
void compact_timers(window_manager* wm);
void restart_timer(int id, window_manager* wm);
void set_timer_period(int id, uint32_t period_ms, window_manager* wm);
void key_repeat_period(wm_timer* timer, uint32_t down_time_ms, window_manager* wm);
