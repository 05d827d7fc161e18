// The offscreen display: frames land in memory where tests read them back,
// and input comes from a queue the tests fill.
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "platform/display.h"

// Holds only the settings; frames, input and title live in the shared offscreen_state, so two
// displays open at once would overwrite each other's.
struct plat_display {
    plat_display_config config;
};

namespace {

struct offscreen_state {
    int screen_w = 320, screen_h = 240;
    std::vector<uint16_t> frame;
    int frame_w = 0, frame_h = 0;
    int frames = 0;
    std::deque<plat_display_event> input;
    std::string title;
    plat_display* open = nullptr;
};

// Created on first use, so the test functions work before any display is opened.
offscreen_state& state() {
    static offscreen_state s;
    return s;
}

int off_screen_size(int* w, int* h) {
    *w = state().screen_w;
    *h = state().screen_h;
    return 0;
}

// Starts afresh: the old frame, count and queued events go, so inject events after opening. The
// screen size set by a test is kept.
int off_open(const plat_display_config* config, plat_display** out) {
    auto* d = new plat_display{*config};
    if (d->config.zoom < 1) d->config.zoom = 1;
    offscreen_state& s = state();
    s.frame.clear();
    s.frame_w = s.frame_h = 0;
    s.frames = 0;
    s.input.clear();
    s.title = config->title ? config->title : "";
    s.open = d;
    *out = d;
    return 0;
}

// Clears open only if d is the latest display. The last frame, count and title stay readable after
// closing.
void off_close(plat_display* d) {
    if (state().open == d) state().open = nullptr;
    delete d;
}

// Division by the zoom repeats each source pixel: at zoom 2, device columns 4 and 5 both read
// source column 2. Nothing is clipped to the screen size, and d and pixels must not be null.
void off_present(plat_display* d, const uint16_t* pixels, int width, int height, int stride) {
    offscreen_state& s = state();
    int z = d->config.zoom;
    s.frame_w = width * z;
    s.frame_h = height * z;
    s.frame.assign(size_t(s.frame_w) * size_t(s.frame_h), 0);
    for (int y = 0; y < s.frame_h; y++)
        for (int x = 0; x < s.frame_w; x++)
            s.frame[size_t(y) * size_t(s.frame_w) + size_t(x)] = pixels[size_t(y / z) * size_t(stride) + size_t(x / z)];
    s.frames++;
}

// Events come out in the order they were injected; *ev is left untouched when none waits.
int off_poll(plat_display*, plat_display_event* ev) {
    offscreen_state& s = state();
    if (s.input.empty()) return 0;
    *ev = s.input.front();
    s.input.pop_front();
    return 1;
}

void off_set_title(plat_display*, const char* title) { state().title = title ? title : ""; }
void off_keep_awake(plat_display*) {}
const char* off_last_error() { return ""; }

const plat_display_ops offscreen_ops = {off_screen_size, off_open,       off_close,     off_present,
                                        off_poll,        off_set_title,  off_keep_awake, off_last_error};

}  // namespace

const plat_driver plat_display_offscreen_driver = {"offscreen", "Offscreen (memory)", &offscreen_ops};

// Sizes below 1 become 1. Only the reported size changes, not a stored frame.
void plat_display_offscreen_set_screen(int width, int height) {
    state().screen_w = std::max(1, width);
    state().screen_h = std::max(1, height);
}

// The pointer leads into the shared frame, so the next present or open may invalidate it; copy the
// pixels to compare two frames.
const uint16_t* plat_display_offscreen_frame(int* width, int* height) {
    offscreen_state& s = state();
    if (width) *width = s.frame_w;
    if (height) *height = s.frame_h;
    return s.frame.empty() ? nullptr : s.frame.data();
}

int plat_display_offscreen_frames() { return state().frames; }

void plat_display_offscreen_inject(const plat_display_event& event) { state().input.push_back(event); }

std::string plat_display_offscreen_title() { return state().title; }
