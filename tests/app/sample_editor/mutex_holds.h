// The holders of a module's mutex, driven with the real module types over
// long samples, and the hold probe that times them: loading into a Sampler,
// the sample editor's whole-sample commands, conversions and effects, the
// end of a recording take, saving a project or a module (the save commands
// of the Sampler and the MetaModule), the MetaModule's own Load and Save,
// and loading an OGG file into a Vorbis player.  Shared by the hold test
// and the benchmark that reports the holds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/module_view/module_view_state.h"
#include "app/module_windows/tembra_gui.h"
#include "app/sample_editor/sample_editor.h"
#include "app/sample_editor/sample_fx.h"
#include "app/sample_editor/sample_menu.h"
#include "engine/codecs/sound/sound_codec.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tthread.h"
#include "synth/modules/control/tembra_control.h"
#include "app/module_windows/tembra_control_gui.h"
#include "synth/modules/control/tembra_metamodule.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace holds {

// The longest hold of the watched mutexes since the last reset.
struct probe {
    static constexpr int k_watched = 32;
    static inline std::atomic<const tmutex*> watched[k_watched];
    static inline std::atomic<int64_t> longest{0};

    static void on_hold(const tmutex* m, int64_t ns) {
        for (auto& w : watched)
            if (w.load(std::memory_order_relaxed) == m) {
                int64_t seen = longest.load(std::memory_order_relaxed);
                while (ns > seen && !longest.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
                }
                return;
            }
    }
    static void watch(const std::vector<tmutex*>& list) {
        for (int i = 0; i < k_watched; i++)
            watched[i].store(size_t(i) < list.size() ? list[size_t(i)] : nullptr, std::memory_order_relaxed);
        longest.store(0);
    }
};

// The mutexes of the modules of a network that have one, and of the
// modules inside its MetaModules.
inline void module_mutexes(tembra_net* net, std::vector<tmutex*>& out) {
    if (!net) return;
    for (uint32_t s = 0; s < net->slot_count; s++) {
        tembra_module* m = tembra_get_module(int(s), net);
        if (!m || !(tembra_flags(m) & TEMBRA_OWN_MUTEX) || !m->mutex) continue;
        out.push_back(m->mutex);
        if (m->handler == tembra_metamodule)
            if (zintra_engine* e = metamodule_engine(static_cast<metamodule_data*>(m->data))) module_mutexes(e->net, out);
    }
}

// 16-bit stereo frames of a noise-like signal into `p`.
inline void fill_frames(uint8_t* p, uint32_t frames) {
    for (uint32_t f = 0; f < frames; f++) {
        const int16_t v = int16_t(int32_t((f * 2654435761u) >> 18) - 8192);
        tbytes_put_le16(p + 4 * uint64_t(f), uint16_t(v));
        tbytes_put_le16(p + 4 * uint64_t(f) + 2, uint16_t(int16_t(-v)));
    }
}

// What the actions work on: a Sampler with its instrument editor, a
// MetaModule with its window and a Vorbis player in the network of a main
// window, and files in a folder of their own.
struct rig {
    zintra_engine* e = nullptr;
    tembra_net* net = nullptr;
    window_manager* wm = nullptr;
    int sampler = -1;
    sampler_data* sd = nullptr;
    sample_editor_view* view = nullptr;
    int meta = -1;
    metamodule_gui_data* meta_gui = nullptr;
    std::string dir;       // ends with '/'
    uint32_t frames = 0;   // of the long sample
    int vplayer = -1;
    uint32_t ogg_frames = 44100 * 10;  // of the OGG file (set before start)
    std::string wav, inner_project, ogg;

