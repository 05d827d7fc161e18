// Tables shared by the module types (noise, sine tables, base waveforms),
// window functions, the FFT and the linear-interpolation resampler.
//
// The tables are built by the first caller on any thread and never change
// afterwards, so any thread may read them.
#pragma once

#include <cstdint>

struct tembra_net;
struct tembra_module;

constexpr int TEMBRA_WAVE_LEN = 256;
constexpr int TEMBRA_WAVE_COUNT = 9;
enum : int {
    TEMBRA_WAVE_TRIANGLE,
    TEMBRA_WAVE_TRIANGLE3,
    TEMBRA_WAVE_SAW,
    TEMBRA_WAVE_SAW3,
    TEMBRA_WAVE_SQUARE,
    TEMBRA_WAVE_SIN,
    TEMBRA_WAVE_HSIN,
    TEMBRA_WAVE_ASIN,
    TEMBRA_WAVE_SIN3,
};
constexpr int TEMBRA_SINE_TABLES = 16;

// 32768 bytes.
const uint8_t* tembra_get_noise_table();
// bytes 1 or 2, log2_len 1..20; the samples (uint8/int8/uint16/int16 by
// bytes and sign), or null.
const void* tembra_get_sine_table(int bytes, int is_signed, int log2_len, int amplitude);
// 9 waveforms of 256 samples, 4.12 fixed point, one after the other.
const int16_t* tembra_get_base_wavetable();
// 768 words over one octave in steps of 1/64 semitone:
// entry i = floor(535232 x 2^(-i/768)).
extern const uint32_t pitch_freq_table[768];

int tembra_free_tables();
int tembra_global_deinit();

// Window types 1 triangular, 2 sine, 3 Hann, 4 Blackman, 5 Nuttall (other
// types leave the array).  Returns n / (sum of the n values).
float tembra_window_table(float* w, int n, int type);
// In-place complex FFT; n a power of two.  The inverse scales by 1/n and
// negates the imaginary parts.
void tembra_do_fft(int inverse, float* im, float* re, int n);
void tembra_do_fft_double(int inverse, double* im, double* re, int n);

// ------------------------------------------------------------ resampler

enum : uint32_t { TEMBRA_RS_VARIANT = 3, TEMBRA_RS_DRAIN = 0x10 };
enum : uint8_t { TEMBRA_RS_IDLE = 0, TEMBRA_RS_ACTIVE = 1, TEMBRA_RS_DRAINING = 255 };

struct tembra_resampler {
    tembra_net* net;
    tembra_module* module;
    uint32_t mode;
    int32_t src_rate;
    int32_t dst_rate;
    uint32_t step;          // 16.16 source frames per target frame
    int32_t in_buf_len;
    int32_t in_frames;
    uint32_t advance;
    uint32_t pos;           // 16.16 read position in the input buffer
    int16_t hist[2][2];
    int32_t end_count;
    int32_t end_threshold;
    int32_t requested;
    int32_t hist_len;
    int16_t* long_hist[2];  // variant 1
    uint8_t hist_ready;
    int32_t read_offset;
    int32_t out_frames;
    uint8_t state;
};

// The rates a module type may resample between: a source rate up to the
// highest (or the network's own rate), a destination down to the lowest.
constexpr int TEMBRA_RESAMPLER_MAX_RATE = 192000;
constexpr int TEMBRA_RESAMPLER_MIN_RATE = 8000;

// Makes the network's scratch buffers (tembra_thread_ctx::bufs) at their
// full size with the network: the temporary buffers of a block, and the
// resampler input buffers for every rate above.  No render or set-up grows
// them later, so a module may keep their addresses.
void tembra_make_thread_bufs(tembra_net* net);

tembra_resampler* tembra_resampler_new(tembra_net* net, int slot, int src_rate, int dst_rate, uint32_t step,
                                       uint32_t mode);
// -1 for a missing resampler or a rate of 0 or less.
int tembra_resampler_init(tembra_resampler* r, int src_rate, int dst_rate, uint32_t step, uint32_t mode);
void tembra_resampler_reset(tembra_resampler* r);
void tembra_resampler_free(tembra_resampler* r);
// The network's input buffer of the resampler's variant, or null when the
// resampler's rates need more than it was made for.
int16_t* tembra_resampler_input_buf(tembra_resampler* r, int channel);
int tembra_resampler_set_pos(tembra_resampler* r, int frames, int out_frames);
int tembra_resampler_render(tembra_resampler* r, int kind, int16_t* const* in, int16_t* const* out, int channels,
                            int offset);
