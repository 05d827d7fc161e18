// The "sdl" driver on a machine without a sound server: after an open that
// failed nothing of SDL's audio runs until the next open (its ALSA back end
// would otherwise look for devices every few seconds, and ALSA write dozens
// of lines each time), and the next open tries again from the start.
#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio.h"

namespace {

// The names of this process's threads.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

// SDL names its threads "SDL...", its back ends' device watches "...Hotplug...".
bool sdl_thread_runs() {
    for (const std::string& name : thread_names())
        if (name.rfind("SDL", 0) == 0 || name.find("Hotplug") != std::string::npos) return true;
    return false;
}

TEST(AudioSdlRest, NothingOfSdlRunsAfterAFailedOpen) {
    // No server to reach, and SDL free to go on to ALSA as it does on a
    // desktop whose sound server has not started.
    setenv("PULSE_SERVER", "unix:/nonexistent/zintra-no-server", 1);
    unsetenv("SDL_AUDIODRIVER");
    const plat_audio_ops* ops = plat_audio_driver_ops(plat_audio_sdl_driver);
    const plat_audio_format format{44100, 2, 512, 0};
    for (int attempt = 0; attempt < 2; attempt++) {
        SCOPED_TRACE(attempt);
        plat_audio_stream* stream = nullptr;
        const int err = ops->open(0, 0, &format, &stream);
        if (err == 0) {
            ops->close(stream);
            GTEST_SKIP() << "this machine has a sound device SDL opens without a server";
        }
        EXPECT_STRNE(ops->last_error(), "") << "a failure says why";
        EXPECT_FALSE(sdl_thread_runs()) << testing::PrintToString(thread_names());
    }
}

}  // namespace
