// The project engine: one project (song settings, the pattern table, the
// module network) together with its sequencer, the rings through which the
// user interface talks to the player, and the history that keeps level and
// play-line displays in step with what is heard.
//
// Threads: init, deinit, the pattern table and the transport calls run on
// the user-interface thread; zintra_render runs on the sound output thread
// (or on the caller's thread when no sound thread renders the engine).
// Values both sides touch without a lock are atomics.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/runtime/tring_buf.h"
#include "engine/runtime/tthread.h"
#include "engine/runtime/tundo.h"
#include "engine/sound/tsound.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra_request.h"

struct tolvan_sound;
struct zintra_engine;
struct zintra_midi_in_state;

// ------------------------------------------------------------- constants

enum : uint32_t {
    ZINTRA_FIRST_PATTERN = 0x1,
    ZINTRA_NET_FLAG_2 = 0x2,
    ZINTRA_NOT_READY = 0x4,
    ZINTRA_NO_UNDO = 0x8,
    ZINTRA_NO_UI = 0x10,
    ZINTRA_NO_VISUALIZER = 0x20,
    ZINTRA_NO_MIDI = 0x40,
    ZINTRA_NO_KEYBOARD = 0x100,
    ZINTRA_NO_BUFFERS = 0x200,
    ZINTRA_NO_SORT = 0x400,
    ZINTRA_STATES_ON_DEMAND = 0x800,
    ZINTRA_NO_SOUND_THREAD = 0x1000,
    ZINTRA_NET_FLAG_1 = 0x2000,
    ZINTRA_SILENT_PASS = 0x4000,
    ZINTRA_OPT_SUPERTRACKS = 0x8000,
    ZINTRA_OPT_NO_FIRST_TICK_SLIDE = 0x10000,
    ZINTRA_OPT_NO_FIRST_TICK_VSLIDE = 0x20000,
    ZINTRA_OPT_ROTATE_LIVE_TRACKS = 0x40000,
    ZINTRA_NO_CPU_MEASURE = 0x80000,
    ZINTRA_NO_JUMPS = 0x100000,
    ZINTRA_EXPORTING = 0x200000,  // an export renders the engine on its own thread
    // Pitch slides keep to ProTracker's periods 856..113 (notes 37..72):
    // imported MOD songs.
    ZINTRA_OPT_AMIGA_PERIOD_LIMITS = 0x400000,
    // An export renders on after the song's last line until the output has
    // died away: imported MIDI songs, whose last line holds the last
    // note-off.
    ZINTRA_OPT_RELEASE_TAIL = 0x800000,
    ZINTRA_MAIN_ENGINE = 0x2003,
};

// Sound-control operations: ZINTRA_SOUND_* of the sound layer.


// Note commands of a pattern event's note byte.
enum : uint8_t {
    ZINTRA_NOTE_OFF = 128,
    ZINTRA_NOTE_ALL_OFF = 129,
    ZINTRA_NOTE_CLEAN = 130,
    ZINTRA_NOTE_STOP = 131,
    ZINTRA_NOTE_PLAY = 132,
    ZINTRA_NOTE_PITCH = 133,
    ZINTRA_NOTE_LEFT = 134,
    ZINTRA_NOTE_SONG = 135,
    ZINTRA_NOTE_SET_LINE = 136,
    ZINTRA_NOTE_JUMP = 137,
    ZINTRA_NOTE_CLEAN_MODULE = 140,
    ZINTRA_NOTE_SET_LINE_NEG = 141,
};

