// Signal helpers shared by module types: a DC-blocking filter, the output
// stage (volume, panning, gain smoothing, declicking crossfade), envelope
// restart with inverse curve shapes, and the curve command wrapper.  All of
// them run inside module renders and never allocate.
#pragma once

#include <cstdint>

struct tembra_net;

struct tembra_dc_filter_state {
    int32_t k;  // 2 pi x 5 Hz / rate in 1/32768 units
    struct {
        int32_t acc;       // 15 fraction bits
        int32_t prev_in;   // 15 fraction bits
        int32_t prev_out;
        int32_t silent;    // frames since the input stopped
    } ch[2];
    int32_t tail;          // frames of tail after the input stops (half a second)
};

void tembra_dc_filter_init(tembra_dc_filter_state* s, int rate);
void tembra_dc_filter_reset(tembra_dc_filter_state* s);
// in null: the source is silent.  1 when the tail is over and nothing was
// written, else 0.
int tembra_dc_filter(tembra_dc_filter_state* s, int channel, const int16_t* in, int16_t* out, int frames);

// Output stage state, one per voice or module.  Gains: 32768 = unity.
struct tembra_out_ramp {
    int32_t gain[2];
    int32_t rem[2];         // carried remainder of the smoothing
    int16_t last[2];        // last sample written per channel
    int16_t xfade_start[2];
    int32_t xfade_level;    // 0..32768
    uint8_t jump;           // take the target gain at once on the next call
    uint8_t declick;        // start a crossfade on the next call
};

// 15-bit weights of the gain smoothing: next = (current x current_w +
// target x target_w + remainder) >> 15.
struct tembra_ramp_coefs {
    int32_t target_w;
    int32_t current_w;
};

// Modes 0 and 2 replace the outputs, others add to them.  Volume 32768 is
// unity; pan 0 left, 0x8000 centre, 0x10000 right.  Returns 1 when
// something audible was written, 2 when silence was written.
int tembra_volume_pan_out(int mode, int16_t* const* out, int out_channels, int out_offset, int frames_to_end,
                          const int16_t* left, const int16_t* right, int frames, int volume, int pan,
                          tembra_out_ramp* ramp, const tembra_ramp_coefs* coefs, int rate);

// The fields of an envelope (FMX, ADSR) that a restart touches.
struct tembra_env_state {
    int16_t level;          // current output level
    uint8_t smooth;         // 0 none, 1 continue from the level, 2 jump into the first stage
    uint8_t first_curve;    // curve of the first stage (see tembra_curve_value)
    int32_t first_len;      // length of the first stage
    int32_t first_value;    // value of the first point
    int32_t value;          // running value
    int32_t counter;        // running counter
    int32_t start_level;
    int32_t start_pos;
    int32_t stage_end;
    int32_t stage;
    uint8_t trigger[2];
};

void tembra_env_reset(tembra_env_state* env);
// Position on an envelope curve (0 linear, 1 exp1, 2 exp2, 3 -exp1, 4
// -exp2, 5 sin, 6 rect, 7 smooth rect, 8..11 2..5 bit) that has the given
// level 0..32768.
int32_t tembra_curve_value(int32_t level, int curve);
// Reads (write 0) or writes a module's curve through TEMBRA_CMD_READ_CURVE
// and TEMBRA_CMD_WRITE_CURVE.
intptr_t tembra_module_curve(int slot, int curve, void* buf, int points, int write, tembra_net* net);
