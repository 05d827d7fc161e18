// The network render as the sound thread runs it: it allocates nothing
// (the C heap included), logs nothing, never waits on a lock, starts no
// thread and opens no file, with events, controllers, module mutexes and
// the visualizer all in use - with stand-in types after the first blocks,
// and with the real module types from the first block on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "engine/codecs/sound/sound_codec.h"
#include "support/realtime_expect.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/trealtime.h"
#include "engine/runtime/tthread.h"
#include "spy.h"
#include "support/testsupport.h"
#include "synth/modules/control/tembra_metamodule.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/modules/generators/tembra_vorbis_player.h"
#include "synth/project/zintra.h"

namespace {

// A pass-through type that keeps no log (the spy types record every call).
template <uint32_t Flags>
intptr_t quiet_pass(int slot, const tembra_event* e, tembra_net* net) {
    switch (e->command) {
    case TEMBRA_CMD_DATA_SIZE: return 16;
    case TEMBRA_CMD_NAME: return reinterpret_cast<intptr_t>("Quiet");
    case TEMBRA_CMD_COLOR: return reinterpret_cast<intptr_t>("#102030");
    case TEMBRA_CMD_INPUT_CHANNELS:
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 2;
    case TEMBRA_CMD_FLAGS: return Flags;
    case TEMBRA_CMD_RENDER: {
        tembra_module* m = tembra_get_module(slot, net);
        for (int ch = 0; ch < m->out_channels; ch++)
            for (int i = m->span_pos; i < m->span_pos + m->span_len; i++) m->out[ch][i] = int16_t(m->in[ch][i] + 1);
        return TEMBRA_WRITTEN;
    }
    default: return 0;
    }
}


TEST(TembraRealtime, SteadyRenderAllocatesLogsAndWaitsForNothing) {
    spy::reset();
    tembra_net* net = spy::new_net();
    ASSERT_NE(net, nullptr);
    // A chain of modules into the Output, and a side branch mixed in too.
    int prev = 0;
    for (int i = 0; i < 24; i++) {
        int s = tembra_add_module(-1, quiet_pass<0x10>, nullptr, 0, 0, 0, 0, 125, 6, net);
        ASSERT_GT(s, 0);
        tembra_toggle_link(prev, s, net);
        prev = s;
    }
    int side = tembra_add_module(-1, quiet_pass<0x10 | TEMBRA_OWN_MUTEX>, nullptr, 0, 0, 0, 0, 125, 6, net);
    tembra_toggle_link(0, side, net);
    // One module's mutex is held by "a window" now and then: the render must
    // skip that module without waiting.
    tmutex* held = tembra_get_module_mutex(side, net);
    ASSERT_NE(held, nullptr);

    auto block = [&](int i) {
        tembra_render_begin(net);
        tembra_render_end(net);
        for (int k = 0; k < 8; k++) {
            tembra_event e = spy::event(TEMBRA_CMD_CTL, (k * 97 + i) % 882, 0, uint16_t(k * 1000));
            tembra_add_event(1 + k, &e, net);
        }
        tembra_render_setup(882, i * 882, nullptr, 0, 0, net);
        tembra_render_net(net);
    };
    for (int i = 0; i < 8; i++) block(i);  // queues and buffers reach their size

    trealtime_reset_counts();
    trealtime_mark(true);
    for (int i = 0; i < 400; i++) {
        if (i % 50 == 10) {
            trealtime_mark(false);
            tmutex_lock(held);
            trealtime_mark(true);
        }
        block(i);
        if (i % 50 == 10) {
            trealtime_mark(false);
            tmutex_unlock(held);
            trealtime_mark(true);
        }
    }
    trealtime_mark(false);
    testsupport::expect_realtime_clean(trealtime_get_counts());
    tembra_close(net);
}

// The module view selects modules from the main thread while the render
// turns mute on and off in the same flags word: neither loses the other's
// change.
TEST(TembraRealtime, SelectionAndMuteShareTheFlagsWord) {
    spy::reset();
    tembra_net* net = spy::new_net();
    ASSERT_NE(net, nullptr);
    int mods[4];
    for (int& s : mods) {
        s = tembra_add_module(-1, quiet_pass<0x10>, nullptr, 0, 0, 0, 0, 125, 6, net);
        ASSERT_GT(s, 0);
        tembra_toggle_link(0, s, net);
    }
    constexpr int k_blocks = 300;
    std::thread render([&] {
        for (int i = 0; i < k_blocks; i++) {
            tembra_render_begin(net);
            tembra_render_end(net);
            for (int s : mods) {
                tembra_event e = spy::event(i % 2 ? TEMBRA_CMD_CLEAR_MSB : TEMBRA_CMD_SET_MSB, 0, 1);
                tembra_add_event(s, &e, net);
            }
            tembra_render_setup(64, i * 64, nullptr, 0, 0, net);
            tembra_render_net(net);
        }
    });
    for (int k = 0; k < 20000; k++)
        for (int s : mods) {
            auto f = tembra_shared(net->modules[s].flags);
            if ((k + s) % 2)
                f.fetch_or(TEMBRA_SELECTED, std::memory_order_relaxed);
            else
                f.fetch_and(~uint32_t(TEMBRA_SELECTED), std::memory_order_relaxed);
        }
    render.join();
    for (int s : mods) {
        const uint32_t f = net->modules[s].flags;
        EXPECT_EQ((f & TEMBRA_SELECTED) != 0, (19999 + s) % 2 == 1) << s;
        EXPECT_EQ(f & TEMBRA_MUTE, 0u) << s << ": the last block turned mute off";
    }
    tembra_close(net);
}

// ------------------------------------------------ the real module types

tembra_event voice_event(uint32_t cmd, int offset, int id, int note = 60, int velocity = 256) {
    tembra_event e = spy::event(cmd, offset, uint16_t(note), uint16_t(velocity));
    e.id = id;
    e.pitch = 30720 - 256 * note;
    return e;
}

// A short Vorbis file (a tone), written with the system's own encoder.
std::string make_ogg(const std::string& dir) {
    std::vector<int16_t> pcm(8820);
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = int16_t(8000 * std::sin(double(i) * 0.06));
    const std::string path = dir + "/tone.ogg";
    tfs_sound_encoder enc{};
    EXPECT_EQ(tfs_sound_encoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_OGG, SOUND_SAMPLE_INT16, 44100, 1,
                                     uint32_t(pcm.size()), 0, &enc),
              0);
    tfs_sound_encoder_write(&enc, pcm.data(), uint32_t(pcm.size()));
    EXPECT_EQ(tfs_sound_encoder_deinit(&enc), 0);
    return path;
}

