// Standard MIDI files: the reader that gathers the chunks of a file, the
// conversion of a read file into modules and patterns (run by the project
// reader), and the writer that exports a song as a format-1 file.
#pragma once

#include <cstdint>
#include <string>

#include "synth/project/zintra.h"

// One "MTrk" chunk: its bytes in a tracked block (null when empty).
struct midi_track {
    uint8_t* data;
    uint32_t size;
    bool cut;  // the file ends before the length its chunk gives
};

struct midi_file {
    uint16_t format;
    uint16_t track_count;
    uint16_t division;         // as read
    uint16_t ticks_per_quarter; // metrical time; 0 for time code
    float fps;                  // time code; 0 for metrical time
    int32_t ticks_per_frame;    // time code; 0 for metrical time
    midi_track** tracks;        // track_count entries once the header was read
    // What the reader found missing, for the user ("the file is cut short
    // in track 1 (350 of 7,803 bytes)"), in the language of the texts; empty
    // for a whole file.  Room for Russian, two bytes a letter.
    char problem[384];
};

midi_file* midi_file_new();
midi_track* midi_track_new();
void midi_file_remove(midi_file* f);
uint16_t read_be16(int fd);
// Null when the file does not start with "MThd"; the descriptor is rewound
// in both cases.  A short read ends the load and keeps what was read; a
// file that ends inside a track, or before the tracks its header declares,
// says so in `problem`.
midi_file* midi_file_load_from_fd(int fd);
midi_file* midi_file_load(const char* name);

// Stores one event, growing the pattern's lines and tracks; a note-off that
// would land on a note goes one line lower without its effect word.
void zintra_import_put_event(int slot, int line, int track, const zintra_pattern_event* ev, zintra_engine* e);

// Converts a read file into the engine's project (after the project
// reader's preparation), its modules and patterns made through `merge`.
// modules/patterns: what the load takes.  load_flags: the project reader's
// ZINTRA_LOAD_* flags.  What the tracks lost on the way (a track whose
// data ends inside an event: what follows is not read) is returned for the
// user, "" when every track was read to its end.
struct zintra_merge;
std::string zintra_midi_convert(const midi_file* f, uint32_t load_flags, bool modules, bool patterns, bool full,
                         zintra_merge* merge);
// True when the file's time division can place events (no division by 0).
bool midi_file_usable(const midi_file* f);

// Writes the song as a standard MIDI file, whole or not at all (an earlier
// file stays as it was on failure): 0 when written, -1 when not.
int zintra_export_to_midi(const char* name, zintra_engine* e);
