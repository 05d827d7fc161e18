// Tracker songs: the XM and MOD readers, their in-memory song record, the
// XI writer for one instrument, and the step of the project reader that
// turns a song into Samplers, an Amplifier and patterns.
//
// Every count and index read from a file is bounded by the record's tables
// (256 patterns, 128 instruments, 128 samples per instrument, 64 channels,
// 256 order positions) and every sample length by the bytes the file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "synth/project/zintra.h"

constexpr int XM_MAX_PATTERNS = 256;
constexpr int XM_MAX_INSTRUMENTS = 128;
constexpr int XM_MAX_SAMPLES = 128;
constexpr int XM_MAX_CHANNELS = 64;    // what the conversion keeps per channel
constexpr int XM_MAX_ROWS = 1024;
constexpr int XM_ORDERS = 256;
constexpr int XM_INSTRUMENT_BODY = 208;  // keymap .. fadeout, as XI files hold it

struct xm_pattern {
    uint16_t rows;
    uint32_t data_size;  // bytes of cells: the first data_size / (channels x 8) rows hold cells,
                         // the rows after them are empty
    uint16_t channels;
    uint8_t* cells;      // 8 bytes a cell: note, instrument, volume, effect, parameter, 3 zero;
                         // null for a pattern without data (all cells empty)
};
// The rows of p that hold cells.
inline int xm_cell_rows(const xm_pattern* p) {
    return p->cells && p->channels ? int(p->data_size / (uint32_t(p->channels) * 8u)) : 0;
}

struct xm_sample {
    uint32_t length, loop_start, loop_length;  // bytes in the file, frames once loaded
    uint8_t volume;
    int8_t finetune;
    uint8_t type;  // bits 0-1 loop (0 none, 1 forward, 2 ping-pong), bit 4 16-bit, bit 6 stereo
    uint8_t panning;
    int8_t relative_note;
    uint8_t reserved;
    char name[22];
    uint8_t* data;  // length bytes (in bytes: see xm_sample_frames_to_bytes), or null
};

struct xm_instrument {
    uint32_t header_size;
    char name[22];
    uint16_t sample_count;
    // keymap (96), volume envelope (48), panning envelope (48), 14 bytes of
    // point counts, sustain/loop points, types and vibrato, fadeout (2).
    uint8_t body[XM_INSTRUMENT_BODY];
    uint8_t extension[5];
    xm_sample* samples[XM_MAX_SAMPLES];
};

struct xm_song {
    char id[17];
    char name[21];  // 20 bytes of the file and a terminating zero
    uint8_t marker;
    char tracker[21];
    uint16_t version;
    uint32_t header_size;
    uint16_t length, restart, channels, pattern_count, instrument_count, flags, tempo, bpm;
    uint8_t order[XM_ORDERS];
    xm_pattern* patterns[XM_MAX_PATTERNS];
    xm_instrument* instruments[XM_MAX_INSTRUMENTS];
    uint32_t mod;  // 0 XM, 1 MOD
    // What the reader found wrong with the file, for the user: why it is no
    // song, or what the song lost ("the file is cut short: 3 of 8 patterns
    // and 0 of 2 instruments kept"), in the language of the texts; empty
    // for a whole song.  Room for Russian, two bytes a letter.
    char problem[512];
};

xm_song* xm_new_song();
void xm_remove_song(xm_song* song);
void xm_new_pattern(int num, int rows, int channels, xm_song* song);
void xm_remove_pattern(int num, xm_song* song);
void xm_new_instrument(int num, const char* name, int samples, xm_song* song);
void xm_remove_instrument(int num, xm_song* song);
void xm_new_sample(int sample, int instrument, const char* name, uint32_t bytes, int type, xm_song* song);
void xm_remove_sample(int sample, int instrument, xm_song* song);
void xm_sample_bytes_to_frames(xm_sample* s);
void xm_sample_frames_to_bytes(xm_sample* s);
// A MOD period as a note 1..96 (0 for period 0).
int xm_mod_note(int period);

