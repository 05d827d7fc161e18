// TEMPORARY: the few fields of the window manager, the main window's data
// and the project engine that the sound layer reads, until those records
// land with their own subsystems.  Each stand-in holds only what the sound
// layer uses; the real records replace this file.
#pragma once

#include <atomic>
#include <cstdint>

struct tolvan_sound;

// TEMPORARY: window-manager fields written by the sound layer.
struct window_manager {
    tolvan_sound* sound = nullptr;  // the registered sound object
    int sound_rate = 0;             // its sample rate
    std::atomic<uint32_t> silent_frames{0};  // consecutive silent frames of its mixer
};

// TEMPORARY: the project engine's frame offset for a synchronised start.
struct zintra_engine {
    int sync_frame = 0;
};

// TEMPORARY: the main window's data as the sound-control callback reads it.
struct zintra_win_data {
    window_manager* wm = nullptr;
    tolvan_sound* sound = nullptr;
    int sound_slot = 0;  // the slot of the project engine's render callback
};