// Sampler (playing a sample and recording through its Record controller),
// Vorbis player, Reverb with Room and Seed swept, SpectraVoice with its
// harmonics edited, FMX with its rate, channels and input controllers
// changed, and a MetaModule passing notes and a user controller to an inner
// FMX: every block, the first included, is rendered as the sound thread
// renders it, with notes and controllers in every block.
TEST(TembraRealtime, RealModuleTypesFromTheFirstBlock) {
    tfs_global_init();
    const std::string dir = testsupport::make_temp_dir("rt");
    const std::string ogg = make_ogg(dir);
    auto* net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "test"));
    ASSERT_EQ(tembra_init(TEMBRA_NET_NO_MIDI, 44100, 125, 6, nullptr, 0x02010201, net), 0);
    auto add = [&](const char* type) {
        const int s = tembra_add_module(-1, tembra_find_type(type, net), nullptr, 0, 0, 0, 0, 125, 6, net);
        EXPECT_GT(s, 0) << type;
        tembra_toggle_link(0, s, net);
        return s;
    };
    const int sampler = add("Sampler");
    const int vorbis = add("Vorbis player");
    const int reverb = add("Reverb");
    const int spectra = add("SpectraVoice");
    const int fmx = add("FMX");
    const int meta = add("MetaModule");
    // The Vorbis player feeds the Sampler, which records it; the Sampler
    // feeds the Reverb.
    tembra_toggle_link(reverb, sampler, net);
    tembra_toggle_link(sampler, vorbis, net);
    for (int s : {sampler, vorbis, reverb, spectra, fmx, meta}) tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, net);

    sampler_data* sd = sampler_get_data(sampler, net);
    ASSERT_NE(sd, nullptr);
    uint8_t* pcm = sampler_new_sample("s", sampler, 2 * 20000, 16, 1, 44100, &sd->inst, net, -1);
    ASSERT_NE(pcm, nullptr);
    for (uint32_t i = 0; i < 20000; i++) tbytes_put_le16(pcm + 2 * i, uint16_t(int16_t(6000 * std::sin(i * 0.05))));
    ASSERT_EQ(vplayer_load_copy(vorbis, ogg.c_str(), 0, net), 0);

    auto* md = static_cast<metamodule_data*>(tembra_get_module(meta, net)->data);
    zintra_engine* inner = md->sub->engines[0];
    const int inner_fmx = tembra_add_module(-1, tembra_find_type("FMX", inner->net), nullptr, 0, 0, 0, 0, 125, 6,
                                            inner->net);
    tembra_send_cmd(inner_fmx, TEMBRA_CMD_SETUP_FINISHED, inner->net);
    tembra_toggle_link(0, inner_fmx, inner->net);
    *tembra_get_module(meta, net)->ctls[METAMODULE_INPUT].value = inner_fmx;
    metamodule_set_link(tembra_get_module(meta, net), 0, uint32_t(inner_fmx) | 0u << 16);

    constexpr int k_room = 8, k_seed = 9;                   // Reverb
    constexpr int k_harm = 8, k_freq = 9, k_hvol = 10;      // SpectraVoice
    constexpr int k_rate = 2, k_channels = 4, k_in_op = 5, k_in_wave = 6;  // FMX
    auto ctl = [&](int slot, int n, int value, int offset = 0) {
        tembra_event e = spy::event(TEMBRA_CMD_CTL, offset, uint16_t(n), uint16_t(value));
        tembra_add_event(slot, &e, net);
    };
    auto block = [&](int i) {
        tembra_render_begin(net);
        tembra_render_end(net);
        const int id = 100 + i % 5;
        for (int s : {sampler, vorbis, spectra, fmx, meta}) {
            tembra_event on = voice_event(TEMBRA_CMD_NOTE_ON, 10, id, 48 + i % 24);
            tembra_add_event(s, &on, net);
            tembra_event off = voice_event(TEMBRA_CMD_NOTE_OFF, 700, 100 + (i + 3) % 5);
            tembra_add_event(s, &off, net);
        }
        ctl(reverb, k_room, std::min(((i * 37) % 128 + 1) * 256, 0x8000), 100);  // Room 1..128
        ctl(reverb, k_seed, (i * 997) % 32768, 200);
        ctl(spectra, k_harm, i % 16);
        ctl(spectra, k_freq, (i * 131) % 4000, 300);
        ctl(spectra, k_hvol, (i * 7) % 256, 400);
        ctl(fmx, k_rate, i % 7);
        ctl(fmx, k_channels, i % 2);
        ctl(fmx, k_in_op, i % 6);
        ctl(fmx, k_in_wave, i % 3);
        ctl(meta, METAMODULE_FIRST_USER, (i * 101) % 32768);
        if (i % 40 == 5) ctl(sampler, SAMPLER_CTL_RECORD, 2);   // recording starts
        if (i % 40 == 30) ctl(sampler, SAMPLER_CTL_RECORD, 0);  // and stops, kept as a sample
        tembra_render_setup(882, i * 882, nullptr, 0, 0, net);
        tembra_render_net(net);
    };
    // Every module sounded at some point (the test is not passed by silence).
    std::vector<int> silent = {sampler, vorbis, reverb, spectra, fmx, meta};
    auto listen = [&] {
        std::erase_if(silent, [&](int slot) {
            const tembra_module* m = tembra_get_module(slot, net);
            if (!m->out[0] || m->out_start[0] >= 882) return false;
            for (int k = std::max(m->out_start[0], 0); k < 882; k++)
                if (m->out[0][k]) return true;
            return false;
        });
    };
    trealtime_reset_counts();
    for (int i = 0; i < 200; i++) {
        trealtime_mark(true);
        block(i);
        trealtime_mark(false);
        listen();
        if (i % 40 == 5) {  // the worker applies the request off the sound thread
            for (int t = 0; t < 2500 && !tembra_shared(sd->rec.on).load(); t++)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    testsupport::expect_realtime_clean(trealtime_get_counts());
    EXPECT_EQ(silent, std::vector<int>{}) << "modules that never sounded";
    EXPECT_GT(tembra_shared(sd->rec.frames).load(), 0) << "the Sampler recorded";
    EXPECT_EQ(net->events_lost, 0u);
    tembra_close(net);
    tfs_remove_file(ogg.c_str());
}

// ------------------------------------------------------ every module type

// A tone source for the type under test: a sine whose pitch and level
// differ per source, so that effects, detectors and modulators have
// something to work on.
template <int Period>
intptr_t tone(int slot, const tembra_event* e, tembra_net* net) {
    switch (e->command) {
    case TEMBRA_CMD_DATA_SIZE: return 16;
    case TEMBRA_CMD_NAME: return reinterpret_cast<intptr_t>("Tone");
    case TEMBRA_CMD_COLOR: return reinterpret_cast<intptr_t>("#102030");
    case TEMBRA_CMD_INPUT_CHANNELS: return 0;
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 2;
    case TEMBRA_CMD_FLAGS: return TEMBRA_GENERATOR;
    case TEMBRA_CMD_RENDER: {
        tembra_module* m = tembra_get_module(slot, net);
        auto* phase = static_cast<int32_t*>(m->data);
        for (int i = m->span_pos; i < m->span_pos + m->span_len; i++) {
            const int32_t p = (*phase)++;
            const int16_t v = int16_t(3000 * std::sin(2 * std::numbers::pi * p / Period) * (1 + (p / 20000) % 2));
            for (int ch = 0; ch < m->out_channels; ch++) m->out[ch][i] = v;
        }
        return TEMBRA_WRITTEN;
    }
    default: return 0;
    }
}

struct sweep_step {
    const char* phase;
    int ctl;
    int value;  // in the controller's units, from its minimum
};

// One module of `type` fed by two tones, linked to the Output and to a
// pass-through module that takes the events it sends; set up on this
// thread, then rendered as the sound thread renders it from its first
// block: notes, tempo changes, clean and bypass commands, and every
// controller swept across the range it has at that moment: each alone in
// fine steps (and returned to its default), then in coarser steps and left
// at its maximum, in both orders.
// The counts of the marked blocks, and the first step that added to them.
struct type_run {
    trealtime_counts counts;
    std::string first;
    int blocks;
};

// Short blocks: the sweep is about the events of each block, and keeps its
// time under the sanitizers.
constexpr int k_sweep_block = 128;

type_run run_type(tembra_handler type, const std::string& dir) {
    auto* net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "test"));
    EXPECT_EQ(tembra_init(TEMBRA_NET_NO_MIDI, 44100, 125, 6, nullptr, ZINTRA_BASE_VERSION, net), 0);
    const int tone_a = tembra_add_module(-1, tone<100>, nullptr, 0, 0, 0, 0, 125, 6, net);
    const int tone_b = tembra_add_module(-1, tone<37>, nullptr, 0, 0, 0, 0, 125, 6, net);
    const int s = tembra_add_module(-1, type, nullptr, 0, 0, 0, 0, 125, 6, net);
    const int sink = tembra_add_module(-1, quiet_pass<0x10>, nullptr, 0, 0, 0, 0, 125, 6, net);
    EXPECT_GT(s, 0);
    tembra_toggle_link(s, tone_a, net);
    tembra_toggle_link(s, tone_b, net);
    tembra_toggle_link(0, s, net);
    tembra_toggle_link(sink, s, net);
    tembra_toggle_link(0, sink, net);
    tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, net);
    if (type == tembra_sampler) {  // a sample to play
        sampler_data* sd = sampler_get_data(s, net);
        uint8_t* pcm = sampler_new_sample("s", s, 2 * 20000, 16, 1, 44100, &sd->inst, net, -1);
        for (uint32_t i = 0; pcm && i < 20000; i++)
            tbytes_put_le16(pcm + 2 * i, uint16_t(int16_t(6000 * std::sin(i * 0.05))));
    }
    if (type == tembra_vorbis_player) {
        EXPECT_EQ(vplayer_load_copy(s, make_ogg(dir).c_str(), 0, net), 0);
    }

    std::vector<sweep_step> steps;
    auto sweep = [&](const char* phase, int c, bool back_to_default, int most_steps) {
        const tembra_ctl& k = tembra_get_module(s, net)->ctls[c];
        const int range = k.max - k.min, n = std::min(range, most_steps);
        for (int i = 0; i <= n; i++) steps.push_back({phase, c, n ? int(int64_t(range) * i / n) : 0});
        steps.push_back({phase, c, back_to_default ? k.def - k.min : -1});  // -1: the maximum it has then
    };
    const int ctls = int(tembra_get_module(s, net)->ctl_count);
    for (int c = 0; c < ctls; c++) sweep("alone", c, true, 12);
    for (int c = 0; c < ctls; c++) sweep("rising", c, false, 4);
    for (int c = ctls - 1; c >= 0; c--) sweep("falling", c, false, 4);

    // Tempos as the engine sends them: the usual one, the slowest and
    // longest ticks, the fastest.
    constexpr int k_tempos[][2] = {{125, 6}, {1, 32}, {16000, 1}, {60, 16}};
    auto tempo = [&](int i) {
        const int bpm = k_tempos[i % 4][0], speed = k_tempos[i % 4][1];
        tembra_event e = spy::event(TEMBRA_CMD_TEMPO, 50);
        tembra_event_set_word(e, uint32_t(int64_t(net->rate) * 60 * 256 / bpm / 24));
        e.pitch = int32_t(uint32_t(bpm) | uint32_t(speed) << 16);
        return e;
    };
    type_run out{{}, "", 0};
    trealtime_reset_counts();
    uint64_t seen = 0;
    for (size_t i = 0; i < steps.size(); i++) {
        const sweep_step& st = steps[i];
        const int id = 100 + int(i % 5);
        tembra_event evs[8];
        int n = 0;
        evs[n++] = voice_event(TEMBRA_CMD_NOTE_ON, 10, id, 36 + int(i * 7 % 60));
        evs[n++] = voice_event(TEMBRA_CMD_NOTE_OFF, 100, 100 + int((i + 3) % 5));
        evs[n++] = tempo(int(i / 8));
        if (i % 97 == 50) evs[n++] = spy::event(TEMBRA_CMD_CLEAN, 0);
        if (i % 89 == 40) evs[n++] = spy::event(TEMBRA_CMD_ALL_NOTES_OFF, 0);
        if (i % 61 == 30) evs[n++] = spy::event(i % 2 ? TEMBRA_CMD_SET_MSB : TEMBRA_CMD_CLEAR_MSB, 0, 4);  // bypass
        const tembra_ctl& k = tembra_get_module(s, net)->ctls[st.ctl];
        const int from_min = st.value < 0 ? k.max - k.min : std::min(st.value, k.max - k.min);
        tembra_event& c = evs[n++] = voice_event(i % 3 ? TEMBRA_CMD_CTL : TEMBRA_CMD_VOICE_CTL, 70, id);
        c.arg1 = uint16_t(st.ctl);
        c.arg2 = uint16_t(tembra_get_scaled_ctl_value(s, st.ctl, from_min, 1, net));
        trealtime_mark(true);
        tembra_render_begin(net);
        tembra_render_end(net);
        for (int e = 0; e < n; e++) tembra_add_event(s, &evs[e], net);
        tembra_render_setup(k_sweep_block, int(i) * k_sweep_block, nullptr, 0, 0, net);
        tembra_render_net(net);
        trealtime_mark(false);
        const trealtime_counts now = trealtime_get_counts();
        const uint64_t total = now.allocations + now.heap_calls + now.log_calls + now.blocking_waits +
                               now.thread_starts + now.file_opens;
        if (total != seen && out.first.empty())
            out.first = std::string(st.phase) + " sweep of controller " + std::to_string(st.ctl) + " (" +
                        (k.name ? k.name : "") + ") at " + std::to_string(k.min + from_min);
        seen = total;
        out.blocks++;
    }
    out.counts = trealtime_get_counts();
    tembra_close(net);
    return out;
}

