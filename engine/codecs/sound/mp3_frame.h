// MPEG audio frame decoder: Layer III of MPEG-1, MPEG-2 (lower sampling
// frequencies) and MPEG-2.5 into 16-bit PCM; Layer I and II frames are
// found, measured and reported without samples.
//
// The decoder allocates nothing and touches no file.  All state between
// frames lives in one `mp3_frame_decoder` record owned by the caller (a
// zero-filled record is a decoder that has seen nothing); everything one
// call needs besides it lives in an `mp3_frame_scratch` on the stack.
// Sample arithmetic is 32-bit float.
#pragma once

#include <cstdint>

// Bytes of the bit reservoir kept between frames.
constexpr int MP3_RESERVOIR_BYTES = 511;
// Largest frame (main data) read into one call's main-data buffer.
constexpr int MP3_MAX_FRAME_BYTES = 2304;
// Samples per channel of the largest frame.
constexpr int MP3_MAX_SAMPLES_PER_FRAME = 1152;

struct mp3_frame_decoder {
    float overlap[2][288];       // IMDCT overlap, 9 values per subband and channel
    float synth_history[2][15][64];  // synthesis rows of the last 15 slots
    int reservoir_fill;          // valid bytes in reservoir (0..511)
    int free_format_bytes;       // frame bytes without padding of a free-format stream; 0 = none
    uint8_t header[4];           // last accepted header; byte 0 is 0xFF while synchronised
    uint8_t reservoir[MP3_RESERVOIR_BYTES];
};

struct mp3_frame_info {
    int frame_bytes;   // bytes to consume (skipped bytes plus the accepted frame)
    int skipped;       // of those, the bytes before the accepted frame
    int channels;      // 1 for single channel, else 2
    int hz;            // sampling frequency
    int layer;         // 1, 2 or 3
    int bitrate_kbps;  // 0 for free format
};

// Bits are read most significant first.  A read past the limit yields 0 but
// still advances the position, so an overrun shows as position > limit.
struct mp3_bit_reader {
    const uint8_t* buf;
    int pos;
    int limit;
};

struct mp3_granule_info {
    const uint8_t* band_table;  // band widths in lines, ending with 0
    uint16_t part_2_3_length;
    uint16_t big_values;
    uint16_t scalefac_compress;
    uint8_t global_gain;
    uint8_t block_type;         // 0 normal, 1 start, 2 short, 3 stop
    uint8_t mixed_block_flag;
    uint8_t n_long_sfb;
    uint8_t n_short_sfb;
    uint8_t table_select[3];
    uint8_t region_count[3];    // bands in each region less one; 255 = to the end
    uint8_t subblock_gain[3];
    uint8_t preflag;
    uint8_t scalefac_scale;
    uint8_t count1_table;       // 0 table A, 1 table B
    uint8_t scfsi;              // 4 reuse flags (MPEG-1 granule 1)
};

// Bytes after the main data kept readable (and zeroed) for the bit cache:
// damaged Huffman data can read past the granule's bits (at most 288 pairs
// of the longest codes) but never past this pad.
constexpr int MP3_MAIN_DATA_PAD = 1800;

struct mp3_frame_scratch {
    mp3_bit_reader main_reader;
    uint8_t main_data[MP3_RESERVOIR_BYTES + MP3_MAX_FRAME_BYTES + MP3_MAIN_DATA_PAD];
    mp3_granule_info granules[4];
    float spectrum[2][576];
    float band_gains[40];
    float work[2][33][64];      // synthesis rows; also the short-block reordering buffer
    uint8_t ist_pos[2][39];     // intensity positions / previous granule's scale factors
};

// Decodes the frame at or after the start of data.  pcm holds at least
// 1152 x channels int16 samples, or is null (the call then only measures
// the frame and keeps the reservoir in step).  Returns the samples per
// channel written (1152 MPEG-1 Layer III, 576 LSF/MPEG-2.5), or 0.  The
// info record is always filled.
int mp3_frame_decode(mp3_frame_decoder* dec, const uint8_t* data, int size, int16_t* pcm,
                     mp3_frame_info* info);
