// Writes the fuzz seeds whose controllers hold values outside their ranges,
// as a damaged or hand-edited file may, with the program's own writers (a
// value is put into its controller as it stands, and the save writes it):
//
//   cmake --build build/test -j4 --target gen_fuzz_seeds
//   build/test/fuzz/gen_fuzz_seeds fuzz/corpus
//
// modfile/echo_filter_out_of_range.zinsynth, and the same Echo in
// projfile/ and sound_net_project/ as echo_filter_out_of_range.zintra: an
// Echo whose filter is on low-pass at the frequency word 0xEC000000 and
// whose delay unit is 8 (the ranges are 0..22000 and 0..6).
// modfile/ranged_<type>.zinsynth: each type whose range follows its unit
// (Delay, Echo, LFO, Loop, Vibrato), with the widest unit and the
// controller it ranges far above any maximum.
// projfile/every_type_out_of_range.zintra: one module of every type, each
// controller at a word beyond its range, below and above in turn.
// projfile/far_out.zintra: patterns at the edges of the timeline (the
// first line, far before it, ending at the last line a song reaches, a
// clone past it) with tempo changes, so a mutated start line lands near
// every edge.
// midi/song_of_tracks.mid: a song of three generators and tempo changes as
// the MIDI export writes it (format 1, a track a module); midi/
// sequences.mid: a format-2 file of three sequences, each with tempo and
// time-signature changes, one of them 2^28 - 1 ticks long.
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_midi.h"
#include "synth/types/tembra_builtin.h"

namespace {

struct project {
    zintra_engine* e;

    project() {
        e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "gen_fuzz_seeds"));
        zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO | ZINTRA_NO_MIDI, 44100, nullptr, nullptr, nullptr,
                           nullptr, e);
        zintra_rename(e, "Seed");
    }
    ~project() {
        zintra_engine_deinit(e);
        tmem_free(e);
    }
    project(const project&) = delete;
    project& operator=(const project&) = delete;

    int module(tembra_handler h, const char* name, int x, int y) {
        const int s = tembra_add_module(-1, h, name, 0, x, y, 0, e->bpm, e->speed, e->net);
        if (s >= 0) tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, e->net);
        return s;
    }
    int module(const char* type, int x, int y) { return module(tembra_find_type(type, e->net), type, x, y); }
    // Sound from a into b.
    void link(int a, int b) { tembra_toggle_link(b, a, e->net); }
    // The controller named `ctl` of the module takes the word v as it stands.
    bool put(int slot, const char* ctl, int32_t v) {
        tembra_module* m = tembra_get_module(slot, e->net);
        for (uint32_t i = 0; m && i < m->ctl_count; i++)
            if (m->ctls[i].name && std::string(m->ctls[i].name) == ctl && m->ctls[i].value) {
                *m->ctls[i].value = v;
                return true;
            }
        std::fprintf(stderr, "gen_fuzz_seeds: no controller \"%s\"\n", ctl);
        return false;
    }
};

bool damaged_echo(project& p, int slot) {
    return p.put(slot, "Filter", 1) && p.put(slot, "F.freq", int32_t(0xEC000000u)) && p.put(slot, "Delay unit", 8);
}

bool saved(int r, const std::string& path) {
    if (r == 0) {
        std::printf("%s\n", path.c_str());
        return true;
    }
    std::fprintf(stderr, "gen_fuzz_seeds: %s could not be written (%d)\n", path.c_str(), r);
    return false;
}

