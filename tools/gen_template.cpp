// Builds the built-in template project (the project a new project starts
// from when no template file is configured) with the program's own engine
// and project writer, and prints the C++ source that holds it:
//
//   cmake --build build/test -j3 --target gen_template
//   build/test/app/shell/gen_template > app/shell/zintra_template.cpp
//
// Nothing here is random or depends on the time: the same sources give the
// same bytes, which a test checks.  The sounds are our own work.
//
// The network: four analog keys and three spectral keys and pads through a
// gentle vibrato and an echo; an FM bass, a drum synthesizer and six
// MetaModules (two basses, two pads, a snare and an FM noise drum, each a
// small project of its own) join them in a soft compressor before the
// Output.  There are no patterns: the loader gives the first one.  Every
// pitched voice sounds the note it is given (the saws and the triangle of
// Keys1, Keys5 and Pad4 an octave above it, Bass3's FM an octave below) and
// sounds while the key is held, as the template's test measures.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/modules/control/tembra_metamodule.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "synth/types/tembra_builtin.h"

namespace {

using ctl_list = std::initializer_list<std::pair<int, int>>;

// Controller numbers of the module types used.
namespace analog {
enum { VOLUME, WAVE, PAN, ATTACK, RELEASE, SUSTAIN, EXP_ENV, DUTY, OSC2, FILTER, FFREQ, FRES, FEXP, FATTACK,
       FRELEASE, FENV, POLY, MODE, NOISE, OSC2_VOLUME, OSC2_MODE, OSC2_PHASE };
enum { TRIANGLE = 0, SAW = 1, SQUARE = 2, SIN = 5, WHITE_NOISE = 10 };
enum { LP12 = 1, HP12 = 2, BP12 = 3, LP24 = 5 };
}  // namespace analog
namespace spectra {
enum { VOLUME, PAN, ATTACK, RELEASE, POLY, MODE, SUSTAIN, RES, HARM, FREQ, HVOL, WIDTH, TYPE };
}
namespace fmx {
// Operator controllers: 9 + row * 5 + operator.
enum { VOLUME, ATTACK, DECAY, SUSTAIN_LEVEL, RELEASE, SUSTAIN = 8, WAVEFORM = 13, MULTIPLY = 16, FEEDBACK = 19 };
constexpr int op(int row, int k) { return 9 + row * 5 + k; }
}  // namespace fmx
namespace fm {
enum { C_VOLUME, M_VOLUME, PAN, C_RATIO, M_RATIO, M_SELF, C_ATTACK, C_DECAY, C_SUSTAIN, C_RELEASE, M_ATTACK,
       M_DECAY, M_SUSTAIN, M_RELEASE, M_SCALING, POLY, MODE };
}
namespace drums {
enum { VOLUME, PAN, POLY, BVOL, BPOWER, BTONE, BLEN, HVOL, HLEN, SVOL, STONE, SLEN };
}
namespace vibrato {
enum { VOLUME, AMPLITUDE, FREQ };
}
namespace echo {
enum { DRY, WET, FEEDBACK, DELAY, RIGHT_ON, UNIT, RIGHT_AMOUNT, FILTER, FFREQ };
}
namespace comp {
enum { VOLUME, THRESHOLD, SLOPE, ATTACK, RELEASE };
}
namespace reverb {
enum { DRY, WET };
}
namespace multisynth {
enum { STATIC_C5 = 126 };  // option switch: every note passed on at C5
}

// One project being built: the outer one, or the inner one of a MetaModule.
struct proj {
    zintra_engine* e;
    static inline bool ok = true;