// Every module type of the table, a new one included without a change here.
TEST(TembraRealtime, EveryModuleTypeWithEveryControllerSwept) {
    tfs_global_init();
    const std::string dir = testsupport::make_temp_dir("rt_all");
    for (tembra_handler type : tembra_module_types()) {
        if (!type) continue;
        const std::string name = tembra_type_name(type, nullptr);
        SCOPED_TRACE(name);
        const type_run r = run_type(type, dir);
        EXPECT_GT(r.blocks, 0);
        const trealtime_counts c = r.counts;
        EXPECT_EQ(c.allocations + c.heap_calls + c.log_calls + c.blocking_waits + c.thread_starts + c.file_opens,
                  0u)
            << name << ": first at the " << r.first << "; allocations " << c.allocations << ", heap calls "
            << c.heap_calls << ", log calls " << c.log_calls << ", blocking waits " << c.blocking_waits
            << ", threads started " << c.thread_starts << ", files opened " << c.file_opens;
    }
}

// The network's scratch buffers are made with it at their full size:
// module types set up beside a running render (a new module is built
// outside the sound lock) never move the buffers that render works in,
// whatever rates their resamplers are set to.
TEST(TembraRealtime, ScratchBuffersStayWhereTheRenderHasThem) {
    for (int rate : {8000, 44100, 192000}) {
        SCOPED_TRACE(rate);
        auto* net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "test"));
        ASSERT_EQ(tembra_init(TEMBRA_NET_NO_MIDI, rate, 125, 6, nullptr, ZINTRA_BASE_VERSION, net), 0);
        int16_t* bufs[6];
        for (int i = 0; i < 6; i++) {
            bufs[i] = net->ctx->bufs[i];
            ASSERT_NE(bufs[i], nullptr) << i;
        }
        for (const char* type : {"FFT", "FMX", "Pitch Detector", "SpectraVoice"}) {
            const int s = tembra_add_module(-1, tembra_find_type(type, net), nullptr, 0, 0, 0, 0, 125, 6, net);
            tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, net);
            tembra_toggle_link(0, s, net);
            // Every choice of the rate controllers, rendered.
            const tembra_module* m = tembra_get_module(s, net);
            for (uint32_t c = 0; c < m->ctl_count; c++) {
                const tembra_ctl& k = m->ctls[c];
                if (k.type != 1 || k.max - k.min > 12) continue;
                for (int v = k.min; v <= k.max; v++) {
                    tembra_send_ctl(s, int(c), v, net);
                    spy::render(net, net->max_block);
                }
            }
        }
        for (int i = 0; i < 6; i++) EXPECT_EQ(net->ctx->bufs[i], bufs[i]) << i;
        tembra_close(net);
    }
}

