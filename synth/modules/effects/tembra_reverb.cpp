// Reverb: eight parallel low-pass-feedback combs per channel (the right
// channel's 23 samples longer) into four series all-passes, in integers,
// after a DC-blocking input stage.  Freeze makes the combs recirculate
// without loss; a room size scales every delay and a random seed re-draws
// them.  The module goes idle once its tail has died away.
#include <array>
#include <cstdlib>
#include <cstring>

#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/net/tembra_signal.h"

namespace {

enum { DRY, WET, FEEDBACK, DAMP, WIDTH, FREEZE, MODE, ALLPASS, ROOM, SEED, CTL_COUNT };
enum { HQ, HQ_MONO, LQ, LQ_MONO };
enum { AP_OFF, AP_ON, AP_IMPROVED };

// Combs 0 to 7 and all-passes 0 to 3 serve the left channel, the upper halves the right; code
// below relies on this split through tests such as i >= 8.
constexpr int k_combs = 16, k_allpasses = 8;
constexpr std::array<int32_t, 8> k_comb_base = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<int32_t, 4> k_allpass_base = {556, 441, 341, 225};
constexpr int32_t k_stereo_spread = 23;
// Comb entries are held within this: under Freeze the combs keep every
// input and would otherwise grow without bound.
constexpr int64_t k_comb_limit = int64_t(1) << 27;

// A ring used as a delay of len entries: the entry at pos is the oldest, and each step reads it
// before overwriting it. Once update() or setup() has run, len is no more than size.
struct reverb_line {
    int32_t* buf;
    int32_t size;  // entries allocated
    int32_t len, pos;
};

// One comb with a one-pole low-pass in its feedback path. The low-pass keeps its last value in
// store and blends b parts of the new entry with u parts of store; b + u is 256, so a constant
// level passes it unchanged.
struct reverb_comb {
    reverb_line line;
    int32_t feedback, store, b, u;  // x 1/256
};

struct reverb_data {
    int32_t ctl[CTL_COUNT];
    reverb_comb comb[k_combs];
    // Index of the longest comb among those the current mode runs; tail_goes_on() looks at this
    // one alone.
    int32_t longest;
    reverb_line ap[k_allpasses];
    uint8_t changed;
    // cleared lets clear_buffers() return at once when nothing has been rendered since the last
    // clearing. idle makes silent spans return without work until input comes.
    uint8_t cleared, idle;
    int32_t silence, threshold;
    // Entries of the longest comb found to be zero so far; the next look resumes here.
    int32_t scan;
    tembra_dc_filter_state dc;
};

// Rows must stay in the order of the controller enum: v() and longest_length() index this table
// with those names.
constexpr std::array<tembra_fx_ctl, CTL_COUNT> k_ctls = {{
    {136, -1, "", 0, 256, 256, 0, -1, 0, 0, 0},
    {137, -1, "", 0, 256, 40, 0, -1, 0, 0, 0},
    {138, -1, "", 0, 256, 256, 0, -1, 1, 0, 0},
    {278, -1, "", 0, 256, 128, 0, -1, 1, 0, 0},
    {134, -1, "", 0, 256, 256, 0, -1, 1, 0, 0},
    {279, 0, nullptr, 0, 1, 0, 1, -1, 2, 0, 0},
    {91, -1, "HQ;HQmono;LQ;LQmono", 0, 3, 0, 1, -1, 2, 0, 0},
    {280, 57, nullptr, 0, 2, 1, 1, -1, 2, 0, 0},
    {281, -1, "", 0, 128, 16, 0, -1, 2, 0, 0},
    {282, -1, "", 0, 32768, 0, 1, -1, 2, 0, 0},
}};

constexpr tembra_fx_type k_type = {
    "Reverb",
    "Reverberation effect - echo with numerous reflections to make the sound more natural.",
    "Ревербератор - эффект эха с многократными отражениями звука в большом помещении. Придает ощущение глубины "
    "пространства.",
    "#FFD37F", sizeof(reverb_data), 2, 2, TEMBRA_EFFECT, 0};

reverb_data& data(tembra_module* m) { return *static_cast<reverb_data*>(m->data); }

int32_t v(const reverb_data& d, int i) { return tembra_fx_ctl_value(k_ctls[size_t(i)], d.ctl[i]); }

bool mono(const reverb_data& d) { return v(d, MODE) == HQ_MONO || v(d, MODE) == LQ_MONO; }
// The LQ modes run every second filter. Steps of 2 stay within each channel's block, so left uses
// combs 0, 2, 4, 6 and right 8, 10, 12, 14.
int filter_step(const reverb_data& d) { return v(d, MODE) >= LQ ? 2 : 1; }

// Resizes a line's buffer to `entries`, zero-filling what is new.  False
// (the buffer kept) when memory runs out.
bool line_resize(reverb_line& l, int32_t entries) {
    if (l.size == entries) return true;
    void* p = l.buf ? tmem_resize2(l.buf, uint32_t(entries) * 4)
                    : tmem_zero(tmem_new(uint32_t(entries) * 4, "tembra_reverb"));
    if (!p) return false;
    l.buf = static_cast<int32_t*>(p);
    // size changes only after the allocation has succeeded, so it still describes the old buffer
    // on failure.
    l.size = entries;
    return true;
}

int64_t rate_scale(int rate) { return rate == 44100 ? 2048 : int64_t(rate) * 2048 / 44100; }

int32_t scaled_length(int64_t room, int rate, int32_t base) {
    // At 44100 Hz this comes to room * base / 16, so Room 16 gives the base length itself: 16 *
    // 2048 * 1116 / 32768 = 1116. Room 128 gives 8928. The result is at least 1, as the rings
    // cannot work with a length of 0.
    return int32_t(std::max<int64_t>(room * rate_scale(rate) * base / 32768, 1));
}

// The longest a line can become: the largest room, and the longest delay a
// seed can draw (half the base plus up to the base less one).
int32_t longest_length(int32_t base, bool right, int rate) {
    return scaled_length(k_ctls[ROOM].max, rate, base / 2 + base - 1 + (right ? k_stereo_spread : 0));
}

// Works out all delays from Room, Seed and the rate without touching the buffers, so a length may
// exceed what is allocated; callers must cut it to size before the lines are used.
void set_lengths(reverb_data& d, int rate) {
    const int64_t room = std::max(v(d, ROOM), 1);
    const int32_t seed = v(d, SEED);
    uint32_t state = uint32_t(seed);
    auto length = [&](int32_t base, bool right) {
        // With a seed, the delay is drawn from half the base up to one and a half times the base,
        // less one. All lines draw from one running state, so the order of the two loops below
        // decides which line gets which number; changing it would alter the sound of existing
        // seeds.
        if (seed > 0) base = base / 2 + pseudo_random(&state) % base;
        if (right) base += k_stereo_spread;
        return scaled_length(room, rate, base);
    };
    bool moved = false;
    for (int i = 0; i < k_combs; i++) {
        const int32_t len = length(k_comb_base[size_t(i % 8)], i >= 8);
        moved |= len != d.comb[i].line.len;
        d.comb[i].line.len = len;
    }
    for (int i = 0; i < k_allpasses; i++) d.ap[i].len = length(k_allpass_base[size_t(i % 4)], i >= 4);
    // Only combs the mode runs may be chosen, since the others stop being updated and would say
    // nothing about the tail. Index 0 is a valid start because it runs in all modes.
    const int last = mono(d) ? 8 : 16;
    int longest = 0;
    for (int i = 0; i < last; i += filter_step(d))
        if (d.comb[i].line.len > d.comb[longest].line.len) longest = i;
    // A scan position is meaningless once the comb or its length differs, so the search for the
    // end of the tail starts over.
    if (longest != d.longest || moved) {
        d.longest = longest;
        d.scan = 0;
        d.silence = 0;
    }
}

void set_damping(reverb_data& d, int rate) {
    // These are the Freeze values: the low-pass hands each entry on unchanged and the feedback is
    // exactly 1, so nothing is lost per round.
    int32_t fb = 256, b = 256, u = 0;
    if (!v(d, FREEZE)) {
        // Feedback 0 to 256 maps to 179 to 250 out of 256, about 0.70 to 0.98, so outside Freeze a
        // comb always decays.
        fb = v(d, FEEDBACK) * 71 / 256 + 179;
        const float dt = 1.0f / float(rate);
        // The cut-off in Hz falls as damping rises: 32896 at 0, 16512 at 128, 128 at 256. The
        // added 1 keeps it above zero for the division below. At 44100 Hz, damping 128 gives b =
        // 179 and u = 77.
        const int32_t x = ((256 - v(d, DAMP)) + 1) * 128;
        const float c = float(0.15915494309189535 / double(x));
        b = int32_t(dt / (c + dt) * 256.0f);
        u = 256 - b;
    }
    for (reverb_comb& c : d.comb) {
        c.feedback = fb;
        c.b = b;
        c.u = u;
    }
}

// Damping, feedback and lengths, on the sound thread: the buffers were
// made at set-up for the longest lengths; one that could not be had then
// cuts its filter to what it holds.
void update(reverb_data& d, int rate) {
    set_damping(d, rate);
    set_lengths(d, rate);
    for (reverb_comb& c : d.comb) c.line.len = std::min(c.line.len, c.line.size);
    for (reverb_line& a : d.ap) a.len = std::min(a.len, a.size);
    d.changed = 0;
}

void clear_buffers(reverb_data& d) {
    if (d.cleared) return;
    for (reverb_comb& c : d.comb) {
        if (c.line.buf) std::memset(c.line.buf, 0, size_t(c.line.len) * 4);
        // The low-pass memory has to go as well, or it would feed the old sound back into the
        // zeroed ring.
        c.store = 0;
    }
    for (reverb_line& a : d.ap)
        if (a.buf) std::memset(a.buf, 0, size_t(a.len) * 4);
    d.cleared = 1;
}

// Guards against lines whose allocation failed; reverb_render() gives no output while any line is
// unusable, even one the mode would skip.
bool ready(const reverb_data& d) {
    for (const reverb_comb& c : d.comb)
        if (!c.line.buf || c.line.len < 1) return false;
    for (const reverb_line& a : d.ap)
        if (!a.buf || a.len < 1) return false;
    return true;
}

// False when the longest comb has been scanned to its end and held only
// zeros (the tail is over).
bool tail_goes_on(reverb_data& d, int n) {
    // A frozen tail does not end, so the module must not go idle.
    if (v(d, FREEZE)) return true;
    // Looking starts after five seconds without input and covers half a span's worth of entries at
    // a time, which spreads the cost. With 512 frames per span and a comb of 1640 entries, 256 are
    // checked per call and the end is reached on the seventh.
    if (d.silence >= d.threshold) {
        const reverb_line& l = d.comb[d.longest].line;
        const int32_t end = std::min(l.len, d.scan + std::max(1, n / 2));
        int32_t i = d.scan;
        while (i < end && l.buf[i] == 0) i++;
        d.scan = i;
        if (d.scan >= l.len) return false;
        // A sound was found: the count restarts, and the next look, another threshold later,
        // resumes at this same entry.
        if (i < end) d.silence = 0;
    }
    d.silence += n;
    return true;
}

int64_t comb_step(reverb_comb& c, int64_t in4) {
    reverb_line& l = c.line;
    const int64_t out = l.buf[l.pos];
    c.store = int32_t((int64_t(c.store) * c.u + out * c.b) / 256);
    // Both divisions round toward zero, so with feedback below 256 a remnant reaches exact zero,
    // which tail_goes_on() depends on: at 250, a value of 3 becomes 2, then 1, then 0.
    l.buf[l.pos] = int32_t(std::clamp(in4 + int64_t(c.feedback) * c.store / 256, -k_comb_limit, k_comb_limit));
    // If len has just been shortened, pos may lie beyond it; that entry is still inside the
    // allocation, and this test brings pos back to 0.
    if (++l.pos >= l.len) l.pos = 0;
    return out;
}

// AP_IMPROVED is a true all-pass with gain 1/2, while AP_ON subtracts the plain input. For a lone
// 100 into an empty line, AP_ON gives -100 and then 100 one delay later; AP_IMPROVED gives -50 and
// then 75.
int64_t allpass_step(reverb_line& l, int64_t sum, int variant) {
    const int64_t y = l.buf[l.pos];
    const int64_t w = sum + y / 2;
    l.buf[l.pos] = int32_t(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX));
    if (++l.pos >= l.len) l.pos = 0;
    return variant == AP_ON ? y - sum : y - w / 2;
}

