// Sampler: an instrument of up to 128 samples kept in the module's data
// chunks (the layouts below are a file format inside projects and module
// files), its XI instrument reader and writer, and the envelope tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "synth/net/tembra.h"

// Chunk numbers: 0 instrument, 2n+1 header and 2n+2 frames of slot n,
// 257 recording options, 258..264 envelopes, 266 saved effect module.
constexpr int SAMPLER_SLOTS = 128;
constexpr int SAMPLER_CHUNK_INSTRUMENT = 0;
constexpr int SAMPLER_CHUNK_REC_OPTIONS = 257;
constexpr int SAMPLER_CHUNK_ENV = 258;
constexpr int SAMPLER_ENVELOPES = 7;
constexpr int SAMPLER_CHUNK_EFFECT = 266;
inline int sampler_info_chunk(int n) { return 2 * n + 1; }
inline int sampler_data_chunk(int n) { return 2 * n + 2; }

constexpr uint32_t SAMPLER_INSTRUMENT_SIZE = 400;
constexpr uint32_t SAMPLER_INFO_SIZE = 44;
constexpr uint32_t SAMPLER_OLD_INFO_SIZE = 40;
constexpr uint32_t SAMPLER_REC_OPTIONS_SIZE = 8;
constexpr uint32_t SAMPLER_TAG = 0x53414D50;  // "PMAS" in the chunk
constexpr uint32_t SAMPLER_VERSION = 6;
constexpr int SAMPLER_LEGACY_POINTS = 12;

// Instrument record (chunk 0) offsets; 36..243 is the body of an XI file.
enum : uint32_t {
    SI_NAME = 4,
    SI_SAMPLE_COUNT = 28,
    SI_XI_BODY = 36,
    SI_LEGACY_MAP = 36,
    SI_VOL_POINTS = 132,
    SI_PAN_POINTS = 180,
    SI_VOL_COUNT = 228,
    SI_PAN_COUNT = 229,
    SI_VOL_SUSTAIN = 230,  // then loop start, loop end
    SI_PAN_SUSTAIN = 233,
    SI_VOL_TYPE = 236,
    SI_PAN_TYPE = 237,
    SI_VIB_TYPE = 238,
    SI_VIB_ATTACK = 239,
    SI_VIB_DEPTH = 240,
    SI_VIB_RATE = 241,
    SI_FADEOUT = 242,
    SI_VOLUME = 244,
    SI_FINETUNE = 245,
    SI_RELNOTE = 247,
    SI_TAG = 252,
    SI_VERSION = 256,
    SI_MAP = 260,
    SI_VERSION2 = 388,
    SI_SEL_START = 392,
    SI_SEL_LEN = 396,
    SI_XI_BODY_SIZE = 208,
};

// Sample header (chunk 2n+1) offsets; 0..39 is an XI sample header.
enum : uint32_t {
    SS_LENGTH = 0,
    SS_LOOP_START = 4,
    SS_LOOP_LEN = 8,
    SS_VOLUME = 12,
    SS_FINETUNE = 13,
    SS_FLAGS = 14,
    SS_PANNING = 15,
    SS_RELNOTE = 16,
    SS_NAME = 18,
    SS_START = 40,
};
enum : uint8_t {
    SAMPLER_LOOP_MASK = 3,
    SAMPLER_LOOP_FORWARD = 1,
    SAMPLER_LOOP_PINGPONG = 2,
    SAMPLER_SUSTAIN_LOOP = 4,
    SAMPLER_FORMAT_SHIFT = 4,  // 0 8-bit, 1 16-bit, 2 float; 3 undefined
    SAMPLER_STEREO = 0x40,
};

// Envelope chunk offsets; points from 20 on (x | y << 16, y 0x8000 = top).
enum : uint32_t {
    SE_FLAGS = 0,
    SE_CTL = 2,
    SE_GAIN = 3,
    SE_VELOCITY = 4,
    SE_COUNT = 8,
    SE_SUSTAIN = 10,
    SE_LOOP_START = 12,
    SE_LOOP_END = 14,
    SE_POINTS = 20,
};
enum : uint16_t { SAMPLER_ENV_ON = 1, SAMPLER_ENV_SUSTAIN = 2, SAMPLER_ENV_LOOP = 4 };

