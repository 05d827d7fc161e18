// A machine where SDL finds no audio starts on the null device with the
// default driver table.
#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/sound/tsound.h"
#include "sound_test_util.h"

TEST(SoundFallback, NoSdlAudioStartsOnNull) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    soundtest::runtime_up();
    soundtest::clear_keys();
    soundtest::log_catcher log;
    tolvan_sound_host wm;
    tolvan_sound snd;
    ASSERT_EQ(tolvan_sound_init(&snd, &wm, 0, 0, 0, 0), 0) << log.all();
    EXPECT_STREQ(tolvan_sound_get_driver_id(&snd), "null");
    EXPECT_TRUE(log.has("Can't open sound stream (driver: sdl; error: 1)\nSwitching to null...\n")) << log.all();
    // Nothing to list (a busy machine may keep the list from coming in its
    // time: the default device alone is listed then, and the next ask has
    // the driver's answer).
    EXPECT_TRUE(soundtest::wait_until([] {
        char** ids = nullptr;
        const int n = tolvan_sound_get_devices("sdl", &ids, nullptr, 0);
        for (int i = 0; i < n; i++) tmem_free(ids[i]);
        tmem_free(ids);
        return n == 0;
    }));
    EXPECT_EQ(tolvan_sound_deinit(&snd), 0);
}
