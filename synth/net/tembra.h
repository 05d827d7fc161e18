// The module network: modules, their types and command protocol, links,
// events and rendering, controllers, data chunks, MIDI-in bindings and the
// MIDI-out settings.
//
// Sound inside the network is 16-bit 4.12 fixed point (4096 = full scale).
// The network is changed on the main thread while the host holds the sound
// stopped or locked; the render runs on the sound thread and takes no lock
// except each module's own mutex, tried without waiting.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/runtime/tthread.h"
#include "engine/sound/tmidi.h"

struct tembra_net;
struct tembra_module;
struct tembra_event;
struct tsymtab;

// A module type: answers numbered commands (TEMBRA_CMD_*).  The questions
// TEMBRA_CMD_NAME, TEMBRA_CMD_DESCRIPTION and TEMBRA_CMD_COLOR are answered
// with a pointer to a text, so the answer is as wide as a pointer.  The
// type questions TEMBRA_CMD_DATA_SIZE to TEMBRA_CMD_FLAGS2 must work with
// slot -1 (no module yet).
using tembra_handler = intptr_t (*)(int slot, const tembra_event* event, tembra_net* net);

// ------------------------------------------------------------- commands

enum tembra_cmd : uint32_t {
    TEMBRA_CMD_DATA_SIZE = 1,
    TEMBRA_CMD_NAME = 2,
    TEMBRA_CMD_DESCRIPTION = 3,
    TEMBRA_CMD_COLOR = 4,
    TEMBRA_CMD_INPUT_CHANNELS = 5,
    TEMBRA_CMD_OUTPUT_CHANNELS = 6,
    TEMBRA_CMD_FLAGS = 7,
    TEMBRA_CMD_FLAGS2 = 8,
    TEMBRA_CMD_INIT = 9,
    TEMBRA_CMD_SETUP_FINISHED = 10,
    TEMBRA_CMD_BEFORE_SAVE = 11,
    TEMBRA_CMD_AFTER_SAVE = 12,
    // Start afresh: silence, and every value the module's render and notes
    // change (voices, phases, seeds, glides, lines) as INIT and
    // SETUP_FINISHED left it for the controller values it holds now.  Sent
    // to every module before an export and a play of the song from its
    // start, so that each renders as after a fresh load of the project.
    TEMBRA_CMD_CLEAN = 13,
    TEMBRA_CMD_BEFORE_RENDER = 14,
    TEMBRA_CMD_RENDER = 15,
    TEMBRA_CMD_NOTE_ON = 16,
    TEMBRA_CMD_PITCH = 17,
    TEMBRA_CMD_VELOCITY = 18,
    TEMBRA_CMD_SAMPLE_OFFSET = 19,
    TEMBRA_CMD_SAMPLE_OFFSET_FRACTION = 20,
    TEMBRA_CMD_NOTE_OFF = 21,
    TEMBRA_CMD_ALL_NOTES_OFF = 22,
    TEMBRA_CMD_VOICE_CTL = 23,
    TEMBRA_CMD_CTL = 24,
    TEMBRA_CMD_CTL_NOW = 25,
    TEMBRA_CMD_SET_MSB = 26,   // mute, solo, bypass on
    TEMBRA_CMD_CLEAR_MSB = 27, // mute, solo, bypass off
    TEMBRA_CMD_MUTED = 28,
    TEMBRA_CMD_TUNE = 29,
    TEMBRA_CMD_TEMPO = 30,
    TEMBRA_CMD_PLAY = 31,
    TEMBRA_CMD_STOP = 32,
    TEMBRA_CMD_INPUT_LINKS = 33,
    TEMBRA_CMD_OUTPUT_LINKS = 34,
    TEMBRA_CMD_CLOSE = 35,
    TEMBRA_CMD_READ_CURVE = 36,
    TEMBRA_CMD_WRITE_CURVE = 37,
    TEMBRA_CMD_BYTE_SLOT = 38,
    // A question: how far the module's notes sound from the network's
    // scale, on which pitch p sounds as note (30720 - p) / 256 (15360 is
    // C5, 522.7 Hz), in pitch units (256 a semitone, positive: higher).
    // A generator whose waveform or settings move its notes answers, and a
    // MetaModule for the inner module its notes go to; 0 from the others.
    TEMBRA_CMD_NOTE_SHIFT = 39,
    // Set the ranges that follow other controllers' values (a delay's by its
    // unit) from the values held now: a load sends it between putting the
    // file's values and bounding them again (zintra_pending_module_apply).
    TEMBRA_CMD_CTL_RANGES = 40,
};