// A header, instrument or envelope byte that the editors change without
// the module mutex while the sound thread plays (volume, panning, tuning,
// flags, the note map, vibrato, fade-out, gain, velocity influence, bound
// controller): single-byte relaxed accesses.
inline uint8_t sampler_shared_byte(const uint8_t* p) {
    return tembra_shared(*const_cast<uint8_t*>(p)).load(std::memory_order_relaxed);
}
inline void sampler_shared_put8(uint8_t* p, uint32_t v) {
    tembra_shared(*p).store(uint8_t(v), std::memory_order_relaxed);
}
inline uint32_t sampler_shared_get_le16(const uint8_t* p) {
    return uint32_t(sampler_shared_byte(p)) | uint32_t(sampler_shared_byte(p + 1)) << 8;
}
inline void sampler_shared_put_le16(uint8_t* p, uint32_t v) {
    sampler_shared_put8(p, v & 0xFF);
    sampler_shared_put8(p + 1, (v >> 8) & 0xFF);
}

// Data derived from the chunks; part of the module's data block.
struct sampler_instrument_state {
    uint8_t* env[SAMPLER_ENVELOPES];          // chunks 258..264, refreshed
    uint16_t* env_table[SAMPLER_ENVELOPES];   // per-tick values (tracked blocks)
    int32_t base_pitch[SAMPLER_SLOTS];
    int32_t sample_rate[SAMPLER_SLOTS];
    int32_t env_substep_shift;                // 3 when envelopes 2..6 are on
    int32_t env_effect_flag;                  // 1 when envelopes 3..6 are on
};

// Per-tick table of envelope points (linear in 8.8 fixed point), grown to
// the last x + 64 entries and never shrunk; null when memory runs out (the
// old table is then freed).
uint16_t* envelope_build_table(const uint32_t* points, int count, uint16_t* table);

// An envelope chunk's usable point count: its own count limited by the
// chunk's size; 0 for a missing chunk.
int sampler_envelope_points(const uint8_t* env);

// Instrument data operations.  `st` is the module's derived state.
void sampler_reset(const char* name, int slot, sampler_instrument_state* st, tembra_net* net);
uint8_t* sampler_new_sample(const char* name, int slot, uint32_t bytes, int bits, int channels, int rate,
                            sampler_instrument_state* st, tembra_net* net, int n);
// As sampler_new_sample, with frames that were made before: the tracked
// block `frames` (its size is the sample's bytes) becomes the sample's, or
// is freed when no sample can be made.
uint8_t* sampler_put_sample(const char* name, int slot, void* frames, int bits, int channels, int rate,
                            sampler_instrument_state* st, tembra_net* net, int n);
int32_t sampler_sample_param(tembra_net* net, int slot, int n, int param, int32_t value, int set);
void sampler_rate_to_relnote(int n, int slot, sampler_instrument_state* st, tembra_net* net);
int32_t sampler_rate_to_base_pitch(int rate);
void sampler_envelopes_to_tables(sampler_instrument_state* st, int mask);
// The two summary flags after an envelope was switched on or off: envelopes
// 2..6 (sub-steps) and 3..6 (effect controllers).
void sampler_update_envelope_flags(sampler_instrument_state* st);
void sampler_refresh_envelope_ptrs(int slot, sampler_instrument_state* st, tembra_net* net);
void sampler_xi_envelopes_to_chunks(int slot, sampler_instrument_state* st, tembra_net* net);
void sampler_update_sample_count(int slot, tembra_net* net);
// Setup upgrade of older instruments and checks of loaded headers and
// envelopes against their chunks; the write-back before a save.
void sampler_setup_instrument(int slot, sampler_instrument_state* st, tembra_net* net);
void sampler_before_save_instrument(int slot, sampler_instrument_state* st, tembra_net* net);
void sampler_free_state(sampler_instrument_state* st);
// Raises the module's change counter (chunks were changed).
void sampler_changed(int slot, tembra_net* net);
// Keeps a loaded header inside its frames (the render trusts it); a slot of
// the undefined format is dropped.
void sampler_check_sample(int slot, int n, tembra_net* net);
// Bytes per sample of a header's flags; 0 for the undefined format code.
int sampler_format_bytes(uint8_t header_flags);
// Envelope chunk `which` (0 volume, 1 panning) into the legacy (XI) fields
// of the 400-byte instrument record `in`.
void sampler_envelope_to_legacy(uint8_t* in, int slot, int which, tembra_net* net);

