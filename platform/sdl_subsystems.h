// The starts and stops of SDL's subsystems, for the SDL drivers of this
// folder alone.
//
// SDL counts the users of each subsystem without a lock, and its audio and
// its video both start its events with them and stop them with them.  The
// audio starts and stops on the threads of the sound device's calls, which
// may still run while the window's thread stops and starts the video (a
// restart): every start and stop of a subsystem here is made under this
// lock, one at a time, but for one: SDL's audio start waits for a sound
// server as long as the server keeps the connection without answering
// (half a minute and more), and the window must never wait for that.  So
// the audio holds SDL's events itself, taken under the lock before its
// start and given back under it after its stop or a failed start: SDL's
// events are never started or stopped while an audio start runs, and all
// that start does to what the video shares is one unguarded step of the
// count of the events' users as it begins, which only a start or stop of
// the video in that same instant could meet.
#pragma once

#include <mutex>

inline std::mutex& plat_sdl_subsystem_lock() {
    static std::mutex lock;
    return lock;
}