// Effects of a pattern event's effect byte (the value word is its parameter,
// XX its high byte and YY its low byte).
enum zintra_effect : uint8_t {
    ZINTRA_FX_SLIDE_UP = 0x01,
    ZINTRA_FX_SLIDE_DOWN = 0x02,
    ZINTRA_FX_SLIDE_TO_NOTE = 0x03,
    ZINTRA_FX_VIBRATO = 0x04,
    ZINTRA_FX_PITCH_UP = 0x05,
    ZINTRA_FX_PITCH_DOWN = 0x06,
    ZINTRA_FX_SAMPLE_OFFSET_FRACTION = 0x07,
    ZINTRA_FX_ARPEGGIO = 0x08,
    ZINTRA_FX_SAMPLE_OFFSET = 0x09,
    ZINTRA_FX_VELOCITY_SLIDE = 0x0A,
    ZINTRA_FX_SPEED_OR_BPM = 0x0F,   // speed below 0x20, grids 0xF0YY and 0xF1YY, else BPM
    ZINTRA_FX_FINE_SLIDE_UP = 0x11,
    ZINTRA_FX_FINE_SLIDE_DOWN = 0x12,
    ZINTRA_FX_MSB_ON = 0x13,         // module mute (0x1), solo (0x10), bypass (0x100) on
    ZINTRA_FX_MSB_OFF = 0x14,        // the same bits off
    ZINTRA_FX_TUNE = 0x15,
    ZINTRA_FX_RETRIGGER = 0x19,
    ZINTRA_FX_FINE_VELOCITY_SLIDE = 0x1A,
    ZINTRA_FX_CUT = 0x1C,
    ZINTRA_FX_DELAY = 0x1D,
    ZINTRA_FX_BPM = 0x1F,
    ZINTRA_FX_PROBABILITY = 0x20,
    ZINTRA_FX_PROBABILITY_VELOCITY = 0x21,
    ZINTRA_FX_RANDOM_VALUE = 0x22,
    ZINTRA_FX_RANDOM_VALUE_RANGE = 0x23,
    ZINTRA_FX_PICK_LINE = 0x24,
    ZINTRA_FX_PICK_RANDOM_LINE = 0x25,
    ZINTRA_FX_PICK_TRACK = 0x26,
    ZINTRA_FX_PICK_RANDOM_TRACK = 0x27,
    ZINTRA_FX_PICK_LINE_FIRST_TRACK = 0x28,
    ZINTRA_FX_PICK_RANDOM_LINE_FIRST_TRACK = 0x29,
    ZINTRA_FX_STOP = 0x30,
    ZINTRA_FX_JUMP = 0x31,
    ZINTRA_FX_JUMP_MODE = 0x32,
    ZINTRA_FX_SYNC = 0x33,
    ZINTRA_FX_PROJECT_OPTIONS = 0x34,
    ZINTRA_FX_BYTE_SLOT = 0x35,
    ZINTRA_FX_RANDOM_CLEAR = 0x38,
    ZINTRA_FX_SHIFT_TRACK = 0x39,
    ZINTRA_FX_REALIGN_TRACK = 0x3A,
    ZINTRA_FX_COPY_TRACK_TO = 0x3B,
    ZINTRA_FX_COPY_TRACK_FROM = 0x3C,
    ZINTRA_FX_RANDOM_FIELD = 0x3D,
    ZINTRA_FX_DELAY_LINES_FIRST = 0x41,  // 0x41..0x5F: delay by a fraction of the line
    ZINTRA_FX_DELAY_LINES_LAST = 0x5F,
};

enum : uint32_t { ZINTRA_UI_PLAYING = 0, ZINTRA_UI_STOPPED = 1, ZINTRA_UI_CLEANED = 2, ZINTRA_UI_SINGLE_ENDED = 3 };

constexpr uint32_t ZINTRA_BASE_VERSION = 0x02010201;
constexpr int ZINTRA_TRACKS = 32;          // tracks of a play state
constexpr int ZINTRA_MAX_STATES = 64;
constexpr int ZINTRA_MAX_LINES = 1048576;  // lines of one pattern
constexpr int ZINTRA_LIVE = 0xFFFF;        // pattern slot of a live track
constexpr int ZINTRA_EVENT_BYTES = 8;      // a pattern event in files and rings
constexpr int ZINTRA_ENGINE_EVENT_BYTES = 16;
constexpr int ZINTRA_RENDER_SENDS = 64;      // a render thread's sends waiting for the ring's lock
constexpr int ZINTRA_UI_MESSAGE_BYTES = 20;
constexpr int ZINTRA_KBD_RING = 256;
constexpr int ZINTRA_NOTE_SLOTS = 64;
constexpr int ZINTRA_HISTORY = 4;
constexpr int ZINTRA_HISTORY_SLOTS = 64;

extern const uint8_t half_sine_table[256];
// The module colours: 128 entries of red, green, blue.
extern const uint8_t module_color_palette[128 * 3];

// ---------------------------------------------------------------- records

// One cell of a pattern.  Bytes: note, velocity + 1, module + 1 (LE16),
// effect, controller + 1, value (LE16).
struct zintra_pattern_event {
    uint8_t note;
    uint8_t velocity;
    uint16_t module;
    uint8_t effect;
    uint8_t ctl;
    uint16_t value;
};
void zintra_pattern_event_pack(const zintra_pattern_event& e, uint8_t* out);
zintra_pattern_event zintra_pattern_event_unpack(const uint8_t* in);

struct zintra_pattern {
    zintra_pattern_event* data;  // alloc_lines x alloc_tracks, line after line
    int32_t alloc_tracks, alloc_lines;
    uint32_t id;
    int32_t tracks, lines;
    int32_t height;
    uint32_t flags;  // 0x1 no icon, 0x2 notes outlive the pattern (supertracks)
    char* name;
    uint16_t icon[16];
    uint8_t fg[3], bg[3];
    int32_t atlas_slot;
};

enum : uint32_t {
    ZINTRA_PAT_NO_ICON = 0x1,
    ZINTRA_PAT_KEEP_NOTES = 0x2,
    ZINTRA_INFO_CLONE = 0x1,
    ZINTRA_INFO_SELECTED = 0x2,
    ZINTRA_INFO_MUTED = 0x8,
    ZINTRA_INFO_SOLO = 0x10,
};

struct zintra_pattern_info {
    uint32_t flags;
    int32_t parent;
    int32_t x, y;
    int32_t move_x, move_y;
    int32_t state;
    uint32_t sounding;
};

