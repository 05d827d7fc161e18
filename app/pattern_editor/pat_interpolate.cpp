#include "app/pattern_editor/pat_interpolate.h"

#include <algorithm>
#include <cstdlib>

#include "app/pattern_editor/pat_editor.h"
#include "app/core/zintra_win.h"
#include "engine/runtime/tstring.h"
#include "synth/project/zintra.h"

namespace {

constexpr int64_t k_one = 32768;  // 1.0 of positions, curves and levels
constexpr int k_columns = 8;

// Event column c (0..7) is the body's field c: note, velocity, module,
// controller byte, effect byte, value high byte, value low byte, whole value.
int64_t column_get(const zintra_pattern_event& ev, int c) { return pat_event_get_field(&ev, c); }
void column_set(zintra_pattern_event& ev, int c, int64_t v) { pat_event_set_field(&ev, c, int(v)); }

// Highest value envelope scaling gives a column, and the range of the
// noise mixed into it (0: the generator's 0..32767 as it is).
struct column_limits {
    int64_t scale_max;
    int64_t noise_range;
};
constexpr column_limits k_limits[k_columns] = {
    {127, 127},      // note
    {129, 129},      // velocity (0 stands for 129)
    {0xFFFF, 255},   // module: a 16-bit number, never cut to a byte
    {255, 255},      // controller byte
    {255, 255},      // effect byte
    {255, 255},      // value high byte
    {255, 255},      // value low byte
    {32768, 0},      // whole value
};

// Velocity 0 is the default velocity, the loudest.
int64_t velocity_level(int64_t v) { return v ? v : 129; }

// Position 0..32768 of line k of `lines` along the ramp (or its repeats).
int64_t line_position(int64_t k, int64_t lines, int64_t repeat) {
    if (lines < 2) return 0;
    if (repeat < 2) return k * k_one / (lines - 1);
    if (lines % repeat == 0 && lines >= 2 * repeat) {
        int64_t s = lines / repeat;
        return (k % s) * k_one / (s - 1);
    }
    // A sawtooth repeated `repeat` times over the rectangle.
    int64_t p = k * k_one / (lines - 1);
    return ((repeat * (p * 32767 / k_one)) % k_one) * k_one / 32767;
}

// From a at g = 0 to b at g = 32768, rounded.
int64_t ramp(int64_t a, int64_t b, int64_t g) {
    if (a == b) return a;
    if (b > a) return a + ((b - a) * g + k_one / 2) / k_one;
    return b + ((a - b) * (k_one - g) + k_one / 2) / k_one;
}

struct interp_args {
    uint32_t columns;
    int64_t noise;
    bool envelope;
};

// Column c of `out` at curve level g: F and T are the track's first and
// last events.
void change_column(zintra_pattern_event& out, int c, int64_t g, const zintra_pattern_event& f,
                   const zintra_pattern_event& t, const interp_args& a) {
    int64_t v;
    if (a.envelope) {
        v = column_get(out, c);
        if (c == 0 && v >= 128) return;  // note commands stay
        if (c == 1) v = velocity_level(v);
        v = std::min(v * g / k_one, k_limits[c].scale_max);
    } else {
        int64_t from = column_get(f, c), to = column_get(t, c);
        if (c == 0) {
            from = std::min<int64_t>(from, 127);
            if (to >= 128) to = 127;
        } else if (c == 1) {
            from = velocity_level(from);
            to = velocity_level(to);
        }
        v = ramp(from, to, g);
    }
    if (a.noise > 0) {
        int64_t q = pseudo_random_global();
        int64_t range = k_limits[c].noise_range;
        int64_t r = range ? (q * range) >> 15 : q;
        v = ((k_one - a.noise) * v + a.noise * r) / k_one;
    }
    if (c == 1 && v == 0) v = 1;
    column_set(out, c, v);
    if (a.envelope) return;
    // A value or a note keeps the module (and a value its controller) of
    // the ramp's ends when those columns are not interpolated themselves.
    auto first_set = [](int64_t x, int64_t y) { return x ? x : y; };
    if ((c == 7 || c == 0) && !(a.columns & PAT_INTERP_COL_MODULE)) {
        if (int64_t m = first_set(f.module, t.module)) out.module = uint16_t(m);
    }
    if (c == 7 && !(a.columns & PAT_INTERP_COL_CTL)) {
        if (int64_t m = first_set(f.ctl, t.ctl)) out.ctl = uint8_t(m);
    }
}

}  // namespace

int pat_interpolate(window* main_win, std::span<zintra_pattern_event> events, int first_track, int first_line,
                    int tracks, int lines, int curve, int pingpong, int step, uint32_t columns, int noise,
                    int repeat, int env_start, int env_end, int envelope_mode) {
    zintra_win_data* zd = check_zintra_win(main_win, "pat_interpolate");
    if (!zd || !zd->engine) return -1;
    zintra_pattern* p = zintra_get_pattern(zd->engine->cur_pattern, zd->engine);
    if (!p || !p->data) return -1;
    if (tracks <= 0 || lines <= 0 || uint64_t(events.size()) < uint64_t(tracks) * uint64_t(lines)) return -1;

    // The part of the rectangle inside the pattern.
    int64_t pat_tracks = std::min(p->tracks, p->alloc_tracks), pat_lines = std::min(p->lines, p->alloc_lines);
    int64_t t0 = std::max<int64_t>(first_track, 0), l0 = std::max<int64_t>(first_line, 0);
    int64_t t1 = std::min(int64_t(first_track) + tracks, pat_tracks);
    int64_t l1 = std::min(int64_t(first_line) + lines, pat_lines);
    if (t1 <= t0 || l1 <= l0) return -1;
    int64_t height = l1 - l0;

    int64_t steps = std::max(step, 1);
    int64_t reps = std::max(repeat, 1);
    int64_t env_a = std::clamp<int64_t>(env_start, 0, k_one), env_b = std::clamp<int64_t>(env_end, 0, k_one);
    interp_args args{columns & 0xFF, std::clamp<int64_t>(noise, 0, k_one), envelope_mode != 0};

    for (int64_t t = t0; t < t1; t++) {
        const zintra_pattern_event f = *zintra_cell(p, int(l0), int(t));
        const zintra_pattern_event last = *zintra_cell(p, int(l1 - 1), int(t));
        for (int64_t k = 0; k < height; k++) {
            zintra_pattern_event& out =
                events[size_t(l0 + k - first_line) * size_t(tracks) + size_t(t - first_track)];
            out = *zintra_cell(p, int(l0 + k), int(t));
            if (k % steps) continue;
            int64_t x = line_position(k, height, reps);
            if (pingpong) {
                x *= 2;
                if (x > k_one) x = 2 * k_one - x;
            }
            int64_t g = curve_shape(int32_t(x), curve);
            if (args.envelope) {
                int64_t lo = std::min(env_a, env_b);
                g = lo + (std::abs(env_b - env_a) * (env_b < env_a ? k_one - g : g) + k_one / 2) / k_one;
            }
            for (int c = 0; c < k_columns; c++)
                if (args.columns & (1u << c)) change_column(out, c, g, f, last, args);
        }
    }
    return 0;
}
