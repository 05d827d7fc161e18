// The sound object on SDL2's "disk" audio driver, which writes what would
// be played into a raw file: the file must hold the mixer's output, block
// after block, with no gap.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sound/tsound.h"
#include "sound_test_util.h"
#include "support/testsupport.h"

namespace {

// Frame n of the stream carries 1 + n % 30000 in both channels.
int ramp(tolvan_sound* s, int slot) {
    tolvan_sound_slot& sl = s->slots[slot];
    auto* next = static_cast<int*>(sl.user_data);
    auto* out = static_cast<int16_t*>(sl.out);
    for (int i = 0; i < sl.frames; i++, (*next)++) out[2 * i] = out[2 * i + 1] = int16_t(1 + *next % 30000);
    return 1;
}

TEST(SoundSdl, DiskDriverReceivesTheMixedStream) {
    std::string raw = testsupport::make_temp_dir("sdl") + "out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    soundtest::runtime_up();
    soundtest::clear_keys();
    soundtest::set_key("audiodriver", "sdl");
    soundtest::set_key("buffer", 4096);
    soundtest::log_catcher log;
    window_manager wm;
    tolvan_sound snd;
    ASSERT_EQ(tolvan_sound_init(&snd, &wm, TOLVAN_SOUND_INT16, 44100, 2, 0), 0) << log.all();
    ASSERT_STREQ(tolvan_sound_get_driver_id(&snd), "sdl");
    int next = 0;
    tolvan_sound_stream_open(&snd, 0, ramp, &next);
    tolvan_sound_stream_play(&snd, 0);
    ASSERT_TRUE(soundtest::wait_until([&] {
        tolvan_sound_stream_lock(&snd);
        int n = next;
        tolvan_sound_stream_unlock(&snd);
        return n >= 44100;
    }));
    EXPECT_EQ(tolvan_sound_deinit(&snd), 0);

    std::vector<uint8_t> bytes = testsupport::read_file(raw);
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    size_t at = 0;
    while (at < s.size() && s[at] == 0) at++;  // blocks rendered before the slot played
    ASSERT_GT(s.size() - at, 2u * 8192) << "too little reached the device";
    for (size_t f = 0; at + 2 * f + 1 < s.size(); f++) {
        int16_t want = int16_t(1 + int(f) % 30000);
        ASSERT_EQ(s[at + 2 * f], want) << "frame " << f;
        ASSERT_EQ(s[at + 2 * f + 1], want) << "frame " << f;
    }
}

}  // namespace