// Results of TEMBRA_CMD_RENDER (one span).
enum : int { TEMBRA_NOTHING = 0, TEMBRA_WRITTEN = 1, TEMBRA_SILENCE = 2, TEMBRA_CHECK = 3 };

// One event to a module.  The first and second arguments read together as
// a 32-bit word (first = low half) for TEMBRA_CMD_SAMPLE_OFFSET,
// TEMBRA_CMD_SAMPLE_OFFSET_FRACTION, TEMBRA_CMD_TEMPO, TEMBRA_CMD_READ_CURVE
// and TEMBRA_CMD_WRITE_CURVE.  The two curve commands carry their curve
// buffer in `ptr`.
struct tembra_event {
    uint32_t command;
    int32_t id;      // voice id (chosen by the sender); curve number for the curve commands
    int32_t offset;  // frame of the piece 0..block length; point count for the curve commands
    uint16_t arg1;   // controller number, finetune, mute/solo/bypass bits, byte slot
    uint16_t arg2;   // controller value 0..0x8000, velocity, relative note
    int32_t pitch;   // pitch; TEMBRA_CMD_TEMPO: BPM (low 16 bits) and speed (next byte)
    void* ptr;       // curve buffer of the curve commands
};

inline uint32_t tembra_event_word(const tembra_event& e) { return uint32_t(e.arg1) | (uint32_t(e.arg2) << 16); }
inline void tembra_event_set_word(tembra_event& e, uint32_t w) {
    e.arg1 = uint16_t(w);
    e.arg2 = uint16_t(w >> 16);
}

// -------------------------------------------------------------- flags

enum : uint32_t {
    TEMBRA_NET_NO_VISUALIZER = 0x04,  // no FFT capture, no visualizer rings
    TEMBRA_NET_NO_MIDI = 0x08,
    TEMBRA_NET_NO_BUFFERS = 0x10,     // modules get no channel buffers
};

enum : uint32_t {
    TEMBRA_USED = 0x1,
    TEMBRA_OUTPUT = 0x2,
    TEMBRA_GENERATOR = 0x8,
    TEMBRA_EFFECT = 0x10,
    TEMBRA_INITIALISED = 0x40,
    TEMBRA_MUTE = 0x80,
    TEMBRA_SOLO = 0x100,
    TEMBRA_WANTS_TEMPO = 0x400,
    TEMBRA_INPUTS_APART = 0x2000,
    TEMBRA_BYPASS = 0x4000,
    TEMBRA_OWN_MUTEX = 0x8000,
    TEMBRA_NO_MSB = 0x10000,          // mute, solo, bypass not applied by the render
    TEMBRA_NO_VISUALIZER = 0x20000,
    TEMBRA_NO_AUDIO_OUTPUT = 0x40000,
    TEMBRA_GETS_PLAY = 0x100000,
    TEMBRA_GETS_BEFORE_RENDER = 0x200000,
    TEMBRA_FEEDBACK = 0x400000,
    TEMBRA_GETS_STOP = 0x800000,
    TEMBRA_NO_AUDIO_RENDER = 0x1000000,
    TEMBRA_SELECTED = 0x2000000,
    // The slot is taken but the module is not part of the render: it is
    // being built or closed on the main thread (see tembra_reserve_module).
    // Never stored in files.
    TEMBRA_DETACHED = 0x80000000,
};

