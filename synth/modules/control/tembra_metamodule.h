// MetaModule: a module that holds a whole project (its own engine with
// patterns and a network) and plays it inside the outer network.
//
// Chunks: 0 the inner project as a project file (only while the outer file
// is written, or in a loaded file until setup finishes); 1 the link table
// (96 LE words: inner module in the low 16 bits, its controller in the high
// 16); 2 the 8 option bytes; 8 + n the name of user controller n.
#pragma once

#include <cstdint>

#include "synth/modules/control/tembra_control.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

constexpr int METAMODULE_USER_CTLS = 96;
constexpr int METAMODULE_FIRST_USER = 5;  // controller number of user controller 0
constexpr int METAMODULE_NOTE_SLOTS = 16;
constexpr int METAMODULE_LINK_BYTES = METAMODULE_USER_CTLS * 4;
constexpr int METAMODULE_OPTION_BYTES = 8;
constexpr int METAMODULE_NAME_CHUNK = 8;   // chunk of user controller 0's name
// Projects inside MetaModules inside projects ...: loads stop this deep.
constexpr int METAMODULE_MAX_DEPTH = 8;

// Option bytes (chunk 2).
enum : int {
    METAMODULE_OPT_COUNT = 0,        // user controllers shown, 0..96
    METAMODULE_OPT_ARPEGGIATOR = 1,
    METAMODULE_OPT_VELOCITY = 2,
    METAMODULE_OPT_NO_EVENTS = 3,    // 1: inner Output events are not passed on
    METAMODULE_OPT_BITS = 4,         // LE32 word of the bits below
};
enum : uint32_t {
    METAMODULE_KBD_MASK = 3,         // 0 automatic, 1 receive notes, 2 don't
    METAMODULE_AUTO_TEMPO = 4,
    METAMODULE_NO_JUMPS_AFTER = 8,   // ignore pattern jumps after the last note-off
    METAMODULE_RL_JUMP = 0x10,       // jump to the "RL" pattern after the last note-off
};

struct metamodule_note {
    uint8_t active;
    int32_t id;
};

// Controller numbers; 119..126 are option switches without a controller.
enum : int {
    METAMODULE_VOLUME = 0,
    METAMODULE_INPUT = 1,
    METAMODULE_PLAY_MODE = 2,
    METAMODULE_BPM = 3,
    METAMODULE_TPL = 4,
    METAMODULE_CTLS = METAMODULE_FIRST_USER + METAMODULE_USER_CTLS,
    METAMODULE_SW_RL_JUMP = 119,
    METAMODULE_SW_NO_JUMPS = 120,
    METAMODULE_SW_AUTO_TEMPO = 121,
    METAMODULE_SW_NO_KBD = 122,
    METAMODULE_SW_KBD = 123,
    METAMODULE_SW_EVENTS = 124,
    METAMODULE_SW_VELOCITY = 125,
    METAMODULE_SW_ARPEGGIATOR = 126,
};

struct metamodule_data {
    int32_t ctl[METAMODULE_CTLS];                // value words of controllers 0..100
    metamodule_note notes[METAMODULE_NOTE_SLOTS];
    int32_t held;
    tembra_subengine* sub;
    int32_t loaded_size;
    int32_t rl_slot;                             // -1: not looked up
    char* names[METAMODULE_USER_CTLS];           // display names (tracked)
    uint8_t default_options[METAMODULE_OPTION_BYTES];
    void* saved_project;                         // the inner project last read or written (tracked), or null
};

// The option bytes in use (chunk 2, or the defaults before setup).
uint8_t* metamodule_options(tembra_module* m);
// Link word of user controller n (0 when unlinked or out of range).
uint32_t metamodule_link(tembra_module* m, int n);
// The inner engine when it exists and is ready, else null.
zintra_engine* metamodule_engine(const metamodule_data* d);
// Writes the link word of user controller n (0..95) into the link table.
void metamodule_set_link(tembra_module* m, int n, uint32_t w);
// User controller n unlinked, at value 0 and without a name.
void metamodule_reset_user_ctl(int slot, int n, tembra_net* net);
// Tells the application that the controller list changed.
void metamodule_ctl_list_changed(int slot, tembra_net* net);
