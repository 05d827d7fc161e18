// SDL's video starts and stops on the window's thread (a restart) while
// SDL's audio starts on another, waiting for a sound server that takes the
// connection and never answers: the window's thread does not wait for
// that start.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/audio.h"
#include "platform/display.h"
#include "platform/platform.h"
#include "tests/platform/silent_server.h"
#include "tests/support/testsupport.h"

namespace {

template <class F>
bool wait_until(F cond) {
    for (int i = 0; i < 30000; i++) {
        if (cond()) return true;
        plat_sleep_ms(1);
    }
    return false;
}

TEST(SdlSubsystems, VideoStartsAndStopsWhileAnAudioStartWaitsForTheServer) {
    const std::string socket = testsupport::make_temp_dir("sdl_subsystems") + "native";
    auto server = std::make_unique<soundtest::silent_server>(socket);
    ASSERT_TRUE(server->ready());
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    unsetenv("SDL_AUDIODRIVER");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);  // SDL's own, asked for: no display needed

    const plat_audio_ops* audio = plat_audio_driver_ops(plat_audio_sdl_driver);
    std::atomic<bool> ended{false};
    std::thread opener([&] {
        const plat_audio_format format{44100, 2, 512, 0};
        plat_audio_stream* stream = nullptr;
        if (audio->open(0, 0, &format, &stream) == 0) audio->close(stream);
        ended = true;
    });
    ASSERT_TRUE(wait_until([&] { return server->taken() > 0 || ended.load(); }));
    if (ended) {
        opener.join();
        GTEST_SKIP() << "SDL's audio did not go to the server";
    }

    const auto* video = static_cast<const plat_display_ops*>(plat_display_sdl_driver.ops);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        plat_display_config config{};
        config.title = "subsystems";
        config.width = 64;
        config.height = 48;
        plat_display* d = nullptr;
        ASSERT_EQ(video->open(&config, &d), 0) << video->last_error();
        video->close(d);
    }
    EXPECT_TRUE(server->held(0) && !ended) << "the video waited for the audio start";

    server.reset();  // the server goes: the audio start gives up
    opener.join();
}

}  // namespace