    // False when a piece is missing.
    bool start(zintra_engine* engine, window_manager* w, const std::string& folder, uint32_t long_frames) {
        e = engine;
        net = engine->net;
        wm = w;
        dir = folder;
        frames = long_frames;
        sampler = tembra_add_module(-1, tembra_find_type("Sampler", net), nullptr, 0, 0, 0, 0, 125, 6, net);
        sd = sampler_get_data(sampler, net);
        if (!sd) return false;
        tembra_send_cmd(sampler, TEMBRA_CMD_SETUP_FINISHED, net);
        window* frame = sample_editor_create(sampler, sd, net, wm);
        if (!frame || !frame->children_count) return false;
        auto* c = static_cast<sample_editor_container*>(frame->children[0]->data);
        sample_editor_switch_tab(c, 0);
        view = static_cast<sample_editor_view*>(c->panels[1]->data);
        meta = tembra_add_module(-1, tembra_metamodule, nullptr, 0, 0, 0, 0, 125, 6, net);
        tembra_send_cmd(meta, TEMBRA_CMD_SETUP_FINISHED, net);
        window* own = tembra_module_own_window(meta, net);
        if (!own) return false;
        meta_gui = static_cast<metamodule_gui_data*>(own->data);
        vplayer = tembra_add_module(-1, tembra_find_type("Vorbis player", net), nullptr, 0, 0, 0, 0, 125, 6, net);
        if (vplayer < 0) return false;
        tembra_send_cmd(vplayer, TEMBRA_CMD_SETUP_FINISHED, net);
        wav = dir + "long.wav";
        inner_project = dir + "inner.zintra";
        ogg = dir + "long.ogg";
        return write_wav() && write_inner_project() && write_ogg();
    }

    // An OGG Vorbis file of `ogg_frames` stereo frames (a chord that
    // changes every second) written with the tree's encoder.
    bool write_ogg() const {
        tfs_sound_encoder enc{};
        if (tfs_sound_encoder_init(nullptr, ogg.c_str(), 0, SOUND_FORMAT_OGG, SOUND_SAMPLE_INT16, 44100, 2, ogg_frames,
                                   0, &enc) != 0)
            return false;
        std::vector<int16_t> block(size_t(44100) * 2);
        for (uint32_t done = 0; done < ogg_frames;) {
            const uint32_t n = std::min<uint32_t>(ogg_frames - done, 44100);
            const uint32_t second = done / 44100;
            for (uint32_t f = 0; f < n; f++)
                for (uint32_t c = 0; c < 2; c++) {
                    const uint32_t t = f * (c + 2);
                    // Three square-ish partials whose periods move with the second.
                    const int32_t v = ((t / (50 + second % 7)) & 1 ? 3000 : -3000) +
                                      ((t / (73 + second % 5)) & 1 ? 2000 : -2000) +
                                      ((t / (31 + second % 3)) & 1 ? 1000 : -1000);
                    block[2 * size_t(f) + c] = int16_t(v);
                }
            tfs_sound_encoder_write(&enc, block.data(), n);
            done += n;
        }
        return tfs_sound_encoder_deinit(&enc) == 0;
    }

    // A long 16-bit stereo WAV written with the tree's encoder.
    bool write_wav() const {
        tfs_sound_encoder enc{};
        if (tfs_sound_encoder_init(nullptr, wav.c_str(), 0, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16, 44100, 2, frames, 0,
                                   &enc) != 0)
            return false;
        std::vector<uint8_t> block(size_t(65536) * 4);
        for (uint32_t done = 0; done < frames;) {
            const uint32_t n = std::min<uint32_t>(frames - done, 65536);
            fill_frames(block.data(), n);
            tfs_sound_encoder_write(&enc, block.data(), n);
            done += n;
        }
        return tfs_sound_encoder_deinit(&enc) == 0;
    }