bool echo_seeds(const std::string& dir) {
    project p;
    const int gen = p.module("Generator", 300, 380);
    const int echo = p.module("Echo", 400, 450);
    if (gen < 0 || echo < 0 || !damaged_echo(p, echo)) return false;
    p.link(gen, echo);
    p.link(echo, 0);
    const int pat = zintra_new_pattern(16, 1, 0, 0, 7, p.e);
    if (zintra_pattern* pt = zintra_get_pattern(pat, p.e)) {
        zintra_pattern_event ev{};
        ev.note = 49;
        ev.module = uint16_t(gen + 1);
        *zintra_cell(pt, 0, 0) = ev;
    }
    bool ok = true;
    const std::string name = "echo_filter_out_of_range";
    for (const char* target : {"projfile", "sound_net_project"}) {
        const std::string path = dir + "/" + target + "/" + name + ".zintra";
        ok = saved(zintra_save_proj_to_file(path.c_str(), 0, p.e), path) && ok;
    }
    const std::string path = dir + "/modfile/" + name + ".zinsynth";
    return saved(zintra_save_module_to_file(echo, path.c_str(), 0, p.e), path) && ok;
}

bool ranged_seeds(const std::string& dir) {
    struct ranged {
        const char* type;
        const char* unit;
        int32_t unit_value;  // the unit with the widest range
        const char* ctl;
    };
    const ranged cases[] = {
        {"Delay", "Delay unit", 9, "Delay L"}, {"Echo", "Delay unit", 2, "Delay"}, {"LFO", "Frequency unit", 2, "Freq"},
        {"Loop", "Length unit", 1, "Length"},   {"Vibrato", "Frequency unit", 2, "Freq"},
    };
    bool ok = true;
    for (const ranged& c : cases) {
        project p;
        const int s = p.module(c.type, 300, 300);
        if (s < 0 || !p.put(s, c.unit, c.unit_value) || !p.put(s, c.ctl, INT32_MAX)) return false;
        std::string path = dir + "/modfile/ranged_" + c.type + ".zinsynth";
        for (char& ch : path)
            if (ch == ' ') ch = '_';
        ok = saved(zintra_save_module_to_file(s, path.c_str(), 0, p.e), path) && ok;
    }
    return ok;
}

bool every_type_seed(const std::string& dir) {
    project p;
    constexpr int32_t beyond[] = {INT32_MIN, INT32_MAX, -1, int32_t(0xEC000000u)};
    int k = 0;
    for (int t = 0; t < TEMBRA_TYPE_COUNT; t++) {
        tembra_handler h = tembra_module_types()[t];
        if (!h) continue;
        const int s = p.module(h, tembra_type_name(h, p.e->net), 100 + 60 * (t % 8), 100 + 60 * (t / 8));
        tembra_module* m = tembra_get_module(s, p.e->net);
        if (!m) return false;
        for (uint32_t i = 0; i < m->ctl_count; i++) {
            const tembra_ctl& c = m->ctls[i];
            if (!c.value) continue;
            // Words outside the range, and the nearest ones outside it.
            const int32_t v = k % 3 == 2 ? (k & 1 ? c.max + 1 : c.min - 1) : beyond[k % 4];
            if (v < c.min || v > c.max) *c.value = v;
            k++;
        }
    }
    const std::string path = dir + "/projfile/every_type_out_of_range.zintra";
    return saved(zintra_save_proj_to_file(path.c_str(), 0, p.e), path);
}

// A pattern of `lines` lines at x whose first line sets the BPM and whose
// others strike the generator's notes.
int tempo_pattern(project& p, int gen, int lines, int x, int y, uint16_t bpm) {
    const int s = zintra_new_pattern(lines, 2, x, y, 7, p.e);
    zintra_pattern* pt = zintra_get_pattern(s, p.e);
    if (!pt) return -1;
    zintra_cell(pt, 0, 1)->effect = ZINTRA_FX_BPM;
    zintra_cell(pt, 0, 1)->value = bpm;
    for (int l = 0; l < lines; l += 2) {
        zintra_pattern_event& ev = *zintra_cell(pt, l, 0);
        ev.note = uint8_t(49 + l % 12);
        ev.module = uint16_t(gen + 1);
    }
    return s;
}