// The first argument of TEMBRA_CMD_SET_MSB and TEMBRA_CMD_CLEAR_MSB: which
// of mute, solo and bypass to turn on or off.
enum : uint16_t {
    TEMBRA_MSB_MUTE = 0x1,
    TEMBRA_MSB_SOLO = 0x2,
    TEMBRA_MSB_BYPASS = 0x4,
};
// The TEMBRA_MSB_* bits of the mute, solo and bypass flags in `flags`.
inline uint16_t tembra_msb_bits(uint32_t flags) {
    return uint16_t(((flags & TEMBRA_MUTE) ? TEMBRA_MSB_MUTE : 0) | ((flags & TEMBRA_SOLO) ? TEMBRA_MSB_SOLO : 0) |
                    ((flags & TEMBRA_BYPASS) ? TEMBRA_MSB_BYPASS : 0));
}

enum : uint32_t {
    TEMBRA_F2_GETS_MUTED = 0x1,
    TEMBRA_F2_SENDS_EVENTS = 0x2,
    TEMBRA_F2_TAKES_EVENTS = 0x4,
    TEMBRA_F2_NEWLY_LOADED = 0x20000000,
    TEMBRA_F2_SAVE_MARK = 0x40000000,  // what a save of the selection writes
    TEMBRA_F2_PLACEHOLDER = 0x80000000,
};

// Render state (per piece) and shown state (for the module view).
enum : uint8_t {
    TEMBRA_RS_IN_PROGRESS = 0x01,
    TEMBRA_RS_DONE = 0x02,
    TEMBRA_RS_SILENCED = 0x04,
    TEMBRA_RS_SOLO_PATH = 0x08,
    TEMBRA_RS_BYPASSED = 0x10,
    TEMBRA_RS_INPUTS_KEPT = 0x20,
    TEMBRA_RS_FEEDS_SOLO = 0x40,  // a source of a soloed module: not silenced by the solo
    TEMBRA_RS_EVENTS_KEPT = 0x80, // skipped (its mutex was held): its events wait for its next block
};
enum : uint8_t {
    TEMBRA_SHOWN_MUTED = 0x01,
    TEMBRA_SHOWN_SOLO = 0x02,
    TEMBRA_SHOWN_BYPASSED = 0x04,
    TEMBRA_SHOWN_MIDI_MAPPED = 0x08,
    TEMBRA_SHOWN_MIDI_ACTIVITY = 0x10,
};

constexpr int TEMBRA_NAME_MAX = 32;
constexpr int TEMBRA_MAX_CTLS = 127;
constexpr int TEMBRA_VIS_FRAMES = 4096;
constexpr int TEMBRA_MAX_CHUNK = 65535;  // highest chunk number accepted

// ---------------------------------------------------------- records

struct tembra_ctl {
    const char* name;
    const char* value_text;  // unit, or ";" list of value names (direct)
    int32_t min;
    int32_t max;
    int32_t def;
    int32_t* value;          // in the module data; null: shown only
    int32_t show_offset;
    int32_t normal_max;
    uint32_t flags;          // bit 0 quadratic, bit 1 cubic scroll bar
    uint8_t type;            // 0 scaled, 1 direct
    uint8_t group;
    uint32_t midi1;          // kind, channel, mode
    uint32_t midi2;          // number, range start, range end
    uint8_t midi_toggle;
};

struct tembra_chunk {
    void* data;  // tracked block
    uint32_t flags;
    int32_t rate;
};