    // A project holding a Sampler with the long sample: the MetaModule's.
    bool write_inner_project() const {
        auto* inner = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "holds"));
        if (!inner) return false;
        zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO | ZINTRA_NO_UI, 44100, nullptr, nullptr, nullptr,
                           nullptr, inner);
        tembra_net* n = inner->net;
        const int s = tembra_add_module(-1, tembra_find_type("Sampler", n), nullptr, 0, 0, 0, 0, 125, 6, n);
        sampler_data* d = sampler_get_data(s, n);
        bool ok = d != nullptr;
        if (ok) {
            tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, n);
            tembra_toggle_link(0, s, n);
            uint8_t* p = sampler_new_sample("long", s, frames * 4, 16, 2, 44100, &d->inst, n, -1);
            ok = p != nullptr;
            if (p) fill_frames(p, frames);
            ok = ok && zintra_save_proj_to_file(inner_project.c_str(), 0, inner) == 0;
        }
        zintra_engine_deinit(inner);
        tmem_free(inner);
        return ok;
    }

    // Slot 0 of the Sampler: the long sample (or a mono or float one), with
    // a forward loop over its second quarter, selected from a quarter to
    // three quarters.
    bool long_sample(int bits = 16, int channels = 2) {
        const uint32_t bpf = uint32_t(bits / 8 * channels);
        uint8_t* p = sampler_new_sample("long", sampler, frames * bpf, bits, channels, 44100, &sd->inst, net, 0);
        if (!p) return false;
        if (bits == 16 && channels == 2) fill_frames(p, frames);
        uint8_t* h = static_cast<uint8_t*>(tembra_get_chunk(sampler, sampler_info_chunk(0), net));
        h[SS_FLAGS] = uint8_t((h[SS_FLAGS] & ~SAMPLER_LOOP_MASK) | SAMPLER_LOOP_FORWARD);
        tbytes_put_le32(h + SS_LOOP_START, frames / 4);
        tbytes_put_le32(h + SS_LOOP_LEN, frames / 4);
        sample_editor_set_selection(sampler, net, int32_t(frames / 4), int32_t(frames / 2));
        if (view->left) view->left->selected = 0;
        return true;
    }

    // A recording under way whose file already holds the long take: the
    // worker opened it, and the frames were added behind it.
    bool take_under_way() {
        sampler_rec(net, sampler, 0, 2);
        char name[64];
        sampler_rec_file_name(sd, name, sizeof name);
        for (int i = 0; i < 5000; i++) {
            if (const int fd = tfs_open(nullptr, name, "rb")) {
                tfs_close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const int fd = tfs_open(nullptr, name, "ab");
        if (!fd) return false;
        std::vector<uint8_t> block(size_t(65536) * 4);
        fill_frames(block.data(), 65536);
        bool ok = true;
        for (uint32_t done = 0; ok && done < frames; done += 65536) {
            const size_t n = size_t(std::min<uint32_t>(frames - done, 65536)) * 4;
            ok = tfs_write(block.data(), 1, n, fd) == n;
        }
        tfs_close(fd);
        return ok;
    }
};

struct action {
    const char* name;
    std::function<bool(rig&)> prepare;  // not timed; false: the action cannot run
    std::function<bool(rig&)> run;      // false: it failed
};

inline std::vector<action> actions() {
    auto sample16 = [](rig& r) { return r.long_sample(); };
    auto menu = [](int command) {
        return [command](rig& r) {
            sample_editor_do_menu_command(command, r.view);
            return true;
        };
    };
    auto effect = [menu](int e) { return menu(SMC_EFFECT_FIRST + e); };
    auto convert = [](int item) {
        return [item](rig& r) {
            sample_editor_convert(r.view, item);
            sample_descriptor d;
            sample_get_info(r.sampler, 0, r.net, &d);
            return item == SMISC_TO_MONO ? d.channels == 1
                   : item == SMISC_TO_STEREO ? d.channels == 2
                                             : d.format == item - SMISC_TO_8BIT;
        };
    };
    std::vector<action> a = {
        {"Sampler: load a WAV as the instrument", [](rig&) { return true; },
         [](rig& r) { return sampler_load(r.wav.c_str(), 0, r.sampler, r.net, -1, 0) == 0; }},
        {"Sampler: load a WAV into a sample", sample16,
         [](rig& r) { return sampler_load(r.wav.c_str(), 0, r.sampler, r.net, 1, 0) == 0; }},
        {"editor: cut", sample16, menu(SMC_CUT)},
        {"editor: delete", sample16, menu(SMC_DELETE)},
        {"editor: crop", sample16, menu(SMC_CROP)},
        {"editor: clear", sample16, menu(SMC_CLEAR)},
        {"editor: paste",
         [](rig& r) {
             sample_descriptor d;
             return r.long_sample() && (sample_get_info(r.sampler, 0, r.net, &d), true) &&
                    sample_clipboard_write(SAMPLE_CLIPBOARD, d, 0, d.length / 2) == 0;
         },
         menu(SMC_PASTE)},
        {"editor: paste mix", sample16, menu(SMC_PASTE_MIX)},
        {"editor: delete sample", sample16,
         [](rig& r) {
             sample_editor_delete_sample(r.sampler, 0, r.net, nullptr);
             return true;
         }},
        {"editor: smooth", sample16, effect(SFX_SMOOTH)},
        {"editor: fade", sample16, effect(SFX_FADE)},
        {"editor: fade in", sample16, effect(SFX_FADE_IN)},
        {"editor: fade out", sample16, effect(SFX_FADE_OUT)},
        {"editor: normalize", sample16, effect(SFX_NORMALIZE)},
        {"editor: reverse", sample16, effect(SFX_REVERSE)},
        {"editor: invert", sample16, effect(SFX_INVERT)},
        {"editor: center", sample16, effect(SFX_CENTER)},
        {"editor: crossfade loop", sample16, effect(SFX_CROSSFADE)},
        {"editor: stereo to mono", sample16, convert(SMISC_TO_MONO)},
        {"editor: mono to stereo", [](rig& r) { return r.long_sample(16, 1); }, convert(SMISC_TO_STEREO)},
        {"editor: to 8 bits", sample16, convert(SMISC_TO_8BIT)},
        {"editor: to float", sample16, convert(SMISC_TO_FLOAT)},
        {"editor: float to 16 bits", [](rig& r) { return r.long_sample(32, 2); }, convert(SMISC_TO_16BIT)},
        {"editor: resample to a rate", sample16,
         [](rig& r) { return sample_resample(r.sampler, 0, r.net, 0, 32000, 1, 0, 0) == 0; }},
        {"editor: length by cropping", sample16,
         [](rig& r) { return sample_resample(r.sampler, 0, r.net, 1, r.frames * 3 / 2, 0, 1, 0) == 0; }},
        {"recording: end of a take", [](rig& r) { return r.take_under_way(); },
         [](rig& r) {
             sampler_rec(r.net, r.sampler, SAMPLER_REC_SYNC, 0);
             sample_descriptor d;
             sample_get_info(r.sampler, 0, r.net, &d);
             return d.length >= r.frames;
         }},
        {"MetaModule: Load", [](rig&) { return true; },
         [](rig& r) { return metamodule_load(r.inner_project.c_str(), 0, r.meta, r.net) == 0; }},
        {"MetaModule: Save", [](rig&) { return true; },
         [](rig& r) { return metamodule_gui_save_file(r.meta_gui, (r.dir + "meta.zintra").c_str(), r.wm) == 0; }},
        {"Vorbis player: load an OGG file", [](rig&) { return true; },
         [](rig& r) { return vplayer_load_copy(r.vplayer, r.ogg.c_str(), 0, r.net) == 0; }},
        {"project save (save commands)", sample16,
         [](rig& r) { return zintra_save_proj_to_file((r.dir + "project.zintra").c_str(), 0, r.e) == 0; }},
        {"Sampler: save as a module (save commands)", sample16,
         [](rig& r) { return zintra_save_module_to_file(r.sampler, (r.dir + "s.zinsynth").c_str(), 0, r.e) == 0; }},
    };
    return a;
}

struct result {
    const char* name;
    bool ok;
    int64_t longest_ns;  // the longest hold of a module's mutex
    int64_t total_ns;    // the whole action
};

// Runs one action with the probe set (removed after).
inline result run(rig& r, const action& a) {
    if (!a.prepare(r)) return {a.name, false, 0, 0};
    std::vector<tmutex*> list;
    module_mutexes(r.net, list);
    probe::watch(list);
    tmutex_set_hold_probe(probe::on_hold);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = a.run(r);
    const auto t1 = std::chrono::steady_clock::now();
    tmutex_set_hold_probe(nullptr);
    return {a.name, ok, probe::longest.load(),
            int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count())};
}

}  // namespace holds