    int module(const char* type, const char* name, int x, int y, ctl_list ctls = {}) {
        tembra_handler h = tembra_find_type(type, e->net);
        if (!h) {
            std::fprintf(stderr, "gen_template: no module type %s\n", type);
            return -1;
        }
        const int s = tembra_add_module(-1, h, name, 0, x, y, 0, e->bpm, e->speed, e->net);
        if (s < 0) return s;
        tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, e->net);
        set(s, ctls);
        return s;
    }
    // Sets controllers to values in their own ranges, as the module's
    // value bars send them.
    void set(int s, ctl_list ctls) {
        tembra_module* m = tembra_get_module(s, e->net);
        for (auto [c, v] : ctls) {
            if (!m || c < 0 || uint32_t(c) >= m->ctl_count) {
                std::fprintf(stderr, "gen_template: %s has no controller %d\n", m ? m->name : "?", c);
                ok = false;
                continue;
            }
            const int min = m->ctls[c].min;
            tembra_send_ctl(s, c, tembra_get_scaled_ctl_value(s, c, v - min, 1, e->net), e->net);
            if (const int got = tembra_ctl_get(&m->ctls[c]); got != v) {
                std::fprintf(stderr, "gen_template: %s controller %d is %d, not %d\n", m->name, c, got, v);
                ok = false;
            }
        }
    }
    // Moves the notes of module s by `semitones`.
    void transpose(int s, int semitones) {
        if (tembra_module* m = tembra_get_module(s, e->net)) m->relative_note = semitones;
    }
    // Moves the notes of module s by `finetune` 1/256 semitones.
    void tune(int s, int finetune) {
        if (tembra_module* m = tembra_get_module(s, e->net)) m->finetune = finetune;
    }
    // Sound from a into b.
    void link(int a, int b) {
        tembra_add_link(1, b, a, -1, e->net);
        tembra_add_link(0, a, b, -1, e->net);
    }
};

// A SpectraVoice harmonic: position (Hz at the 44100 Hz base note), volume,
// width and shape.
struct harmonic {
    int freq, volume, width, type;
};

// The position of the partial num / den times the played note.  A note
// steps through the voice's table of n samples at its pitch's rate, 44100
// samples a second at the base note and 32 times its pitch in Hz at any
// note (note 61, C5, steps 16726 a second and sounds 522.7 Hz as the
// analog keys play it).  A harmonic at position p makes p * n / 44100
// cycles of the table: p Hz at the base note, p * 32 / 44100 times the
// pitch at any note, the note's own pitch at p = 44100 / 32 = 1378.125.
// Rounded up, the position puts the harmonic's centre on the whole number
// of cycles it wants at every table size (within a cent at the two
// largest); rounded down, it would fall a cycle short, 7 cents flat at the
// smallest tables.
constexpr int partial(int num, int den = 1) {
    const int64_t a = int64_t(num) * 44100, b = int64_t(den) * 32;
    return int((a + b - 1) / b);
}
static_assert(partial(1) == 1379 && partial(3, 2) == 2068 && partial(8) == 11025);

void harmonics(proj& p, int s, std::initializer_list<harmonic> hs) {
    int n = 0;
    for (const harmonic& h : hs) {
        p.set(s, {{spectra::HARM, n}, {spectra::FREQ, h.freq}, {spectra::HVOL, h.volume}, {spectra::WIDTH, h.width},
                  {spectra::TYPE, h.type}});
        n++;
    }
    p.set(s, {{spectra::HARM, 0}});
}

// The engine a MetaModule plays.
proj inner_of(proj& outer, int slot) {
    tembra_module* m = tembra_get_module(slot, outer.e->net);
    zintra_engine* e = metamodule_engine(static_cast<const metamodule_data*>(m->data));
    zintra_rename(e, m->name);  // a new engine is named after the clock
    return {e};
}

// A MetaModule that plays its inner module 1 with the keyboard.
int metamodule(proj& p, const char* name, int x, int y) {
    const int s = p.module("MetaModule", name, x, y);
    if (s >= 0) tembra_send_ctl(s, METAMODULE_SW_KBD, 1, p.e->net);  // an option switch, not a controller
    return s;
}

// ------------------------------------------------------------ inner projects

// A round saw bass: one analog voice, 24 dB low-pass with a short sweep.
void inner_bass2(proj in) {
    using namespace analog;
    const int v = in.module("Analog generator", "Bass", 512, 256,
                            {{WAVE, SAW}, {VOLUME, 192}, {ATTACK, 0}, {RELEASE, 24}, {SUSTAIN, 1}, {OSC2, 1000 - 768},
                             {OSC2_VOLUME, 16384}, {FILTER, LP24}, {FFREQ, 1800}, {FRES, 400}, {FENV, 2},
                             {FATTACK, 0}, {FRELEASE, 60}, {POLY, 4}});
    in.link(v, 0);
}

