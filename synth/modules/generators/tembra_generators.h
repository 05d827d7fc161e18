// Generator module types (handlers of the network's type table) and the
// state hooks their tests use.
#pragma once

#include <atomic>
#include <cstdint>

#include "synth/net/tembra.h"

intptr_t tembra_analog_generator(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_kicker(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_fm(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_input(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_generator(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_drumsynth(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_sampler(int slot, const tembra_event* e, tembra_net* net);

intptr_t tembra_fmx(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_spectravoice(int slot, const tembra_event* e, tembra_net* net);
intptr_t tembra_vorbis_player(int slot, const tembra_event* e, tembra_net* net);

// Vorbis player operations for a host program (nothing, 0 or -1 for a
// module that is missing or of another type).
// Length in frames of the module's OGG data (0 when it cannot be opened).
int64_t vplayer_open(int slot, tembra_net* net);
// Measures the file's rate and the pitch index that plays it at its own speed.
void vplayer_find_base_index(int slot, tembra_net* net);
// Transpose and Finetune so that note 60 (or `note`) plays the file at its own speed.
void vplayer_reset(int slot, tembra_net* net);
void vplayer_set_base_note(int note, int slot, tembra_net* net);
int vplayer_get_base_note(int slot, tembra_net* net);
// Decoder position of the first playing voice; -1 when none plays.
int64_t vplayer_get_pos(int slot, tembra_net* net);
int vplayer_set_pos(int slot, int64_t pos, tembra_net* net);
// File mode: streams read the named file when the module holds no data.
void vplayer_set_filename(int slot, const char* name, tembra_net* net);
// Loads a file (from `fd`'s position to its end, or the named file) into
// chunk 0; 0, or -1 when nothing was loaded.  Both read and decode the new
// data while the module plays on; only the exchange for the old data takes
// the module's mutex (and stops its voices).
int vplayer_load_copy(int slot, const char* name, int fd, tembra_net* net);

// Set by the application while the built-in template project loads
// (SpectraVoice then limits its spectrum resolution).  It lives with the
// modules, which the application layer builds on.
extern std::atomic<int> loading_builtin_template;