enum : uint16_t {
    ZINTRA_TS_SLIDE = 0x1,
    ZINTRA_TS_VIBRATO = 0x2,
    ZINTRA_TS_ARPEGGIO_WAS = 0x4,
    ZINTRA_TS_RETRIGGER = 0x8,
    ZINTRA_TS_CUT = 0x10,
    ZINTRA_TS_VELOCITY_CUT = 0x20,
    ZINTRA_TS_DELAY = 0x40,
    ZINTRA_TS_REENTRY = 0x80,
    ZINTRA_TS_NOTE_ON_LINE = 0x100,
    ZINTRA_TS_SEND_PITCH = 0x200,
    ZINTRA_TS_SEND_VELOCITY = 0x400,
};

struct zintra_track_state {
    int32_t base_pitch;
    int32_t note_pitch;
    int32_t pitch;
    int32_t slide_target;
    uint16_t slide_speed;
    uint16_t flags;
    uint16_t velocity;
    int16_t velocity_slide;
    uint16_t arpeggio;
    uint8_t vib_depth, vib_speed;
    int32_t vib_phase;
    uint8_t counter;
    uint8_t retrigger_period;
};

struct zintra_pattern_state {
    zintra_track_state tracks[ZINTRA_TRACKS];
    uint32_t sounding;
    int16_t track_modules[ZINTRA_TRACKS];
    uint8_t active;
    uint8_t track_count;
};

// The record of the event ring: a pattern event, the live track and the
// tick count at which it happened (0 = at once).
struct zintra_engine_event {
    zintra_pattern_event event;
    uint8_t track;
    uint32_t time;
};
void zintra_engine_event_pack(const zintra_engine_event& e, uint8_t* out);
zintra_engine_event zintra_engine_event_unpack(const uint8_t* in);

enum : uint32_t {
    ZINTRA_KBD_ON = 0x1,
    ZINTRA_KBD_REPEAT = 0x2,
    ZINTRA_KBD_MATCH_MODULE = 0x8,
    ZINTRA_KBD_NOT_RECORDED = 0x10,
    ZINTRA_KBD_SOURCE = 0x7fe0,
};

struct zintra_kbd_event {
    uint32_t note;
    uint8_t velocity;
    uint16_t module;
    uint32_t flags;
    uint32_t time;
};

struct zintra_note_slot {
    uint32_t note;
    uint16_t module;
    uint32_t flags;
    int8_t track;
    uint8_t used;
};

// Events that found one of the engine's rings full, oldest first, waiting
// for room: the threads that send add to it (growing it; never the render)
// and the next send or the render moves them into the ring as it empties,
// all under the ring's writer lock, which the render only tries.
struct zintra_backlog {
    void* items;                   // tracked block of the ring's items
    std::atomic<uint32_t> count;   // read by the render before it tries the lock
};

// Keyboard ring: one consumer (the render), which moves only the read
// index; the producers (the user interface, and the render moving the
// backlog in) write under `writer`.  A key-up that finds the ring full
// waits in the backlog; a key-down is dropped and counted.
struct zintra_kbd_input {
    zintra_kbd_event ring[ZINTRA_KBD_RING];
    std::atomic<uint32_t> read;
    std::atomic<uint32_t> write;
    tmutex writer;
    zintra_backlog backlog;
    int32_t last_track;
    int32_t last_track_line;
    zintra_note_slot slots[ZINTRA_NOTE_SLOTS];
    uint32_t slot_count;
    uint32_t velocity_scale;  // 128 = unity
};

struct zintra_ui_message {
    uint32_t type;  // 0 keyboard echo, 1 status
    zintra_kbd_event event;
    uint32_t status;
};
// Takes the next message off the UI ring; 0 when there is none.
int zintra_read_ui_message(zintra_engine* e, zintra_ui_message* msg);
// One message's 20 ring bytes into the record (type 1: the status; any
// other type: the keyboard event's fields).
void zintra_ui_message_unpack(const uint8_t* bytes, zintra_ui_message* msg);


struct zintra_pending_event {
    int32_t slot;
    tembra_event event;
};

using zintra_sound_ctl = int (*)(int op, void* object, zintra_engine* e);

// One record stream of a take (see zintra_record.h).
struct zintra_rec_stream {
    int32_t tracks;      // columns of the stream's new pattern
    int32_t first_line;  // engine line at the stream's first record
    int32_t lines;       // highest line at a record - first line + 1
    uint8_t used;
};
constexpr int ZINTRA_REC_STREAMS = 6;

// Recording state besides the engine's recording word and ring.
struct zintra_recorder {
    std::atomic<int32_t> take;  // +1 at every start; module writers compare it
    uint8_t first;              // 1 until the take's first record
    int32_t first_time, last_time;  // in 1/32 lines
    zintra_rec_stream streams[ZINTRA_REC_STREAMS];
    uint8_t note_q, ctl_q;      // quantisation read at start
    tthread thread;
    // Set by the record thread when the take's file could not be made or
    // lost bytes (a full disk): the take is cut where its whole records end.
    std::atomic<uint8_t> write_failed;
    // For the user interface, which polls cut_news: +1 for every take kept
    // after it was cut, with the line it was kept up to (-1: nothing of it)
    // and that line's time from the song's start.
    std::atomic<uint32_t> cut_news;
    std::atomic<int32_t> cut_line;
    std::atomic<uint32_t> cut_ms;
    // +1 for every take thrown away because it ended while the undo store
    // was at work (its patterns cannot join the history then).
    std::atomic<uint32_t> dropped_news;
};