// XI instruments.  Reading one sample's data from fd (positioned at it)
// into slot n of the module: header is the 44-byte record (or null for a
// zero one), `bytes_left` bounds what the data may claim.
void load_xi_sample_data(int fd, int slot, sampler_instrument_state* st, tembra_net* net, const uint8_t* header,
                         int n, int extended);
// Reads a whole XI file into the instrument (sample_slot < 0: replaces
// everything; else only the first non-empty sample into that slot).
// 0, or -1 when the file is not a usable XI instrument.
int sampler_load_xi(int fd, int slot, sampler_instrument_state* st, tembra_net* net, int sample_slot);
// Writes the instrument as an XI file; 0, or -1 when it cannot be written.
int sampler_save_xi(const char* file_name, int slot, tembra_net* net);

// Loading is done aside.  A stage is a place of its own where a new
// instrument (n < 0) or sample n is read, with no lock held while the
// Sampler plays on; sampler_stage_commit puts it into the module with
// pointer exchanges only (the one step under the module mutex), and
// freeing the stage afterwards, outside the mutex, frees what the module
// gave up.  The main thread and the recording worker make stages.
struct sampler_stage;
// A stage for slot n (n < 0: the whole instrument), or null (no memory).
sampler_stage* sampler_stage_new(int n);
void sampler_stage_free(sampler_stage* s);
// The stage's own module (slot 0 of its network) and instrument state, for
// the instrument data operations above.
tembra_net* sampler_stage_net(sampler_stage* s);
sampler_instrument_state* sampler_stage_state(sampler_stage* s);
// Reads a file into the stage: an XI file is recognised by its text;
// anything else goes through the sound decoders (WAV, AIFF, OGG, MP3,
// FLAC, with their loops), sized by the frames the stream delivers.  fd 0
// opens the file by name.  `ui` is the Sampler's network, for the
// messages (null: the log only).  0 (a stream that changes its rate or
// channels part way loads up to the change, and says so); -1 when no
// reader takes the file; -2 when a sound file is of a kind or layout a
// Sampler does not take (3 to 8 channels, u-law, ADPCM, ...), yields no
// frames, or the sample cannot be had: the reason said in the log, and in
// a dialog when there is a user interface.
int sampler_stage_load(sampler_stage* s, const char* name, int fd, tembra_net* ui);
// Puts the stage into the Sampler in `slot` (with its derived state `st`);
// the caller holds the module mutex (and stops the voices when they must
// not play on).  False when there is nothing to put in (also for a sample
// without an instrument).
bool sampler_stage_commit(sampler_stage* s, int slot, sampler_instrument_state* st, tembra_net* net);

// A file read into the module at once: staged, then committed under the
// module mutex (which the caller may hold).  0, or -1.
int sampler_load_fd(const char* name, int fd, int slot, sampler_instrument_state* st, tembra_net* net, int n);
int sampler_load_file(const char* name, int slot, sampler_instrument_state* st, tembra_net* net, int n);

// A voice's place in its sample.
enum : uint32_t { SAMPLER_VOICE_BACKWARDS = 8 };
struct sampler_play_pos {
    int64_t pos;    // frames
    uint32_t frac;  // 0..0xFFFF
    uint32_t flags; // SAMPLER_VOICE_BACKWARDS while going back in a ping-pong loop
};
// Folds a position back into the loop (forward: by the loop length;
// ping-pong: reflected at the loop's ends, the fraction borrowing).  A loop
// of length 0 plays as none.  False when a voice without a loop has run
// past the end.
bool sampler_fold_position(sampler_play_pos& p, uint32_t length, int loop_type, uint32_t loop_start,
                           uint32_t loop_len);