// A block with more events than the queue holds drops the rest, counts
// them and allocates nothing, on its first use: past one module's share,
// and past the network's whole queue.
TEST(TembraRealtime, AFullEventQueueCountsWhatItDrops) {
    spy::reset();
    tembra_net* net = spy::new_net();
    ASSERT_NE(net, nullptr);
    constexpr uint32_t k_modules = TEMBRA_MAX_EVENTS / TEMBRA_MAX_MODULE_EVENTS + 1;
    std::vector<int> mods;
    for (uint32_t i = 0; i < k_modules; i++)
        mods.push_back(tembra_add_module(-1, quiet_pass<0x10>, nullptr, 0, 0, 0, 0, 125, 6, net));
    auto send = [&](int slot, uint32_t count) {
        for (uint32_t k = 0; k < count; k++) {
            tembra_event e = spy::event(TEMBRA_CMD_CTL, 0, 0, uint16_t(k));
            tembra_add_event(slot, &e, net);
        }
    };
    trealtime_reset_counts();
    trealtime_mark(true);
    send(mods[0], TEMBRA_MAX_MODULE_EVENTS + 5);
    EXPECT_EQ(net->events_lost, 5u);
    for (uint32_t i = 1; i + 1 < k_modules; i++) send(mods[i], TEMBRA_MAX_MODULE_EVENTS);
    EXPECT_EQ(uint32_t(net->event_count), TEMBRA_MAX_EVENTS);
    send(mods.back(), 3);  // the queue is full
    trealtime_mark(false);
    testsupport::expect_realtime_clean(trealtime_get_counts());
    EXPECT_EQ(net->events_lost, 8u);
    EXPECT_EQ(net->modules[mods[0]].event_count, TEMBRA_MAX_MODULE_EVENTS);
    EXPECT_EQ(net->modules[mods.back()].event_count, 0u);
    tembra_close(net);
}

// The same for the events a MetaModule leaves for its inner engine's next
// block.
TEST(TembraRealtime, AFullInnerEngineQueueCountsWhatItDrops) {
    auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
    ASSERT_NE(e, nullptr);
    zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO, 44100, nullptr, nullptr, nullptr, nullptr, e);
    ASSERT_NE(e->net, nullptr);
    const int s = tembra_add_module(-1, quiet_pass<0x10>, nullptr, 0, 0, 0, 0, 125, 6, e->net);
    trealtime_reset_counts();
    trealtime_mark(true);
    for (uint32_t k = 0; k < ZINTRA_MAX_PENDING_EVENTS + 3; k++) {
        tembra_event ev = spy::event(TEMBRA_CMD_CTL, 0, 0, uint16_t(k));
        zintra_add_tembra_event_UNSAFE(s, &ev, e);
    }
    trealtime_mark(false);
    testsupport::expect_realtime_clean(trealtime_get_counts());
    EXPECT_EQ(uint32_t(e->pending_count), ZINTRA_MAX_PENDING_EVENTS);
    EXPECT_EQ(e->net->events_lost, 3u);
    zintra_engine_deinit(e);
    tmem_free(e);
}

}  // namespace
