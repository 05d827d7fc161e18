// Sample effects (smooth, fade, normalize, reverse, invert, center,
// crossfade loop) and the whole-sample conversions (base rate, channels,
// format, tuning to a length), with the submenus and dialogs that run them.

#include "app/sample_editor/sample_fx.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/sample_editor/sample_menu.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/popup.h"
#include "engine/controls/text.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/tthread.h"
#include "engine/wm/wm_draw.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_text.h"

namespace {

// Synth texts.
constexpr int ST_EFFECTS = 329, ST_SMOOTH = 330, ST_NO_LOOP = 339, ST_PINGPONG = 340, ST_XFADE_CHOICES = 341,
              ST_MISC = 342, ST_MISC_ITEMS = 343, ST_BASE_RATE = 346, ST_LINES = 351, ST_HMS = 352,
              ST_TO_MONO = 354, ST_TO_STEREO = 355, ST_TO_8BIT = 356, ST_INITIAL = 359, ST_FINAL = 360,
              ST_NOTE = 421, ST_LENGTH = 474, ST_ADJUST = 490, ST_FADE = 331, ST_XFADE = 338;
// Engine texts.
constexpr int WT_OK_CANCEL = 1, WT_YES_NO = 3, WT_CLOSE = 10;

// adjust_dialog gives these ids to its three input items and sample_editor_menu_dialog_handler
// finds them again by id, so both must keep using the same ones.
constexpr int32_t ID_NOTE = ditem_id("note"), ID_LEN1 = ditem_id("len1"), ID_LEN2 = ditem_id("len2");

// Shared by the views and kept between dialogs: the crossfade dialog stores the chosen percentage
// here and sample_editor_effect reads it afterwards.
int g_crossfade_percent = 100;

// ------------------------------------------------------------ sample access

inline int32_t get_int(const uint8_t* p, int format, uint64_t i) {
    // The index counts single values, not frames: channel c of frame f is f * channels + c. A
    // format other than 0 is read as 16 bits, so callers must branch off float samples first.
    if (format == 0) return int8_t(p[i]);
    return int16_t(tbytes_get_le16(p + i * 2));
}
// Limits the value to the format before storing, so callers may pass results that overshoot: 130
// goes into an 8-bit sample as 127 instead of wrapping to -126.
inline void put_int(uint8_t* p, int format, uint64_t i, int32_t v) {
    if (format == 0) {
        p[i] = uint8_t(int8_t(std::clamp(v, -128, 127)));
    } else {
        tbytes_put_le16(p + i * 2, uint16_t(int16_t(std::clamp(v, -32768, 32767))));
    }
}
// The float's bits go through a little-endian 32-bit word, the byte order the integer readers use
// too. Values beyond -1..1 pass through put_float unlimited.
inline float get_float(const uint8_t* p, uint64_t i) { return std::bit_cast<float>(tbytes_get_le32(p + i * 4)); }
inline void put_float(uint8_t* p, uint64_t i, float v) { tbytes_put_le32(p + i * 4, std::bit_cast<uint32_t>(v)); }

// A float sample as a whole number of `scale` units, limited to the
// integer format's range; NaN is silence.
int32_t float_to_int(float v, double scale, int32_t lo, int32_t hi) {
    // NaN would pass through the clamp below unchanged, and converting it to an integer is
    // undefined, so it must be caught first.
    if (std::isnan(v)) return 0;
    // Limited while still a double, so huge values and infinities never reach the conversion. With
    // scale 128 a sample of 1.0 becomes 128 and is held to 127.
    double x = std::clamp(double(v) * scale, double(lo), double(hi));
    // The fraction is cut toward zero: 1.9 units become 1 and -1.9 become -1.
    return int32_t(x);
}

// The range limited to the sample; false when it holds nothing.
bool clip_range(const sample_descriptor& d, uint32_t& s, uint32_t& e) {
    if (!d.frames) return false;
    // The end is limited first and the start then to that end, so e - s can't wrap below zero for
    // the callers. With 100 frames, a range of 150..200 becomes 100..100 and is refused.
    e = std::min(e, d.length);
    s = std::min(s, e);
    return e > s;
}

// ------------------------------------------------------------ helpers

void changed(const sample_editor_view* view) { sample_editor_edited(view->module, view->net); }

// Zero peak columns mark the cached waveform as invalid, so the next draw must build it from the
// current frames. The parent is drawn when there is one, which takes in the panels beside this
// one.
void redraw(sample_editor_view* view) {
    if (!view->win) return;
    view->peaks_columns = 0;
    window* w = view->win->parent ? view->win->parent : view->win;
    draw_window(w, view->win->wm);
}

// Without a left panel there is no selection to ask for, and sample 0 stands in.
int selected_sample(const sample_editor_view* view) { return view->left ? view->left->selected : 0; }

// Runs a "Yes;No" question; true for "Yes".
bool confirm(const char* text, window_manager* wm) {
    return dialog_run(nullptr, text, wm_get_text(WT_YES_NO), wm) == 0;
}

std::string with_colon(int id) { return std::string(tembra_text(id)) + ":"; }

// Holds the module mutex for a scope; `ok` false after a failed lock (logged).
struct module_lock {
    // The caller must test `ok` before touching the module. The destructor unlocks only after a
    // successful lock, so an early return needs no cleanup.
    tmutex* m = nullptr;
    bool ok = false;
    module_lock(int module, tembra_net* net) {
        m = tembra_get_module_mutex(module, net);
        int r = tmutex_lock(m);
        ok = r == 0;
        if (!ok) tlog_printf("sample_editor menu command: mutex lock error %d\n", r);
    }
    ~module_lock() {
        if (ok) tmutex_unlock(m);
    }
};

}  // namespace