// Where the patterns lie on the timeline, the origin included: the least
// start line and the greatest end line (start plus lines), the least top
// and the greatest bottom (top plus display height).
struct zintra_pattern_extent {
    int64_t min_x, max_x, min_y, max_y;
};

struct zintra_pattern_index;

struct zintra_history {
    std::atomic<uint32_t> time;
    std::atomic<int32_t> fill;
    std::atomic<int32_t> pos[ZINTRA_HISTORY_SLOTS];
    std::atomic<uint8_t> level[2][ZINTRA_HISTORY_SLOTS];
};

struct zintra_engine {
    // Read by the sound layer's synchronised start; stays the first field.
    int32_t sync_position;
    void* owner;
    tolvan_sound* sound;
    std::atomic<int32_t> ready;
    std::atomic<uint32_t> flags;
    uint32_t sync_flags;
    int32_t rate;
    int32_t chunk_offset;
    zintra_sound_ctl sound_ctl;
    void* ctl_object;
    uint32_t base_version;
    uint8_t midi_import_speed, midi_import_option;
    std::atomic<int32_t> playing;
    // Views follow the play line (set by the render when play starts).
    std::atomic<uint8_t> follow;
    std::atomic<int32_t> recording;  // 0 idle, 1 recording, 2 stop asked
    std::atomic<uint32_t> play_call_time[2];
    // Milliseconds of the interface's last frame while playing (written by
    // the interface, read for the playing time it shows).
    std::atomic<uint32_t> ui_frame_time;
    std::atomic<int32_t> single_pattern;
    std::atomic<int32_t> queued_single;  // set by the interface while playing
    int32_t restart_line;
    uint8_t stop_at_end;
    uint32_t tick_acc;
    std::atomic<int32_t> line;
    int32_t tick;
    uint8_t jump_pending, jump_mode;
    int32_t jump_target;
    uint16_t sent_bpm;
    uint8_t sent_speed;
    uint16_t bpm;
    uint8_t speed;
    uint8_t grid, grid2;
    std::atomic<int32_t> tempo_changes, grid_changes;
    char* name;
    int32_t* play_order;
    int32_t play_order_len;
    int32_t positions[ZINTRA_MAX_STATES];
    int32_t next_positions[ZINTRA_MAX_STATES];
    int32_t next_cursor;
    int32_t project_lines;
    int32_t project_frames;
    zintra_pattern_state* states;
    int32_t state_count;
    uint32_t supertrack_mutes[2];
    uint8_t solo_present;
    zintra_pattern** patterns;
    zintra_pattern_info* infos;
    int32_t slot_count;
    // Every slot below it holds a pattern: the search for a free slot
    // starts there.
    int32_t free_hint;
    // Changes with every change of where the patterns lie: a pattern made
    // or removed, moved to another slot or place, or given another length
    // or height (zintra_patterns_changed).  A stamp the process never gives
    // twice, so that what is worked out from one state of the table (the
    // song's length, the timeline's extent and index) is known to be of
    // that state, also in the record of a new project.
    uint64_t layout_stamp;
    uint64_t extent_stamp;  // the stamp `extent` was worked out at
    zintra_pattern_extent extent;
    zintra_pattern_index* index;  // made on demand (zintra_patterns_in_box)
    uint32_t next_id;
    int32_t cur_pattern, cur_track, cur_line;
    tembra_net* net;
    int32_t sel_module, last_generator, module_scale, module_zoom, view_x, view_y, layer_mask, cur_layer;
    // The pattern icons, 16 to a row of 16 x 16 cells: an 8-bit mask image
    // 256 pixels wide of the owner's window manager (none without one).
    struct wm_image* atlas;
    uint8_t* atlas_slots;
    uint32_t atlas_hint;  // the cells below it are taken
    std::atomic<uint8_t> play_requested;
    uint8_t line_loaded;
    zintra_pattern_state live;
    zintra_pattern_info live_info;
    int32_t live_tracks;
    tring_buf* event_ring;
    zintra_backlog event_backlog;  // events the ring had no room for, under its writer lock
    // Sends of a render thread (a MetaModule driving its inner engine) that
    // found the ring's writer lock held: they wait here, in order, for that
    // thread's next send or render.  Only the thread rendering the engine
    // touches them; fixed size, never grown.
    uint8_t render_sends[ZINTRA_RENDER_SENDS][ZINTRA_ENGINE_EVENT_BYTES];
    uint32_t render_send_count;
    zintra_kbd_input* kbd;
    tring_buf* ui_ring;
    zintra_pending_event* pending;
    int32_t pending_count;
    int32_t pitch_offset;
    int32_t velocity_scale;
    tring_buf* record_ring;
    int32_t metronome_volume;  // 0 off, 256 full (recording)
    zintra_recorder rec;
    tmutex undo_lock;
    undo_manager undo;
    std::atomic<int32_t> changes;
    int32_t saved_changes, save_word;
    // What a play changed and its rest put back: the part of `changes` made
    // by the song's tempo and option effects, and the commands the rest
    // delivered to put controllers back; and the commands through the queue
    // that stay (live controller values, a byte slot, an effect's at rest).
    // zintra_user_changes tells the user's changes by them (zintra_start.h).
    std::atomic<int32_t> play_changes, put_back_commands, kept_changes;
    std::atomic<uint8_t> export_stop;  // ZINTRA_EXPORT_STOP_* (zintra_export.h)
    zintra_midi_in_state* midi_in;  // MIDI capture for learning, or null (zintra_midi_in.h)
    uint32_t random_seed;
    std::atomic<int32_t> clip_hold;
    zintra_history history[ZINTRA_HISTORY];
    std::atomic<int32_t> history_index;
    // The project as it was when the transport left rest, put back when it
    // comes to rest (zintra_start.h); null at rest.  Set and cleared by the
    // main thread, read by the render.
    std::atomic<struct zintra_start_state*> start;
};

