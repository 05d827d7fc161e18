// Builds the three small demonstration projects that the project
// properties' hidden dialog loads, with the program's own engine, packs them
// back to back into one zlib block and prints the C++ source that holds it:
//
//   cmake --build build/test -j3 --target gen_demo_projects
//   build/test/app/shell/gen_demo_projects > app/shell/zintra_demo_projects.cpp
//
// Project 0 "Bells": an FM voice through an echo playing an arpeggio.
// Project 1 "Pulse": a kick and a drum machine playing a beat.
// Project 2 "Drift": an analog voice through a reverb playing slow chords.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "synth/types/tembra_builtin.h"

namespace {

constexpr int k_octave = 12;

struct song {
    zintra_engine* e;

    explicit song(const char* name, int bpm, int speed) {
        e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "gen_demo_projects"));
        zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO, 44100, nullptr, nullptr, nullptr, nullptr, e);
        zintra_rename(e, name);
        e->bpm = uint16_t(bpm);
        e->speed = uint8_t(speed);
    }
    ~song() {
        zintra_engine_deinit(e);
        tmem_free(e);
    }
    int module(const char* type, int x, int y) {
        tembra_handler h = tembra_find_type(type, e->net);
        if (!h) {
            std::fprintf(stderr, "gen_demo_projects: no module type %s\n", type);
            return -1;
        }
        return tembra_add_module(-1, h, type, 0, x, y, 0, e->bpm, e->speed, e->net);
    }
    // Sound from a into b.
    void link(int a, int b) {
        tembra_add_link(1, b, a, -1, e->net);
        tembra_add_link(0, a, b, -1, e->net);
    }
    int pattern(int lines, int tracks, int x) { return zintra_new_pattern(lines, tracks, x, 0, 11 + uint32_t(x), e); }
    void note(int pat, int line, int track, int note, int module) {
        zintra_pattern_event ev{};
        ev.note = uint8_t(note);
        ev.module = uint16_t(module + 1);
        *zintra_cell(zintra_get_pattern(pat, e), line, track) = ev;
    }
    std::vector<uint8_t> bytes() {
        std::string name = std::string(tfs_get_temp_dir()) + "gen_demo_project.zintra";
        std::vector<uint8_t> out;
        if (zintra_save_proj_to_file(name.c_str(), 0, e) != 0) return out;
        std::ifstream f(name, std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(f), {});
        std::remove(name.c_str());
        return out;
    }
};

std::vector<uint8_t> bells() {
    song s("Bells", 110, 6);
    int fm = s.module("FM", 300, 380);
    int echo = s.module("Echo", 400, 450);
    s.link(fm, echo);
    s.link(echo, 0);
    static constexpr int k_steps[] = {0, 4, 7, 12, 16, 12, 7, 4};
    int p = s.pattern(32, 1, 0);
    for (int i = 0; i < 32; i += 2) s.note(p, i, 0, 1 + 5 * k_octave + k_steps[(i / 2) % 8], fm);
    int q = s.pattern(32, 1, 32);
    for (int i = 0; i < 32; i += 2) s.note(q, i, 0, 1 + 5 * k_octave + 5 + k_steps[(i / 2) % 8], fm);
    return s.bytes();
}

std::vector<uint8_t> pulse() {
    song s("Pulse", 124, 6);
    int kick = s.module("Kicker", 300, 400);
    int drums = s.module("DrumSynth", 300, 600);
    s.link(kick, 0);
    s.link(drums, 0);
    int p = s.pattern(32, 2, 0);
    for (int i = 0; i < 32; i += 4) s.note(p, i, 0, 1 + 4 * k_octave, kick);
    for (int i = 2; i < 32; i += 4) s.note(p, i, 1, 1 + 4 * k_octave + 6, drums);
    for (int i = 12; i < 32; i += 16) s.note(p, i, 1, 1 + 4 * k_octave + 2, drums);
    return s.bytes();
}

std::vector<uint8_t> drift() {
    song s("Drift", 90, 6);
    int voice = s.module("Analog generator", 300, 380);
    int reverb = s.module("Reverb", 400, 450);
    s.link(voice, reverb);
    s.link(reverb, 0);
    static constexpr int k_chords[][3] = {{0, 3, 7}, {-4, 0, 3}, {-2, 2, 5}, {-5, -1, 2}};
    int p = s.pattern(64, 3, 0);
    for (int c = 0; c < 4; c++)
        for (int t = 0; t < 3; t++) {
            s.note(p, c * 16, t, 1 + 4 * k_octave + 9 + k_chords[c][t], voice);
            s.note(p, c * 16 + 14, t, ZINTRA_NOTE_OFF, voice);
        }
    return s.bytes();
}

}  // namespace

int main() {
    tembra_types_install();
    tfs_global_init();
    zintra_global_init();
    std::vector<uint8_t> all;
    size_t offsets[3], lengths[3];
    int i = 0;
    for (auto make : {bells, pulse, drift}) {
        std::vector<uint8_t> p = make();
        if (p.empty()) {
            std::fprintf(stderr, "gen_demo_projects: project %d could not be saved\n", i);
            return 1;
        }
        offsets[i] = all.size();
        lengths[i] = p.size();
        all.insert(all.end(), p.begin(), p.end());
        i++;
    }
    uLongf packed_len = compressBound(uLong(all.size()));
    std::vector<uint8_t> packed(packed_len);
    if (compress2(packed.data(), &packed_len, all.data(), uLong(all.size()), Z_BEST_COMPRESSION) != Z_OK) return 1;
    packed.resize(packed_len);

    std::printf("// Generated by tools/gen_demo_projects.cpp (see there); do not edit.\n");
    std::printf("// Three demonstration projects, zlib-packed back to back.\n");
    std::printf("#include \"app/shell/zintra_demo_projects.h\"\n\n");
    std::printf("const uint32_t zintra_demo_unpacked_bytes = %zu;\n", all.size());
    std::printf("const uint32_t zintra_demo_packed_bytes = %zu;\n", packed.size());
    std::printf("const zintra_demo_project zintra_demo_projects[ZINTRA_DEMO_PROJECTS] = {\n");
    for (int k = 0; k < 3; k++) std::printf("    {%zu, %zu},\n", offsets[k], lengths[k]);
    std::printf("};\n\n");
    std::printf("const uint8_t zintra_demo_block[] = {");
    for (size_t k = 0; k < packed.size(); k++) std::printf("%s%u,", k % 20 ? "" : "\n    ", unsigned(packed[k]));
    std::printf("\n};\n");
    zintra_free_block_ids();
    tfs_global_deinit();
    return 0;
}
