// Two controls for MIDI settings.  The MIDI selector names a MIDI port (or
// cycles through a list of items) in its left part and picks a channel
// 1..16 or "Any" in its right part; the MIDI event selector shows one MIDI
// event (type, channel, number) with a mapping mode and can learn it from
// the next incoming message.  This platform offers no MIDI ports.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct zintra_win_data;

constexpr uint32_t MIDI_SEL_NO_ANY = 0x1;      // no "Any" channel
constexpr uint32_t MIDI_SEL_ITEM_LIST = 0x2;   // the left part cycles through the items
constexpr int MIDI_PORT_INPUT = 3;
constexpr int MIDI_PORT_OUTPUT = 2;

struct midi_selector_data {
    window* win;
    window* host;
    zintra_win_data* main;
    char* device;   // tmem, or null
    char** items;   // tmem array of tmem texts
    int32_t item_count;
    int32_t selected;
    int32_t channel;  // -1 any, 0..15
    int32_t split_x;
    int32_t channel_xsize;
    uint8_t pressed;  // 0 none, 1 left, 2 right
    int32_t port_kind;
    uint32_t flags;
};

int midi_selector_handler(window_event* ev, window_manager* wm);
void midi_selector_add_item(window* control, const char* text);
int midi_selector_get_selected(window* control);
void midi_selector_set_selected(window* control, int index);
uint32_t midi_selector_get_flags(window* control);
void midi_selector_set_flags(window* control, uint32_t flags);
const char* midi_selector_get_text(window* control);
void midi_selector_set_device(window* control, const char* name);
int midi_selector_get_channel(window* control);
void midi_selector_set_channel(window* control, int channel);
void midi_selector_set_port_kind(window* control, int kind);
// The names of the ports of a kind (a tmem array of tmem texts in *list)
// and their count; none on this platform.
int midi_get_port_list(int kind, char*** list);
// The channel a line of the channel menu stands for: 0..15, line 16 "Any"
// (-1) when allowed; -2 for no choice.
int midi_selector_channel_of_choice(int choice, uint32_t flags);

// ------------------------------------------------------------ event selector

enum midi_evt_type : int32_t {
    MIDI_EVT_NONE = 0,
    MIDI_EVT_NOTE = 1,
    MIDI_EVT_KEY_PRESSURE = 2,
    MIDI_EVT_CC = 3,
    MIDI_EVT_NRPN = 4,
    MIDI_EVT_RPN = 5,
    MIDI_EVT_PROGRAM = 6,
    MIDI_EVT_CHANNEL_PRESSURE = 7,
    MIDI_EVT_PITCH_BEND = 8,
};
constexpr int MIDI_EVT_MODES = 6;
constexpr uint32_t MIDI_LEARN_PERIOD_MS = 20;

struct midi_event {
    int32_t type;
    uint16_t number;  // 0..16383
    uint8_t channel;  // 0..15
};

struct midi_evt_selector_data {
    window* win;
    window* host;
    zintra_win_data* main;
    window* midi_btn;
    window* mode_btn;
    window* clear_btn;
    window* edit_btn;
    int32_t learn_timer;  // -1 none
    int32_t learn_ticks;
    midi_event evt;
    int32_t mode;  // 0..5
};

int midi_evt_selector_handler(window_event* ev, window_manager* wm);
void midi_evt_selector_set(window* control, const midi_event* evt, int mode);
void midi_evt_selector_get(window* control, midi_event* evt, int* mode);
void midi_evt_sel_refresh(midi_evt_selector_data* s);
// The "MIDI" button's text for an event ("..." for none).
void midi_evt_text(const midi_event& evt, char* buffer, int size);
int midi_evt_selector_learn_timer(void* user_data, wm_timer* timer, window_manager* wm);
int midi_evt_selector_edit_handler(void* user_data, window* button, window_manager* wm);
int midi_evt_selector_mode_handler(void* user_data, window* button, window_manager* wm);
int midi_evt_selector_clear_handler(void* user_data, window* button, window_manager* wm);
int midi_evt_selector_learn_handler(void* user_data, window* button, window_manager* wm);
