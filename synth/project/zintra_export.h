// Offline export of the song into sound files: the mix of the Output
// module, one module, or one file per module of a group, rendered in blocks
// of 8192 frames on a worker thread while the caller reports progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "synth/project/zintra.h"

enum zintra_export_mode : int {
    ZINTRA_EXPORT_OUTPUT = 0,            // "One file (Output)"
    ZINTRA_EXPORT_MODULE = 1,            // "One file (selected module)"
    ZINTRA_EXPORT_PER_MODULE = 2,        // "File per module"
    ZINTRA_EXPORT_PER_EFFECT = 3,        // "File per module (effects)"
    ZINTRA_EXPORT_PER_OUTPUT_INPUT = 4,  // "File per module (connected to Output)"
    ZINTRA_EXPORT_PER_MODULE_INPUT = 5,  // "File per module (connected to selected)"
};

// Results of zintra_export_to_wav.
enum : int {
    ZINTRA_EXPORT_OK = 0,
    ZINTRA_EXPORT_NO_BUFFER = -1,
    ZINTRA_EXPORT_NO_ENCODERS = -2,
    ZINTRA_EXPORT_MODULE_SILENT = -3,  // mode 1: module not in use or muted
    ZINTRA_EXPORT_NO_THREAD = -4,
    ZINTRA_EXPORT_FILE_ERROR = -5,     // a file could not be created or completed
    ZINTRA_EXPORT_BAD_ARGUMENT = -6,
    ZINTRA_EXPORT_ABANDONED = -7,      // stopped with ZINTRA_EXPORT_STOP_DISCARD: nothing written
    ZINTRA_EXPORT_TOO_LONG = -8,       // more than the format holds (WAV's 32-bit sizes): nothing written
    ZINTRA_EXPORT_SONG_TOO_LONG = -9,  // longer than an export renders: nothing written
};

// Values of the engine's export_stop while an export renders: 0 go on;
// KEEP ends it after the current block and keeps what was rendered as a
// complete, shorter file; DISCARD ends it and writes nothing.
enum : uint8_t {
    ZINTRA_EXPORT_STOP_KEEP = 1,
    ZINTRA_EXPORT_STOP_DISCARD = 2,
};

constexpr int ZINTRA_EXPORT_BLOCK = 8192;
constexpr int ZINTRA_EXPORT_PROGRESS_MAX = 256;

// Called on the calling thread with progress 0..256.
using zintra_export_progress = void (*)(void* user, int progress);

// The record shared by the caller and the export thread.
struct zintra_export_job {
    zintra_engine* engine;
    int32_t total;         // frames of the song
    void* buffer;          // block x channels samples of the sample type
    int32_t block;
    int32_t sample_type;   // 1 int16, 2 float32
    int32_t channels;
    void* const* encoders; // one per module slot, or null entries: the files' sinks
    uint32_t encoder_count;
    std::atomic<int32_t> done;
    // Frames the render may go on for after the song (0: it ends with the
    // song), and the frames it went on for.
    int32_t tail_most;
    std::atomic<int32_t> tail;
};

// File name of one module's file in the per-module modes: the name without
// its extension, "_%02X_" and the module's name (path separators, control
// characters and leading dots replaced by '_') for every module but the
// Output, then "." and the format's extension.
std::string zintra_export_file_name(const char* name, int module, const char* module_name, int format);
// True for the speed test: the output's file name (without folder and
// extension) is "exporttest".
bool zintra_export_is_dry_run(const char* name);
// Progress 0..256 of done out of total frames.
int zintra_export_progress_of(int64_t done, int64_t total);
// The command line's format names: "wav16", "wav32", "flac16", "flac24",
// "ogg"; false for anything else.
bool zintra_export_format_of(const char* text, int* format, int* sample_type);
const char* zintra_export_error_text(int result);
// The same, with the song's length and the longest export at the project's
// rate for ZINTRA_EXPORT_SONG_TOO_LONG.
std::string zintra_export_error_text_of(int result, zintra_engine* e);

int zintra_export_thread(void* job);
// A song with ZINTRA_OPT_RELEASE_TAIL renders on after its last line, its
// sequencer stopped there (its notes released), until every file's signal
// has stayed below -60 dBFS for 50 ms, for 30 s at the most.
constexpr int ZINTRA_EXPORT_TAIL_MOST_S = 30;

// The longest song an export renders: the render counts the song's frames
// in 32 bits (the tail after it apart).
constexpr int64_t ZINTRA_EXPORT_MOST_SONG_FRAMES = INT32_MAX;

// Whether an export of the song in the format (sample_type as for the
// export) holds all of it: ZINTRA_EXPORT_SONG_TOO_LONG for a song (its
// whole length) longer than an export renders, ZINTRA_EXPORT_TOO_LONG for
// one that with its longest tail passes what a file of the format holds
// in two channels, else ZINTRA_EXPORT_OK.
int zintra_export_length_check(zintra_engine* e, int format, int sample_type);

// A file of an export whose samples reached the full scale of its integer
// samples (16 bits, or 24 for FLAC's larger size): what went past it was
// cut there.  The network carries eight times full scale, which a 32-bit
// float WAV keeps whole, so a module's own signal (a stem) may clip where
// the mix does not.
struct zintra_export_clip {
    std::string name;  // the file's name, without its folder
    int64_t samples;   // samples at full scale
};
// The sentences of that telling, in a language: `one` and `many` take the
// bits (%s) and the list of files (%s); `more` follows the eighth file and
// takes how many more there are (%d); `group` stands between groups of
// three digits of a count.
struct zintra_export_clip_phrases {
    const char* one = "At %s bits this file clipped (samples at full scale): %s. A 32-bit float WAV keeps it whole.";
    const char* many =
        "At %s bits these files clipped (samples at full scale): %s. A 32-bit float WAV keeps them whole.";
    const char* more = " and %d more";
    const char* group = ",";
};
// What to tell of them: the bits, the first eight files with their counts
// (and how many more), and that a 32-bit float WAV keeps them ("" for
// none).
std::string zintra_export_clip_text(const std::vector<zintra_export_clip>& clips, int format, int sample_type,
                                    const zintra_export_clip_phrases& phrases = {});

// sample_type: 1 int16 or 2 float32; format: 1 WAV, 3 OGG, 5 FLAC; quality:
// the OGG quality preset into every encoder.  Returns 0 or a negative
// ZINTRA_EXPORT_* result.  A song the export cannot hold whole
// (zintra_export_length_check) is refused before any file is made.  Each
// file is written as a new file of its own in the output's folder
// (tfs_part_open) and put in place of the output once every file of the
// export is complete: after a failure none is, and the outputs' previous files
// stay; a stopped export keeps complete files of what was rendered,
// unless the stop asked to discard them.  While it runs the engine carries
// ZINTRA_EXPORTING and the transport calls leave it alone.  `clipped`, when
// given, gets the files written that clipped, in the order of their modules.
int zintra_export_to_wav(const char* name, int sample_type, int format, int quality, int mode, int module,
                         zintra_export_progress progress, void* user, zintra_engine* e,
                         std::vector<zintra_export_clip>* clipped = nullptr);
