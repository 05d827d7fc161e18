// Level meters and oscilloscopes inside the module boxes, and the spectrum
// panel under them, drawn by sound_net_redraw on every frame.
//
// The render keeps for every module a 4096-sample ring per channel (the
// Output module: per input channel) and one write position for all; the
// samples and the position are shared atomics (tembra_shared), read here
// with relaxed loads.  The spectrum panel hands the network a source module
// and computes an FFT whenever the render reports a refilled capture.
#pragma once

#include <cstdint>

#include "app/module_view/sound_net.h"
#include "engine/wm/wm_image.h"

struct tembra_net;

// Parts of a module's visualizer word that the drawing reads.
struct sound_net_vis {
    int level_kind;    // 0 none, 1 mono, 2 stereo, 3 colour, 4 glow (others as 1)
    bool vertical;     // bars fill upwards
    bool db;           // level scale in decibels
    bool peak_hold;
    int scope_kind;    // 0 none, 1..7
    bool trigger;      // start at a rising zero crossing
    int span_ms;       // time span of meter and scope
    bool no_peak_text;
    bool rms;
};
constexpr sound_net_vis sound_net_vis_decode(uint32_t w) {
    return {int(w & 31),          bool(w & (1u << 5)),  bool(w & (1u << 6)),        bool(w & (1u << 7)),
            int((w >> 8) & 31),   bool(w & (1u << 13)), int((w >> 16) & 255),       bool(w & (1u << 30)),
            bool(w & (1u << 31))};
}

// Length of a visualizer ring; its positions are taken modulo this.
constexpr int SOUND_NET_SCOPE_LEN = 4096;
// Samples a box reads at most (one short of the ring, so that the window
// never reaches the sample being written).
constexpr int SOUND_NET_SCOPE_MAX_READ = SOUND_NET_SCOPE_LEN - 1;

// The ring of channel 0 or 1 of a module, its write position and its length
// (4096); null when the module has fewer channels or no ring.
int16_t* sound_net_get_scope_buf(int channel, int* pos, int* len, int module, tembra_net* net);
// Called after the spectrogram's pixels changed; nothing more to do here.
inline wm_image* image_touch_copy(wm_image* image) { return image_touch(image); }

// The sample window of a box `xsize` pixels wide: o samples per pixel in
// 1/256 (at least 1) and the n samples read (at most 4095).
struct sound_net_window {
    int64_t o;
    int n;
};
sound_net_window sound_net_scope_window(int rate, int span_ms, int xsize);
// The level of a ring window: every `step`-th sample from `start` (modulo
// the ring) while below n; the largest magnitude, or the integer square
// root of the mean square.
int sound_net_measure_level(int16_t* ring, int start, int n, int step, bool rms);
// A level (sample units, 4096 full scale) on the meter's 0..32768 scale:
// x 8 linear, or 0 at -80 dB to 32768 at 0 dB.
int sound_net_level_scale(int level, bool db);
// One new scaled value `v` into a channel's meter at tick `now`: the
// displayed value falls from the last rise by 65536 a second; a value at or
// above it rises.  Returns the displayed value.
int sound_net_level_update(sound_net_level* l, int v, uint32_t now, uint32_t ticks_per_second);
// Peak hold: a higher level replaces the held peak; any level does once the
// peak is more than three seconds old.
void sound_net_peak_update(sound_net_level* l, int level, uint32_t now, uint32_t ticks_per_second);
// The text of a held peak ("-6.0dB" or "50%"); false when it is not shown
// (below -80 dB or 1 %).  `over` tells whether it lies above full scale.
bool sound_net_peak_text(int peak, bool db, char* buf, int size, bool* over);
// Where a peak line stands along a bar of length `len`.
int sound_net_peak_pos(int peak, int len, bool db);

// A bin's magnitude (times the window gain) on the 0..8192 scale: 2048 at
// full scale, 512 per 20 dB.
int sound_net_bin_value(float magnitude, float gain, int fft_size);

// Drawing steps of sound_net_redraw: the level meter and the scope of one
// box, the peak texts of its meter, the spectrum handle and panel.
void sound_net_draw_scope(sound_net_view* view, sound_net_item* item, window_manager* wm);
void sound_net_draw_peaks(sound_net_view* view, sound_net_item* item, window_manager* wm);
void sound_net_draw_spectrum(sound_net_view* view, window_manager* wm);
