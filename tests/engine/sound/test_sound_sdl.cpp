// The sound object on SDL2's "disk" audio driver, which writes what would
// be played into a raw file and records from another: the output file must
// hold the mixer's output and the slot must see the recorded file, block
// after block, with no gap and nothing torn.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sound/tsound.h"
#include "sound_test_util.h"
#include "support/testsupport.h"

namespace {

int16_t ramp_value(long frame) { return int16_t(1 + frame % 30000); }

struct stream_state {
    long next = 0;              // output frames written
    int in_blocks = 0;          // blocks whose input held the recording
    int16_t in_next = 0;        // the recording's next sample (0: none seen yet)
    bool in_torn = false;       // input that did not follow on from the block before
};

// Writes the ramp (both channels) and looks at the block's input.
int ramp(tolvan_sound* s, int slot) {
    tolvan_sound_slot& sl = s->slots[slot];
    auto* st = static_cast<stream_state*>(sl.user_data);
    auto* out = static_cast<int16_t*>(sl.out);
    for (int i = 0; i < sl.frames; i++, st->next++) out[2 * i] = out[2 * i + 1] = ramp_value(st->next);
    // Silence may come first (the input came late); what follows goes on
    // from where the last block's input ended.
    const auto* in = static_cast<const int16_t*>(sl.in);
    int i = 0;
    while (in && i < sl.frames && in[2 * i] == 0) i++;
    if (in && i < sl.frames) st->in_blocks++;
    for (; in && i < sl.frames; i++) {
        if ((st->in_next && in[2 * i] != st->in_next) || in[2 * i + 1] != in[2 * i]) st->in_torn = true;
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
    auto rendered = [&] {
        tolvan_sound_stream_lock(&snd);
        long n = st.next;
        tolvan_sound_stream_unlock(&snd);
        return n;
    };
    ASSERT_TRUE(soundtest::wait_until([&] { return rendered() >= 44100 + 22050; }));
    tolvan_sound_input_enable(&snd, 0);
    EXPECT_EQ(tolvan_sound_deinit(&snd), 0);

    std::vector<uint8_t> bytes = testsupport::read_file(dir + "out.raw");
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    size_t at = 0;
    while (at < s.size() && s[at] == 0) at++;  // blocks rendered before the slot played
    ASSERT_GT(s.size() - at, 2u * 8192) << "too little reached the device";
    for (size_t f = 0; at + 2 * f + 1 < s.size(); f++) {
        ASSERT_EQ(s[at + 2 * f], ramp_value(long(f))) << "frame " << f;
        ASSERT_EQ(s[at + 2 * f + 1], ramp_value(long(f))) << "frame " << f;
    }

    // Input: the recording block after block, nothing repeated or left out.
    ASSERT_GE(st.in_blocks, 3) << log.all();
    EXPECT_FALSE(st.in_torn);
}

}  // namespace
