// A real-time run on the null device: the slot is called at the device's
// pace, block after block, and the input opens only on the frame hook.
// The machine may be loaded heavily (parallel tests, sanitizers), so the
// pace is measured over a few seconds and checked with a wide margin: it
// tells a device that runs at its pace from one that stalls or races, not
// a small drift.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sound/tsound.h"
#include "engine/sound/tsound_device.h"
#include "sound_test_util.h"

namespace {

struct pace {
    std::mutex m;
    std::vector<uint32_t> times;  // out_time of each call
    std::atomic<int> calls{0};
    std::atomic<int> with_input{0};
    soundtest::ctl_target* win = nullptr;
};

int paced(tolvan_sound* s, int slot) {
    tolvan_sound_slot& sl = s->slots[slot];
    auto* p = static_cast<pace*>(sl.user_data);
    {
        std::lock_guard<std::mutex> lk(p->m);
        p->times.push_back(sl.time);
    }
    if (p->calls.fetch_add(1) == 3) soundtest::sound_ctl(ZINTRA_SOUND_INPUT_ON, p->win, nullptr);
    if (sl.in) p->with_input++;
    std::fill_n(static_cast<int16_t*>(sl.out), size_t(sl.frames) * 2, int16_t(0));
    return 2;
}

TEST(RealTime, NullDeviceCallsTheSlotAtItsPace) {
    soundtest::runtime_up();
    soundtest::clear_keys();
    soundtest::set_key("audiodriver", "null");
    soundtest::set_key("buffer", 2048);
    tolvan_sound_host wm;
    tolvan_sound snd;
    ASSERT_EQ(tolvan_sound_init(&snd, &wm, TOLVAN_SOUND_INT16, 44100, 2, 0), 0);
    EXPECT_STREQ(tolvan_sound_get_driver_id(&snd), "null");
    soundtest::ctl_target win{&wm, &snd, 0};
    pace p;
    p.win = &win;
    auto t0 = std::chrono::steady_clock::now();
    tolvan_sound_stream_open(&snd, 0, paced, &p);
    tolvan_sound_stream_play(&snd, 0);

    // The request comes from the sound thread; the input opens only when
    // the frame hook applies it on this thread.
    ASSERT_TRUE(soundtest::wait_until([&] { return snd.in_requests.load() == 1; }));
    plat_sleep_ms(100);
    EXPECT_EQ(snd.device->input_active.load(), 0);
    tolvan_sound_input_update(&snd);
    EXPECT_EQ(snd.device->input_active.load(), 1);

    plat_sleep_ms(3000);
    // A call with the input open, however late a busy machine makes it.
    EXPECT_TRUE(soundtest::wait_until([&] { return p.with_input.load() > 0; }));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    soundtest::sound_ctl(ZINTRA_SOUND_INPUT_OFF, &win, nullptr);
    tolvan_sound_input_update(&snd);
    EXPECT_EQ(snd.device->input_active.load(), 0);
    EXPECT_EQ(tolvan_sound_deinit(&snd), 0);

    const double block_seconds = 2048.0 / 44100.0;
    // No faster than the device plays (two buffers are queued ahead), and
    // at least half the blocks of the run even when the device itself ran
    // short of time now and then.
    EXPECT_GE(p.calls.load(), int(0.5 * seconds / block_seconds) - 2);
    EXPECT_LE(p.calls.load(), int(seconds / block_seconds) + 3);
    // The blocks' clock times advance by one buffer per block: over the run
    // the pace stays within half of real time either way.
    const double block_ticks = block_seconds * ttime_ticks_per_second();
    std::lock_guard<std::mutex> lk(p.m);
    ASSERT_GT(p.times.size(), 10u);
    const double span = double(uint32_t(p.times.back() - p.times[1]));
    const double pace = block_ticks * double(p.times.size() - 2) / span;
    EXPECT_GT(pace, 0.5);
    EXPECT_LT(pace, 1.5);
}

}  // namespace
