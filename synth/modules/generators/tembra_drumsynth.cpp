// DrumSynth: one-shot drums from a built-in set.  The note's place in the
// octave picks the drum (bass drum, hi-hat, snare), the octave one of ten
// variants; each sound follows three straight-line segments of frequency
// and amplitude points.
#include <algorithm>

#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/generators/tembra_gen.h"
#include "synth/modules/generators/tembra_generators.h"

namespace {

// Size of the voice array. The render loop and note_on clamp the polyphony to it, so a voice index
// stays inside the array.
constexpr int k_voices = 8;

// One part (tone or noise): four points and the running segment.
struct drum_part {
    // Points 0 to 3: oscillator or filter coefficient, amplitude (32768 is full level) and time in
    // frames from the start of the drum. Three segments lie between them.
    int32_t f[4], a[4], t[4];
    // seg is -1 until the first render starts the part, and left counts the frames to the end of
    // the segment. Positions and steps have 15 fractional bits: full amplitude is 32768 << 15 = 1
    // << 30, which still fits an int32_t.
    int32_t seg, left, fpos, fstep, apos, astep;
};

struct drum_voice {
    // drum is 0 for bass, 1 for hi-hat and 2 for snare; render adds it to C_BPAN to find the
    // panning of that drum.
    uint8_t playing, tone_on, noise_on, drum;
    uint8_t fresh;  // the drum has sounded no frame yet
    int32_t id;
    int32_t level;
    // The two states of the sine oscillator; osc_c is the one that is heard.
    int32_t osc_d, osc_c;
    drum_part tone;
    int32_t damping;
    int32_t noise_mode;
    int32_t noise_kind;
    // Filter state of the noise part, kept between render calls so that blocks join without a
    // break.
    int32_t band, low;
    drum_part noise;
    uint32_t seed;
    // Number of differencing passes over the rendered buffer; diff_mem keeps the last input sample
    // of each pass for the next block.
    int32_t passes;
    int16_t diff_mem[4];
    tembra_out_ramp out_state;
    int32_t voice_pan;
};

struct drumsynth_data {
    // ctl() reads these as one int32_t array starting at volume, so their order must match both
    // the C_ names and the rows of k_ctls.
    int32_t volume, panning, polyphony, bass_volume, bass_power, bass_tone, bass_length, hihat_volume, hihat_length,
        snare_volume, snare_tone, snare_length, bass_panning, hihat_panning, snare_panning;
    drum_voice voices[k_voices];
    // Set by a render that finds no playing voice and cleared by a new note. While it is set,
    // note_on starts again from voice 0, and velocity and panning events are turned away.
    uint8_t silent;
    int32_t next_voice;
    tembra_ramp_coefs smooth;
};

enum {
    // Row numbers in k_ctls and offsets from volume. C_BPAN, C_HPAN and C_SPAN must stay next to
    // each other in drum order, since render adds the drum number to C_BPAN.
    C_VOLUME, C_PANNING, C_POLY, C_BVOL, C_BPOWER, C_BTONE, C_BLEN, C_HVOL, C_HLEN, C_SVOL, C_STONE, C_SLEN,
    C_BPAN, C_HPAN, C_SPAN,
};

const tembra_fx_type k_type = {
    "DrumSynth",
    "Drum synthesizer with variety of predefined sounds.\nDistribution of sounds:\n * C, C#, D, D# - bass drum;\n"
    " * E, F, F# - hi-hat;\n * G, G#, A, A#, B - snare drum.\nSounds better at a sample rate of 44100Hz.\n"
    "Local controllers: Panning",
    "Синтезатор ударных инструментов. Имеет встроенный набор звуков, сгруппированных по нотам:\n * C, C#, D, D# - "
    "бочка (bass);\n * E, F, F# - хай-хэт (hi-hat);\n * G, G#, A, A#, B - малый барабан (snare).\nЗвучит лучше на "
    "частоте дискретизации 44100Гц.\nЛокальные контроллеры: Панорама",
    "#00CBFF", sizeof(drumsynth_data), 0, 2, TEMBRA_GENERATOR, 0,
};

const tembra_fx_ctl k_ctls[] = {
    {80, -1, "", 0, 512, 256, 0, 256, 0, 0, 0},
    {85, -1, "", 0, 256, 128, 0, 128, 0, -128, 0},
    {90, 58, nullptr, 1, 8, 4, 1, -1, 0, 0, 0},
    {179, -1, "", 0, 512, 200, 0, 256, 1, 0, 0},
    {180, -1, "", 0, 256, 256, 0, 256, 1, 0, 0},
    {181, -1, "", 0, 256, 64, 0, 256, 1, 0, 0},
    {182, -1, "", 0, 256, 64, 0, 256, 1, 0, 0},
    {184, -1, "", 0, 512, 256, 0, 256, 2, 0, 0},
    {185, -1, "", 0, 256, 64, 0, 256, 2, 0, 0},
    {187, -1, "", 0, 512, 256, 0, 256, 3, 0, 0},
    {188, -1, "", 0, 256, 128, 0, 256, 3, 0, 0},
    {189, -1, "", 0, 256, 64, 0, 256, 3, 0, 0},
    {183, -1, "", 0, 256, 128, 0, 128, 1, -128, 0},
    {186, -1, "", 0, 256, 128, 0, 128, 2, -128, 0},
    {190, -1, "", 0, 256, 128, 0, 128, 3, -128, 0},
};

int32_t ctl(const drumsynth_data* d, int n) { return tembra_fx_ctl_value(k_ctls[n], (&d->volume)[n]); }

void set4(int32_t* p, int32_t a, int32_t b, int32_t c, int32_t e) { p[0] = a, p[1] = b, p[2] = c, p[3] = e; }

// Fills the tone part for semitones 0 to 3. The tone controller is squared, which gives finer
// steps at the low end: 64 becomes 64 * 64 / 256 = 16, while 256 stays 256.
void bass(drumsynth_data* d, drum_voice& v, int oct, int semi) {
    const int32_t L = ctl(d, C_BLEN), t = ctl(d, C_BTONE) * ctl(d, C_BTONE) / 256, P = ctl(d, C_BPOWER);
    // Scales a frame count by the length controller: 128 keeps it and the default 64 halves it, so
    // x(6000) is 3000 frames.
    auto x = [L](int32_t k) { return L * k / 128; };
    const int32_t a = x(6000);
    drum_part& p = v.tone;
    // Octaves 0 to 3 differ in the starting coefficient alone. It slides within 8 frames to the
    // body pitch; with t = 16 that is 400 + 250 = 650, about 139 Hz at 44100 frames a second. The
    // amplitude then falls to zero over a + 1 frames.
    if (oct <= 3) {
        static constexpr int32_t f0[4] = {10000, 0, 5000, 32768};
        set4(p.f, f0[oct], 400 + t * 4000 / 256, 0, 0);
        set4(p.a, 32768, P * 128, 0, 0);
        set4(p.t, 0, 8, a + 9, a + 10);
    } else if (oct <= 8) {
        // Octaves 7 and 8 use twice the coefficients of 4 to 6 at the second point, and octaves 4,
        // 5 and 6 differ slightly in the floor of the third. Octave 5 also bends the pitch up
        // again at its end.
        int32_t f1 = oct >= 7 ? 400 + t * 8000 / 256 : 200 + t * 4000 / 256;
        int32_t f2 = oct >= 7 ? 200 + t * 2000 / 256 : (oct == 4 ? 100 : oct == 5 ? 90 : 80) + t * 2000 / 256;
        set4(p.f, 32768, f1, f2, oct == 5 ? 400 + t * 15000 / 256 : 0);
        if (oct == 8)
            set4(p.a, 32768, 10384 + (P / 2) * 20768 / 256, P * 10768 / 256, 0);
        else
            set4(p.a, oct == 6 ? 0 : 32768, (P / 2 + 128) * 128, P * 128, 0);
        set4(p.t, 0, 8, a + 9, oct == 5 ? a + 10 + x(3000) : 2 * a + 10);
    } else {
        // Octave 9 slides more slowly and without the 8-frame click. The semitone divides the
        // target, so with t = 16 semitone 0 goes from 2068 to 1034 and semitone 1 to 689.
        const int32_t b = x(10000), f0 = t * 128 + 20;
        set4(p.f, f0, f0 / (semi + 2), 0, 0);
        set4(p.a, 32768, P * (32788 / (semi + 2)) / 256, 0, 0);
        set4(p.t, 0, b + 8, 2 * b + 9, 2 * b + 10);
    }
    // All points after the first move by the same amount, so just the opening segment gets longer:
    // for semitone 3 an 8-frame slide becomes 408 frames.
    static constexpr int32_t longer[4] = {0, 50, 200, 400};
    for (int i = 1; i < 4; i++) p.t[i] += longer[semi];
    v.drum = 0;
    v.tone_on = 1;
    // note_on has put the velocity into level before this call; 256 on the volume controller
    // leaves it unchanged.
    v.level = v.level * ctl(d, C_BVOL) / 256;
}

// Fills the noise part for semitones 4 to 6. Mode 8 skips the filter, so the sound is shaped by
// the amplitude points and the differencing passes, and the frequency points are not heard.
void hihat(drumsynth_data* d, drum_voice& v, int oct, int semi) {
    const int32_t L = ctl(d, C_HLEN);
    auto x = [L](int32_t k) { return L * k / 128; };
    drum_part& p = v.noise;
    static constexpr int32_t amp[10][4] = {
        {0, 32878, 0, 0}, {32768, 32878, 1000, 0}, {32768, 0, 32878, 0}, {32768, 8192, 0, 0}, {32768, 16384, 0, 0},
        {0, 32768, 0, 0}, {0, 10959, 32768, 0},    {32768, 0, 32768, 0}, {32768, 0, 10922, 0}, {32768, 0, 5461, 0},
    };
    set4(p.f, 22000, 22000, 22000, 0);
    set4(p.a, amp[oct][0], amp[oct][1], amp[oct][2], amp[oct][3]);
    int32_t X, y, z;
    // The added 1, 2 and 3 keep each segment at least one frame long when the length controller is
    // 0. Octave 1 ends with a tail of 5001 frames whatever the length.
    switch (oct) {
    case 0: X = x(5000), set4(p.t, 0, X + 1, X + 2, X + 3); break;
    case 1: X = x(5000), set4(p.t, 0, X + 1, X + 2, X + 5003); break;
    case 2: X = x(1000), set4(p.t, 0, X + 1, X + 2, 2 * X + 3); break;
    case 3: X = x(3000), y = x(50000), set4(p.t, 0, X + 1, X + 2 + y, X + 3 + y); break;
    case 4: X = x(5000), y = x(30000), set4(p.t, 0, X + 1, X + 2 + y, X + 3 + y); break;
    case 5: X = x(2000), set4(p.t, 0, X + 1, 2 * X + 2, 2 * X + 3); break;
    case 6: X = x(30000), y = x(60000), z = x(2000), set4(p.t, 0, X + 1, X + 2 + y, X + 3 + y + z); break;
    default: X = x(2000), set4(p.t, 0, X + 1, 2 * X + 2, 3 * X + 3); break;
    }
    v.damping = 20000;
    v.noise_mode = 8;
    // Each differencing pass weakens the low end further, so semitones 5 and 6 sound thinner than
    // 4.
    v.passes = semi == 4 ? 1 : 2;
    // Semitone 6 is the short version, about a quarter as long. Octave 5 at length 64 has times
    // 1001, 2002, 2003, which become 251, 504, 508; the added constants keep them rising.
    if (semi == 6) {
        p.t[1] = p.t[1] / 4 + 1;
        p.t[2] = p.t[2] / 4 + 4;
        p.t[3] = p.t[3] / 4 + 8;
    }
    v.drum = 1;
    v.noise_on = 1;
    v.level = v.level * ctl(d, C_HVOL) / 256;
}

// Fills the noise part for semitones 7 to 11: the octave picks the points, the semitone the filter
// output, damping and noise source. At the default tone of 128, t is 64 and f is 100 + 5500 =
// 5600.
void snare(drumsynth_data* d, drum_voice& v, int oct, int semi) {
    const int32_t L = ctl(d, C_SLEN), t = ctl(d, C_STONE) * ctl(d, C_STONE) / 256;
    auto x = [L](int32_t k) { return L * k / 128; };
    const int32_t f = 100 + t * 22000 / 256;
    drum_part& p = v.noise;
    int32_t a, b, c;
    switch (oct) {
    case 0:
        a = x(8000), c = x(30000);
        set4(p.f, f, f, f, f), set4(p.a, 32768, 32768, 5000, 0), set4(p.t, 0, a + 1, a + 2, a + 3 + c);
        break;
    case 1:
        b = x(10000);
        set4(p.f, f, 0, 0, 0), set4(p.a, 32768, 0, 0, 0), set4(p.t, 0, b + 1, b + 2, b + 3);
        break;
    case 2:
        a = x(5000), b = x(12000), c = x(15000);
        set4(p.f, f, 100, 100 + t * 11000 / 256, 0), set4(p.a, 32768, 0, 20000, 0);
        set4(p.t, 0, a + 1, a + 2 + b, a + 2 + b + 1 + c);
        break;
    case 3:
        a = x(5000);
        set4(p.f, f, 100, 100 + t * 11000 / 256, 0), set4(p.a, 32768, 0, 20000, 0);
        set4(p.t, 0, a + 1, 2 * a + 2, 3 * a + 3);
        break;
    // Octaves 4 and 5 share amplitudes and times; octave 4 also halves the filter coefficient from
    // point to point, so it gets darker as it fades.
    case 4:
    case 5:
        b = x(10000), c = x(15000);
        if (oct == 4) set4(p.f, f, f / 2, f / 2 / 2, 1);
        else set4(p.f, f, f, f, f);
        set4(p.a, 32768, 16384, 8192, 0), set4(p.t, 0, b + 1, 2 * b + 2, 2 * b + 2 + 1 + c);
        break;
    case 6:
        a = x(5000), b = x(10000), c = x(20000);
        set4(p.f, f, f, f, f), set4(p.a, 32768, 5000, 2000, 0), set4(p.t, 0, a + 1, a + 2 + b, a + 2 + b + 1 + c);
        break;
    // A reversed shape: the filter opens and the level rises over the first segment, then both
    // drop.
    case 7:
        a = x(5000);
        set4(p.f, 1, f, 0, 0), set4(p.a, 0, 32768, 0, 0), set4(p.t, 0, a + 1, 2 * a + 2, 2 * a + 3);
        break;
    // A double stroke: the filter closes, reopens within one frame and closes again. With length
    // 64, a is 1000, the second stroke starts at frame 1002 and the drum ends at 2003. Octave 9
    // leaves the amplitude full and lets the filter do the shaping.
    default:
        a = x(2000);
        set4(p.f, f, 0, f, 0);
        if (oct == 8) set4(p.a, 32768, 0, 32768, 0);
        else set4(p.a, 32768, 32768, 32768, 32768);
        set4(p.t, 0, a + 1, a + 2, 2 * a + 3);
        break;
    }
    v.damping = semi == 9 ? 40000 : 20000;
    v.noise_mode = (semi == 7 || semi == 9) ? 1 : 0;
    // A fixed seed makes each hit of these two semitones use the same noise run; the two seeds
    // give two different runs.
    if (semi >= 10) {
        v.noise_kind = 1;
        v.seed = semi == 10 ? 0 : 1;
    }
    v.drum = 2;
    v.noise_on = 1;
    v.level = v.level * ctl(d, C_SVOL) / 256;
}

// Prepares the sound state only; playing, id, level and the output ramp are left to the caller.
// The seed is multiplied, not cleared, so the noise of a reused voice goes on from its earlier
// run.
void reset_voice(drum_voice& v) {
    v.seed *= 328753u;
    // The oscillator starts at a zero crossing: osc_c, the heard state, is 0 and osc_d holds the
    // full swing.
    v.osc_d = 32768;
    v.osc_c = 0;
    v.tone.seg = v.noise.seg = -1;
    v.damping = 10000;
    v.noise_mode = v.noise_kind = 0;
    v.band = v.low = 0;
    v.passes = 0;
    v.tone_on = v.noise_on = 0;
}

// Every voice as a new module has it: its noise seed too, so that the song
// sounds the same from every start.
void start_voices(drumsynth_data* d) {
    for (drum_voice& v : d->voices) {
        v = drum_voice{};
        reset_voice(v);
        v.id = -1;
    }
    d->silent = 1;
    d->next_voice = 0;
}

// Starts segment `seg` (positions carry on unless it is the first).
void start_segment(drum_part& p, int seg) {
    p.seg = seg;
    p.left = p.t[seg + 1] - p.t[seg];
    // A segment without length would divide by zero; it is treated as one frame, which is also how
    // long advance() lets it run.
    const int32_t len = p.left > 0 ? p.left : 1;
    if (seg == 0) {
        p.fpos = p.f[0] << 15;
        p.apos = p.a[0] << 15;
    }
    p.fstep = ((p.f[seg + 1] - p.f[seg]) << 15) / len;
    p.astep = ((p.a[seg + 1] - p.a[seg]) << 15) / len;
}

// Advances a part by one frame; false when its last segment is over.
bool advance(drum_part& p) {
    p.fpos += p.fstep;
    p.apos += p.astep;
    if (--p.left > 0) return true;
    if (p.seg >= 2) return false;
    start_segment(p, p.seg + 1);
    return true;
}

// Full amplitude that is not moving. The callers then use a plain shift with the same result as
// the multiplication, for instance n * 16384 >> 17 equals n >> 3.
inline bool full_level(const drum_part& p) { return p.apos == (1 << 30) && p.astep == 0; }

// Both sources give even values from -32768 to 32766.
inline int32_t noise(drum_voice& v) {
    if (v.noise_kind == 0) {
        v.seed = v.seed * 1103515245u + 12345u;
        return int32_t((v.seed >> 15) & 0xFFFE) - 32768;
    }
    // The low 15 bits depend on nothing above them, so this source repeats within 32768 frames,
    // unlike the one above, which takes higher bits.
    v.seed = v.seed * 1103515245u + 12u;
    return int32_t(v.seed & 0x7FFF) * 2 - 32768;
}

// Renders one voice as mono into out. A part that ends clears playing, and the rest of the block
// is filled with silence.
void render_voice(drum_voice& v, int16_t* out, int F) {
    int i = 0;
    if (v.tone_on) {
        drum_part& p = v.tone;
        if (p.seg < 0) start_segment(p, 0);
        for (; i < F && v.playing; i++) {
            int32_t w = p.fpos >> 15;
            // The second line must use the osc_d just updated: this order keeps the swing of the
            // sine steady, where updating both from old values would make it grow. w / 32768 is
            // roughly the angle per frame in radians.
            v.osc_d -= (v.osc_c * w) >> 15;
            v.osc_c += (w * v.osc_d) >> 15;
            out[i] = int16_t(full_level(p) ? v.osc_c >> 3 : (v.osc_c * (p.apos >> 15)) >> 18);
            if (!advance(p)) v.playing = 0;
        }
    } else if (v.noise_on) {
        drum_part& p = v.noise;
        if (p.seg < 0) start_segment(p, 0);
        for (; i < F && v.playing; i++) {
            int32_t n = noise(v);
            int32_t s;
            if (v.noise_mode == 8) {
                s = full_level(p) ? n >> 3 : (n * (p.apos >> 16)) >> 17;
            } else {
                int32_t c = p.fpos >> 15;
                // A state-variable filter: low is updated first, high is what remains of the
                // halved noise after low and the damped band, and band then takes in high. The
                // order is part of the filter's response.
                v.low += (v.band * c) >> 15;
                int32_t high = (n >> 1) - v.low - ((v.damping * v.band) >> 15);
                v.band += (high * c) >> 15;
                int32_t y = v.noise_mode == 1 ? high : v.band;
                s = full_level(p) ? y >> 2 : (y * ((p.apos >> 16) << 1)) >> 17;
            }
            out[i] = int16_t(s);
            if (!advance(p)) v.playing = 0;
        }
    } else {
        v.playing = 0;
    }
    // Silence has to be in place before the passes below, because they run over the whole block
    // and not just the sounding frames.
    std::fill(out + i, out + F, int16_t(0));
    for (int l = 0; l < v.passes && l < 4; l++) {
        int16_t prev = v.diff_mem[l];
        for (int k = 0; k < F; k++) {
            int16_t x = out[k];
            // Half the difference of two 16-bit samples fits 16 bits again: (32767 + 32768) / 2 is
            // 32767. A constant level gives 0, so this acts as a high-pass.
            out[k] = int16_t((x - prev) / 2);
            prev = x;
        }
        v.diff_mem[l] = prev;
    }
}

intptr_t render(int slot, drumsynth_data* d, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    d->silent = 1;
    const int O = m->span_pos, F = m->span_len;
    int result = 0;
    for (int v = 0; v < ctl(d, C_POLY) && v < k_voices; v++) {
        drum_voice& vc = d->voices[v];
        if (!vc.playing) continue;
        vc.fresh = 0;
        d->silent = 0;
        // A voice is rendered straight into the last output channel while result is 0 or 2;
        // otherwise it goes through the temporary buffer, so that it does not overwrite what was
        // mixed there.
        int16_t* buf = (result == 0 || result == 2) ? m->out[1] + O : tembra_get_temp_buf(slot, net, 0);
        if (!buf) continue;
        render_voice(vc, buf, F);
        // Giving up the id keeps later events for that note from finding a finished voice.
        if (!vc.playing) vc.id = -1;
        const int32_t drum_pan = ctl(d, C_BPAN + std::min<int>(vc.drum, 2));
        // Three pannings centred on 128 are added and two centres taken off: 128 + 128 - 128 + 128
        // - 128 = 128, which is the middle, 32768 after scaling.
        const int pan = (ctl(d, C_PANNING) + vc.voice_pan - 128 + drum_pan - 128) * 256;
        result = tembra_volume_pan_out(result, m->out, 2, O, F, buf, nullptr, F, ctl(d, C_VOLUME) * vc.level / 2, pan,
                                       &vc.out_state, &d->smooth, 44100);
    }
    return result;
}

intptr_t note_on(const tembra_event* e, drumsynth_data* d, tembra_net* net) {
    int oct, semi;
    if (net->base_version == 0x01070000) {
        int n = int16_t(e->arg1);
        oct = n / 12;
        semi = n % 12;
    } else {
        // Pitch falls by 256 for each semitone up: 15360 gives (30720 - 15360) / 256 = 60, so
        // octave 5, semitone 0, a bass drum.
        int n = (30720 - e->pitch) / 256;
        oct = n < 0 ? 0 : n / 12;
        semi = n < 0 ? 0 : n % 12;
    }
    // Above the variant tables: snare variant 9 with the B settings; a note
    // below them (an old project's negative note number) plays octave 0; a
    // place in the octave outside 0..11 names no drum and starts nothing.
    if (oct > 9) oct = 9, semi = 11;
    if (semi < 0) return 1;
    if (oct < 0) oct = 0;
    int slot = 0;
    if (d->silent) {
        d->next_voice = 0;
    } else {
        // The old drum plays on to its end, but events for this id now reach the new voice.
        if (drum_voice* old = tembra_gen_find(d->voices, k_voices, e->id)) old->id = -1;
        slot = tembra_gen_pick_voice(&d->next_voice, std::min<int>(ctl(d, C_POLY), k_voices),
                                     [d](int i) {
                                         const drum_voice& o = d->voices[i];
                                         return tembra_gen_state(o.playing, o.fresh, o.id < 0);
                                     });
    }
    drum_voice& v = d->voices[slot];
    reset_voice(v);
    v.playing = 1;
    v.fresh = 1;
    v.level = int16_t(e->arg2);
    v.voice_pan = 128;
    v.id = e->id;
    v.out_state.jump = 1;
    if (semi <= 3) bass(d, v, oct, semi);
    else if (semi <= 6) hihat(d, v, oct, semi);
    else snare(d, v, oct, semi);
    d->silent = 0;
    return 1;
}

drum_voice* find(drumsynth_data* d, int32_t id) {
    // Searches just the voices that the current polyphony renders.
    return tembra_gen_find(d->voices, std::min<int>(ctl(d, C_POLY), k_voices), id);
}

}  // namespace

intptr_t tembra_drumsynth(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    // Questions about the module type are answered before the data is looked up, as they do not
    // depend on it.
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    drumsynth_data* d = static_cast<drumsynth_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, &d->volume);
        start_voices(d);
        d->smooth = tembra_ramp_coefs{464, 32304};
        tembra_get_temp_buf(slot, net, 0);
        return 1;
    case TEMBRA_CMD_CLEAN: start_voices(d); return 1;
    case TEMBRA_CMD_RENDER: return render(slot, d, net);
    case TEMBRA_CMD_NOTE_ON: return note_on(e, d, net);
    case TEMBRA_CMD_CLOSE: return 1;
    case TEMBRA_CMD_VELOCITY:
        if (d->silent) return 0;
        if (drum_voice* v = find(d, e->id)) v->level = int16_t(e->arg2);
        return 1;
    case TEMBRA_CMD_VOICE_CTL: {
        if (d->silent) return 0;
        drum_voice* v = find(d, e->id);
        if (!v || e->arg1 != C_PANNING) return 0;
        // Brings the event value to the controller scale: 16384 >> 7 is 128, the centre.
        v->voice_pan = e->arg2 >> 7;
        return 1;
    }
    default: return 0;
    }
}
