// Sample effects and conversions: the sound-changing steps behind the
// waveform panel's "Effects" and "Misc" submenus.  The effect steps work in
// place on the frames of a descriptor ([s, e) in frames); the commands run
// them on a copy of the sample, which goes in whole (sample_rebuild), so
// the Sampler's mutex is held only for that exchange.
#pragma once

#include <cstdint>

#include "app/sample_editor/sample_editor.h"

enum sample_effect : int {
    SFX_SMOOTH = 0,
    SFX_FADE,
    SFX_FADE_IN,
    SFX_FADE_OUT,
    SFX_NORMALIZE,
    SFX_REVERSE,
    SFX_INVERT,
    SFX_CENTER,
    SFX_CROSSFADE,
    SFX_COUNT,
};

enum sample_misc : int {
    SMISC_BASE_RATE = 0,
    SMISC_RESAMPLE_RATE,
    SMISC_RESAMPLE_LENGTH,
    SMISC_TO_MONO,
    SMISC_TO_STEREO,
    SMISC_TO_8BIT,
    SMISC_TO_16BIT,
    SMISC_TO_FLOAT,
    SMISC_ADJUST_LENGTH,
    SMISC_COUNT,
};

// The frames s .. e of the sample (limited to its length).
void sample_fx_smooth(const sample_descriptor& d, uint32_t s, uint32_t e);
// Gain from p1 % to p2 % over the range.
void sample_fx_fade(const sample_descriptor& d, uint32_t s, uint32_t e, int p1, int p2);
void sample_fx_fade_in(const sample_descriptor& d, uint32_t s, uint32_t e);
void sample_fx_fade_out(const sample_descriptor& d, uint32_t s, uint32_t e);
void sample_fx_normalize(const sample_descriptor& d, uint32_t s, uint32_t e);
void sample_fx_reverse(const sample_descriptor& d, uint32_t s, uint32_t e);
void sample_fx_invert(const sample_descriptor& d, uint32_t s, uint32_t e);
void sample_fx_center(const sample_descriptor& d, uint32_t s, uint32_t e);
// Crossfades the `percent` of the loop's end into the frames before the
// loop start.  False (nothing changed) for a loop that is not forward,
// reaches past the sample, or leaves no room before its start.
bool sample_fx_crossfade(const sample_descriptor& d, int percent);

// Channel and format conversions of sample n, built aside and put in
// under the module mutex.  0 done, 1 nothing to do, -1 refused (no frames,
// a chunk beyond INT32_MAX bytes or memory short).
int sample_fx_set_channels(int module, int n, tembra_net* net, int channels);
int sample_fx_set_format(int module, int n, tembra_net* net, int format);
// "Stereo to mono", "Mono to stereo" and the format conversions
// (SMISC_TO_*) of the selected sample, after their question.
void sample_editor_convert(sample_editor_view* view, int item);

// The tuning that makes `length` frames last `seconds` with `note` as the
// root: relative note and finetune (128 per semitone).  `version` is the
// project's version word, `mod_rel`/`mod_ft` the module's relative note
// and finetune.  False when no tuning fits (no length, no time).
bool sample_fx_tuning_for_length(uint32_t length, double seconds, int note, uint32_t version, bool have_module,
                                 int mod_rel, int mod_ft, int* relnote, int* finetune);

// The root note as the 'note' field shows it ("C5", "f3"); "" outside
// 0 .. 119.
void sample_fx_note_text(int note, char out[4]);

// The "Fade" dialog: true on "OK", the two percentages kept in the view.
bool sample_fx_fade_dialog(sample_editor_view* view, window_manager* wm);
// The loop checks (messages for a loop that is off or ping-pong) and the
// "Crossfade loop" choice: true with a percentage chosen.
bool sample_fx_crossfade_dialog(sample_editor_view* view, window_manager* wm);

// The "Adjust to length" dialog's callback.
int sample_editor_menu_dialog_handler(void* user_data, window* win, window_manager* wm);
// The last "Crossfade loop" choice (100, 75, 50, 25 or 1).
int sample_fx_crossfade_percent();