int16_t wet_sample(int64_t sum, int32_t gain) { return tembra_wrap16(sum / 64 * gain / 256); }

intptr_t reverb_render(int slot, tembra_module* m, tembra_net* net) {
    reverb_data& d = data(m);
    const bool one = mono(d);
    const int channels = tembra_fx_channels(slot, net, one ? 1 : 2);
    m = tembra_get_module(slot, net);
    const int s = m->span_pos, n = m->span_len;
    const bool input = !tembra_fx_input_silent(m, channels);
    if (input) {
        d.scan = 0;
        d.idle = 0;
        d.silence = 0;
    } else {
        if (d.idle) return TEMBRA_NOTHING;
        // ready() has to be asked first, because the tail scan reads the longest comb's buffer.
        if (ready(d) && !tail_goes_on(d, n)) {
            d.idle = 1;
            return TEMBRA_NOTHING;
        }
    }
    // Controller changes made while idle wait until here, so they cost nothing until sound
    // arrives.
    if (d.changed) update(d, net->rate);
    if (!ready(d) || !m->out[0] || (!one && !m->out[1])) return TEMBRA_NOTHING;
    d.cleared = 0;

    // The filtered input goes into the output buffers, which the loop below uses as its source and
    // overwrites with the wet signal. Where the filter returns true the span is zeroed, so that
    // the loop does not read leftovers.
    for (int c = 0; c < channels; c++)
        if (tembra_dc_filter(&d.dc, c, input ? m->in[c] + s : nullptr, m->out[c] + s, n))
            std::memset(m->out[c] + s, 0, size_t(n) * 2);

    const int k = filter_step(d);
    const int apv = v(d, ALLPASS);
    // LQ adds up four combs per channel instead of eight, so the gain is doubled to make up for
    // it.
    int32_t gain = v(d, WET) * (k == 2 ? 2 : 1);
    if (apv != AP_ON) gain *= 4;
    int16_t* outL = m->out[0] + s;
    int16_t* outR = one ? nullptr : m->out[1] + s;
    for (int j = 0; j < n; j++) {
        // Both comb banks get the same mono mix; the stereo image of the wet signal comes from
        // their different lengths. Both outputs are read here before either is overwritten.
        const int32_t x = outR ? (outL[j] + outR[j]) / 2 : outL[j];
        const int64_t in4 = 4 * int64_t(x);
        int64_t sum[2] = {0, 0};
        for (int i = 0; i < (one ? 8 : 16); i += k) sum[i >= 8] += comb_step(d.comb[i], in4);
        for (int c = 0; c < channels; c++)
            if (apv != AP_OFF)
                for (int i = 0; i < 4; i += k) sum[c] = allpass_step(d.ap[c * 4 + i], sum[c], apv);
        outL[j] = wet_sample(sum[0], gain);
        if (outR) outR[j] = wet_sample(sum[1], gain);
    }

    const int32_t dry = v(d, DRY);
    if (input && dry > 0)
        for (int c = 0; c < channels; c++) {
            // The dry part is the raw input, without the DC filter, since the output buffer now
            // holds the wet signal.
            const int16_t* in = m->in[c] + s;
            int16_t* out = m->out[c] + s;
            for (int j = 0; j < n; j++) out[j] = int16_t(out[j] + (dry == 256 ? in[j] : dry * in[j] / 256));
        }

    const int32_t w = v(d, WIDTH);
    if (outR && w < 256) {
        // Width 0 gives f = 128, an equal blend and therefore mono; 256 would change nothing and
        // is skipped. At 128, f is 192, and left 1000 with right 0 becomes 750 and 250. Coming
        // after the dry mix, this narrows the dry signal too.
        const int32_t f = w / 2 + 128;
        for (int j = 0; j < n; j++) {
            const int32_t l = outL[j], r = outR[j];
            outL[j] = int16_t(f * l / 256 + (256 - f) * r / 256);
            outR[j] = int16_t(f * r / 256 + (256 - f) * l / 256);
        }
    }
    return TEMBRA_WRITTEN;
}

