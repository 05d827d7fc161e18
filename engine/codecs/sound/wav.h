// WAV reader and writer (format type 1): RIFF files with PCM or IEEE-float
// samples, also in the extensible form, and the first loop of "smpl".  The
// reader takes the same chunks in RF64/BW64 files (sizes past 32 bits in
// "ds64") and in Sony Wave64 files (GUID-named chunks, 64-bit sizes).
#pragma once

#include "engine/codecs/sound/sound_codec.h"

// Reader results besides 0.
constexpr int WAV_ERR_NO_DATA = -1;          // no "data" chunk
constexpr int WAV_ERR_SAMPLE_WIDTH = -2;     // bits not 8/16/24/32/64
constexpr int WAV_ERR_COMPRESSION = -3;      // not PCM/float, or a bad "fmt "
constexpr int WAV_ERR_INT64 = -5;            // 64-bit integer PCM
constexpr int WAV_ERR_NO_CHANNELS = -6;      // "fmt " with 0 channels
constexpr int WAV_ERR_NO_FORMAT = -7;        // no "fmt " chunk
constexpr int WAV_ERR_DATA_OFFSET = -10;

// Reader state shared with the AIFF reader: where the samples start and
// where the sample chunk ends (reads stop there, so a chunk behind the
// samples is never delivered as sound).
struct sound_pcm_reader {
    int64_t data_offset;  // 0 until a sample chunk has been taken
    int64_t data_end;
    uint8_t little_endian; // AIFF: samples need no byte swap ("sowt")
};
// Whole frames from the descriptor, at most up to the end of the chunk.
uint32_t sound_pcm_read_raw(tfs_sound_decoder* decoder, void* buffer, uint32_t frames);
int sound_pcm_seek(tfs_sound_decoder* decoder, uint32_t frame);
int64_t sound_pcm_tell(tfs_sound_decoder* decoder);

int wav_decoder_init(tfs_sound_decoder* decoder);
uint32_t wav_decoder_read(tfs_sound_decoder* decoder, void* buffer, uint32_t frames);
int wav_decoder_seek(tfs_sound_decoder* decoder, uint32_t frame);
int64_t wav_decoder_tell(tfs_sound_decoder* decoder);
void wav_decoder_deinit(tfs_sound_decoder* decoder);

int wav_encoder_init(tfs_sound_encoder* encoder);
// Frames written; fewer when the descriptor takes less (and none after
// that).  Frames that would take the data past what the 32-bit sizes can
// declare are refused whole, before anything of them is read or written:
// the file is never cut short, it fails (and takes no more frames).
int32_t wav_encoder_write(tfs_sound_encoder* encoder, const void* buffer, uint32_t frames);
// Pads an odd data chunk and writes the final sizes into the header; 0,
// SOUND_ERR_TOO_LONG when frames were refused for the size limit, or
// SOUND_ERR_WRITE when that or an earlier write failed.
int wav_encoder_deinit(tfs_sound_encoder* encoder);

// The most frames of bytes_per_frame a WAV file of integer or float
// samples declares, with or without the "smpl" chunk of a loop (0 for no
// bytes per frame).
uint64_t wav_max_frames(uint32_t bytes_per_frame, bool with_loop, bool is_float);
// Test seam: from now on a WAV file takes at most `bytes` of sound data
// (so that tests reach the limit with a few kilobytes); 0 restores the
// format's own limit.  The writers read it at every write.
void wav_set_data_limit(uint32_t bytes);
