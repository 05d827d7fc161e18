// MP3 stream reader and the MP3 functions of the sound decoder object.
//
// The stream reader turns an MPEG audio byte stream (a file through read and
// seek callbacks, or a block of memory) into 16-bit or float PCM frames: it
// buffers input, hands windows of it to the frame decoder, keeps the PCM of
// the last decoded frame and serves reads of any size from it, counts
// frames, seeks to any PCM frame (from the start or through a table of seek
// points) and offers one-call readers of a whole stream.  Trailing ID3v1 and
// APE tags are no audio on any input path; a frame of another sample rate
// than the first (two streams joined) ends the stream (next_rate tells).
// A stream whose frames switch between one and two channels is read in the
// layout of its first frame, or of the widest frame seen when the frames
// were counted first (the decoder object and the whole-stream readers do):
// single-channel frames then come on both channels.  One stream serves one
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/codecs/sound/mp3_frame.h"
#include "engine/codecs/sound/sound_codec.h"

// Read callback: bytes read.  Seek callback: origin 0 from the start, 1 from
// the current position; 1 on success, 0 on failure.
using mp3_read_fn = size_t (*)(void* user, void* buffer, size_t bytes);
using mp3_seek_fn = int (*)(void* user, int offset, int origin);

struct mp3_alloc_callbacks {
    void* user;
    void* (*alloc)(size_t size, void* user);
    void* (*realloc)(void* block, size_t size, void* user);
    void (*free)(void* block, void* user);
};

struct mp3_seek_point {
    uint64_t byte_pos;         // position in the stream
    uint64_t pcm_frame;        // PCM frame of the point
    uint16_t mp3_frames_to_decode;
    uint16_t pcm_frames_to_drop;
};

struct mp3_stream {
    mp3_frame_decoder decoder;  // first in the record
    int channels;               // of the first decoded frame
    int sample_rate;
    mp3_read_fn on_read;
    mp3_seek_fn on_seek;
    void* user;
    mp3_alloc_callbacks alloc;
    int frame_channels;         // of the last decoded frame
    int frame_rate;
    int widest_channels;        // the most channels of any frame decoded or counted
    int next_rate;              // rate of a frame that ended the stream in any pass; 0 none
    int other_layer;            // layer (1, 2) of frames seen that give no samples
    uint64_t frame_pos;         // byte position of the last accepted frame
    int frames_taken;           // PCM frames already taken from pcm
    int frames_left;            // PCM frames left in pcm
    int16_t pcm[MP3_MAX_SAMPLES_PER_FRAME * 2];
    uint64_t current_pcm_frame; // stream position in PCM frames
    uint64_t stream_cursor;     // bytes delivered by the read callback
    uint32_t seek_point_count;
    mp3_seek_point* seek_points;
    size_t data_size;           // bytes held in data
    size_t data_capacity;
    size_t data_consumed;       // offset of the first unconsumed byte
    uint8_t* data;
    uint32_t flags;             // bit 0: input exhausted
    const uint8_t* memory;      // memory input (stream over memory only)
    size_t memory_size;
    size_t memory_pos;
};

constexpr uint32_t MP3_FLAG_AT_END = 1;

int mp3_stream_init(mp3_stream* s, mp3_read_fn on_read, mp3_seek_fn on_seek, void* user,
                    const mp3_alloc_callbacks* alloc);
int mp3_stream_init_memory(mp3_stream* s, const void* data, size_t size, const mp3_alloc_callbacks* alloc);
int mp3_stream_init_internal(mp3_stream* s, mp3_read_fn on_read, mp3_seek_fn on_seek, void* user,
                             const mp3_alloc_callbacks* alloc);
void mp3_stream_uninit(mp3_stream* s);
uint32_t mp3_stream_decode_next_frame(mp3_stream* s, int16_t* pcm);
uint64_t mp3_stream_read_s16(mp3_stream* s, uint64_t frames, int16_t* out);
uint64_t mp3_stream_read_f32(mp3_stream* s, uint64_t frames, float* out);
uint64_t mp3_stream_read_raw(mp3_stream* s, uint64_t frames, int16_t* out);
int mp3_stream_seek_to_start(mp3_stream* s);
int mp3_stream_seek_to_frame(mp3_stream* s, uint64_t frame);
int mp3_stream_get_frame_counts(mp3_stream* s, uint64_t* mp3_frames, uint64_t* pcm_frames);
uint64_t mp3_stream_get_mp3_frame_count(mp3_stream* s);
uint64_t mp3_stream_get_pcm_frame_count(mp3_stream* s);
int mp3_stream_calc_seek_points(mp3_stream* s, uint32_t* count, mp3_seek_point* points);
int mp3_stream_bind_seek_table(mp3_stream* s, uint32_t count, mp3_seek_point* points);

// Channels and rate of a whole-stream read.
struct mp3_stream_format {
    int channels;
    int sample_rate;
};
// Whole-stream readers: a new block from the allocation callbacks (free it
// with mp3_free), or null.
float* mp3_open_and_read_f32(mp3_read_fn on_read, mp3_seek_fn on_seek, void* user, mp3_stream_format* format,
                             uint64_t* total_frames, const mp3_alloc_callbacks* alloc);
int16_t* mp3_open_and_read_s16(mp3_read_fn on_read, mp3_seek_fn on_seek, void* user, mp3_stream_format* format,
                               uint64_t* total_frames, const mp3_alloc_callbacks* alloc);
float* mp3_open_memory_and_read_f32(const void* data, size_t size, mp3_stream_format* format,
                                    uint64_t* total_frames, const mp3_alloc_callbacks* alloc);
int16_t* mp3_open_memory_and_read_s16(const void* data, size_t size, mp3_stream_format* format,
                                      uint64_t* total_frames, const mp3_alloc_callbacks* alloc);
// Reads the rest of an initialised stream, then uninitialises it.
float* mp3_full_read_f32(mp3_stream* s, mp3_stream_format* format, uint64_t* total_frames);
int16_t* mp3_full_read_s16(mp3_stream* s, mp3_stream_format* format, uint64_t* total_frames);

void* mp3_malloc(size_t size, const mp3_alloc_callbacks* alloc);
void mp3_free(void* block, const mp3_alloc_callbacks* alloc);

size_t mp3_memory_read(void* stream, void* buffer, size_t bytes);
int mp3_memory_seek(void* stream, int offset, int origin);

void mp3_version(int* major, int* minor, int* revision);
const char* mp3_version_string();

// Decoder functions of format 4 (MP3) of the sound decoder object.
constexpr int MP3_ERR_NO_FRAME = -2;
// The decoder's own delay: the synthesis filter bank and the overlap of the
// transforms put a sample that enters a frame 528 + 1 samples later out.
constexpr int MP3_PREROLL_FRAMES = 529;

int mp3_decoder_init(tfs_sound_decoder* decoder);
uint32_t mp3_decoder_read(tfs_sound_decoder* decoder, void* buffer, uint32_t frames);
int mp3_decoder_seek(tfs_sound_decoder* decoder, uint32_t frame);
int64_t mp3_decoder_tell(tfs_sound_decoder* decoder);
void mp3_decoder_deinit(tfs_sound_decoder* decoder);
size_t mp3_decoder_io_read(void* decoder, void* buffer, size_t bytes);
int mp3_decoder_io_seek(void* decoder, int offset, int origin);
