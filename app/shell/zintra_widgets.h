// The toolbar widgets besides buttons: clock, BPM display, master volume,
// stereo level meter, small CPU meter, and the CPU usage window.
#pragma once

struct window;
struct window_event;
struct window_manager;

int clock_handler(window_event* ev, window_manager* wm);
// Mode bits of the BPM widget: 1 the BPM, 2 the speed (TPL).
int bpmtpl_handler(window_event* ev, window_manager* wm);
void bpmtpl_set_mode(window* win, int mode);
int volume_handler(window_event* ev, window_manager* wm);
int level_indicator_handler(window_event* ev, window_manager* wm);
int tiny_cpu_monitor_handler(window_event* ev, window_manager* wm);
// Opens the CPU usage window over the module view unless it is open.
void show_cpu_usage(window* main_win);