// Moves the position by the 16.16 step in the voice's direction.
void sampler_step_position(sampler_play_pos& p, uint32_t step_int, uint32_t step_frac);
// One sample in 4.12 (format 0 8-bit, 1 16-bit, 2 float), and the linear
// mix of frames index and next with a 16-bit fraction.
int32_t sampler_fetch(const uint8_t* data, int format, int channels, int channel, uint32_t index);
int32_t sampler_fetch_linear(const uint8_t* data, int format, int channels, int channel, uint32_t index,
                             uint32_t next, uint32_t frac);
// The frame that follows `p` for interpolation.
uint32_t sampler_next_index(const sampler_play_pos& p, uint32_t length, int loop_type, uint32_t loop_start,
                            uint32_t loop_len);
// A sample as a voice reads it: frames of `format` (as above) with 1 or
// 2 channels, and its loop (loop_len 0: none).
struct sampler_sample_run {
    const uint8_t* data;
    int format;
    int channels;
    uint32_t length;
    int loop_type;
    uint32_t loop_start, loop_len;
};
// Up to `count` frames from `p` on, moving by the 16.16 step, into L and
// R (for a mono sample a copy of L, or nothing when R is null),
// interpolated or not: each frame is the fold, fetch and step above.  The frames written; `playing` false
// when a voice without a loop ran past the end.
int sampler_fetch_frames(sampler_play_pos& p, const sampler_sample_run& s, uint32_t step_int, uint32_t step_frac,
                         bool linear, int16_t* L, int16_t* R, int count, bool& playing);

// ------------------------------------------------------------ the module

constexpr int SAMPLER_VOICES = 32;
constexpr int SAMPLER_REC_RING_FRAMES = 65536;

// Controllers (numbers are stored in patterns and set by the importers).
enum : int {
    SAMPLER_CTL_VOLUME,
    SAMPLER_CTL_PANNING,
    SAMPLER_CTL_SAMPLE_INTERP,
    SAMPLER_CTL_ENV_INTERP,
    SAMPLER_CTL_POLYPHONY,
    SAMPLER_CTL_REC_THRESHOLD,
    SAMPLER_CTL_TICK_LENGTH,
    SAMPLER_CTL_RECORD,
    SAMPLER_CTLS,
    // Hidden controllers: the recording option bytes 7..0.
    SAMPLER_CTL_OPTION_FIRST = 119,
    SAMPLER_CTL_OPTION_LAST = 126,
};
// Recording option bytes (chunk 257).
enum : int {
    SAMPLER_OPT_REC_ON_PLAY,
    SAMPLER_OPT_REC_MONO,
    SAMPLER_OPT_REC_HALF_RATE,
    SAMPLER_OPT_REC_16BIT,
    SAMPLER_OPT_REC_STOP_ON_STOP,
    SAMPLER_OPT_IGNORE_VELOCITY,
    SAMPLER_OPT_ACCURATE_PITCH,
    SAMPLER_OPT_RESTART_LINES,
};

// Voice flags (the play position's flags word).
enum : uint32_t {
    SAMPLER_VOICE_PLAYING = 1,
    SAMPLER_VOICE_KEY = 2,
    SAMPLER_VOICE_FIRST_TICK = 16,
};
constexpr int32_t SAMPLER_NOT_STARTED = 0x0FFFFFFF;

// Envelope values that glide between ticks: panning, pitch and the four
// effect controllers (envelopes 1..6).
constexpr int SAMPLER_GLIDING_ENVS = 6;

struct sampler_voice {
    sampler_play_pos p;          // flags: SAMPLER_VOICE_* and SAMPLER_VOICE_BACKWARDS
    int32_t id;                  // -1 = none
    int32_t velocity;            // 256 = full
    uint32_t step_int, step_frac;
    int32_t pitch;
    int32_t pitch_offset;        // pitch minus the event's pitch
    int32_t vib_offset;
    int32_t penv_offset;
    int32_t last_total;          // SAMPLER_NOT_STARTED forces a new step
    int16_t last_out[2];
    int16_t ac_start[2];
    uint16_t ac_level;
    uint16_t fade_level;
    int32_t tick_pos;            // 1/256 frames
    int32_t restart_counter;
    int32_t substep_pos;         // 1/256 frames
    int32_t env_pos[SAMPLER_ENVELOPES];
    int32_t env_prev[SAMPLER_GLIDING_ENVS];
    int32_t env_cur[SAMPLER_GLIDING_ENVS];
    int32_t fx_last_sent;
    int16_t vib_phase;
    int16_t vib_attack;
    int32_t fade_vol;            // 0x10000 = full
    int32_t ramp_frames;
    int32_t ramp_step[2];
    int32_t gain[2];             // 12 fraction bits
    int32_t target[2];
    int16_t slot;
    int16_t note;
    int32_t pan;                 // 0..256, 128 centre
};

