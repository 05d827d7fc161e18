// Edits of a module from the user interface: sending a controller under
// the engine's sound lock, counting an edit of the project, the synth's
// texts.  Main thread.
#pragma once

#include "synth/net/tembra.h"

// Holds the sound lock of the net's engine (none without an engine) while
// it lives: what the render reads is changed between its blocks.
struct tembra_gui_sound_lock {
    explicit tembra_gui_sound_lock(tembra_net* net);
    ~tembra_gui_sound_lock();
    tembra_gui_sound_lock(const tembra_gui_sound_lock&) = delete;
    tembra_gui_sound_lock& operator=(const tembra_gui_sound_lock&) = delete;
    void* engine;
};
// Sends controller `ctl` = value to module `slot` at once, under the sound
// lock of the net's engine.
void tembra_gui_send_ctl(int slot, int ctl, int value, tembra_net* net);
// Counts an edit of the project that the net belongs to (on its engine).
void tembra_gui_count_change(tembra_net* net);
// A synth text, "" when there is none.
const char* tembra_gui_text(int id);