// Every buffer is made here for the longest length any Room and Seed can
// ask for, so controller changes never allocate on the sound thread.
void setup(reverb_data& d, int rate) {
    set_lengths(d, rate);
    for (int i = 0; i < k_combs; i++) {
        reverb_comb& c = d.comb[i];
        const int32_t longest = longest_length(k_comb_base[size_t(i % 8)], i >= 8, rate);
        if (c.line.size < longest) line_resize(c.line, longest);
        c.line.len = std::min(c.line.len, c.line.size);
        c.line.pos = 0;
        c.store = 0;
    }
    for (int i = 0; i < k_allpasses; i++) {
        reverb_line& a = d.ap[i];
        const int32_t longest = longest_length(k_allpass_base[size_t(i % 4)], i >= 4, rate);
        if (a.size < longest) line_resize(a, longest);
        a.len = std::min(a.len, a.size);
        a.pos = 0;
    }
    // Lines that were already allocated may hold old sound, so the flag is dropped to force a real
    // clearing.
    d.cleared = 0;
    clear_buffers(d);
}

}  // namespace

intptr_t tembra_reverb(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    reverb_data& d = data(m);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d.ctl);
        tembra_dc_filter_init(&d.dc, net->rate);
        // setup() sets lengths but no damping or feedback; this flag has the first rendered span
        // compute them through update().
        d.changed = 1;
        d.longest = 0;
        d.idle = 1;
        d.silence = d.scan = 0;
        d.threshold = 5 * net->rate;
        setup(d, net->rate);  // the buffers, for a module that is never set up
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED: setup(d, net->rate); return 1;
    case TEMBRA_CMD_CLEAN:
        clear_buffers(d);
        tembra_dc_filter_reset(&d.dc);
        d.scan = 0;
        d.idle = 1;
        d.silence = 0;
        return 1;
    case TEMBRA_CMD_RENDER: return reverb_render(slot, m, net);
    case TEMBRA_CMD_VOICE_CTL:
    // Just marks the change, so several controllers moved between spans cost one recalculation.
    case TEMBRA_CMD_CTL: d.changed = 1; return 0;
    case TEMBRA_CMD_CLOSE:
        for (reverb_comb& c : d.comb) {
            tmem_free(c.line.buf);
            // With the pointer and size reset, ready() fails and a later setup() would allocate
            // anew.
            c.line = {};
        }
        for (reverb_line& a : d.ap) {
            tmem_free(a.buf);
            a = {};
        }
        return 1;
    default: return 0;
    }
}

bool tembra_reverb_probe(int slot, tembra_net* net, tembra_reverb_view* view) {
    tembra_module* m = tembra_get_module(slot, net);
    // The handler is checked before data is read, as another module's data has a different layout.
    if (!m || !m->data || m->handler != tembra_reverb) return false;
    const reverb_data& d = data(m);
    *view = {};
    for (int i = 0; i < k_combs; i++) {
        view->comb_len[i] = d.comb[i].line.len;
        // Goes over the whole allocation, not just len, so entries outside the present delay count
        // toward the peak as well.
        for (int32_t j = 0; j < d.comb[i].line.size; j++)
            view->comb_peak = std::max<int64_t>(view->comb_peak, std::abs(int64_t(d.comb[i].line.buf[j])));
    }
    for (int i = 0; i < k_allpasses; i++) view->allpass_len[i] = d.ap[i].len;
    view->longest = d.longest;
    view->comb_b = d.comb[0].b;
    view->comb_feedback = d.comb[0].feedback;
    return true;
}
