// Helpers shared by the generator module types: the pitch-to-frequency
// table, phase steps, the default drawn waveform, the rotating voice
// choice and the release of short taps.  The smoothing pair of the output
// stage is tembra_smooth_pair.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "synth/modules/common/tembra_env.h"
#include "synth/net/tembra_signal.h"
#include "synth/net/tembra_tables.h"

// The default drawn waveform of the Generator and the Analog generator.
extern const int8_t drawn_default_waveform[32];

// Frequency word H (32 x the frequency in Hz) of a pitch (256 units a
// semitone, lower is higher).
uint32_t tembra_gen_freq(int32_t pitch);
// Phase step per frame, (H x 65536) / rate with the two low bits cleared.
uint32_t tembra_gen_step(uint32_t freq, int rate);

// What a voice does, as the voice choice sees it; a lower state is taken
// sooner.
enum tembra_gen_voice_state : int {
    TEMBRA_GEN_FREE = 0,      // plays nothing
    TEMBRA_GEN_FADING = 1,    // its note was released or replaced: only its tail sounds
    TEMBRA_GEN_SOUNDING = 2,  // a note that plays on
    TEMBRA_GEN_NEW = 3,       // a note that has sounded no frame yet: started in this block
};

inline tembra_gen_voice_state tembra_gen_state(bool playing, bool fresh, bool fading) {
    return !playing ? TEMBRA_GEN_FREE : fresh ? TEMBRA_GEN_NEW : fading ? TEMBRA_GEN_FADING : TEMBRA_GEN_SOUNDING;
}

// The rotating voice choice over voices 0..poly-1 (poly >= 1), for a module
// whose `silent` flag is clear; `state(i)` gives voice i's
// tembra_gen_voice_state.  The pointer's voice when free, else the first
// free voice after it; when every voice is busy, the first after the pointer
// of the lowest state (its note is cut): a fading voice before a sounding
// one, and a note started in the same block last, so that notes started
// together never cut each other while there are fewer than poly of them.
// The voice taken becomes the pointer.
template <class State>
int tembra_gen_pick_voice(int32_t* next, int poly, State state) {
    int n = *next;
    if (n >= 0 && n < poly && state(n) == TEMBRA_GEN_FREE) return n;
    if (n < 0 || n >= poly) n = poly - 1;
    int best = -1, best_state = TEMBRA_GEN_NEW + 1;
    for (int k = 0; k < poly; k++) {
        if (++n >= poly) n = 0;
        const int s = state(n);
        if (s == TEMBRA_GEN_FREE) return *next = n;
        if (s < best_state) best = n, best_state = s;
    }
    return *next = best;
}

// ------------------------------------------------------------ short taps

// A release that reaches a voice before the voice has sounded one frame (a
// quick key tap whose key-down and key-up reach the same block, a note cut
// on the tick that starts it) would end a note nobody heard: an envelope
// released at level 0 gives nothing.  Such a release waits instead until
// the voice has sounded a tap's length, whatever the block size; a release
// that comes later takes effect at its own frame, as before.
struct tembra_gen_tap {
    int32_t left;   // a waiting release: 1 + the frames the gate stays open; 0: none waits
    uint8_t fresh;  // the note has sounded no frame yet
};

// A tap's length: 20 ms, one tick at the default tempo.
inline int32_t tembra_gen_tap_frames(int rate) { return std::max(rate / 50, 1); }

// A note starts on the voice.
inline void tembra_gen_tap_start(tembra_gen_tap* t) {
    t->left = 0;
    t->fresh = 1;
}

// A release of the voice's note: true when it takes effect now; false when
// it waits for the voice's tap (tembra_gen_tap_run says when).
inline bool tembra_gen_tap_release(tembra_gen_tap* t, int rate) {
    if (t->left) return false;  // a waiting release covers this one
    if (!t->fresh) return true;
    t->left = 1 + tembra_gen_tap_frames(rate);
    return false;
}