struct tembra_module {
    tembra_net* net;
    uint32_t flags;
    uint32_t flags2;
    uint8_t render_state;
    uint8_t shown_state;     // read by the module view: use tembra_shown_state
    char name[TEMBRA_NAME_MAX + 1];
    tembra_handler handler;
    void* data;
    int16_t* in[2];
    int16_t* out[2];
    int32_t in_start[2];     // frames before it are zero in this piece
    int32_t out_start[2];
    int32_t x, y;
    uint8_t layer;
    uint8_t color[3];
    int16_t scale;
    int32_t visualizer_pars;
    int32_t* event_list;     // indexes into the net's event array (TEMBRA_MAX_MODULE_EVENTS, made with the module)
    uint32_t event_count;
    float cpu_load;          // percent; read and reset by the CPU display
    uint32_t cpu_time;       // clock ticks of the current request
    int32_t midi_toggle_stamp;
    int32_t finetune;
    int32_t relative_note;
    int32_t in_channels;
    int32_t out_channels;
    int32_t* in_links;
    uint32_t in_link_count;
    int32_t* out_links;
    uint32_t out_link_count;
    int16_t* vis[2];         // visualizer rings: samples stored and read through tembra_shared
    tembra_ctl* ctls;        // tracked block, room = size / sizeof(tembra_ctl)
    uint32_t ctl_count;
    uint32_t midi_in_flags;
    char* midi_out_name;
    int32_t midi_out_port;
    int32_t midi_out_channel;
    int32_t midi_out_bank;
    int32_t midi_out_program;
    uint8_t byte_slots[3];
    uint8_t byte_slot_set;
    uint16_t change_counter; // read by the module view: use tembra_change_counter
    tembra_chunk** chunks;   // tracked array of pointers
    tmutex* mutex;           // own block, so the module array may move
    int32_t span_len;
    int32_t span_pos;
    // Set by the render of a module that renders on through silence (an
    // echo, a compressor) when what it gave was silence and nothing it
    // holds can sound before new input reaches it: its output then counts
    // as no sound, and the modules after it and the engine's output may
    // fall silent (render thread; cleared before each render).
    uint8_t settled;
    // The walks over input links (the solo's marking, then the render),
    // kept here rather than on the thread's stack so a chain of any length
    // renders (render thread): while the module is in progress, the module
    // whose walk reached it
    // (-1: none), the input link it has come to, and what its inputs hold
    // so far.
    int32_t walk_from;
    uint32_t walk_link;
    uint8_t walk_bits;
    // Given when the module is made, never 0 and never given again in this
    // process: what names this module and no other, where its slot may be
    // taken by a new module after it (undo, a load) or be given up.
    uint32_t serial;
};

struct tembra_thread_ctx {
    int32_t index;
    tembra_net* net;
    int16_t* bufs[6];  // 0, 1 temporary buffers; 2..5 resampler inputs
};

// Called by tembra_midi_in for each value it sends while the host records
// (controller, value, slot); null when the host does not record.
using tembra_record_ctl_fn = void (*)(void* host, int ctl, int value, int slot);

struct tembra_net {
    uint32_t flags;
    tembra_module* modules;
    uint32_t slot_count;
    tmutex mutex;
    tembra_event* events;    // tracked block of TEMBRA_MAX_EVENTS, made with the network
    int32_t event_count;
    int32_t* event_moves;    // TEMBRA_MAX_EVENTS entries: where kept events move at the end of a block
    // Counted by the render, read by the interface (atomic access); a
    // nested network counts into its outer networks too.
    uint32_t events_lost;    // events that found the queue full: dropped, or note-offs made one release of all
    uint32_t skipped_renders;  // module blocks played as silence because the module's own mutex was held
    tembra_net* outer;       // the network a nested engine's module lives in, or null
    tmidi_client midi;
    tsymtab* midi_in;
    int32_t* direct_midi;
    uint32_t direct_midi_count;
    uint8_t project_option;
    // Project option of tracker songs: a note that replaces the note its
    // track sounded on the same Sampler cuts that note (a short declick)
    // instead of releasing it through its envelope and fadeout.
    uint8_t cut_replaced_notes;
    int16_t* fft_buf;
    int32_t fft_size;
    int32_t fft_pos;
    int32_t fft_module;      // chosen by the module view: tembra_shared
    uint8_t fft_full;        // set by the render, cleared by the reader
    int32_t rate;
    int32_t max_block;
    int32_t volume;          // 256 = unity
    int32_t solo;
    int32_t block_len;
    int32_t block_time;
    uint8_t cpu_measuring;   // bit 0 per module, bit 1 total
    float cpu_peak_window;   // total load peak since the CPU usage window last read it
    float cpu_peak_meter;    // the same for the small CPU meter
    uint32_t render_start;
    void* host;
    uint32_t base_version;
    int32_t render_counter;
    int32_t cmd_counter;
    // The part of cmd_counter that came through the render's queue: the
    // song's events, live input and the modules' own (never the user's
    // controller moves or undo steps, which are delivered at once).
    int32_t queued_cmd_counter;
    // Controller values set by mapped MIDI controllers (through the queue,
    // yet the user's own).
    int32_t midi_ctl_counter;
    tembra_thread_ctx* ctx;
    uint32_t ctx_count;
    uint8_t closing;
    const void* input_data;
    int32_t input_type;
    int32_t input_channels;
    int32_t vis_pos;         // next ring position; stored by the render through tembra_shared
    tembra_record_ctl_fn record_ctl;
};