// ------------------------------------------------------------- lifecycle

// The default of the setting `undosize`: the undo store's budget in KiB.
constexpr int64_t ZINTRA_UNDO_KIB = 256 * 1024;

int zintra_engine_init(uint32_t flags, int rate, void* owner, tolvan_sound* sound, zintra_sound_ctl ctl,
                       void* ctl_object, zintra_engine* e);
void zintra_engine_deinit(zintra_engine* e);
const char* zintra_rename(zintra_engine* e, const char* name);
void zintra_update_icon_atlas(zintra_engine* e);
void zintra_trim_module_slots(tembra_net* net);

// The icon atlas's image belongs to the application's window manager; the
// project makes, grows and draws it through these, filled by the application
// with its other services.  Left empty (a headless program), engines keep no
// atlas, as without an owner.
struct zintra_atlas_ops {
    // A cleared 8-bit mask image of the window manager, or null.
    struct wm_image* (*make)(int xsize, int ysize, struct window_manager* wm);
    // The image at the new size, its pixels kept (new rows clear), the old
    // one removed; null when it cannot be made.
    struct wm_image* (*resize)(struct wm_image* image, int xsize, int ysize);
    void (*remove)(struct wm_image* image);
    // The image's pixels, one byte each, or null when it has none; its size
    // goes to xsize and ysize where not null.
    uint8_t* (*pixels)(struct wm_image* image, int* xsize, int* ysize);
    // The pixels changed: the next drawing shows them.
    void (*touch)(struct wm_image* image);
};
extern zintra_atlas_ops zintra_atlas;
// The undo store's handler for project actions.
int zintra_action_handler(int mode, undo_action* action, undo_manager* manager);
inline uint32_t zintra_flags(const zintra_engine* e) { return e->flags.load(std::memory_order_relaxed); }
// The owner's window manager: the first field of the owner's record (the
// application's main window data), or null without an owner.
inline struct window_manager* zintra_owner_wm(const zintra_engine* e) {
    return e && e->owner ? *static_cast<struct window_manager* const*>(e->owner) : nullptr;
}
// The follow flag: views follow the play line.
inline uint8_t zintra_get_follow(const zintra_engine* e) { return e ? e->follow.load(std::memory_order_relaxed) : 0; }
inline void zintra_set_follow(zintra_engine* e, uint8_t on) {
    if (e) e->follow.store(on ? 1 : 0, std::memory_order_relaxed);
}

// -------------------------------------------------------------- patterns

// Where the patterns lie changed (see layout_stamp): every path that makes,
// removes or moves a pattern, or changes its lines or display height,
// calls it (the pattern functions here and the project's undo actions do).
void zintra_patterns_changed(zintra_engine* e);
// The patterns' extent, worked out once per change of the table.
zintra_pattern_extent zintra_get_pattern_extent(zintra_engine* e);
// The slots, in slot order, of the patterns whose box (start line to end
// line, top to bottom) meets the rectangle [x0, x1) x [y0, y1), or touches
// it: a box that ends at x0 or y0 is in.  The index behind it is made
// again after a change of the table (n log n), then a question costs in
// proportion to the boxes it finds.
void zintra_patterns_in_box(int64_t x0, int64_t x1, int64_t y0, int64_t y1, std::vector<int32_t>* out,
                            zintra_engine* e);
// The clones of the pattern in slot `parent` (the slots holding a pattern
// with the clone flag and that parent), in slot order; kept with the same
// index.
void zintra_patterns_clones_of(int parent, std::vector<int32_t>* out, zintra_engine* e);
void zintra_pattern_index_free(zintra_engine* e);