// The voice sounds a span of `frames` (> 0) frames: the frame of the span
// before which a waiting release takes effect, or -1 when none does in it.
inline int tembra_gen_tap_run(tembra_gen_tap* t, int frames) {
    t->fresh = 0;
    if (!t->left) return -1;
    if (t->left > frames) {
        t->left -= frames;
        return -1;
    }
    const int at = t->left - 1;
    t->left = 0;
    return at;
}

// The release of a voice whose envelope runs while its `gate` is set: the
// gate closes now, or when the voice's tap has sounded.
template <class Voice>
void tembra_gen_release(Voice* v, int rate) {
    if (tembra_gen_tap_release(&v->tap, rate)) v->gate = 0;
}

// The state of a voice whose envelope runs while its `gate` is set and
// whose note's tap is `tap`: released once the gate closes, a release
// waits for the tap, or the note lost its id to the next note.
template <class Voice>
tembra_gen_voice_state tembra_gen_gated_state(const Voice& v, bool playing) {
    return tembra_gen_state(playing, v.tap.fresh, v.id < 0 || !v.gate || v.tap.left);
}

// The first of voices 0..count-1 that carries voice id `id`, or null.
template <class Voice>
Voice* tembra_gen_find(Voice* voices, int count, int32_t id) {
    for (int v = 0; v < count; v++)
        if (voices[v].id == id) return &voices[v];
    return nullptr;
}

// ------------------------------------------------------ drawn waveform

struct tembra_event;
struct tembra_net;

// The window's pen writes single steps while the render reads them: both
// sides go through relaxed atomic byte accesses.
inline int8_t tembra_gen_drawn_step(int8_t* drawn, int i) {
    return std::atomic_ref<int8_t>(drawn[i]).load(std::memory_order_relaxed);
}
inline void tembra_gen_set_drawn_step(int8_t* drawn, int i, int8_t v) {
    std::atomic_ref<int8_t>(drawn[i]).store(v, std::memory_order_relaxed);
}
inline void tembra_gen_copy_drawn(int8_t* drawn, int8_t* out) {
    for (int i = 0; i < 32; i++) out[i] = tembra_gen_drawn_step(drawn, i);
}

// The 32-step drawn waveform that the Generator and the Analog generator
// keep in chunk 0.  Loading takes the chunk (when the module has one) into
// `drawn` and returns true; saving writes `drawn` into the chunk, created at
// 32 bytes and 44100 Hz when missing.
bool tembra_gen_load_drawn(int slot, tembra_net* net, int8_t* drawn);
void tembra_gen_save_drawn(int slot, tembra_net* net, const int8_t* drawn);
// Commands 36 (read) and 37 (write) on curve 0, the drawn waveform: points
// are steps / 127; a count of 0 or beyond 31 means all 32.  Returns the
// count, or 0 for another curve or no points; a write sets *changed.
intptr_t tembra_gen_drawn_curve(const tembra_event* e, int8_t* drawn, uint8_t* changed);

// The quarter-pitch index 0..7679 whose frequency word (entry i mod 768
// shifted right by i / 768) is closest to `rate`: the pitch that plays a
// sample at its own speed.  The search stops as soon as the difference
// grows; the later index wins a tie.
int32_t tembra_gen_base_index(int64_t rate);

// The voice a note on takes: voice 0 while the module is silent (the
// pointer goes to 0); otherwise `release` lets go of the first of voices
// 0..count-1 that still carries the note's voice id, then the rotating
// choice over 0..poly-1 by `state`.
template <class Voice, class State, class Release>
int tembra_gen_note_voice(bool silent, int32_t* next, Voice* voices, int count, int poly, int32_t id, State state,
                          Release release) {
    if (silent) {
        *next = 0;
        return 0;
    }
    if (Voice* old = tembra_gen_find(voices, count, id)) release(old);
    return tembra_gen_pick_voice(next, poly, state);
}
