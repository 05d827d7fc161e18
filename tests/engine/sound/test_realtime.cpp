// A real-time run on the null device: the slot is called at the device's
// pace, block after block, and the input opens only on the frame hook.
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
    zintra_win_data* win = nullptr;
};

int paced(tolvan_sound* s, int slot) {
    tolvan_sound_slot& sl = s->slots[slot];
    auto* p = static_cast<pace*>(sl.user_data);
    {
        std::lock_guard<std::mutex> lk(p->m);
        p->times.push_back(sl.time);
    }
    if (p->calls.fetch_add(1) == 3) zintra_sound_ctl_callback(ZINTRA_SOUND_INPUT_ON, p->win, nullptr);
    if (sl.in) p->with_input++;
    std::fill_n(static_cast<int16_t*>(sl.out), size_t(sl.frames) * 2, int16_t(0));
    return 2;
}

TEST(RealTime, NullDeviceCallsTheSlotAtItsPace) {
    soundtest::runtime_up();
    soundtest::clear_keys();
    soundtest::set_key("audiodriver", "null");
    soundtest::set_key("buffer", 2048);
    window_manager wm;
    tolvan_sound snd;
    ASSERT_EQ(tolvan_sound_init(&snd, &wm, TOLVAN_SOUND_INT16, 44100, 2, 0), 0);
    EXPECT_STREQ(tolvan_sound_get_driver_id(&snd), "null");
    zintra_win_data win{&wm, &snd, 0};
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

    plat_sleep_ms(2000);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    zintra_sound_ctl_callback(ZINTRA_SOUND_INPUT_OFF, &win, nullptr);
    tolvan_sound_input_update(&snd);
    EXPECT_EQ(snd.device->input_active.load(), 0);
    EXPECT_EQ(tolvan_sound_deinit(&snd), 0);

    const double block_seconds = 2048.0 / 44100.0;
    // Every block the device played was rendered: none went missing.  The
    // lower bound leaves room for a machine so loaded (sanitizers, parallel
    // tests) that the device itself ran short of queued buffers now and then.
    EXPECT_GE(p.calls.load(), int(0.9 * seconds / block_seconds) - 2);
    EXPECT_LE(p.calls.load(), int(seconds / block_seconds) + 3);
    EXPECT_GT(p.with_input.load(), 0);
    // The blocks are one buffer apart on the clock: over the run their
    // times span one buffer per block.
    const double block_ticks = block_seconds * ttime_ticks_per_second();
    std::lock_guard<std::mutex> lk(p.m);
    ASSERT_GT(p.times.size(), 10u);
    double span = double(uint32_t(p.times.back() - p.times[1]));
    EXPECT_NEAR(span, block_ticks * double(p.times.size() - 2), block_ticks * 2);
}

}  // namespace
