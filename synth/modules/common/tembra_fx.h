// Helpers shared by the effect (and generator) module types: type
// metadata answers, controller tables, channel-mode switching, the input
// silence test, fixed-point helpers and the tempo-aware LFO increment.
//
// Sound is 16-bit 4.12 fixed point; the build wraps signed overflow
// (-fwrapv), and >> of a negative value is an arithmetic shift.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "synth/net/tembra.h"
#include "synth/project/zintra.h"  // half_sine_table

// ---------------------------------------------------------- type answers

struct tembra_fx_type {
    const char* name;
    const char* text_en;   // description
    const char* text_ru;
    const char* color;
    uint32_t data_size;
    int in, out;
    uint32_t flags, flags2;
};

// Answers the type questions (TEMBRA_CMD_DATA_SIZE to TEMBRA_CMD_FLAGS2) into *answer; false for
// any other command.
bool tembra_fx_meta(const tembra_fx_type& t, uint32_t command, intptr_t* answer);

// -------------------------------------------------------------- controllers

// Names, units and value-name lists are synth texts by number (shown in
// the user's language); a unit without a number is given as it stands.
struct tembra_fx_ctl {
    int16_t name;        // text number
    int16_t values;      // text number of the unit or ";" list, or -1
    const char* unit;    // when values is -1
    int32_t min, max, def;
    uint8_t type;        // 0 scaled, 1 direct
    int32_t normal;      // -1: the maximum
    uint8_t group;
    int32_t show_offset;
    uint32_t flags;      // bit 0 quadratic, bit 1 cubic scroll bar
};

// Registers a controller table (after making room for it): controller i
// stores into words[i].
void tembra_fx_register(int slot, tembra_net* net, std::span<const tembra_fx_ctl> ctls, int32_t* words);

// A controller value clamped to its table range: every value used as an
// index, a shift, a count or a divisor goes through this first (files may
// hold any value of the wire range).
inline int32_t tembra_fx_ctl_value(const tembra_fx_ctl& c, int32_t v) { return std::clamp(v, c.min, c.max); }

// -------------------------------------------------------------- channels

// Switches the module to `want` channels (output first, then input) when
// its output count differs; returns the count in use.
int tembra_fx_channels(int slot, tembra_net* net, int want);

// True when, for each of the first `channels` input channels, the first
// frame holding data lies at or beyond the end of the current span.
bool tembra_fx_input_silent(const tembra_module* m, int channels);

// Tail of a type that rings out for `len` frames after its input falls
// silent: input resets the count, each silent span adds to it.  False when
// the tail was already over (nothing to render).
bool tembra_fx_tail(const tembra_module* m, int channels, int32_t* tail, int32_t len);

// Frames in a row in which a module that keeps lines (a delay, a loop)
// took no input and found only zeros in them: `held` (input came, or a
// sample written or read was not zero) starts the count again, else the
// span's `n` frames add to it.  Once the count makes a whole line, every
// place in it has been found zero.
inline void tembra_fx_count_quiet(int32_t* quiet, bool held, int n) {
    *quiet = held ? 0 : int32_t(std::min<int64_t>(int64_t(*quiet) + n, INT32_MAX));
}

// ------------------------------------------------------------ fixed point

inline int16_t tembra_wrap16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }
inline int16_t tembra_sat16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }
// Truncating division that treats a divisor of 0 as 1.
inline int64_t tembra_div(int64_t a, int64_t b) { return a / (b ? b : 1); }

// ---------------------------------------------------------------- LFO rate

enum : int {
    TEMBRA_LFO_HZ64 = 0,
    TEMBRA_LFO_MS,
    TEMBRA_LFO_HZ,
    TEMBRA_LFO_TICK,
    TEMBRA_LFO_LINE,
    TEMBRA_LFO_LINE2,
    TEMBRA_LFO_LINE3,
};

// Tempo as the tempo command gives it.
struct tembra_fx_tempo {
    int32_t tick_len;  // frames per tick x 256
    int32_t speed;     // ticks per line
};

// Phase increment per frame of an oscillator whose cycle is 1024 << 32, for
// a frequency `freq` in `unit`.  A divisor that comes out as 0 (no tempo
// yet, Freq 0 from a file) counts as 1.
uint64_t tembra_fx_lfo_increment(int unit, int64_t freq, int rate, const tembra_fx_tempo& tempo);
// Stores the tick length and speed that a tempo command carries.
void tembra_fx_take_tempo(const tembra_event* e, tembra_fx_tempo* tempo);

// ------------------------------------------------- control-rate filter LFO