// The event queue is made at its full size, so queueing never allocates on
// the sound thread: a block holds at most TEMBRA_MAX_EVENTS events, and one
// module gets at most TEMBRA_MAX_MODULE_EVENTS of them.  An event beyond
// either is dropped and counted in tembra_net::events_lost, except a
// note-off: it takes the place of the newest queued event that ends no note
// (of its own module, else of another), and with none left it turns the
// module's newest note-off into an all-notes-off, which releases its note
// too.  A module skipped because its own mutex was held keeps its queued
// events for the next block it renders, at that block's start.
constexpr uint32_t TEMBRA_MAX_EVENTS = 4096;
constexpr uint32_t TEMBRA_MAX_MODULE_EVENTS = 1024;
// Events that end notes: never dropped by a full queue.
inline bool tembra_ends_notes(uint32_t command) {
    return command == TEMBRA_CMD_NOTE_OFF || command == TEMBRA_CMD_ALL_NOTES_OFF;
}
// Counts one loss into the network and every network outside it.
void tembra_count(uint32_t tembra_net::*counter, tembra_net* net);

// Values that the render and the user interface both touch.
template <class T>
inline std::atomic_ref<T> tembra_shared(T& v) { return std::atomic_ref<T>(v); }
inline uint8_t tembra_shown_state(tembra_module* m) { return tembra_shared(m->shown_state).load(std::memory_order_relaxed); }
inline uint16_t tembra_change_counter(tembra_module* m) { return tembra_shared(m->change_counter).load(std::memory_order_relaxed); }
// The module flags word: the render sets and clears bits of it while the
// main thread does, so every change is one atomic step.
inline uint32_t tembra_flags(const tembra_module* m) {
    return std::atomic_ref<const uint32_t>(m->flags).load(std::memory_order_relaxed);
}
inline void tembra_change_flags(tembra_module* m, uint32_t set, uint32_t clear) {
    auto f = tembra_shared(m->flags);
    uint32_t old = f.load(std::memory_order_relaxed);
    while (!f.compare_exchange_weak(old, (old & ~clear) | set, std::memory_order_relaxed)) {
    }
}
// A module the render works on: used and not detached.
inline bool tembra_is_live(const tembra_module* m) {
    return (tembra_flags(m) & (TEMBRA_USED | TEMBRA_DETACHED)) == TEMBRA_USED;
}

// ------------------------------------------------- network and modules

int tembra_init(uint32_t net_flags, int rate, int bpm, int speed, void* host, uint32_t base_version, tembra_net* net);
// Frees everything, the network record included.
void tembra_close(tembra_net* net);
void tembra_clear(tembra_net* net);
int tembra_add_module(int slot, tembra_handler handler, const char* name, uint32_t flags, int x, int y, int layer,
                      int bpm, int speed, tembra_net* net);
void tembra_remove_module(int slot, tembra_net* net);
tembra_module* tembra_get_module(int slot, tembra_net* net);  // used module or null
// The serial of the module in the slot; 0 for none.
uint32_t tembra_module_serial(int slot, tembra_net* net);
// A module the render works on (see tembra_is_live), or null.
tembra_module* tembra_get_live_module(int slot, tembra_net* net);

