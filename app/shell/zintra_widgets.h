// The toolbar widgets besides buttons: clock, BPM display, master volume,
// stereo level meter, small CPU meter, and the CPU usage window.
//
// Every widget is a window made with the main window as host data; its
// record begins with its own window, the main window and the main window's
// data (null when the host was not the main window: the widget then only
// fills itself).  Engine values are read fresh on every use: the engine
// goes away before the toolbars when the main window closes.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct zintra_win_data;

constexpr int ZINTRA_CPU_RING = 16;
constexpr uint32_t ZINTRA_CPU_PERIOD_MS = 500;
// The master volume: 256 = 100 %.  A drag covers 0..512; the wheel goes on
// up to 1024 (400 %, the command line's limit too).
constexpr int ZINTRA_VOLUME_DRAG_MAX = 512;
constexpr int ZINTRA_VOLUME_MAX = 1024;
constexpr int ZINTRA_VOLUME_WHEEL_STEP = 4;
// A slider narrower than this switches to wide mode for good.
constexpr int ZINTRA_VOLUME_WIDE_BELOW = 128;

// Mode bits of the BPM widget: 1 the BPM, 2 the speed (TPL).
enum : uint8_t { ZINTRA_BPM_SHOW_BPM = 1, ZINTRA_BPM_SHOW_SPEED = 2 };

struct zintra_widget_head {
    window* win;
    window* main_win;
    zintra_win_data* d;
};

struct zintra_bpmtpl_data {
    zintra_widget_head head;
    uint8_t mode;
};

struct zintra_volume_data {
    zintra_widget_head head;
    uint8_t dragging;
    int32_t start_volume, start_x;
    int32_t last_x, last_move;
    int32_t span;
    // The first words of the x and right-edge layout programs while a wide
    // drag has the slider over its whole bar; their count (0: no program).
    wm_layout_word saved_x[3], saved_right[3];
    uint8_t saved_x_words, saved_right_words;
    int16_t saved_xpos, saved_xsize;
    uint8_t swapped;  // the saved words are out (a wide drag)
    window* prev_focus;
    uint8_t wide;
};

struct zintra_level_data {
    zintra_widget_head head;
    uint8_t levels[2];
};

struct zintra_tiny_cpu_data {
    zintra_widget_head head;
    int32_t timer;
    uint8_t ring[ZINTRA_CPU_RING];
    int32_t pos;
};

struct zintra_cpu_usage_data {
    zintra_widget_head head;
    int32_t timer;
    float total;
    uint32_t lost, skipped;  // the render's loss counters (events dropped, module blocks silent)
    window* list;
    window* close_btn;
    uint8_t first_fill;
};

int clock_handler(window_event* ev, window_manager* wm);
int bpmtpl_handler(window_event* ev, window_manager* wm);
void bpmtpl_set_mode(window* win, int mode);
// Bit 0 of the option byte from bit 0 of `bpm`, bit 1 from bit 0 of `tpl`;
// the other bits stay.
void bpmtpl_set_options(window* win, int bpm, int tpl);
int volume_handler(window_event* ev, window_manager* wm);
int level_indicator_handler(window_event* ev, window_manager* wm);
int tiny_cpu_monitor_handler(window_event* ev, window_manager* wm);
int tiny_cpu_monitor_timer(void* user_data, wm_timer* timer, window_manager* wm);

// Opens the CPU usage window over the module view unless it is open.
void show_cpu_usage(window* main_win);
int cpu_usage_win_handler(window_event* ev, window_manager* wm);
int cpu_usage_timer(void* user_data, wm_timer* timer, window_manager* wm);
// Refills the CPU usage window's module list (and takes the modules'
// figures).
void cpu_usage_item_text(window* cpu_win);
int cpu_usage_list_handler(void* user_data, window* list, window_manager* wm);
int cpu_usage_close_handler(void* user_data, window* button, window_manager* wm);
// The list line of one module: "%s.%s: %s%%" with the number in upper-case
// hexadecimal (2 digits below 0x100, 3 below 0x1000, else 4), the name and
// the figure with one decimal.  The number a line starts with (either
// case), or -1.
void cpu_usage_line(char* out, int size, int module, const char* name, float load);
int cpu_usage_line_module(const char* line);