// ------------------------------------------------------------ effects

void sample_fx_smooth(const sample_descriptor& d, uint32_t s, uint32_t e) {
    // Replaces a frame by the mean of its two neighbours, leaving its own value out. It works in
    // place going forward, so the previous neighbour is already smoothed while the next is still
    // original: 0, 100, 0, 0 in 16 bits becomes 50, 25, 12, 6.
    if (!clip_range(d, s, e)) return;
    const int ch = d.channels;
    for (int c = 0; c < ch; c++) {
        for (uint64_t i = s; i < e; i++) {
            const uint64_t k = i * ch + c;
            // Neighbours are bounded by the sample and not by the selection, so the frames just
            // outside the range still shape its edges. Past either end of the sample the neighbour
            // counts as zero.
            const bool has_prev = i > 0, has_next = i + 1 < d.length;
            if (d.format == 2) {
                float a = has_prev ? get_float(d.frames, k - ch) : 0.0f;
                float b = has_next ? get_float(d.frames, k + ch) : 0.0f;
                put_float(d.frames, k, (a + b) * 0.5f);
            } else {
                int32_t a = has_prev ? get_int(d.frames, d.format, k - ch) : 0;
                int32_t b = has_next ? get_int(d.frames, d.format, k + ch) : 0;
                // The two formats round differently below zero: a sum of -3 gives -2 in 8 bits,
                // because the shifts round down, and -1 in 16 bits, because the division cuts
                // toward zero.
                put_int(d.frames, d.format, k, d.format == 0 ? ((a * 256 + b * 256) >> 1) >> 8 : (a + b) / 2);
            }
        }
    }
}

// Ramps the gain from p1 to p2 percent. The final gain belongs to frame e, one past the range: 0
// to 100 over four frames applies 0, 0.25, 0.5 and 0.75.
void sample_fx_fade(const sample_descriptor& d, uint32_t s, uint32_t e, int p1, int p2) {
    if (!clip_range(d, s, e)) return;
    const uint64_t n = e - s;
    double g = p1 * 0.01;
    // clip_range has made sure that the range holds at least one frame, so n is not zero here.
    const double step = (p2 * 0.01 - p1 * 0.01) / double(n);
    const int ch = d.channels;
    for (uint64_t i = s; i < e; i++) {
        for (int c = 0; c < ch; c++) {
            const uint64_t k = i * ch + c;
            if (d.format == 2) {
                put_float(d.frames, k, float(get_float(d.frames, k) * g));
            } else {
                double v = get_int(d.frames, d.format, k) * g;
                // Limited before the conversion: 1000 % of a full sample
                // still fits, but the order keeps it exact.
                put_int(d.frames, d.format, k, int32_t(std::clamp(v, -32768.0, 32767.0)));
            }
        }
        // Stepped once per frame, after its channels, so both sides of a stereo frame get the same
        // gain.
        g += step;
    }
}

namespace {

// Linear fade over n frames. Fading in weights frame i by i / n and fading out by 1 - i / n, so
// fading in starts at silence and fading out starts at full level.
void fade(const sample_descriptor& d, uint32_t s, uint32_t e, bool out) {
    if (!clip_range(d, s, e)) return;
    const int64_t n = e - s;
    const int ch = d.channels;
    if (d.format == 2) {
        const float inv = 1.0f / float(n);
        for (int64_t i = 0; i < n; i++)
            for (int c = 0; c < ch; c++) {
                const uint64_t k = uint64_t(s + i) * ch + c;
                float v = get_float(d.frames, k);
                put_float(d.frames, k, out ? v * (1.0f - inv * float(i)) : v * inv * float(i));
            }
        return;
    }
    // Integer fades use a weight of at most 32768 steps. Longer ranges hold one weight for k
    // frames: 100000 frames give k = 4 and m = 25000, so frame 50000 of a fade-in gets 12500 /
    // 25000, one half.
    const int64_t k = n <= 32768 ? 1 : (n + 32768) >> 15;
    const int64_t m = n / k;
    for (int64_t i = 0; i < n; i++) {
        // i / k can reach m but not pass it, even when n isn't a multiple of k, so the weight
        // stays within 0..m and the product below never exceeds the original level.
        const int64_t w = out ? m - i / k : i / k;
        for (int c = 0; c < ch; c++) {
            const uint64_t j = uint64_t(s + i) * ch + c;
            // The weight is 64 bits wide and so is the product. Multiplying before dividing keeps
            // the precision, as w / m alone would be zero for nearly the whole fade.
            put_int(d.frames, d.format, j, int32_t(get_int(d.frames, d.format, j) * w / m));
        }
    }
}

}  // namespace

void sample_fx_fade_in(const sample_descriptor& d, uint32_t s, uint32_t e) { fade(d, s, e, false); }
void sample_fx_fade_out(const sample_descriptor& d, uint32_t s, uint32_t e) { fade(d, s, e, true); }

