// Vorbis player records, shared by the module and its tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/codecs/sound/sound_codec.h"
#include "synth/modules/generators/tembra_gen.h"
#include "synth/net/tembra.h"

constexpr int VPLAYER_VOICES = 4;
constexpr int VPLAYER_RING = 256;         // samples (128 frames of a stereo file)
constexpr int VPLAYER_READ_SAMPLES = 252; // one read: 504 bytes
// A voice whose step is this many frames or more plays from the module's
// decoded table (when it has one) instead of decoding every frame it
// passes over.
constexpr int32_t VPLAYER_TABLE_STEP = 16;
// Bytes the decoded table may take (its usual limit); a longer file keeps
// every k-th frame.
constexpr uint32_t VPLAYER_TABLE_BYTES = 32u << 20;

// A voice's own decoder over the module's OGG data (or the named file),
// made and warmed up off the sound thread.  It keeps its address while it
// lives: the decoder library holds a pointer to it.
struct vplayer_stream {
    tfs_sound_decoder dec;
    int fd;  // memory descriptor over the OGG data, or 0
};

struct vplayer_voice {
    uint8_t active;
    int32_t id;
    int32_t velocity;          // 256 = full
    int32_t pos;               // frames since the note started
    uint32_t pos_frac;         // 16-bit fraction
    int32_t step;
    uint32_t step_frac;        // 16-bit fraction, low two bits clear
    vplayer_stream* stream;    // null: the voice cannot play (no data, or it did not open)
    int32_t channels;          // of the file; the ring keeps at most two
    int32_t decoded;           // frames decoded since the note started
    int32_t rewound_at;        // `decoded` at the last rewind (-1: none yet)
    uint8_t on_table;          // playing from the table: the stream stands still
    uint32_t table_at;         // file frame of the playing position on the table
    int16_t ring[VPLAYER_RING];
    tembra_gen_tap tap;
};

struct vplayer_data {
    // Controller words, in controller order.
    int32_t volume, orig_speed, finetune, transpose, interpolation, polyphony, repeat, ignore_note_off;
    vplayer_voice voices[VPLAYER_VOICES];
    uint8_t silent;
    int32_t next_voice;
    int32_t file_rate;  // 1 when the file cannot be opened
    int32_t base_index;
    int16_t decode_buf[VPLAYER_READ_SAMPLES];
    uint8_t* ogg_data;  // chunk 0
    char* file_name;    // file mode: every stream reads this file
    uint32_t ogg_size;
    int64_t length;     // frames
    // The whole file decoded once, off the sound thread, for voices of a
    // large step: `table_frames` frames as the decoder delivers them, every
    // `table_stride`-th kept (1 while it fits `table_bytes`), at most two
    // channels interleaved.  None when the file cannot be decoded.
    int16_t* table;
    uint32_t table_frames, table_entries, table_stride;
    int32_t table_channels;
    uint32_t table_bytes;  // VPLAYER_TABLE_BYTES
    int32_t render_off; // controller 152
    void* wm;
};

// Test hook: called after each read of a decoder made for new data (a
// voice's warm-up or the table), on the thread that prepares the data,
// with the module's record (still the old data's while it is called).
// Null (the default) for none.
extern std::atomic<void (*)(const vplayer_data* d)> vplayer_decode_probe;