// Building and closing modules while the sound runs.  The module array and
// the links are what the render walks, so only taking a slot, linking in and
// unlinking need the sound lock; a module's own set-up and close (a whole
// inner project, decoders, worker threads, files) run outside it on a
// detached slot, which the render skips:
//   locked:   slot = tembra_reserve_module(slot, net)
//   unlocked: tembra_add_module(slot, ...) and the module's set-up
//   locked:   links, then tembra_attach_module(slot, net)
// and to remove:
//   locked:   tembra_detach_module(slot, net)
//   unlocked: tembra_remove_module(slot, net)
// Reserve: slot -1 takes the first free slot; a named slot still in use is
// removed first.  The slot, or -1.  tembra_add_module on a reserved slot
// builds the module there and leaves it detached; when it fails, the slot
// is free again.
int tembra_reserve_module(int slot, tembra_net* net);
// The render takes the module from its next block on.
void tembra_attach_module(int slot, tembra_net* net);
// Unlinks the module and takes it out of the render; it stays in its slot
// until tembra_remove_module.
void tembra_detach_module(int slot, tembra_net* net);
tembra_handler tembra_find_type(const char* type_name, tembra_net* net);

// ------------------------------------------------- the modules' views

// What the user interface does when modules come and go.  Installed once
// from above (the application installs its module windows at start); with
// none installed (headless renders, most tests) nothing happens.  The
// network calls `opened` right after a module's INIT (the module's records
// are set up, its links not yet) and `closing` just before its CLOSE; a
// module calls `changed` through tembra_view_changed when what its view
// shows changed beyond its controllers, and `report` through
// tembra_view_report for a failure the user is to be told of.  All on the main thread
// (but TEMBRA_VIEW_RECORDING): modules are made and closed there, and a
// module tells its view of a change only from the commands the main thread
// sends.
enum {
    TEMBRA_VIEW_LINKS = 1,    // the module's links changed
    TEMBRA_VIEW_OPTIONS = 2,  // the module's option bytes were set up
    TEMBRA_VIEW_LOADED = 3,   // the module loaded new contents
    TEMBRA_VIEW_BUSY = 4,     // a long load starts: the user is told to wait
    TEMBRA_VIEW_IDLE = 5,     // ... and it ended
    // A Sampler's recording started or ended.  Unlike the others it comes
    // from the recording worker, not the main thread: the view only queues
    // a redraw for itself.
    TEMBRA_VIEW_RECORDING = 6,
};
struct tembra_view_hooks {
    void (*opened)(tembra_net* net, int slot);
    void (*closing)(tembra_net* net, int slot);
    void (*changed)(tembra_net* net, int slot, int what);
    // Shows a failure of the module to the user (`detail`, e.g. a file
    // name, may be null); 0 when there is no one to show it to, and the
    // module then logs it.
    int (*report)(tembra_net* net, int slot, const char* text, const char* detail);
};
// Installs the hooks (null: none).  The record must outlive its use.
void tembra_set_view_hooks(const tembra_view_hooks* hooks);
const tembra_view_hooks* tembra_view_hooks_installed();
// Tells the module's view that `what` (TEMBRA_VIEW_*) changed.
void tembra_view_changed(tembra_net* net, int slot, int what);
// Hands a failure to the module's view (see tembra_view_hooks::report).
int tembra_view_report(tembra_net* net, int slot, const char* text, const char* detail);

int tembra_find_module(const char* name, tembra_net* net);
void tembra_rename_module(int slot, const char* name, tembra_net* net);
void tembra_set_module_flags(int slot, uint32_t set, uint32_t clear, tembra_net* net);
void tembra_unselect_modules(tembra_net* net);
void tembra_set_input_channels(int count, int slot, tembra_net* net);
void tembra_set_output_channels(int count, int slot, tembra_net* net);
int tembra_output_channels(int slot, tembra_net* net);
tmutex* tembra_get_module_mutex(int slot, tembra_net* net);

// ------------------------------------------------------------- types

constexpr int TEMBRA_TYPE_COUNT = 45;
// The module types by type number: empty entry, 10 generators, empty entry,
// 20 effects, empty entry, 12 control and utility types.  The numbers and
// names are stored in project files and must never move.
using tembra_type_table = tembra_handler[TEMBRA_TYPE_COUNT];
// Installs the program's table of module types (the network knows none of
// its own); done once at start, before any network is made.  Installing the
// same table again is harmless; another table is a fault of the program and
// stops it.
void tembra_types_register(const tembra_type_table* table);
// The installed table.  Asking before installation is a fault of the
// program: it stops it with a message, in every build.
const tembra_type_table& tembra_module_types();
intptr_t tembra_default_handler(int slot, const tembra_event* event, tembra_net* net);
intptr_t tembra_bypass_handler(int slot, const tembra_event* event, tembra_net* net);
// The effect types offered for a module's own effect; built on first use.
const tembra_handler* tembra_effect_types(int* count);
// A handler's answer to a question, asked with slot -1.
intptr_t tembra_ask_type(tembra_handler handler, uint32_t command, tembra_net* net);
const char* tembra_type_name(tembra_handler handler, tembra_net* net);

