// Sound-file decoder and encoder objects.
//
// Every sound file is read through a `tfs_sound_decoder` and written through
// a `tfs_sound_encoder`.  Both are owned by the caller (usually on its
// stack), zero-filled before init, hold no lock, and do all their input and
// output through descriptors of the virtual file system and all their memory
// through tracked blocks.  Each file format supplies one set of functions
// (see the table in sound_codec.cpp); frames are interleaved.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"

// File-format codes.
enum sound_format_type : int {
    SOUND_FORMAT_WAV = 1,
    SOUND_FORMAT_AIFF = 2,
    SOUND_FORMAT_OGG = 3,
    SOUND_FORMAT_MP3 = 4,
    SOUND_FORMAT_FLAC = 5,
};

// Sample formats; bytes per sample in brackets.
enum sound_sample_format : int {
    SOUND_SAMPLE_INT8 = 0,     // signed 8-bit (1)
    SOUND_SAMPLE_INT16 = 1,    // signed 16-bit (2)
    SOUND_SAMPLE_INT24 = 2,    // signed 24-bit packed little-endian (3)
    SOUND_SAMPLE_INT32 = 3,    // signed 32-bit (4)
    SOUND_SAMPLE_FLOAT32 = 4,  // 32-bit float, full scale 1.0 (4)
    SOUND_SAMPLE_FLOAT64 = 5,  // 64-bit float (8)
};

// Bytes per sample of a sample format; 0 for an unknown format.
int sound_sample_format_bytes(int sample_format);

// One sample of the given format at p as a float (full scale 1.0): int8
// x 2^-7, int16 x 2^-15, int24 x 2^-23, int32 x 2^-31, floats as they are.
float sound_sample_to_float(int sample_format, const uint8_t* p);
// One sample as a 32-bit integer at its own width (int8/16/24/32 as they
// are); floats become 24-bit values (x 8388608, limited to the 24-bit range
// and truncated toward zero).
int32_t sound_sample_to_int(int sample_format, const uint8_t* p);

// Conversion flags of the decoder.
constexpr int SOUND_CONVERT_INT24_TO_FLOAT = 1;
constexpr int SOUND_CONVERT_INT32_TO_FLOAT = 2;
constexpr int SOUND_CONVERT_FLOAT64_TO_FLOAT = 4;
constexpr int SOUND_CONVERT_ALL = 7;

// Loop types.
constexpr uint8_t SOUND_LOOP_NONE = 0;
constexpr uint8_t SOUND_LOOP_FORWARD = 1;
constexpr uint8_t SOUND_LOOP_PINGPONG = 2;

// Result codes of the objects (the formats add their own negative codes).
constexpr int SOUND_ERR_NO_DESCRIPTOR = -1;
constexpr int SOUND_ERR_UNKNOWN_TYPE = -100;
// A sample format outside 0..5, or no channels.
constexpr int SOUND_ERR_BAD_FORMAT = -101;
// A write, seek, flush or close of the file failed (a full disk): the file
// is incomplete.
constexpr int SOUND_ERR_WRITE = -102;
// The frames would pass what the format's size fields can hold (WAV's
// 32-bit sizes): the writer refused them and the file is incomplete.
constexpr int SOUND_ERR_TOO_LONG = -103;

struct tfs_sound_decoder;
struct tfs_sound_encoder;

// Format functions of a decoder.
//  init:   reads the header, sets stream format, rate, channels, length (and
//          loops where the format has them); 0 or the format's negative code.
//  read:   up to `frames` frames in the stream sample format; 0 at the end.
//  seek:   positions at a frame; 0 on success.
//  tell:   the current frame.
//  deinit: releases what the format opened.
using sound_decoder_init_fn = int (*)(tfs_sound_decoder* decoder);
using sound_decoder_deinit_fn = void (*)(tfs_sound_decoder* decoder);
using sound_decoder_read_fn = uint32_t (*)(tfs_sound_decoder* decoder, void* buffer, uint32_t frames);
using sound_decoder_seek_fn = int (*)(tfs_sound_decoder* decoder, uint32_t frame);
using sound_decoder_tell_fn = int64_t (*)(tfs_sound_decoder* decoder);

// Format functions of an encoder.
//  init:   writes what comes before the samples; 0 or a negative code.
//  write:  consumes `frames` frames of the encoder's sample format; the
//          frames written, fewer when the file took less.
//  deinit: completes the file and releases what the format holds; 0,
//          SOUND_ERR_TOO_LONG when frames passed what the format holds, or
//          SOUND_ERR_WRITE when anything of the file could not be written.
using sound_encoder_init_fn = int (*)(tfs_sound_encoder* encoder);
using sound_encoder_deinit_fn = int (*)(tfs_sound_encoder* encoder);
using sound_encoder_write_fn = int32_t (*)(tfs_sound_encoder* encoder, const void* buffer, uint32_t frames);