// A plucked FM bass: carrier and modulator at 1:1 with a quick decay.
void inner_bass3(proj in) {
    using namespace fm;
    const int v = in.module("FM", "Bass", 512, 256,
                            {{C_VOLUME, 110}, {M_VOLUME, 72}, {C_RATIO, 1}, {M_RATIO, 1}, {M_SELF, 24},
                             {C_ATTACK, 0}, {C_DECAY, 140}, {C_SUSTAIN, 96}, {C_RELEASE, 40}, {M_ATTACK, 0},
                             {M_DECAY, 60}, {M_SUSTAIN, 24}, {M_RELEASE, 40}, {POLY, 4}});
    in.link(v, 0);
}

// A slow spectral pad into a reverb.
void inner_pad3(proj in) {
    using namespace spectra;
    const int v = in.module("SpectraVoice", "Pad", 384, 256,
                            {{VOLUME, 72}, {ATTACK, 160}, {RELEASE, 320}, {POLY, 8}, {RES, 5}});
    harmonics(in, v,
              {{partial(1), 255, 24, 0}, {partial(2), 150, 32, 0}, {partial(3), 90, 40, 0}, {partial(4), 48, 48, 0},
               {partial(6), 24, 64, 0}});
    const int r = in.module("Reverb", "Reverb", 640, 256, {{reverb::DRY, 256}, {reverb::WET, 64}});
    in.link(v, r);
    in.link(r, 0);
}

// Two detuned analog voices, softly filtered, into a reverb.
void inner_pad4(proj in) {
    using namespace analog;
    const int v = in.module("Analog generator", "Pad", 384, 256,
                            {{WAVE, SAW}, {VOLUME, 112}, {ATTACK, 140}, {RELEASE, 150}, {SUSTAIN, 1}, {OSC2, 1000 + 10},
                             {OSC2_VOLUME, 32768}, {FILTER, LP12}, {FFREQ, 2400}, {FRES, 200}, {POLY, 8}});
    in.tune(v, -20);  // the second voice is 40/256 semitone up: the pair centred on the note
    const int r = in.module("Reverb", "Reverb", 640, 256, {{reverb::DRY, 256}, {reverb::WET, 80}});
    in.link(v, r);
    in.link(r, 0);
}

// A snare: every key strikes the same drum (the hit passes each note on
// at C5), a high-passed noise that dies away in a fifth of a second over
// a thump at 196 Hz that dies in half that.
void inner_snare(proj in) {
    using namespace analog;
    const int hit = in.module("MultiSynth", "Hit", 256, 256);
    if (hit >= 0) tembra_send_ctl(hit, multisynth::STATIC_C5, 1, in.e->net);  // an option switch
    const int n = in.module("Analog generator", "Noise", 512, 192,
                            {{WAVE, WHITE_NOISE}, {VOLUME, 200}, {ATTACK, 0}, {RELEASE, 195}, {SUSTAIN, 0},
                             {EXP_ENV, 1}, {FILTER, HP12}, {FFREQ, 1500}, {FRES, 300}, {POLY, 4}});
    const int t = in.module("Analog generator", "Tone", 512, 320,
                            {{WAVE, SIN}, {VOLUME, 200}, {ATTACK, 0}, {RELEASE, 165}, {SUSTAIN, 0}, {EXP_ENV, 1},
                             {POLY, 4}});
    in.transpose(t, -17);  // C5 down to G3
    in.link(hit, n);
    in.link(hit, t);
    in.link(n, 0);
    in.link(t, 0);
}

// A short FM burst with a fast, self-modulated modulator: noise with a pitch.
void inner_fm_noise_drum(proj in) {
    using namespace fm;
    const int v = in.module("FM", "Drum", 512, 256,
                            {{C_VOLUME, 120}, {M_VOLUME, 200}, {C_RATIO, 1}, {M_RATIO, 7}, {M_SELF, 220},
                             {C_ATTACK, 0}, {C_DECAY, 40}, {C_SUSTAIN, 0}, {C_RELEASE, 20}, {M_ATTACK, 0},
                             {M_DECAY, 30}, {M_SUSTAIN, 0}, {M_RELEASE, 20}, {POLY, 4}});
    in.link(v, 0);
}

// ------------------------------------------------------------ the template