int zintra_get_free_pattern_num(zintra_engine* e);
void zintra_new_pattern_with_num(int slot, int lines, int tracks, int x, int y, uint32_t seed, zintra_engine* e);
int zintra_new_pattern(int lines, int tracks, int x, int y, uint32_t seed, zintra_engine* e);
void zintra_remove_pattern(int slot, zintra_engine* e);
// zintra_remove_pattern of every listed slot, in one pass over the table
// (removing them one by one looks for the clones of each).
void zintra_remove_patterns(const int32_t* slots, int n, zintra_engine* e);
void zintra_set_pattern_name(int slot, const char* name, zintra_engine* e);
void zintra_set_pattern_flags(int slot, uint32_t pat_bits, uint32_t info_bits, uint8_t set, zintra_engine* e);
void zintra_update_pattern_solo_state(zintra_engine* e);
void zintra_make_clone(int slot, int parent, zintra_engine* e);
int zintra_clone_pattern(int slot, int x, int y, zintra_engine* e);
void zintra_detach_clone(int slot, zintra_engine* e);
// Gives the pattern in the slot (not a clone) an id it had before, as an
// undo or redo makes it again: clones pasted or merged later name their
// parent by it.  Id 0 (never given) changes nothing.
void zintra_set_pattern_id(int slot, uint32_t id, zintra_engine* e);
int zintra_new_clone_slot(int parent, int x, int y, zintra_engine* e);
int zintra_find_pattern_by_name(const char* name, zintra_engine* e);
int zintra_get_free_icon_number(zintra_engine* e);
void zintra_draw_pattern_icon(int slot, zintra_engine* e);
void zintra_generate_pattern_icon(uint16_t* icon, uint32_t seed);
void zintra_pattern_resize(int slot, int tracks, zintra_engine* e);
int zintra_pattern_set_number_of_lines(int slot, int lines, uint8_t stretch, zintra_engine* e);
// Grows the pattern table to at least `slots` slots (it never shrinks);
// false without memory or beyond the table's limit.
bool zintra_reserve_pattern_slots(int slots, zintra_engine* e);
// What the undo history of an engine relies on that a project file does not
// hold, carried to another engine that holds the same project (a restart of
// the program): the pattern table's slot count (undoing a deletion puts
// patterns back at their slots), the cells a pattern keeps of the tracks
// and lines its shape no longer shows (undoing the change of shape brings
// them back), every pattern's id with the next id to give (a pasted or
// merged clone finds its parent by the parent's id, in the history and in
// the timeline's clipboard file), and the layout of every module's link
// lists, free places included (undoing a link's removal puts it back at its
// place).  Little-endian words: the slot count and the number of patterns,
// then per pattern (not a clone) that keeps cells beyond its shape its
// slot, tracks, lines, kept tracks and kept lines and its kept cells
// packed, line after line; then the next id, the number of ids and per
// pattern (not a clone) its slot and id; then the number of modules, and
// per module its slot, the lengths of its input and output lists and their
// words.  A tmem block the caller frees, or null without memory.
void* zintra_save_history_state(const zintra_engine* e);
// Gives the engine what was saved from another: a pattern or a module that
// does not match (another shape, other links, no pattern at an id's slot)
// is passed over.  0, or -1 for
// damaged bytes or no memory (what was given stays).
int zintra_put_history_state(const uint8_t* bytes, size_t size, zintra_engine* e);
int zintra_pattern_shift_track(int slot, int track, int first, int count, int shift, int wrap, zintra_engine* e);
void zintra_sort_patterns(zintra_engine* e);
// Patterns added or moved while the song plays.  The changes are made on a
// copy of the pattern table that the render never reads, and the play order
// is built from the copy; only installing the changed slots and the new
// order takes the sound lock, for microseconds.  The patterns that sound
// keep their play states and go on where they are; a new pattern starts
// when the play reaches its first line.
//   a = zintra_patterns_aside_new(e)        the copy (a short lock hold)
//   changes on zintra_patterns_aside_table(a) with the pattern functions;
//   moved slots marked with zintra_patterns_aside_mark (new ones are found)
//   zintra_patterns_aside_prepare(a, e)     outside the lock; false: no memory
//   locked: zintra_patterns_aside_install(a, e)
//   zintra_patterns_aside_free(a, e)        draws the new icons; an aside
//                                           never installed drops its patterns
// Only the main thread changes the table, so the copy stays true to it.
struct zintra_patterns_aside;
zintra_patterns_aside* zintra_patterns_aside_new(zintra_engine* e);
// The copy: a bare engine record holding the table, its count and the
// pattern ids (no icons, no play order).
zintra_engine* zintra_patterns_aside_table(zintra_patterns_aside* a);
void zintra_patterns_aside_mark(int slot, zintra_patterns_aside* a);
bool zintra_patterns_aside_prepare(zintra_patterns_aside* a, zintra_engine* e);
void zintra_patterns_aside_install(zintra_patterns_aside* a, zintra_engine* e);
void zintra_patterns_aside_free(zintra_patterns_aside* a, zintra_engine* e);
// Moves the patterns by dx lines and dy pixels that way, while playing.
void zintra_move_patterns_playing(const int32_t* slots, int n, int64_t dx, int64_t dy, zintra_engine* e);
int zintra_max_pattern_overlap(zintra_engine* e);
// The first line at which more patterns play at once than the sequencer
// has play states (ZINTRA_MAX_STATES; the patterns over that are not
// played), with how many play there.  From the pattern table alone, so that
// the user interface can say so: a sort of the patterns' starts.
struct zintra_crowd {
    int32_t line, count;
};
bool zintra_find_crowd(const zintra_engine* e, zintra_crowd* out);
int32_t* zintra_optimize_patterns_and_save_holes(uint32_t* bytes, zintra_engine* e);
void zintra_compact_patterns(zintra_engine* e);
void zintra_insert_pattern_slots(uint32_t bytes, const int32_t* runs, zintra_engine* e);
int32_t* zintra_save_get_pat_remap_table(zintra_engine* e, uint32_t flags);
void zintra_print_patterns(zintra_engine* e);
void zintra_reset_track_states(zintra_pattern_state* s);
// The pattern in a slot (clones resolve to their shared record), or null.
zintra_pattern* zintra_get_pattern(int slot, const zintra_engine* e);
inline zintra_pattern_event* zintra_cell(zintra_pattern* p, int line, int track) {
    return &p->data[size_t(line) * size_t(p->alloc_tracks) + size_t(track)];
}
// The line after a pattern's last, in 64 bits: a start near the top of the
// 32-bit range does not wrap round to before the song.
inline int64_t zintra_end_line(const zintra_pattern_info& in, const zintra_pattern* p) {
    return int64_t(in.x) + p->lines;
}
// The first line a pattern may start at.  Every place the window gives a
// pattern starts there or later and ends on the last line the sequencer
// reaches at the latest (INT32_MAX); a file that places one elsewhere
// (at INT32_MIN, or ending past INT32_MAX) was not written by the window.
constexpr int32_t ZINTRA_FIRST_START_LINE = INT32_MIN + 1;
// A start `x` for a pattern of `lines` lines brought into that range.
inline int32_t zintra_start_in_range(int64_t x, int lines) {
    return int32_t(std::clamp<int64_t>(x, ZINTRA_FIRST_START_LINE, int64_t(INT32_MAX) - std::max(lines, 0)));
}
// The song's length in lines from the patterns' ends: the sequencer's line
// is a 32-bit number, so a song ends at INT32_MAX lines at the latest.
inline int32_t zintra_song_lines(int64_t end) { return int32_t(std::clamp<int64_t>(end, 0, INT32_MAX)); }