bool far_out_seed(const std::string& dir) {
    project p;
    const int gen = p.module("Generator", 300, 380);
    if (gen < 0) return false;
    p.link(gen, 0);
    const int first = tempo_pattern(p, gen, 8, 0, 0, 150);
    const int last = tempo_pattern(p, gen, 4, INT32_MAX - 4, 32, 90);
    if (first < 0 || last < 0 || tempo_pattern(p, gen, 4, INT32_MIN, 64, 200) < 0) return false;
    if (zintra_clone_pattern(first, 1 << 30, 96, p.e) < 0 || zintra_clone_pattern(last, INT32_MAX, 128, p.e) < 0)
        return false;
    const std::string path = dir + "/projfile/far_out.zintra";
    return saved(zintra_save_proj_to_file(path.c_str(), 0, p.e), path);
}

bool song_of_tracks_seed(const std::string& dir) {
    project p;
    int at = 0;
    for (int k = 0; k < 3; k++) {
        const int gen = p.module("Analog generator", 100 + 100 * k, 300);
        if (gen < 0) return false;
        p.link(gen, 0);
        if (tempo_pattern(p, gen, 16, at, 32 * k, uint16_t(90 + 40 * k)) < 0) return false;
        at += 8;
    }
    const std::string path = dir + "/midi/song_of_tracks.mid";
    return saved(zintra_export_to_midi(path.c_str(), p.e), path);
}

using bytes = std::vector<uint8_t>;

void put_vlq(bytes& b, uint32_t v) {
    bytes r{uint8_t(v & 0x7F)};
    while (v >>= 7) r.insert(r.begin(), uint8_t(0x80 | (v & 0x7F)));
    b.insert(b.end(), r.begin(), r.end());
}

void put_be(bytes& b, uint32_t v, int n) {
    for (int s = 8 * (n - 1); s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// A sequence: a time signature, a tempo, notes `step` ticks apart with a
// tempo change halfway, and a last note `tail` ticks later.
bytes sequence(uint32_t tempo, uint8_t unit_power, uint32_t step, uint32_t tail) {
    bytes e{0, 0xFF, 0x58, 4, 3, unit_power, 24, 8, 0, 0xFF, 0x51, 3};
    put_be(e, tempo, 3);
    for (int n = 0; n < 8; n++) {
        if (n == 4) {
            e.insert(e.end(), {0, 0xFF, 0x51, 3});
            put_be(e, tempo / 2, 3);
        }
        e.insert(e.end(), {0, 0x90, uint8_t(60 + n), 100});
        put_vlq(e, step);
        e.insert(e.end(), {0x80, uint8_t(60 + n), 0});
    }
    put_vlq(e, tail);
    e.insert(e.end(), {0x90, 72, 100, 1, 0x80, 72, 0, 0, 0xFF, 0x2F, 0});
    bytes t{'M', 'T', 'r', 'k'};
    put_be(t, uint32_t(e.size()), 4);
    t.insert(t.end(), e.begin(), e.end());
    return t;
}

bool sequences_seed(const std::string& dir) {
    bytes f{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 3, 0, 96};
    for (const bytes& t : {sequence(500000, 2, 48, 96), sequence(300000, 3, 24, 0x0FFFFFFF), sequence(900000, 1, 96, 0)})
        f.insert(f.end(), t.begin(), t.end());
    const std::string path = dir + "/midi/sequences.mid";
    return saved(tfs_save_block(path.c_str(), f.data(), f.size()) == TFS_SAVE_OK ? 0 : -1, path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_fuzz_seeds CORPUS_FOLDER\n");
        return 2;
    }
    tembra_types_install();
    tfs_global_init();
    zintra_global_init();
    const std::string dir = argv[1];
    const bool ok = echo_seeds(dir) && ranged_seeds(dir) && every_type_seed(dir) && far_out_seed(dir) &&
                    song_of_tracks_seed(dir) && sequences_seed(dir);
    zintra_free_block_ids();
    tfs_global_deinit();
    return ok ? 0 : 1;
}
