// The network render as the sound thread runs it: it allocates nothing
// (the C heap included), logs nothing, never waits on a lock, starts no
// thread and opens no file, with events, controllers, module mutexes and
// the visualizer all in use - with stand-in types after the first blocks,
// and with the real module types from the first block on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