// ----------------------------------------------------- rings, transport

// Controller values, transport and tempo commands for the render.  From
// any thread but the render's, an event that finds the ring full waits in
// the backlog, in order, and is lost only when no memory is left; from the
// render's own thread (a MetaModule driving its inner engine) it takes the
// last room of the ring only when it stops or releases something, and is
// otherwise dropped; every loss is counted in the network's events_lost.
void zintra_send_event(const zintra_engine_event* ev, zintra_engine* e);
// A key of a keyboard (user interface thread).
void zintra_put_kbd_event(const zintra_kbd_event* ev, zintra_engine* e);
// The network's loss counters (events_lost, skipped_renders) as the main
// thread follows them: a run of losses, changes less than a second apart,
// is told once, when it begins.
struct zintra_loss_watch {
    const tembra_net* net;  // a new network (a new project) starts from zero
    uint32_t seen[2];
    uint32_t last_ms[2];
    uint8_t in_run[2];
};
// Reads the counters; 1 with a log line in `line` when a run begins.
int zintra_loss_watch_step(zintra_loss_watch* w, const tembra_net* net, uint32_t now_ms, char* line, int size);
// Queues an event for the next block of the inner network (MetaModule
// controllers and notes, from the outer render).  At most
// ZINTRA_MAX_PENDING_EVENTS wait, as many as one module's queue holds; more
// are dropped and counted in the network's events_lost, note-offs excepted
// (see TEMBRA_MAX_EVENTS).
constexpr uint32_t ZINTRA_MAX_PENDING_EVENTS = TEMBRA_MAX_MODULE_EVENTS;
void zintra_add_tembra_event_UNSAFE(int slot, const tembra_event* ev, zintra_engine* e);
void zintra_post_ui_status(uint32_t code, zintra_engine* e);
zintra_note_slot* zintra_kbd_note_slot(const zintra_kbd_event* ev, int mode, zintra_engine* e);
int zintra_call_sound_ctl(zintra_engine* e, int op);
// The sound lock for a scope (ZINTRA_SOUND_LOCK / UNLOCK).
struct zintra_sound_lock {
    zintra_engine* e;
    explicit zintra_sound_lock(zintra_engine* engine) : e(engine) { zintra_call_sound_ctl(e, ZINTRA_SOUND_LOCK); }
    ~zintra_sound_lock() { zintra_call_sound_ctl(e, ZINTRA_SOUND_UNLOCK); }
    zintra_sound_lock(const zintra_sound_lock&) = delete;
    zintra_sound_lock& operator=(const zintra_sound_lock&) = delete;
};
// Modules added and removed while the sound plays (see
// tembra_reserve_module): the sound lock is held only to take the slot, to
// link the module in and to unlink it; building, setting up and closing
// modules run outside it.
// Takes a slot for a module built next with tembra_add_module; the slot or -1.
int zintra_reserve_module(int slot, zintra_engine* e);
// Lets the render take the built module (or frees a slot left unbuilt).
void zintra_attach_module(int slot, zintra_engine* e);
// Unlinks the modules under the sound lock, then closes and frees them.
void zintra_remove_modules(const int32_t* slots, int count, zintra_engine* e);
inline void zintra_remove_module(int slot, zintra_engine* e) { zintra_remove_modules(&slot, 1, e); }
void zintra_play(int slot, zintra_engine* e);
void zintra_play_from_line(int line, uint8_t use_line, int slot, zintra_engine* e);
int zintra_stop_playing(zintra_engine* e);
int zintra_stop(zintra_engine* e);
void zintra_play_toggle(zintra_engine* e);
void zintra_set_position(int line, int slot, zintra_engine* e);
void zintra_set_line(int line, zintra_engine* e);
void zintra_set_position_state(int first, zintra_engine* e);
void zintra_render_silent_pass(zintra_engine* e);
int zintra_get_timed_value(int kind, uint32_t time, zintra_engine* e);