// The same over a window of a longer input.  The input ends with the window
// when `input_ends` is non-zero (mp3_frame_decode's case): the last frame
// is then taken although bytes too short for a frame may follow it.  With
// more input to follow, a frame that cannot be judged within the window is
// not consumed: frame_bytes stops before it (0 asks for more input).
int mp3_frame_decode_window(mp3_frame_decoder* dec, const uint8_t* data, int size, int input_ends, int16_t* pcm,
                            mp3_frame_info* info);
// Clears header byte 0: the next call resynchronises.
void mp3_frame_decoder_init(mp3_frame_decoder* dec);

// Header helpers.
int mp3_header_valid(const uint8_t* h);
int mp3_header_compare(const uint8_t* reference, const uint8_t* candidate);
int mp3_header_sample_rate(const uint8_t* h);
int mp3_header_bitrate_kbps(const uint8_t* h);
// Samples per channel of a frame with this header: 384, 576 or 1152.
int mp3_header_frame_samples(const uint8_t* h);
// Frame bytes without padding (0 for free format).
int mp3_header_frame_bytes(const uint8_t* h, int free_format_bytes);
int mp3_header_padding(const uint8_t* h);

// Bit reader.
void mp3_bits_init(mp3_bit_reader* br, const uint8_t* data, int bytes);
uint32_t mp3_bits_get(mp3_bit_reader* br, int n);

// Layer III steps.
int mp3_l3_read_side_info(mp3_bit_reader* br, mp3_granule_info* gr, const uint8_t* header);
void mp3_l3_decode_scalefactors(const uint8_t* header, uint8_t* ist_pos, mp3_bit_reader* br,
                                const mp3_granule_info* gr, float* band_gains, int channel);
void mp3_l3_huffman(float* spectrum, mp3_bit_reader* br, const mp3_granule_info* gr,
                    const float* band_gains, int granule_limit);
float mp3_l3_ldexp_q2(float y, int quarter_steps);
// |x|^(4/3) for x >= 0 (tables and the second-order expansion above 128).
float mp3_l3_pow43(int x);

// Stereo, transforms and synthesis (the second half of a granule).
void mp3_l3_intensity_stereo(float* left, uint8_t* ist_pos_right, const mp3_granule_info* gr,
                             const uint8_t* header);
void mp3_l3_stereo_process(float* left, const uint8_t* ist_pos, const uint8_t* band_table,
                           const uint8_t* header, const int* bounds, int lsf_shift);
void mp3_l3_midside(float* left, float* right, int n);
void mp3_l3_reorder(float* spectrum, float* tmp, const uint8_t* short_bands);
void mp3_l3_antialias(float* spectrum, int boundaries);
void mp3_l3_imdct_granule(float* spectrum, float* overlap, int block_type, int n_long_subbands);
void mp3_l3_imdct36(float* spectrum, float* overlap, const float* window, int subbands);
void mp3_l3_imdct12(const float* input, float* output, float* overlap);
void mp3_l3_frequency_inversion(float* spectrum);
void mp3_dct2(float* spectrum, int slots);
// One 32-point DCT-II: out[k] = sum x[n] cos((2n + 1) k pi / 64).
void mp3_dct32(const float* x, float* out);
// Runs the synthesis of one granule (18 slots) of `channels` channels,
// writing 576 x channels interleaved samples.
void mp3_synth_granule(mp3_frame_decoder* dec, mp3_frame_scratch* s, int16_t* pcm, int channels);
void mp3_synth_two_slots(const float* rows, int16_t* pcm, int channels);
int16_t mp3_pcm_from_float(float x);
void mp3_f32_to_s16(const float* in, int16_t* out, int count);