// ------------------------------------------------------------- links

void tembra_add_link(int input_side, int a, int b, int position, tembra_net* net);
int tembra_remove_link(int a, int b, tembra_net* net);
void tembra_toggle_link(int a, int b, tembra_net* net);
void tembra_toggle_link_at(int a, int b, int a_position, int b_position, tembra_net* net);
int tembra_module_link_state(int b, int a, tembra_net* net);

// ----------------------------------------------------- events, render

void tembra_fill_outputs(int pos, int len, int code, tembra_module* m);
void tembra_add_event(int slot, const tembra_event* event, tembra_net* net);
void tembra_add_events(tembra_module* m, const tembra_event* event, tembra_net* net);
void tembra_add_events_pitch(tembra_module* m, const tembra_event* event, tembra_net* net, int pitch);
intptr_t tembra_handle_event(int slot, const tembra_event* event, tembra_net* net);
intptr_t tembra_send_cmd(int slot, uint32_t command, tembra_net* net);
intptr_t tembra_send_ctl(int slot, int ctl, int value, tembra_net* net);
void tembra_render_begin(tembra_net* net);
void tembra_render_end(tembra_net* net);
void tembra_render_setup(int frames, int time, const void* input, int input_type, int input_channels,
                         tembra_net* net);
void tembra_render_net(tembra_net* net);
int tembra_render_module(int slot, tembra_net* net);
void tembra_measure_cpu(int frames, tembra_net* net);
int16_t* tembra_get_temp_buf(int slot, tembra_net* net, int index);
// Reads and resets the module's / the network's highest load (percent).
float tembra_take_cpu_load(tembra_module* m);
// Each reader of the network's peak has its own, so that neither takes the
// other's peak away.
enum : int { TEMBRA_CPU_PEAK_WINDOW = 0, TEMBRA_CPU_PEAK_METER = 1 };
float tembra_take_cpu_peak(tembra_net* net, int which);

// --------------------------------------------------------- controllers

int tembra_register_ctl(int slot, const char* name, const char* value_text, int min, int max, int def, int type,
                        int32_t* value, int normal_max, int group, tembra_net* net);
void tembra_alloc_ctls(int slot, int n, tembra_net* net);
void tembra_resize_ctls(int slot, int n, tembra_net* net);
void tembra_set_ctl(int slot, int ctl, const char* name, const char* value_text, int min, int max, int def, int type,
                    int32_t* value, int normal_max, int group, tembra_net* net);
void tembra_set_ctl_range(int slot, int ctl, int min, int max, int normal_max, tembra_net* net);
void tembra_set_ctl_offset(int slot, int ctl, int offset, tembra_net* net);
void tembra_set_ctl_flags(int slot, int ctl, uint32_t flags, tembra_net* net);
void tembra_set_ctl_value(tembra_module* m, const tembra_event* event);
int tembra_get_scaled_ctl_value(int slot, int ctl, int value, int from_scroll_bar, tembra_net* net);
// buf must hold 300 bytes.
void tembra_ctl_value_to_text(int slot, int ctl, int value, char* buf, tembra_net* net);
// Loads a controller's value variable (written by the render and the UI).
int32_t tembra_ctl_get(const tembra_ctl* c);
void tembra_ctl_put(tembra_ctl* c, int32_t v);
// v limited to the controller's range (min, then max).
int32_t tembra_ctl_bound(const tembra_ctl* c, int32_t v);
// Stores a value from outside (a file, a conversion) limited to the
// controller's range: a value in range as it stands.
void tembra_ctl_put_bounded(tembra_ctl* c, int32_t v);