// The cut-off LFO of the filter types, stepped once per control step.  Its
// phase counts 512 positions per cycle in a unit-dependent scale: 16 per
// position (Hz*0.02), 1000 (ms, Hz), the tick length (tick) or a line's
// length / 8 (line units); a divisor that comes out below 1 counts as 1.
int64_t tembra_fx_clfo_scale(int unit, const tembra_fx_tempo& tempo);
// Position 0..511 (0..255 is the first half-cycle).
inline int tembra_fx_clfo_position(int unit, int64_t phase, const tembra_fx_tempo& tempo) {
    return int((phase / tembra_fx_clfo_scale(unit, tempo)) & 511);
}
// Position 0..255 shown on the "Set LFO phase" controller.
inline int tembra_fx_clfo_shown(int unit, int64_t phase, const tembra_fx_tempo& tempo) {
    return int(((phase / tembra_fx_clfo_scale(unit, tempo)) >> 1) & 255);
}
// The phase one control step (`step` in 1/256 frames) later, for LFO freq `freq`.
int64_t tembra_fx_clfo_advance(int unit, int64_t phase, int freq, int32_t step, const tembra_fx_tempo& tempo);
// The phase for a set-phase controller value 0..32768 (32768 = a full cycle).
int64_t tembra_fx_clfo_set(int unit, int value, const tembra_fx_tempo& tempo);

// Shows `pos` as the normal value of controller `ctl` (a running LFO
// position) and bumps the redraw counter when it moved.
void tembra_fx_show_position(tembra_module* m, int ctl, int32_t pos);
// Passes a set-controller event (TEMBRA_CMD_CTL) to the module's own handler,
// as a note or a reset does with the "Set phase" controllers.
void tembra_fx_self_ctl(int slot, tembra_net* net, int ctl, int value);

// trunc(v) stored as a sample: its low 16 bits, after saturating v to the
// 32-bit range (NaN gives 0), so that no value is undefined to convert.
inline int16_t tembra_fx_low16(double v) {
    if (!(v == v)) return 0;
    const int32_t i = v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : int32_t(v);
    return int16_t(uint16_t(uint32_t(i)));
}

// ----------------------------------------------------------- tempo lengths

// Frames of v ticks, and of v lines divided by `div`, as the delay types
// size them: the 64-bit product keeps its low 32 bits (it can read
// negative at extreme tempos: callers clamp the result).
int32_t tembra_fx_tick_frames(int64_t v, const tembra_fx_tempo& tempo);
int32_t tembra_fx_line_frames(int64_t v, int div, const tembra_fx_tempo& tempo);

// ------------------------------------------------------------ delay lines

// Grows two 16-bit lines (null or `len` frames each) to `want` frames,
// keeping their samples and zeroing the new part.  False (lengths kept
// as they were for both) when memory runs out.
bool tembra_fx_grow_lines(int16_t* (&lines)[2], int32_t len, int32_t want);

// Gives controller `ctl` the maximum `max` (normal value the same, minimum
// kept) when it has another, and tells the module view.
void tembra_fx_set_ctl_max(int slot, tembra_module* m, int ctl, int32_t max, tembra_net* net);

// Control step of the control-rate LFO in 1/256 frames (at least one
// frame): 5 ms, or 1 ms for the "ms" and "Hz" units.
int32_t tembra_fx_clfo_step(int unit, int rate);

// ------------------------------------------------- lines grown off the sound thread

// Two 16-bit lines (a delay or a loop) that a render may need longer than
// they are.  Any thread but a sound thread (set-up, an edit made under the
// sound lock, an export) grows them at once.  A sound thread
// (trealtime_is_marked) only asks: the process's lines worker makes the
// longer pair, the render takes it at a following block (copying what the
// old pair holds) and hands the old pair back for the worker to free.
// Until then the render works with the length the lines have.
//
// `line` and `len` belong to the thread that renders the module; the rest
// passes between it and the worker through `stage` (atomic access).
enum : uint32_t {
    TEMBRA_FX_LINES_IDLE = 0,
    TEMBRA_FX_LINES_ASKED,       // `asked` frames wanted of the worker
    TEMBRA_FX_LINES_GROWN,       // `spare` holds the grown pair
    TEMBRA_FX_LINES_GIVEN_BACK,  // `spare` holds the old pair, to be freed
};

struct tembra_fx_lines {
    int16_t* line[2];
    int32_t len;         // frames each
    uint32_t stage;
    int32_t asked;
    int32_t failed;      // the shortest length the worker could not make (0: none)
    int16_t* spare[2];
    int32_t spare_len;
};

// Clears the record and joins the worker, starting it for the first record
// of the process.  Main thread, at the module's set-up; false when no
// worker could be had (the lines then grow only off the sound thread).
bool tembra_fx_lines_init(tembra_fx_lines* l);
// Leaves the worker, once it no longer works on the record, and frees every
// line.  Main thread, with the module out of the render (its close).
void tembra_fx_lines_free(tembra_fx_lines* l);
// At the start of a render: takes the grown pair the worker left, keeping
// the old pair's samples.  True when the lines became longer.
bool tembra_fx_lines_take(tembra_fx_lines* l);
// Makes the lines at least `want` frames long (the new frames zero): at
// once off a sound thread, else asked of the worker.  True when they are
// that long now.
bool tembra_fx_lines_reserve(tembra_fx_lines* l, int32_t want);

// Zero-fills two 16-bit lines of `len` frames (a null line is skipped).
void tembra_fx_clear_lines(int16_t* const (&lines)[2], int32_t len);
// Frees two lines and leaves them null.
void tembra_fx_free_lines(int16_t* (&lines)[2]);