struct tembra_subengine;

// Recording state; shared with the recording worker (one thread serves
// every Sampler of the process).
struct sampler_rec_state {
    int32_t module;
    tembra_net* net;
    int16_t* ring;               // SAMPLER_REC_RING_FRAMES x channels; made when a recording starts
    uint8_t on;                  // 1 while recording (atomic access)
    uint8_t format;              // bits 0-1 channels, 2 half rate, 3 16-bit, 4 armed by play
    uint8_t paused;
    uint8_t half_phase;          // half rate: 1 when the next input frame is skipped
    int32_t write_pos;           // frames, 16-bit wrap (atomic access)
    int32_t frames;              // recorded so far; 0 = waiting to start (atomic access)
    tmutex mutex;
    uint8_t mutex_ready;         // also: served by the worker (from set-up to close)
    uint32_t file_id;            // makes the temporary file's name unique in the process
    uint8_t stage;               // the worker's own: 0 idle, 1 writing the file, 2 making the sample
    int fd;                      // the worker's own: the file being written
    int32_t read_pos;            // the worker's own: frames of the ring drained
    int32_t command;             // 0 run, 1 stop and keep, 2 stop and discard (atomic access)
    int32_t running;             // (atomic access)
    int32_t request;             // from the render: 0 none, else the asked state + 1 (atomic access)
    uint8_t* options;            // chunk 257
    int32_t target;              // the sample selected in the window's sample editor, a recording's target;
                                 // -1 without one (a new instrument).  Set by the window (atomic access, relaxed)
    int32_t error;               // last failure of the thread (0 none), for the window
    sampler_stage* take;         // the worker's own: a finished take made into a sample, waiting to be put in
};

enum : uint8_t {
    SAMPLER_REC_CHANNELS = 3,
    SAMPLER_REC_HALF_RATE = 4,
    SAMPLER_REC_16BIT = 8,
    SAMPLER_REC_ARMED = 16,
};

// The module's data block.
struct sampler_data {
    int32_t ctl[SAMPLER_CTLS];
    sampler_voice voices[SAMPLER_VOICES];
    uint8_t idle;
    uint8_t preview_on;
    int32_t next_voice, cur_voice;
    uint8_t loading;
    sampler_instrument_state inst;
    uint8_t speed;
    int32_t tick_len, eff_tick, min_tick;  // 1/256 frames
    uint16_t anticlick;                    // frames
    tembra_subengine* fx;
    sampler_rec_state rec;
    sampler_voice preview;
    // The lock of the writers of sample data that work outside the module
    // mutex: the main thread holds it while a sample editor command reads
    // the frames it rebuilds or writes out, the recording worker while it
    // puts a take in (tried: the worker never waits).  The render never
    // takes it.  Order: this lock, then the module mutex.
    tmutex edit;
    uint8_t edit_ready;
};

intptr_t tembra_sampler(int slot, const tembra_event* e, tembra_net* net);
// The module's data block, or null when the slot holds no Sampler.
sampler_data* sampler_get_data(int slot, tembra_net* net);
// Preview of one sample for the sample editor (play 0 stops it).
void sampler_voice_start(tembra_net* net, int slot, int n, int play, int32_t start);
// New step of a voice after its pitch, vibrato or pitch envelope moved.
void sampler_voice_set_pitch(sampler_voice* v, sampler_data* d, int slot, tembra_net* net);
// Recording option byte 0..7 (0 when chunk 257 is missing).
uint8_t sampler_option(int slot, tembra_net* net, int byte);
// Stops every voice and the preview (after the instrument changed).
void sampler_stop_voices(sampler_data* d);
// The sample data writers' lock (sampler_data::edit): 0 when held (lock
// waits; trylock gives 1 while another thread holds it), -1 without one.
int sampler_edit_lock(sampler_data* d);
int sampler_edit_trylock(sampler_data* d);
void sampler_edit_unlock(sampler_data* d);
// Render command (one span of the module's outputs).
intptr_t sampler_render(int slot, sampler_data* d, tembra_net* net);
// Runs the per-voice effect module `n` (1..32) of the sub-engine over two
// buffers of `frames` frames from `offset`, in place.
void sampler_effect_render(int n, int16_t* const* bufs, int channels, int offset, int frames, tembra_subengine* fx);

