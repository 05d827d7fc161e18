// The network render as the sound thread runs it: after the first blocks it
// allocates nothing, logs nothing and never waits on a lock, with events,
// controllers, module mutexes and the visualizer all in use.
#include <gtest/gtest.h>

#include <thread>

#include "engine/runtime/trealtime.h"
#include "engine/runtime/tthread.h"
#include "spy.h"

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
    const trealtime_counts c = trealtime_get_counts();
    EXPECT_EQ(c.allocations, 0u);
    EXPECT_EQ(c.log_calls, 0u);
    EXPECT_EQ(c.blocking_waits, 0u);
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

}  // namespace