struct tfs_sound_decoder {
    int flags;             // conversion flags
    int fd;                // descriptor
    uint8_t initialised;
    uint8_t opened_here;   // fd was opened by init and is closed by deinit
    void* user_value;      // passed to tfs_open
    int type;              // sound_format_type
    int stream_format;     // sound_sample_format of the file
    int output_format;     // sound_sample_format delivered by read
    int stream_bytes_per_sample;
    int output_bytes_per_sample;
    int stream_bytes_per_frame;
    int output_bytes_per_frame;
    int rate;              // frames per second
    int channels;
    uint32_t length;       // frames the header gives, 0 when it gives none
                           // (a FLAC written to a pipe); the reads deliver
                           // what the stream holds, which may differ
    uint8_t loop_type;     // SOUND_LOOP_*
    uint32_t loop_start;   // frames
    uint32_t loop_length;  // frames
    void* conv_buf;        // tracked block, grown on demand
    sound_decoder_init_fn init_fn;
    sound_decoder_deinit_fn deinit_fn;
    sound_decoder_read_fn read_fn;
    sound_decoder_seek_fn seek_fn;
    sound_decoder_tell_fn tell_fn;
    void* priv;            // tracked block of the format, or null
    // Why a file of the format is not read, set by the format's init when
    // it refuses a file it recognises: a phrase that follows the file's
    // name ("is a u-law WAV file; ..."); empty for a file that is not of
    // the format at all, or damaged beyond telling.
    char refusal[256];
    // Set when the reads ended early because the stream changes its rate,
    // channels or sample width part way (a chained or joined file): what
    // the part after the change has (0 where it is unknown).  The frames
    // before the change were all delivered.
    uint8_t changed;
    int next_rate;
    int next_channels;
    int next_bits;
};

struct tfs_sound_encoder {
    int fd;
    uint8_t initialised;
    uint8_t opened_here;
    void* user_value;
    int type;              // sound_format_type
    int sample_format;     // sound_sample_format of the frames written
    int bytes_per_sample;
    int bytes_per_frame;
    int rate;
    int channels;
    uint32_t length;       // frames declared at init
    uint8_t loop_type;     // preset by the caller (WAV)
    uint32_t loop_start;
    uint32_t loop_length;
    uint8_t quality;       // preset: OGG percent, FLAC 1 + level; 0 = default
    sound_encoder_init_fn init_fn;
    sound_encoder_deinit_fn deinit_fn;
    sound_encoder_write_fn write_fn;
    void* priv;            // tracked block of the format
    tfs_part part;         // the file being made, when opened by name
};

// Opens a sound file by name (mode "rb") or reads from a given descriptor
// (fd != 0 wins; a given descriptor stays the caller's).  0, -1 (no
// descriptor), -100 (unknown type) or the format's negative code.
int tfs_sound_decoder_init(void* user_value, const char* file_name, int fd, int type, int flags,
                           tfs_sound_decoder* decoder);
// Reads until `frames` frames are delivered or the stream ends.  The buffer
// holds frames x output bytes per frame.
uint32_t tfs_sound_decoder_read(tfs_sound_decoder* decoder, void* buffer, uint32_t frames);
// One read step of the format, converted to the output format.
uint32_t tfs_sound_decoder_read_part(tfs_sound_decoder* decoder, void* buffer, uint32_t frames);
int tfs_sound_decoder_seek(tfs_sound_decoder* decoder, uint32_t frame);
// For the formats: the refusal phrase (printf-style; the format wrapped in
// ttext_tr, so that it comes in the language of the texts).
void sound_decoder_refuse(tfs_sound_decoder* decoder, const char* format, ...) __attribute__((format(printf, 2, 3)));
// For the formats: the reads end at a part of another rate, channel count
// or sample width (bits 0 when the format has none).
void sound_decoder_stop_at_change(tfs_sound_decoder* decoder, int rate, int channels, int bits);
// What changed where the reads ended early ("changes from 44100 Hz to
// 22050 Hz"), into text; empty when nothing did.
void sound_decoder_change_text(const tfs_sound_decoder* decoder, char* text, size_t size);
int64_t tfs_sound_decoder_tell(tfs_sound_decoder* decoder);
void tfs_sound_decoder_deinit(tfs_sound_decoder* decoder);

// Creates a sound file by name or writes to a given descriptor (fd != 0
// wins).  A file by name is made beside its target and takes the target's
// place only when deinit completes it (tfs_part_open); until then, and
// after any failure, a file already there stays as it was.  Types 1 (WAV),
// 3 (OGG Vorbis) and 5 (FLAC).  `reserved` is not used.
int tfs_sound_encoder_init(void* user_value, const char* file_name, int fd, int type, int sample_format,
                           int rate, int channels, uint32_t length, int reserved, tfs_sound_encoder* encoder);
// The frames written; fewer when the file refused data (a full disk, or
// frames past what the format can hold).
int32_t tfs_sound_encoder_write(tfs_sound_encoder* encoder, const void* buffer, uint32_t frames);
// Completes the file and, by name, puts it in place of its target (a given
// descriptor is flushed and stays open).  0 when the whole file reached the
// descriptor (and, by name, its place);
// the format's negative code or SOUND_ERR_WRITE when any part of it failed,
// including an earlier write and the close (SOUND_ERR_TOO_LONG when the
// frames passed what the format can hold).
int tfs_sound_encoder_deinit(tfs_sound_encoder* encoder);

// The most frames a file of the format holds: WAV's 32-bit sizes (less
// with the "smpl" chunk of a loop), FLAC's 36-bit count of samples, OGG
// without a limit (UINT64_MAX).  0 for a type without an encoder, an
// unknown sample format or no channels.
uint64_t tfs_sound_encoder_max_frames(int type, int sample_format, int channels, bool with_loop);