// Box positions: the module view maps 0..1024 to its width and to its
// height, and at the first window sizes of a desktop the module pane is
// wide and low.  Two rows of eleven columns, the sound flowing from the
// top left to the Output at the bottom right, every box at BOX_SCALE / 256
// of the view's box size: eleven fit across, two rows (with the numbers
// above the boxes) fit the pane's height, the top row stops at eight
// boxes, short of the view's buttons in its top right corner, and the
// bottom row ends short of the pane's button in its bottom right corner.
constexpr int BOX_SCALE = 160;
constexpr int col(int c) { return 42 + 84 * c; }
constexpr int row(int r) { return r == 0 ? 300 : 760; }

std::vector<uint8_t> build() {
    auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "gen_template"));
    zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO, 44100, nullptr, nullptr, nullptr, nullptr, e);
    zintra_rename(e, "Template");  // a new engine is named after the clock
    e->bpm = 125;
    e->speed = 6;
    proj p{e};
    tembra_module* out = tembra_get_module(0, e->net);
    out->x = col(10);
    out->y = row(1);

    using namespace analog;
    const int keys1 = p.module("Analog generator", "Keys1", col(0), row(0),
                               {{WAVE, SAW}, {VOLUME, 128}, {ATTACK, 0}, {RELEASE, 56}, {SUSTAIN, 1}, {FILTER, LP12},
                                {FFREQ, 4200}, {FRES, 300}, {FENV, 2}, {FATTACK, 0}, {FRELEASE, 90}});
    const int keys3 = p.module("Analog generator", "Keys3", col(2), row(0),
                               {{WAVE, SQUARE}, {VOLUME, 48}, {DUTY, 400}, {ATTACK, 0}, {RELEASE, 40}, {SUSTAIN, 1},
                                {FILTER, LP24}, {FFREQ, 3600}, {FRES, 150}, {FENV, 2}, {FRELEASE, 70}});
    const int keys4 = p.module("Analog generator", "Keys4", col(3), row(0),
                               {{WAVE, SIN}, {VOLUME, 72}, {ATTACK, 0}, {RELEASE, 50}, {SUSTAIN, 1}, {OSC2, 1000 + 768},
                                {OSC2_VOLUME, 10000}});
    const int keys5 = p.module("Analog generator", "Keys5", col(4), row(0),
                               {{WAVE, TRIANGLE}, {VOLUME, 56}, {ATTACK, 0}, {RELEASE, 64}, {SUSTAIN, 1}, {OSC2, 1000 + 6},
                                {OSC2_VOLUME, 32768}, {FILTER, LP12}, {FFREQ, 6000}});
    p.tune(keys5, -12);  // the second oscillator is 24/256 semitone up: the pair centred on the note
    const int keys2 = p.module("SpectraVoice", "Keys2", col(1), row(0),
                               {{spectra::VOLUME, 96}, {spectra::ATTACK, 1}, {spectra::RELEASE, 64}, {spectra::RES, 3}});
    harmonics(p, keys2,
              {{partial(1), 255, 3, 0}, {partial(2), 120, 3, 0}, {partial(3), 60, 4, 0}, {partial(4), 40, 4, 0},
               {partial(5), 20, 6, 0}});
    const int pad1 = p.module("SpectraVoice", "Pad1", col(5), row(0),
                              {{spectra::VOLUME, 72}, {spectra::ATTACK, 180}, {spectra::RELEASE, 360}, {spectra::RES, 5}});
    harmonics(p, pad1,
              {{partial(1), 255, 40, 0}, {partial(2), 140, 48, 0}, {partial(3), 100, 56, 0}, {partial(4), 50, 64, 0}});
    const int pad2 = p.module("SpectraVoice", "Pad2", col(6), row(0),
                              {{spectra::VOLUME, 72}, {spectra::ATTACK, 140}, {spectra::RELEASE, 400}, {spectra::RES, 5}});
    harmonics(p, pad2,
              {{partial(1), 255, 20, 0}, {partial(3, 2), 90, 28, 0}, {partial(2), 130, 30, 0}, {partial(3), 60, 40, 0},
               {partial(9, 2), 30, 60, 0}});

    const int bass1 = p.module("FMX", "Bass1", col(3), row(1),
                               {{fmx::op(fmx::VOLUME, 0), 6000}, {fmx::op(fmx::VOLUME, 1), 0}, {fmx::op(fmx::VOLUME, 2), 0},
                                {fmx::op(fmx::VOLUME, 3), 9000}, {fmx::op(fmx::DECAY, 3), 250},
                                {fmx::op(fmx::SUSTAIN_LEVEL, 3), 4000}, {fmx::op(fmx::DECAY, 4), 900},
                                {fmx::op(fmx::SUSTAIN_LEVEL, 4), 20000}, {fmx::op(fmx::RELEASE, 4), 60},
                                {fmx::op(fmx::VOLUME, 4), 26000}});
    const int drums = p.module("DrumSynth", "Drums", col(2), row(1), {{drums::VOLUME, 200}});
    const int vib = p.module("Vibrato", "Vibrato", col(7), row(0), {{vibrato::AMPLITUDE, 6}, {vibrato::FREQ, 320}});
    const int echo = p.module("Echo", "Echo", col(8), row(1),
                              {{echo::DRY, 256}, {echo::WET, 32}, {echo::FEEDBACK, 80}, {echo::DELAY, 96},
                               {echo::FILTER, 1}, {echo::FFREQ, 4000}});
    const int compressor = p.module("Compressor", "Comp", col(9), row(1),
                                    {{comp::THRESHOLD, 200}, {comp::SLOPE, 40}, {comp::ATTACK, 5}, {comp::RELEASE, 200}});
    const int b2 = metamodule(p, "Bass2", col(4), row(1));
    const int b3 = metamodule(p, "Bass3", col(5), row(1));
    const int pad3 = metamodule(p, "Pad3", col(0), row(1));
    const int pad4 = metamodule(p, "Pad4", col(1), row(1));
    const int sn = metamodule(p, "Snare", col(6), row(1));
    const int fmd = metamodule(p, "FM Drum", col(7), row(1));
    for (int s : {keys1, keys2, keys3, keys4, keys5, pad1, pad2, bass1, drums, vib, echo, compressor, b2, b3, pad3,
                  pad4, sn, fmd})
        if (s < 0) return {};
    inner_bass2(inner_of(p, b2));
    inner_bass3(inner_of(p, b3));
    inner_pad3(inner_of(p, pad3));
    inner_pad4(inner_of(p, pad4));
    inner_snare(inner_of(p, sn));
    inner_fm_noise_drum(inner_of(p, fmd));

    for (int s : {keys1, keys3, keys4, keys5, keys2, pad1, pad2}) p.link(s, vib);
    p.link(vib, echo);
    for (int s : {echo, pad3, pad4, drums, bass1, b2, b3, sn, fmd}) p.link(s, compressor);
    p.link(compressor, 0);
    for (uint32_t s = 0; s < e->net->slot_count; s++)
        if (tembra_module* m = tembra_get_module(int(s), e->net)) m->scale = BOX_SCALE;
    e->sel_module = keys1;
    e->last_generator = keys1;

    std::vector<uint8_t> bytes;
    if (!proj::ok) return bytes;
    const std::string name = std::string(tfs_get_temp_dir()) + "gen_template.zintra";
    if (zintra_save_proj_to_file(name.c_str(), ZINTRA_SAVE_TRIM, e) == 0) {
        std::ifstream f(name, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), {});
    }
    std::remove(name.c_str());
    zintra_engine_deinit(e);
    tmem_free(e);
    return bytes;
}

}  // namespace

int main() {
    tembra_types_install();
    tfs_global_init();
    zintra_global_init();
    const std::vector<uint8_t> t = build();
    if (t.empty()) {
        std::fprintf(stderr, "gen_template: the template could not be built\n");
        return 1;
    }
    std::printf("// Generated by tools/gen_template.cpp (see there); do not edit.\n");
    std::printf("//\n");
    std::printf("// The built-in template project: our own work, built with this program's\n");
    std::printf("// engine and project writer, under the same licence as the rest of the\n");
    std::printf("// sources.  Regenerate it with:\n");
    std::printf("//   cmake --build build/test -j3 --target gen_template\n");
    std::printf("//   build/test/app/shell/gen_template > app/shell/zintra_template.cpp\n");
    std::printf("#include \"app/shell/zintra_template.h\"\n\n");
    std::printf("namespace {\n\n");
    std::printf("constexpr uint8_t k_template[%zu] = {", t.size());
    for (size_t k = 0; k < t.size(); k++) std::printf("%s0x%02x,", k % 16 ? " " : "\n    ", unsigned(t[k]));
    std::printf("\n};\n\n}  // namespace\n\n");
    std::printf("std::span<const uint8_t> zintra_builtin_template() { return k_template; }\n");
    return 0;
}