// -------------------------------------------------------------- chunks

void tembra_new_chunk(int slot, int n, uint32_t size, uint32_t flags, int rate, tembra_net* net);
void tembra_insert_chunk(int slot, int n, const tembra_chunk* chunk, tembra_net* net);
void tembra_remove_chunk(int slot, int n, tembra_net* net);
void tembra_free_module_chunks(int slot, tembra_net* net);
void* tembra_get_chunk(int slot, int n, tembra_net* net);
void* tembra_get_chunk_by_ptr(const tembra_module* m, int n);
int tembra_get_chunk_info(int slot, int n, tembra_net* net, uint32_t* size, uint32_t* flags, int* rate);
void tembra_set_chunk_info(int slot, int n, tembra_net* net, uint32_t flags, int rate);
void tembra_set_chunk_flags(int slot, int n, tembra_net* net, uint32_t set, uint32_t clear);
void tembra_set_chunk_data(int slot, int n, void* data, tembra_net* net);
void* tembra_resize_chunk_data(int slot, int n, uint32_t size, tembra_net* net);
void* tembra_resize_chunk(int slot, int n, uint32_t size, int* created, int exact, tembra_net* net);
// Chunk changes made aside and put in by exchanging pointers (the one step
// done under a module's mutex; what comes out is freed after it):
// - chunk n of two modules trade places (either may have none; a module
//   record outside any network may serve as the place the new chunks are
//   built).  0, or -1 when a table could not grow (nothing changed).
int tembra_swap_chunk(tembra_module* a, tembra_module* b, int n);
// - the chunks of a module record outside any network are freed.
void tembra_free_chunks_of(tembra_module* m);
// - chunk n takes the tracked block `data` and gives back its old block
//   (not freed); null, and `data` not taken, when there is no chunk n.
void* tembra_exchange_chunk_data(int slot, int n, void* data, tembra_net* net);

// ---------------------------------------------------------------- MIDI

enum : int {
    TEMBRA_MIDI_NOTE = 1,
    TEMBRA_MIDI_KEY_PRESSURE = 2,
    TEMBRA_MIDI_CC = 3,
    TEMBRA_MIDI_NRPN = 4,
    TEMBRA_MIDI_RPN = 5,
    TEMBRA_MIDI_PROGRAM = 6,
    TEMBRA_MIDI_CHANNEL_PRESSURE = 7,
    TEMBRA_MIDI_PITCH_BEND = 8,
};
enum : int { TEMBRA_MIDI_SWITCH = 4, TEMBRA_MIDI_TOGGLE = 5 };

struct tembra_midi_message {
    uint8_t kind;
    uint16_t number;  // channel pressure and pitch bend carry their value here
    uint16_t value;   // bit 15 set: bits 0-13 are a 14-bit value, else bits 0-6
    uint8_t channel;
};

inline uint32_t tembra_midi_word1(int kind, int channel, int mode) {
    return uint32_t(kind & 0xFF) | (uint32_t(channel & 0xFF) << 8) | (uint32_t(mode & 0xFF) << 16);
}
inline uint32_t tembra_midi_word2(int number, int range_start, int range_end) {
    return uint32_t(number & 0xFFFF) | (uint32_t(range_start & 0xFF) << 16) | (uint32_t(range_end & 0xFF) << 24);
}

int tembra_set_ctl_midi_in(int slot, int ctl, uint32_t word1, uint32_t word2, tembra_net* net);
// buf: at least 8 bytes.
void tembra_midi_key(char* buf, uint32_t word1, int number);
void tembra_midi_in(const tembra_midi_message* msg, int offset, tembra_net* net);
void tembra_handle_midi_in_flags(int slot, tembra_net* net);
int tembra_open_midi_out(int slot, const char* port_name, int channel, tembra_net* net);
int tembra_set_module_midi_prog(int slot, int bank, int program, tembra_net* net);
// Network-side MIDI state: client open at init, closed at close.
void tembra_midi_init(tembra_net* net);
void tembra_midi_close(tembra_net* net);
void tembra_midi_module_removed(int slot, tembra_net* net);