struct zintra_tempo_entry {
    uint16_t bpm;
    uint8_t speed;
};
// The tempo of lines first .. first + count - 1 as runs of lines of one
// tempo, one run a tempo change: nothing in them grows with the song's
// length.  A run starts `line` lines after `first`, `at` (in 1/256 frame,
// stopping at UINT64_MAX) after line `first` starts, and each of its lines
// lasts `len` (1/256 frame).  The first run starts at line 0 with the
// project's tempo and what the patterns set there.
struct zintra_tempo_run {
    int64_t line;
    uint64_t at, len;
    uint16_t bpm;
    uint8_t speed;
};
std::vector<zintra_tempo_run> zintra_tempo_runs(int64_t first, int64_t count, zintra_engine* e);
// Frames from line `first` of the runs to the start of the line `line`
// lines after it (a line past the last run goes on at its tempo).
int64_t zintra_tempo_runs_frames(const std::vector<zintra_tempo_run>& runs, int64_t line);
// The same, line by line, for `count` lines: map[i] the tempo of line
// first + i, line_starts[i] (when given) its start in frames; returns the
// frames of all `count` lines.
int64_t zintra_build_tempo_map(zintra_tempo_entry* map, int lines, zintra_engine* e);
int64_t zintra_build_tempo_map_range(zintra_tempo_entry* map, int64_t* line_starts, int first, int count,
                                     zintra_engine* e);
// The song's length in frames at the project's rate, computed from its
// tempo changes (nothing is allocated in proportion to its length);
// zintra_get_proj_frames stops at INT32_MAX.
int64_t zintra_get_proj_frames_uncapped(zintra_engine* e);
int32_t zintra_get_proj_frames(zintra_engine* e);
int32_t zintra_get_proj_lines(zintra_engine* e);
// Ends a take (zintra_record.h); with discard = 0 it becomes new patterns.
int zintra_record_stop(zintra_engine* e, int discard);

// ----------------------------------------------------------------- render

// Tick length in 1/256 frames at the engine's tempo.
uint64_t zintra_tick_length(const zintra_engine* e);
// Whether the engine plays or records, or events given to it wait to be
// rendered (any thread): while it does, its output device does not rest.
bool zintra_has_work(const zintra_engine* e);
void zintra_handle_event(int offset, const zintra_pattern_event* ev, tembra_net* net, int slot, int track,
                         zintra_engine* e);
void zintra_track_tick(int offset, tembra_net* net, int slot, int track, zintra_engine* e);
int zintra_engine_random(zintra_engine* e);

// ------------------------------------------------------------ sub-engines

// Project engines held by one module of a parent network (a module that
// plays a whole project, or a module's own effect).  Stopping or locking a
// nested engine locks the owning module's mutex, so the parent's render
// skips the owner for that block.
struct tembra_subengine {
    tembra_net* parent;
    int32_t owner_slot;
    uint32_t flags;
    int16_t* block_bufs[2];  // with engine flag 0x200 only
    zintra_engine** engines;
    int32_t engine_count;
    std::atomic<uint32_t> refresh;  // 1 name, 2 controller list, 4 value bar
};

constexpr uint32_t TEMBRA_SUBENGINE_FLAGS = 0x9F8;

tembra_subengine* tembra_zintra_new(tembra_net* parent, int owner_slot, int count, uint32_t flags);
void tembra_zintra_remove(tembra_subengine* holder);
int zintra_nested_sound_control(int op, void* holder, zintra_engine* e);
tembra_module* tembra_subengine_module(tembra_subengine* holder);
int tembra_subengine_set_module(tembra_handler handler, const char* file_name, int fd, int count,
                                tembra_subengine* holder);
intptr_t tembra_send_event(int slot, const tembra_event* event, tembra_subengine* holder);