// Recording.  flags: 1 discard on stop, 4 synchronous, 8 inside the engine's locking (16, tried locks, is the
// worker's own).  state 0 stop, 1 pause,
// 2 start.  Returns 0.  Never from the render: it takes the recording
// mutex and then the module mutex, and may wait; the render asks with
// sampler_rec_request.
enum : int { SAMPLER_REC_DISCARD = 1, SAMPLER_REC_SYNC = 4, SAMPLER_REC_LOCKED = 8, SAMPLER_REC_TRY = 16 };
int sampler_rec(tembra_net* net, int slot, int flags, int state);
// The render's way to start, pause or stop a recording (a Record
// controller, Stop with the stop-recording option): it leaves the state
// for the worker, which applies it as sampler_rec does, and wakes it.  The
// latest request wins.  No lock, no allocation.
void sampler_rec_request(sampler_data* d, int state);
// The temporary file a recording is written to.
void sampler_rec_file_name(const sampler_data* d, char* buf, size_t size);
// Joins the module to the recording worker, which starts with the first
// Sampler (not on the sound thread); false when no thread could be had
// (recording then fails when asked for, and says so).  The ring is made
// when a recording starts, by the window or the worker.
bool sampler_rec_init(sampler_data* d);
// The capture step at the start of a render.
void sampler_rec_capture(int slot, sampler_data* d, tembra_net* net);
// One draining step of the ring into the file: 1 when something was
// written and *read_pos moved, 0 otherwise.
int sampler_rec_write_ring(sampler_data* d, const int16_t* ring, int fd, int32_t* read_pos);
// Ends a recording, leaves the worker (the last Sampler stops it) and frees
// the ring.
void sampler_rec_close(int slot, sampler_data* d, tembra_net* net);

// Loading into the module's own instrument, with "Loading..." in the status
// line: read on a stage, then committed under the module mutex.  fd 0
// opens the file by name.  raw: a file no reader takes is loaded as raw
// data: a picture (JPEG) becomes an 8-bit sample at 44100 Hz; anything else
// is read as frames in the format the user gives (asked with no lock
// held).  A sound file of a kind the decoders know is never raw data: when
// it cannot be loaded the user is told why.  Without raw nothing is asked
// or shown (what goes wrong is logged).  0 loaded (or the raw questions
// were cancelled), -2 not loaded and the user told why, -1 otherwise (a
// load that fails changes nothing).  The voices stop.
int sampler_load(const char* name, int fd, int slot, tembra_net* net, int n, int raw);
// Offers the song import the loader for its instruments (done at set-up).
void sampler_register_import();
int sampler_load_copy(const char* name, int slot, tembra_net* net, int n);
// No raw fallback; the caller may hold the module mutex.
int sampler_load_nolock(const char* name, int slot, tembra_net* net, int n);

// The raw-data questions ("Load raw data", then the data format) are asked
// by the module windows (sampler_raw_view, installed with them; -1 without a
// window manager); a hook set in sampler_raw_ask answers them instead
// (tests, embedders).  Without either the raw path refuses.
struct sampler_raw_format {
    int type;      // 0 32-bit float, 1 16-bit, 2 8-bit, 3 8-bit unsigned
    int channels;  // 1..2
    int rate;      // 1..500000
};
// 0 load with *format, 1 cancelled at the format question, -1 refused.
using sampler_raw_ask_fn = int (*)(int slot, tembra_net* net, sampler_raw_format* format);
extern sampler_raw_ask_fn sampler_raw_ask;
extern sampler_raw_ask_fn sampler_raw_view;
