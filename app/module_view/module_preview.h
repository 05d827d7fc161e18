// File-dialog previews of module and sample files: the picked file is
// loaded into a hidden module "<psmp>" linked to the Output module, which
// becomes the current module and generator so that the panel piano
// ("ppiano") and MIDI notes play it; closing the panel removes it and gives
// back the current module and generator.
//
// The module preview keeps its state in the module view's record; the
// sample preview keeps it in the preview record's state words
// (0 the preview module, 1 the saved current module, 2 the saved current
// generator).  Files are read into memory before any lock is taken.
#pragma once

#include <cstdint>

#include "engine/controls/filedlg.h"

struct sampler_voice;
struct tembra_net;

constexpr const char* PREVIEW_MODULE_NAME = "<psmp>";
// Hidden from the view and its selection commands; mute, solo and bypass
// not applied.
constexpr uint32_t PREVIEW_MODULE_FLAGS = 0x10800;

// Preview callbacks for the file dialog: 1 when there is no main window or
// no project, else 0.
int module_preview_handler(fdialog_preview* preview, window_manager* wm);
int sample_preview_handler(fdialog_preview* preview, window_manager* wm);

// Takes out the module preview's module (and the sample preview's, while
// one is open) under the sound lock and restores the current module and
// generator.  Called before every save, so that no file holds a preview.
void remove_preview_module(window* main_win);

// A module's MIDI IN word with its channel bits (1..5) taken from the
// `midi_pc` setting (-1 any channel, else 0..15; clamped), mode bits kept.
uint32_t preview_midi_in_word(uint32_t word, int midi_pc);

// After a new instrument was loaded into the Sampler in `slot` (whose
// voices the loader stopped): the voices that were held (playing with the
// key down, as `before`, a copy of its SAMPLER_VOICES voices from before
// the load, records them) start again from the beginning of the sample
// their note now maps to, keeping their ids; the rest stay stopped.  The
// caller holds the module's mutex.
void preview_restart_voices(int slot, tembra_net* net, const sampler_voice* before);
