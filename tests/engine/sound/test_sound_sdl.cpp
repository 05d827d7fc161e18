// The sound object on SDL2's "disk" audio driver, which writes what would
// be played into a raw file and records from another: the output file must
// hold the mixer's output and the slot must see the recorded file, block
// after block, nothing torn.  A block the mixer gives out as silence because
// it found the sound lock held (the sound thread never waits for it) is a
// gap in both, and must have been counted; so must a buffer the device
// found not yet rendered on a busy machine (an underrun: silence played).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sound/tsound.h"
#include "engine/sound/tsound_device.h"
#include "sound_test_util.h"
#include "support/testsupport.h"

namespace {

int16_t ramp_value(long frame) { return int16_t(1 + frame % 30000); }

struct stream_state {
    std::atomic<long> next{0};  // output frames written
    int in_blocks = 0;          // blocks whose input held the recording
    int16_t in_next = 0;        // the recording's next sample (0: none seen yet)
    int in_skipped = 0;         // whole blocks of the recording the slot never saw
    bool in_torn = false;       // input that did not follow on from the blocks before
};

// How many whole blocks of `frames` lie between the ramp's value `want` and
// `got`; 0 when `got` follows on from no whole number of them (up to 16).
int blocks_skipped(int16_t want, int16_t got, int frames) {
    for (int k = 1; k <= 16; k++)
        if (ramp_value(long(want - 1) + long(k) * frames) == got) return k;
    return 0;
}

// Writes the ramp (both channels) and looks at the block's input.
int ramp(tolvan_sound* s, int slot) {
    tolvan_sound_slot& sl = s->slots[slot];
    auto* st = static_cast<stream_state*>(sl.user_data);
    auto* out = static_cast<int16_t*>(sl.out);
    const long first = st->next.load(std::memory_order_relaxed);
    for (int i = 0; i < sl.frames; i++) out[2 * i] = out[2 * i + 1] = ramp_value(first + i);
    st->next.store(first + sl.frames, std::memory_order_relaxed);
    // Silence may come first (the input came late); what follows goes on
    // from where the last block's input ended, or whole blocks later when
    // the mixer gave out silent blocks in between.
    const auto* in = static_cast<const int16_t*>(sl.in);
    int i = 0;
    while (in && i < sl.frames && in[2 * i] == 0) i++;
    if (in && i < sl.frames) st->in_blocks++;
    for (; in && i < sl.frames; i++) {
        if (st->in_next && in[2 * i] != st->in_next) {
            const int k = i == 0 ? blocks_skipped(st->in_next, in[0], sl.frames) : 0;
            st->in_skipped += k;
            st->in_torn |= k == 0;
        }
        st->in_torn |= in[2 * i + 1] != in[2 * i];
        st->in_next = int16_t(in[2 * i] % 30000 + 1);
    }
    return 1;
}

TEST(SoundSdl, DiskDriverPlaysAndRecordsTheStream) {
    std::string dir = testsupport::make_temp_dir("sdl");
    std::vector<int16_t> rec(size_t(44100) * 3 * 2);
    for (size_t f = 0; f < rec.size() / 2; f++) rec[2 * f] = rec[2 * f + 1] = ramp_value(long(f));
    ASSERT_TRUE(testsupport::write_file(dir + "in.raw", rec.data(), rec.size() * 2));
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir + "out.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", (dir + "in.raw").c_str(), 1);
    soundtest::runtime_up();
    soundtest::clear_keys();
    soundtest::set_key("audiodriver", "sdl");
    soundtest::set_key("buffer", 4096);
    soundtest::log_catcher log;
    tolvan_sound_host wm;
    tolvan_sound snd;
    ASSERT_EQ(tolvan_sound_init(&snd, &wm, TOLVAN_SOUND_INT16, 44100, 2, 0), 0) << log.all();
    ASSERT_STREQ(tolvan_sound_get_driver_id(&snd), "sdl");
    stream_state st;
    tolvan_sound_stream_open(&snd, 0, ramp, &st);
    tolvan_sound_stream_play(&snd, 0);
    tolvan_sound_input_enable(&snd, 1);
    // Half a second in, the lock held until the mixer has found it held:
    // at least one silent block, in the middle of the stream.
    ASSERT_TRUE(soundtest::wait_until([&] { return st.next.load() >= 22050; }, 20000));
    tolvan_sound_stream_lock(&snd);
    const uint32_t busy_before = snd.busy_blocks.load();
    const bool found_held = soundtest::wait_until([&] { return snd.busy_blocks.load() > busy_before; }, 20000);
    tolvan_sound_stream_unlock(&snd);
    ASSERT_TRUE(found_held) << "the mixer never found the lock held";
    ASSERT_TRUE(soundtest::wait_until([&] { return st.next.load() >= 44100 + 22050; }, 20000));
    tolvan_sound_input_enable(&snd, 0);
    // The stream stopped, every ramp block is rendered: a buffer the device
    // finds missing from now on only adds silence at the end.
    EXPECT_EQ(tolvan_sound_stream_stop(&snd, 0), 0);
    ASSERT_TRUE(snd.device && snd.device->mm && snd.device->mm->out.stream);
    const uint32_t late = snd.device->mm->out.stream->underruns.load();
    EXPECT_EQ(tolvan_sound_deinit(&snd), 0);
    const uint32_t busy = snd.busy_blocks.load();  // every block is rendered by now

    std::vector<uint8_t> bytes = testsupport::read_file(dir + "out.raw");
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    size_t at = 0;
    while (at < s.size() && s[at] == 0) at++;  // blocks rendered before the slot played
    ASSERT_GT(s.size() - at, 2u * 8192) << "too little reached the device";
    // The ramp on both channels; a stretch of silence (the ramp is never 0)
    // is a silent block, after which the ramp goes on where it stopped.
    // Silence at the end (the device played on while the stream closed)
    // parts nothing.
    uint32_t gaps = 0;
    for (long f = 0; at + 1 < s.size(); f++, at += 2) {
        if (s[at] == 0 && s[at + 1] == 0) {
            while (at + 1 < s.size() && s[at] == 0 && s[at + 1] == 0) at += 2;
            if (at + 1 >= s.size()) break;
            gaps++;
        }
        ASSERT_EQ(s[at], ramp_value(f)) << "frame " << f;
        ASSERT_EQ(s[at + 1], ramp_value(f)) << "frame " << f;
    }
    EXPECT_GE(gaps, 1u) << "the block that found the lock held was not silent";
    EXPECT_LE(gaps, busy + late) << "silence in the stream that no busy block or underrun explains (" << busy
                                  << " busy, " << late << " late)";

    // Input: the recording block after block, nothing repeated or torn;
    // blocks left out only where the mixer was busy.
    ASSERT_GE(st.in_blocks, 3) << log.all();
    EXPECT_FALSE(st.in_torn) << log.all();
    EXPECT_LE(uint32_t(st.in_skipped), busy);
}

}  // namespace
