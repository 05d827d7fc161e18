// FLAC reader and writer (format type 5) over libFLAC's stream decoder and
// encoder with our own I/O callbacks.  The reader takes streams of 4 to 32
// bits in the sample format of their width or the next wider one (12 bits
// as 16, 20 as 24, shifted up to full scale), reads every frame the stream
// holds whatever total its STREAMINFO gives (none, from a pipe), and ends
// at a frame of another rate, channel count or width; the writer takes
// integer frames at their width and 32-bit float frames as 24 bits.
#pragma once

#include "engine/codecs/sound/sound_codec.h"

constexpr int FLAC_ERR_NEW = -2;        // no libFLAC object
constexpr int FLAC_ERR_INIT = -3;       // a setting or the stream set-up refused
constexpr int FLAC_ERR_METADATA = -4;   // metadata not readable
constexpr int FLAC_ERR_STREAMINFO = -5; // no usable STREAMINFO (channels, width, rate)

int flac_decoder_init(tfs_sound_decoder* decoder);
uint32_t flac_decoder_read(tfs_sound_decoder* decoder, void* buffer, uint32_t frames);
int flac_decoder_seek(tfs_sound_decoder* decoder, uint32_t frame);
int64_t flac_decoder_tell(tfs_sound_decoder* decoder);
void flac_decoder_deinit(tfs_sound_decoder* decoder);

int flac_encoder_init(tfs_sound_encoder* encoder);
// Frames consumed; fewer when libFLAC refuses a block.
int32_t flac_encoder_write(tfs_sound_encoder* encoder, const void* buffer, uint32_t frames);
// Encodes what is left and rewrites the STREAMINFO; 0, or SOUND_ERR_WRITE
// when libFLAC could not complete the stream.
int flac_encoder_deinit(tfs_sound_encoder* encoder);

// Compression level of the quality byte (0: 8; else quality - 1, at most 8).
unsigned flac_level_of(uint8_t quality);