// Finds one peak over both channels of the range and scales them by the same factor, which keeps
// the stereo balance. It only ever raises the level.
void sample_fx_normalize(const sample_descriptor& d, uint32_t s, uint32_t e) {
    if (!clip_range(d, s, e)) return;
    const uint64_t a = uint64_t(s) * d.channels, b = uint64_t(e) * d.channels;
    if (d.format == 2) {
        float p = 0;
        for (uint64_t i = a; i < b; i++) p = std::max(p, std::fabs(get_float(d.frames, i)));
        // Silence would divide by zero, and a peak at or above full scale is left as it is. NaN
        // values don't enter the peak, since std::max keeps p when the comparison fails.
        if (p == 0 || !(p < 1.0f)) return;
        const float f = 1.0f / p;
        for (uint64_t i = a; i < b; i++) put_float(d.frames, i, get_float(d.frames, i) * f);
        return;
    }
    int32_t p = 0;
    for (uint64_t i = a; i < b; i++) p = std::max(p, std::abs(get_int(d.frames, d.format, i)));
    if (d.format == 0) {
        if (p <= 0 || p >= 127) return;
        // The factor is 127 / p with 10 fraction bits, as 130048 is 127 * 1024. A peak of 50 gives
        // 2600, and 50 * 2600 >> 10 is 126: the cut fractions leave the result at or just under
        // full scale.
        const int32_t f = 130048 / p;
        for (uint64_t i = a; i < b; i++) put_int(d.frames, 0, i, (f * get_int(d.frames, 0, i)) >> 10);
    } else {
        if (p <= 0 || p >= 32767) return;
        // The same fixed-point factor for 16 bits, 32767 * 1024 over the peak. A peak of 16384
        // gives 2047 and ends at 32752.
        const int64_t f = 33553408 / p;
        for (uint64_t i = a; i < b; i++) put_int(d.frames, 1, i, int32_t((get_int(d.frames, 1, i) * f) >> 10));
    }
}

// Swaps whole frames from both ends toward the middle, so left and right stay on their sides. With
// an odd count the middle frame stays in place.
void sample_fx_reverse(const sample_descriptor& d, uint32_t s, uint32_t e) {
    if (!clip_range(d, s, e)) return;
    const size_t fb = size_t(d.frame_bytes);
    if (uint64_t(e - s) * fb <= 1) return;
    // Eight bytes hold the largest frame, two channels of 32-bit float. A wider frame layout would
    // need a larger buffer.
    uint8_t tmp[8];
    for (uint64_t i = s, j = uint64_t(e) - 1; i < j; i++, j--) {
        std::memcpy(tmp, d.frames + i * fb, fb);
        std::memcpy(d.frames + i * fb, d.frames + j * fb, fb);
        std::memcpy(d.frames + j * fb, tmp, fb);
    }
}

void sample_fx_invert(const sample_descriptor& d, uint32_t s, uint32_t e) {
    if (!clip_range(d, s, e)) return;
    const uint64_t a = uint64_t(s) * d.channels, b = uint64_t(e) * d.channels;
    if (d.format == 2) {
        // The sign of a little-endian float is the top bit of its fourth byte, so flipping it
        // negates the value exactly, without arithmetic.
        for (uint64_t i = a; i < b; i++) d.frames[i * 4 + 3] ^= 0x80;
        return;
    }
    // The lowest value has no positive counterpart: -(-128) is 128 and would be limited to 127. If
    // it occurs in the range, the whole range uses -v - 1 instead, which maps -128 to 127, 127 to
    // -128 and 0 to -1. Using one rule throughout avoids uneven steps between neighbours.
    const int32_t lowest = d.format == 0 ? -128 : -32768;
    bool complement = false;
    for (uint64_t i = a; i < b && !complement; i++) complement = get_int(d.frames, d.format, i) == lowest;
    for (uint64_t i = a; i < b; i++) {
        int32_t v = get_int(d.frames, d.format, i);
        put_int(d.frames, d.format, i, complement ? -v - 1 : -v);
    }
}

