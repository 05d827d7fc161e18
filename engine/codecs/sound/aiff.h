// AIFF and AIFC reader (format type 2): big-endian PCM, the little-endian
// "sowt" variant and 32/64-bit float.  There is no writer.
#pragma once

#include "engine/codecs/sound/sound_codec.h"

constexpr int AIFF_ERR_NO_DATA = -1;         // no chunk or no "SSND"
constexpr int AIFF_ERR_FORM_TYPE = -2;       // neither "AIFF" nor "AIFC"
constexpr int AIFF_ERR_COMPRESSION = -3;
constexpr int AIFF_ERR_SAMPLE_WIDTH = -4;
constexpr int AIFF_ERR_INT64 = -5;           // 64-bit samples that are not float
constexpr int AIFF_ERR_COMM = -6;            // 0 channels or a rate out of range
constexpr int AIFF_ERR_DATA_OFFSET = -10;    // no sample data where "SSND" points

int aiff_decoder_init(tfs_sound_decoder* decoder);
uint32_t aiff_decoder_read(tfs_sound_decoder* decoder, void* buffer, uint32_t frames);
int aiff_decoder_seek(tfs_sound_decoder* decoder, uint32_t frame);
int64_t aiff_decoder_tell(tfs_sound_decoder* decoder);
void aiff_decoder_deinit(tfs_sound_decoder* decoder);

// The sample rate of an 80-bit IEEE 754 extended number (big-endian), taken
// through a 32-bit float and truncated toward zero; 0 when it is not a
// usable rate (not positive, not finite, or beyond 32 bits).
int aiff_extended_to_rate(const uint8_t ext[10]);
