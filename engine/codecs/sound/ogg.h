// OGG Vorbis reader and writer (format type 3).  Decoding goes through
// libvorbisfile and delivers signed 16-bit samples; encoding uses libvorbis
// (VBR) and libogg and takes every sample format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/codecs/sound/sound_codec.h"

constexpr int OGG_ERR_OPEN = -2;

int ogg_decoder_init(tfs_sound_decoder* decoder);
uint32_t ogg_decoder_read(tfs_sound_decoder* decoder, void* buffer, uint32_t frames);
int ogg_decoder_seek(tfs_sound_decoder* decoder, uint32_t frame);
int64_t ogg_decoder_tell(tfs_sound_decoder* decoder);
void ogg_decoder_deinit(tfs_sound_decoder* decoder);
// Positions at a time in seconds; 0 on success.
int ogg_decoder_time_seek(tfs_sound_decoder* decoder, double seconds);

// I/O callbacks given to the Vorbis file reader; the data source is the
// decoder object.  Close closes nothing: the object owns its descriptor.
size_t ogg_decoder_io_read(void* ptr, size_t size, size_t count, void* decoder);
int ogg_decoder_io_seek(void* decoder, int64_t offset, int origin);
long ogg_decoder_io_tell(void* decoder);
int ogg_decoder_io_close(void* decoder);

// 0, OGG_ERR_OPEN (settings refused) or SOUND_ERR_WRITE (headers not written).
int ogg_encoder_init(tfs_sound_encoder* encoder);
// Returns the frames given, or fewer once a page could not be written (from
// then on nothing more is written).
int32_t ogg_encoder_write(tfs_sound_encoder* encoder, const void* buffer, uint32_t frames);
// Encodes what is left; 0, or SOUND_ERR_WRITE when any page was lost.
int ogg_encoder_deinit(tfs_sound_encoder* encoder);
// Writes every page the encoder has ready; after a failed page the rest are
// taken from the encoder but dropped.  0 or SOUND_ERR_WRITE.
int ogg_encoder_flush_pages(tfs_sound_encoder* encoder);

// VBR quality (0.1..1.0) of the encoder's quality byte (percent; 0: 0.4).
float ogg_quality_of(uint8_t quality);
// Frames per analysis call of the writer.
constexpr uint32_t OGG_ENCODE_PIECE = 1024;
