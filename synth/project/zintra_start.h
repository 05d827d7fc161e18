// The starting state of a play: what playing the song changes in the
// project (tempo, speed, time grids, the jump mode and the options of
// effect 0x34, controller values, and the mute, solo, bypass and tuning
// that effects set) is taken when the transport leaves rest and put back
// when it comes to rest, so that every play and every export starts from
// the project as the user left it, as a fresh load of its file does.  What
// the user sets while the song plays (the controller pane, a module's
// window, the tempo in the project properties) is kept.
//
// The main thread takes and puts back the state, the render marks the
// user's edits and the effects' changes in it; both under the sound lock.
#pragma once

#include "synth/project/zintra.h"

// Takes the project's present values as the starting state (main thread,
// with the transport at rest).  Without memory for it nothing is taken and
// the play changes the project as it goes.
void zintra_start_state_take(zintra_engine* e);
// Puts the starting state back and lets it go once the transport is at
// rest and no export renders (main thread).  True when it did.
bool zintra_start_state_settle(zintra_engine* e);
// Lets the starting state go without putting it back (the engine's end).
void zintra_start_state_drop(zintra_engine* e);

// Render side, each under the sound lock:
// the user set a module's controller while playing: it keeps that value;
void zintra_start_state_keep_ctl(int slot, int ctl, zintra_engine* e);
// the user set the tempo, speed or time grids while playing: they stay;
void zintra_start_state_keep_tempo(zintra_engine* e);
// an effect changed a module's mute, solo, bypass or tuning (slot), or the
// jump mode or the project options (slot -1): they go back at rest.
void zintra_start_state_touch(int slot, zintra_engine* e);

// The changes the user made, for "Save changes?": a play and its rest
// leave both as they were, a song's effects that edit its patterns (0x38 to
// 0x3D) do not.  Each never goes down, so two readings differ exactly when
// the user (or such an effect) changed the project between them.  The
// project's own changes (undo steps, the project properties, module data),
// without the tempo and options a play set and put back, plus the
// commands through the queue that stay (live controller values, byte
// slots, effects at rest):
int32_t zintra_user_changes(const zintra_engine* e);
// and the commands the network had at once (the user's controller moves,
// mute, solo and bypass), without those that put a play's controllers
// back, plus the values of mapped MIDI controllers; the song's and the
// modules' own commands come through the queue.
int32_t zintra_user_net_changes(const zintra_engine* e);