// Shifts the range so that the middle between its lowest and highest value lies at zero. Stereo
// channels share one offset, so a difference between their own centres remains.
void sample_fx_center(const sample_descriptor& d, uint32_t s, uint32_t e) {
    if (!clip_range(d, s, e)) return;
    const uint64_t a = uint64_t(s) * d.channels, b = uint64_t(e) * d.channels;
    if (d.format == 2) {
        float lo = get_float(d.frames, a), hi = lo;
        for (uint64_t i = a; i < b; i++) {
            float v = get_float(d.frames, i);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // This equals minus the midpoint of lo and hi: -0.2 and 0.6 give 0.4 - 0.6 = -0.2, and the
        // range becomes -0.4..0.4.
        const float off = (hi - lo) / 2 - hi;
        for (uint64_t i = a; i < b; i++) put_float(d.frames, i, get_float(d.frames, i) + off);
        return;
    }
    int32_t lo = get_int(d.frames, d.format, a), hi = lo;
    for (uint64_t i = a; i < b; i++) {
        int32_t v = get_int(d.frames, d.format, i);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // The halving cuts the fraction, so an odd span ends one unit off centre: -3..4 gives an
    // offset of -1 and becomes -4..3.
    const int32_t off = (hi - lo) / 2 - hi;
    for (uint64_t i = a; i < b; i++) put_int(d.frames, d.format, i, get_int(d.frames, d.format, i) + off);
}

// Blends the frames before the loop start into the end of the loop, so the jump back to the start
// continues what was just heard. It returns false, with the frames untouched, when there is no
// forward loop or nothing to blend.
bool sample_fx_crossfade(const sample_descriptor& d, int percent) {
    if (!d.header || !d.frames) return false;
    if ((d.header[SS_FLAGS] & SAMPLER_LOOP_MASK) != SAMPLER_LOOP_FORWARD) return false;
    const uint64_t ls = tbytes_get_le32(d.header + SS_LOOP_START), ll = tbytes_get_le32(d.header + SS_LOOP_LEN);
    // A loaded header may hold a loop that reaches past the frames.
    if (ls + ll > d.length) return false;
    // The blend needs L frames before the loop and L inside it, so the shorter of the two sets the
    // limit. A loop at 1000 of 400 frames at 50 % gives L = 200. A loop starting at frame 0 gives
    // 0 and is refused below.
    const int64_t L = int64_t(std::min(ls, ll)) * percent / 100;
    if (L <= 0) return false;
    // With that loop, frames 800..999 are blended into 1200..1399. As L is no longer than the
    // loop, the source ends at or before the place where the target begins, so no blended frame is
    // read back as source.
    const uint64_t dst0 = ls + ll - uint64_t(L), src0 = ls - uint64_t(L);
    const int ch = d.channels;
    const double inv = 1.0 / double(L);
    for (int64_t i = 0; i < L; i++)
        for (int c = 0; c < ch; c++) {
            const uint64_t dk = (dst0 + i) * ch + c, sk = (src0 + i) * ch + c;
            if (d.format == 2) {
                // The target fades out as the source fades in: the first frame stays unchanged and
                // the last takes (L - 1) / L of the source, leading into the loop start.
                double v = get_float(d.frames, sk) * double(i) * inv + get_float(d.frames, dk) * double(L - i) * inv;
                put_float(d.frames, dk, float(v));
            } else {
                // Each product is 64 bits wide because L can be as long as the sample. The two
                // quotients are cut separately, which can lose a unit.
                int64_t v = int64_t(get_int(d.frames, d.format, sk)) * i / L +
                            int64_t(get_int(d.frames, d.format, dk)) * (L - i) / L;
                put_int(d.frames, d.format, dk, int32_t(v));
            }
        }
    return true;
}

int sample_fx_crossfade_percent() { return g_crossfade_percent; }

// ------------------------------------------------------------ conversions

int sample_fx_set_channels(int module, int n, tembra_net* net, int channels) {
    // Holds the writers' lock until the return, so the old frames stay while they are read.
    // Returns 0 when changed, 1 when there is nothing to do or the count is out of range, and -1
    // when it fails.
    sample_rebuild r(module, n, net);
    const sample_descriptor& d = r.old;
    if (!d.header || !d.frames) return -1;
    if (d.channels == channels || channels < 1 || channels > 2) return 1;
    const uint64_t bps = uint64_t(d.bits / 8);
    const uint64_t len = d.length;
    // The size is computed in 64 bits, and the new block starts uninitialised, so both branches
    // below must fill it completely.
    uint8_t* p = r.make(len * bps * uint64_t(channels));
    if (!p) return -1;
    if (channels == 1) {
        for (uint64_t f = 0; f < len; f++) {
            if (d.format == 2) {
                put_float(p, f, (get_float(d.frames, f * 2) + get_float(d.frames, f * 2 + 1)) * 0.5f);
            } else {
                // The sum is formed in 32 bits, so two full-scale 16-bit values don't overflow
                // before the halving.
                int32_t v = (get_int(d.frames, d.format, f * 2) + get_int(d.frames, d.format, f * 2 + 1)) / 2;
                put_int(p, d.format, f, v);
            }
        }
        r.header[SS_FLAGS] = uint8_t(r.header[SS_FLAGS] & ~SAMPLER_STEREO);
    } else {
        for (uint64_t f = 0; f < len; f++) {
            std::memcpy(p + f * 2 * bps, d.frames + f * bps, size_t(bps));
            std::memcpy(p + f * 2 * bps + bps, d.frames + f * bps, size_t(bps));
        }
        r.header[SS_FLAGS] = uint8_t(r.header[SS_FLAGS] | SAMPLER_STEREO);
    }
    // The channel count is kept twice, in the header flags and in the frames chunk's flags. Both
    // must change together, or readers of the one would disagree with readers of the other.
    r.chunk_flags = (d.chunk_flags & ~uint32_t(0x18)) | (channels == 2 ? 1u << 3 : 0u);
    return r.commit() ? 0 : -1;
}

// Return values are those of sample_fx_set_channels. The length in frames stays, and only the
// width of a value changes.
int sample_fx_set_format(int module, int n, tembra_net* net, int format) {
    sample_rebuild r(module, n, net);
    const sample_descriptor& d = r.old;
    if (!d.header || !d.frames) return -1;
    if (format < 0 || format > 2 || d.format == format) return 1;
    static constexpr int k_bytes[3] = {1, 2, 4};
    const int nb = k_bytes[format], ob = d.bits / 8;
    // Counts single values, so a stereo sample is converted in one run without regard to channels.
    const uint64_t count = uint64_t(d.length) * uint64_t(d.channels);
    uint8_t* p = r.make(count * uint64_t(nb));
    if (!p) return -1;
    const uint8_t* q = d.frames;
    for (uint64_t i = 0; i < count; i++) {
        if (nb > ob) {
            // Widening can only start from 8 or 16 bits, so reading an integer is right here.
            // Going to float, -128 becomes -1.0. Going from 8 to 16 bits multiplies by 256, so 127
            // becomes 32512 and not full scale.
            const int32_t v = get_int(q, d.format, i);
            if (format == 2)
                put_float(p, i, d.format == 0 ? float(v) / 128.0f : float(v) / 32768.0f);
            else
                put_int(p, 1, i, v * 256);
        } else {
            int32_t v;
            if (d.format == 2) {
                v = format == 0 ? float_to_int(get_float(q, i), 128.0, -128, 127)
                                : float_to_int(get_float(q, i), 32768.0, -32768, 32767);
            } else {
                // Only 16 to 8 bits is left here. Division cuts toward zero, so values from -255
                // to 255 become silence, where a shift would turn the small negative ones into -1.
                v = get_int(q, 1, i) / 256;
            }
            put_int(p, format, i, v);
        }
    }
    r.header[SS_FLAGS] = uint8_t((r.header[SS_FLAGS] & ~(3 << SAMPLER_FORMAT_SHIFT)) | format << SAMPLER_FORMAT_SHIFT);
    // The low three bits of the chunk flags hold the bytes per value, 1, 2 or 4, and must match
    // the format just written into the header.
    r.chunk_flags = (d.chunk_flags & ~uint32_t(7)) | uint32_t(nb);
    return r.commit() ? 0 : -1;
}

// ------------------------------------------------------------ tuning

bool sample_fx_tuning_for_length(uint32_t length, double seconds, int note, uint32_t version, bool have_module,
                                 int mod_rel, int mod_ft, int* relnote, int* finetune) {
    // An empty sample or no time has no playback rate.
    if (length == 0 || !(seconds > 0)) return false;
    // length / seconds is the rate that makes the sample last the wanted time. x is that rate as a
    // note number, 12 per doubling: 8363 frames in one second give 12 * log2(16) = 48.
    double x = 12.0 * std::log2(double(length) * 16.0 / (seconds * 8363.0));
    if (version != 0x01070000 && have_module) {
        // The module's own relative note is taken off, so the sample's header gets only the rest.
        // A module finetune outside -128..127 counts as one semitone in its direction.
        x -= mod_rel;
        if (mod_ft >= 128) x -= 1;
        if (mod_ft < -128) x += 1;
    }
    // The distance from the wanted note splits into whole semitones and 1/128 steps, both with the
    // same sign because the conversion cuts toward zero: -12.25 becomes relative note -12 and
    // finetune -32.
    const double y = x - note;
    // The header holds the relative note in one signed byte.
    if (!std::isfinite(y) || y <= -129.0 || y >= 128.0) return false;
    *relnote = int(y);
    *finetune = int((y - *relnote) * 128);
    return true;
}

void sample_fx_note_text(int note, char out[4]) {
    out[0] = 0;
    // Limited to ten octaves so that the octave is one digit. Other notes, such as the -1 of a
    // missing sample, leave the text empty.
    if (note < 0 || note > 119) return;
    // A small letter is the semitone above its capital: note 60 reads "C5" and note 61 "c5".
    out[0] = "CcDdEFfGgAaB"[note % 12];
    out[1] = "0123456789"[note / 12];
    out[2] = 0;
}

// ------------------------------------------------------------ commands

int sample_editor_effect(sample_editor_view* view, int effect) {
    // Returns 0 when the effect went in, 1 when a crossfade wasn't possible, and -1 for a bad
    // argument, no sound, no range, no memory or a failed commit.
    if (!view || effect < 0 || effect >= SFX_COUNT) return -1;
    // Worked on a copy, which goes in when done.
    sample_rebuild r(view->module, selected_sample(view), view->net);
    if (!r.old.header || !r.old.frames) return -1;
    uint32_t s = 0, e = 0;
    // The crossfade takes its place from the loop in the header and ignores the selection, so it
    // skips the range.
    if (effect != SFX_CROSSFADE && !sample_editor_view_range(view, r.old, false, &s, &e)) return -1;
    if (!r.copy()) return -1;
    // This descriptor points at the copy, so the effects can work in place while the render goes
    // on reading the old frames. Leaving before commit() keeps the sample as it was.
    const sample_descriptor d = r.made();
    switch (effect) {
    case SFX_CROSSFADE:
        if (!sample_fx_crossfade(d, g_crossfade_percent)) return 1;
        break;
    case SFX_SMOOTH: sample_fx_smooth(d, s, e); break;
    case SFX_FADE: sample_fx_fade(d, s, e, view->fade_pct[0], view->fade_pct[1]); break;
    case SFX_FADE_IN: sample_fx_fade_in(d, s, e); break;
    case SFX_FADE_OUT: sample_fx_fade_out(d, s, e); break;
    case SFX_NORMALIZE: sample_fx_normalize(d, s, e); break;
    case SFX_REVERSE: sample_fx_reverse(d, s, e); break;
    case SFX_INVERT: sample_fx_invert(d, s, e); break;
    // The bounds check at the top leaves only the centre effect for this case.
    default: sample_fx_center(d, s, e); break;
    }
    return r.commit() ? 0 : -1;
}

bool sample_fx_fade_dialog(sample_editor_view* view, window_manager* wm) {
    dialog_item* items = nullptr;
    for (int i = 0; i < 5; i++) dialog_item_add(&items);
    if (!items) return false;
    // The items keep pointers into these strings, so they must live until dialog_run returns.
    std::string l1 = tembra_text(ST_INITIAL), l2 = tembra_text(ST_FINAL);
    items[0].kind = DITEM_LABEL;
    items[0].text = l1.c_str();
    items[1].kind = DITEM_DECIMAL;
    items[1].min = 0;
    items[1].max = 1000;
    items[1].value = std::clamp(view->fade_pct[0], 0, 1000);
    items[1].flags = DITEM_FOCUS;
    items[2].kind = DITEM_LABEL;
    items[2].text = l2.c_str();
    items[3].kind = DITEM_DECIMAL;
    items[3].min = 0;
    items[3].max = 1000;
    items[3].value = std::clamp(view->fade_pct[1], 0, 1000);
    items[4].kind = DITEM_END;
    // The list is handed over through wm->next and cleared after the run, so no later dialog can
    // pick up the list freed below.
    wm->next.dialog_items = items;
    int r = dialog_run(tembra_text(ST_FADE), nullptr, wm_get_text(WT_OK_CANCEL), wm);
    wm->next.dialog_items = nullptr;
    if (r == 0) {
        // Copied out before the list is freed, and only on OK. Cancelling keeps the earlier
        // percentages.
        view->fade_pct[0] = std::clamp(items[1].value, 0, 1000);
        view->fade_pct[1] = std::clamp(items[3].value, 0, 1000);
    }
    tmem_free(items);
    return r == 0;
}

bool sample_fx_crossfade_dialog(sample_editor_view* view, window_manager* wm) {
    sample_descriptor d;
    sample_get_info(view->module, selected_sample(view), view->net, &d);
    if (!d.header) return false;
    // The flags byte is shared with other threads, hence the atomic read. sample_fx_crossfade
    // tests the loop again, since it may change between this dialog and the effect.
    int type = tembra_shared(d.header[SS_FLAGS]).load(std::memory_order_relaxed) & SAMPLER_LOOP_MASK;
    if (type == 0) {
        dialog_run(nullptr, tembra_text(ST_NO_LOOP), wm_get_text(WT_CLOSE), wm);
        return false;
    }
    if (type != SAMPLER_LOOP_FORWARD) {
        dialog_run(nullptr, tembra_text(ST_PINGPONG), wm_get_text(WT_CLOSE), wm);
        return false;
    }
    // Must stay in the order of the choices text, because the dialog returns the index of the
    // button.
    static constexpr int k_percent[5] = {100, 75, 50, 25, 1};
    int r = dialog_run(tembra_text(ST_XFADE), nullptr, tembra_text(ST_XFADE_CHOICES), wm);
    if (r < 0 || r >= 5) return false;
    g_crossfade_percent = k_percent[r];
    return true;
}

namespace {

window_manager* wm_of(const sample_editor_view* view) { return view && view->win ? view->win->wm : nullptr; }

}  // namespace

void sample_editor_effects_menu(sample_editor_view* view) {
    window_manager* wm = wm_of(view);
    if (!wm) return;
    std::string items;
    // The effect names are consecutive texts from ST_SMOOTH on, in the order of the SFX values, so
    // the menu index is also the effect number. A new effect has to keep both sequences in step.
    for (int e = 0; e < SFX_COUNT; e++) {
        if (e) items += "\n";
        items += tembra_text(ST_SMOOTH + e);
    }
    int e = popup_menu_run(tembra_text(ST_EFFECTS), items.c_str(), POPUP_AT_POINTER, POPUP_AT_POINTER, wm->c_menu,
                           wm);
    if (e < 0 || e >= SFX_COUNT) return;
    // The dialogs run before the command, so cancelling one leaves the sample alone. Their answers
    // reach the effect through fade_pct and g_crossfade_percent.
    if (e == SFX_FADE && !sample_fx_fade_dialog(view, wm)) return;
    if (e == SFX_CROSSFADE && !sample_fx_crossfade_dialog(view, wm)) return;
    sample_editor_do_menu_command(SMC_EFFECT_FIRST + e, view);
}

void sample_editor_misc_menu(sample_editor_view* view) {
    window_manager* wm = wm_of(view);
    if (!wm) return;
    int item = popup_menu_run(tembra_text(ST_MISC), tembra_text(ST_MISC_ITEMS), POPUP_AT_POINTER, POPUP_AT_POINTER,
                              wm->c_menu, wm);
    // Closing the menu without a choice gives an index outside the range and does nothing.
    if (item >= 0 && item < SMISC_COUNT) sample_editor_misc(view, item);
}

namespace {

// Changes only the rate stored with the frames chunk, so the same frames play at another speed.
// Nothing is resampled.
void base_rate_dialog(sample_editor_view* view, int n, const sample_descriptor& d, window_manager* wm) {
    dialog_item* items = nullptr;
    for (int i = 0; i < 3; i++) dialog_item_add(&items);
    if (!items) return;
    std::string label = tembra_text(ST_BASE_RATE);
    items[0].kind = DITEM_LABEL;
    items[0].text = label.c_str();
    items[1].kind = DITEM_DECIMAL;
    items[1].min = 1;
    items[1].max = 500000;
    items[1].value = std::clamp(d.rate, 1, 500000);
    items[1].flags = DITEM_FOCUS;
    items[2].kind = DITEM_END;
    wm->next.dialog_items = items;
    int r = dialog_run("", nullptr, wm_get_text(WT_OK_CANCEL), wm);
    wm->next.dialog_items = nullptr;
    // Read before the list is freed, and limited again so that the stored rate stays within
    // 1..500000.
    int rate = std::clamp(items[1].value, 1, 500000);
    tmem_free(items);
    if (r != 0) return;
    // The Sampler reads its rate tables while it starts notes: they change
    // while the render keeps off the module.
    module_lock lock(view->module, view->net);
    if (!lock.ok) return;
    tembra_set_chunk_info(view->module, sampler_data_chunk(n), view->net, d.chunk_flags, rate);
    // The tables derived from the rate are renewed under the same lock, so the render can't start
    // a note with the new rate and the old tables.
    if (view->data) sampler_rate_to_relnote(n, view->module, &view->data->inst, view->net);
}

void adjust_dialog(sample_editor_view* view, int n, const sample_descriptor& d, window_manager* wm) {
    if (!view->win) return;
    dialog_item* items = nullptr;
    for (int i = 0; i < 6; i++) dialog_item_add(&items);
    if (!items) return;
    char note[4];
    sample_fx_note_text(view->left ? sample_editor_root_key(view->left) : -1, note);
    // Keeps the division into seconds below from dividing by zero. The answer handler uses the
    // same fallback, so both convert alike.
    const int rate = d.rate > 0 ? d.rate : 44100;
    items[0].kind = DITEM_LABEL;
    items[0].text = tmem_strdup(with_colon(ST_NOTE).c_str());
    items[0].flags = DITEM_FREE_TEXT;
    items[1].kind = DITEM_TEXT;
    items[1].text = note;
    items[1].id = ID_NOTE;
    items[1].flags = DITEM_FREE_TEXT;
    items[2].kind = DITEM_LABEL;
    items[2].text = tmem_strdup(with_colon(ST_LENGTH).c_str());
    items[2].flags = DITEM_FREE_TEXT;
    items[3].kind = DITEM_FLOAT;
    items[3].text = tembra_text(ST_LINES);
    items[3].min = 0;
    items[3].max = INT32_MAX;
    // Both fields show the same length, here in lines and below in seconds. DITEM_REPORT makes a
    // change in one call the handler, which recomputes the other.
    items[3].float_value = sample_frames_to_lines(d.length, rate, view->net, view->data);
    items[3].id = ID_LEN1;
    items[3].flags = DITEM_REPORT;
    items[4].kind = DITEM_TIME;
    items[4].text = tembra_text(ST_HMS);
    items[4].min = 0;
    items[4].max = INT32_MAX;
    items[4].float_value = double(d.length) / rate;
    items[4].id = ID_LEN2;
    items[4].flags = DITEM_REPORT;
    items[5].kind = DITEM_END;
    wm->next.dialog_items = items;
    window* dlg = dialog_open(tembra_text(ST_ADJUST), nullptr, wm_get_text(WT_OK_CANCEL), DIALOG_ONCE, wm);
    wm->next.dialog_items = nullptr;
    // dialog_open may return a frame around the dialog, in which case the dialog itself is its
    // first child.
    window* inner = dlg && dlg->children_count ? dlg->children[0] : dlg;
    // Comparing the list tells whether this dialog took it. If it didn't, the label copies are
    // freed one by one, while the note item is passed over because its text is the local array.
    if (!inner || !dialog_get_data(inner) || dialog_get_data(inner)->items != items) {
        // Not opened (or one is open already): the list is still ours.
        for (int i = 0; i < 5; i++)
            if (items[i].flags & DITEM_FREE_TEXT && items[i].kind == DITEM_LABEL)
                tmem_free(const_cast<char*>(items[i].text));
        tmem_free(items);
        return;
    }
    // Ownership passes to the dialog only after the check above, so the list has one owner on
    // either path.
    dialog_set_flags(inner, DIALOG_OWNS_ITEMS);
    // The dialog stays open while the user works on, so it remembers the panel's id and the sample
    // number instead of relying on what is selected when it answers.
    dialog_set_value(inner, 0, view->win->id);
    dialog_set_value(inner, 1, n);
    set_window_action_handler(inner, sample_editor_menu_dialog_handler, view->win);
}

}  // namespace

// Converts without asking. The questions are put by sample_editor_misc. The format items follow
// each other in format order, so the distance from SMISC_TO_8BIT is the format number.
void sample_editor_convert(sample_editor_view* view, int item) {
    if (!view) return;
    const int n = selected_sample(view);
    if (item == SMISC_TO_MONO || item == SMISC_TO_STEREO)
        sample_fx_set_channels(view->module, n, view->net, item == SMISC_TO_MONO ? 1 : 2);
    else if (item >= SMISC_TO_8BIT && item <= SMISC_TO_FLOAT)
        sample_fx_set_format(view->module, n, view->net, item - SMISC_TO_8BIT);
}

int sample_editor_misc(sample_editor_view* view, int item) {
    window_manager* wm = wm_of(view);
    if (!view || !wm) return -1;
    const int n = selected_sample(view);
    // Handled ahead of the sample check, because resampling has its own modeless dialog that takes
    // over from here.
    if (item == SMISC_RESAMPLE_RATE || item == SMISC_RESAMPLE_LENGTH) {
        resample_dialog_open(view, n, item == SMISC_RESAMPLE_RATE ? 0 : 1);
        return 0;
    }
    sample_descriptor d;
    sample_get_info(view->module, n, view->net, &d);
    if (!d.header || !d.frames) return -1;
    switch (item) {
    case SMISC_BASE_RATE: base_rate_dialog(view, n, d, wm); break;
    case SMISC_TO_MONO:
    case SMISC_TO_STEREO:
        // A sample that already has the wanted channels returns 1 without a question. A question
        // answered with "No" still returns 0.
        if (d.channels == (item == SMISC_TO_MONO ? 1 : 2)) return 1;
        if (confirm(tembra_text(item == SMISC_TO_MONO ? ST_TO_MONO : ST_TO_STEREO), wm)) sample_editor_convert(view, item);
        break;
    case SMISC_TO_8BIT:
    case SMISC_TO_16BIT:
    case SMISC_TO_FLOAT:
        if (d.format == item - SMISC_TO_8BIT) return 1;
        if (confirm(tembra_text(ST_TO_8BIT + item - SMISC_TO_8BIT), wm)) sample_editor_convert(view, item);
        break;
    case SMISC_ADJUST_LENGTH: adjust_dialog(view, n, d, wm); break;
    default: return -1;
    }
    return 0;
}

int sample_editor_menu_dialog_handler(void* user_data, window* win, window_manager* wm) {
    auto* panel = static_cast<window*>(user_data);
    if (!win) return 1;
    // The waveform panel may have gone while the dialog was open.
    if (!panel || (panel->flags & WIN_REMOVED) || panel->handler != sample_editor_handler_right ||
        panel->id != dialog_get_value(win, 0) || !panel->data)
        return 1;
    auto* view = static_cast<sample_editor_view*>(panel->data);
    const int n = dialog_get_value(win, 1);
    sample_descriptor d;
    // Looked up anew on each call, since the sample can have been replaced or deleted while the
    // dialog was open.
    sample_get_info(view->module, n, view->net, &d);
    if (!d.header) return 1;
    const int rate = d.rate > 0 ? d.rate : 44100;
    dialog_item* items = dialog_get_items(win);
    dialog_item* len1 = dialog_item_find(items, ID_LEN1);
    dialog_item* len2 = dialog_item_find(items, ID_LEN2);
    dialog_item* note = dialog_item_find(items, ID_NOTE);
    if (!len1 || !len2 || !note) return 1;
    const int r = win->result;
    // Results from DIALOG_ITEM_RESULT on name the item that changed, and smaller ones are buttons.
    // Only the two length fields act on a report.
    if (r >= DIALOG_ITEM_RESULT) {
        dialog_item* it = r - DIALOG_ITEM_RESULT < 6 ? &items[r - DIALOG_ITEM_RESULT] : nullptr;
        if (it == len1) {
            // The sign is dropped, so a negative entry counts as its positive length. Lines become
            // frames first and then seconds through the sample's rate.
            len2->float_value = sample_lines_to_frames(std::fabs(len1->float_value), rate, view->net, view->data) / rate;
            dialog_item_update(len2);
        } else if (it == len2) {
            double f = std::fabs(len2->float_value) * rate;
            // Rounds to the nearest whole frame, with an exact half going down: 100.5 becomes 100
            // and 100.6 becomes 101.
            f = f - std::floor(f) > 0.5 ? std::ceil(f) : std::floor(f);
            len1->float_value = sample_frames_to_lines(f, rate, view->net, view->data);
            dialog_item_update(len1);
        }
        return 0;
    }
    if (r != 0) return 1;
    // The field holds what was typed even when it never reported a change.
    const char* note_text =
        note->control && note->control->handler == text_handler ? text_get_text(note->control) : note->text;
    const int root = note_name_to_num(note_text);
    // A text that names no note ends here with the tuning unchanged.
    if (root == NOTE_NONE) return 1;
    tembra_module* m = tembra_get_module(view->module, view->net);
    int rel, ft;
    // The seconds field alone sets the tuning, as the reports have already carried an entry in
    // lines over to it.
    if (!sample_fx_tuning_for_length(d.length, len2->float_value, root, view->net->base_version, m != nullptr,
                                     m ? m->relative_note : 0, m ? m->finetune : 0, &rel, &ft))
        return 1;
    // The render may read these header bytes at the same time, so they are accessed atomically,
    // one byte at a time, without the module mutex.
    auto rel_byte = tembra_shared(d.header[SS_RELNOTE]);
    auto ft_byte = tembra_shared(d.header[SS_FINETUNE]);
    // An answer that gives the tuning already stored must not mark the project as changed.
    if (int8_t(rel_byte.load(std::memory_order_relaxed)) == int8_t(rel) &&
        int8_t(ft_byte.load(std::memory_order_relaxed)) == int8_t(ft))
        return 1;
    rel_byte.store(uint8_t(int8_t(rel)), std::memory_order_relaxed);
    ft_byte.store(uint8_t(int8_t(ft)), std::memory_order_relaxed);
    changed(view);
    redraw(view);
    (void)wm;
    return 1;
}