// A new song from the descriptor (XM by its first 15 bytes, else MOD), or
// null when it cannot be read; then *why (when given) says what is wrong
// with it where the reader knows ("the file is cut short before its
// patterns (1084 bytes)"), and is left alone for a file that is no song of
// either kind.
xm_song* xm_load_song(int fd, std::string* why = nullptr);
xm_song* xm_load_song_from_file(const char* name);
// 0, or -1 when the file is no song: no header that makes sense, or no
// pattern data.  A song cut short keeps what the file holds (a pattern it
// ends in, the rows whose cells it holds; samples, the frames it holds)
// and says so in the log and its problem, as it does for an XM song length
// past the orders its header has room for (cut to them).
int xm_load_xm(int fd, xm_song* song);
int xm_load_mod(int fd, xm_song* song);

// Instrument `num` as an XI file written to fd: 0, or -1.
int xm_save_instrument(int fd, int num, const xm_song* song);
// The size xm_save_instrument writes.
uint32_t xm_instrument_file_size(int num, const xm_song* song);

// The hand-over of an imported instrument: an XI file open on fd (a memory
// file) loaded as the whole instrument of module `slot`.  The Sampler
// registers its loader when it sets up; without one the Samplers of an
// import stay empty.  0, or -1.
using zintra_instrument_loader = int (*)(int fd, int slot, tembra_net* net);
void zintra_set_instrument_loader(zintra_instrument_loader loader);

// The project reader's step for a song (after its preparation): modules
// and patterns as `flags` (ZINTRA_LOAD_*) ask, made through `merge`.  0.
struct zintra_merge;
int zintra_import_xm(const xm_song* song, uint32_t flags, zintra_merge* merge);

// What one channel carries from cell to cell across the whole order list.
struct xm_channel_state {
    int32_t module;      // last module slot, -1 none
    int32_t note;        // last note, 0 none
    int32_t volume;      // 0..64
    int32_t instrument;  // last instrument field, 0 none
    uint8_t volume_slide;
    // Ticks of the row being converted (0: not known).  A volume slide
    // moves the volume on every tick but the first and a note cut sets it
    // to 0, so a later note without an instrument starts where they left it.
    uint8_t ticks;
    // The channel's note was started past its sample's end, or names an
    // instrument without sample data, and is not heard: until the next
    // note, no volume change makes it audible.
    bool silent;
    // MOD: the sample the channel last named holds no data.  The note
    // plays on unheard, its notes without an instrument too, until an
    // instrument with data is named.
    bool no_sample;
    // XM: the header volume of the sample the channel's note plays, -1
    // none; an instrument named without a note sets the channel to it.
    int32_t sample_volume;
};
void xm_channel_reset(xm_channel_state* ch);
// One cell (note, instrument, volume, effect, parameter) as a pattern
// event; inst_map holds the module slot of each instrument (-1 none) and
// amp the slot of the Amplifier the Samplers feed (-1 none); song, when
// given, the sample volumes an instrument sets (else 64).  `beside`, when
// given, is the cell of the track to the right on the same line, free for
// what the event cannot hold (the volume slide of a 5xy, as a 134 event
// that acts on the cell's track); it is left empty when nothing needs it.
zintra_pattern_event xm_convert_cell(const uint8_t* cell, xm_channel_state* ch, const int32_t* inst_map, int32_t amp,
                                     bool mod, const xm_song* song = nullptr, zintra_pattern_event* beside = nullptr);
// The volume (0..64) instrument (1-based) gives a note (1..96; others its
// first sample): its sample's header volume, 64 without one.
int xm_default_volume(const xm_song* song, int instrument, int note);
// Whether an instrument (1-based) has its volume envelope switched on.
bool xm_volume_envelope_on(const xm_song* song, int instrument);

// The song as a tracker plays it: the order list walked row by row with
// the format's pattern loops (E6x, per channel), pattern delays (EEx),
// breaks (Dxx, to a decimal row) and position jumps (Bxx).  Each stay in
// an order position is one visit: the rows its pattern plays, in order,
// each held for its lines (1 + its pattern delay).  The walk ends where
// the song comes back to a row it played before with the same loop counts
// (it would play on as before, for ever), as a song's length is counted,
// or after k_xm_flow_lines lines.
struct xm_played_row {
    int16_t row;
    uint8_t hold;
    bool operator==(const xm_played_row&) const = default;
};
struct xm_visit {
    int pos, pattern;
    std::vector<xm_played_row> rows;
};
constexpr int k_xm_flow_lines = 1 << 18;
std::vector<xm_visit> xm_song_flow(const xm_song* song);
