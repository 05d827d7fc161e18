// The waveform panel's "Sample" menu: selection, the raw-frame clipboard,
// cut, paste, mix, crop, clear, loop and start position.  Every change of
// frames, lengths, loops and chunk sizes is made under the module mutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/sample_editor/sample_editor.h"

// The raw clipboard: a 32-byte header (bits 8/16/32 with 32 float, channels
// 1/2, rate as 32-bit little-endian, the rest zero), then the interleaved
// frames in the sample's own format.
inline constexpr const char* SAMPLE_CLIPBOARD = "4:/.zintra_clipboard.rawsmp";
constexpr uint32_t SAMPLE_CLIPBOARD_HEADER = 32;

enum sample_menu_command : int {
    SMC_DELETE_ALL = 0,
    SMC_NEW = 1,
    SMC_LOAD = 2,
    SMC_SAVE = 3,
    SMC_SAVE_FORMAT = 4,
    SMC_SELECT_ALL = 5,
    SMC_SELECTION = 6,
    SMC_CUT = 7,
    SMC_DELETE = 8,
    SMC_COPY = 9,
    SMC_PASTE = 10,
    SMC_PASTE_MIX = 11,
    SMC_CROP = 12,
    SMC_CLEAR = 13,
    SMC_SET_LOOP = 14,
    SMC_SET_START = 15,
    SMC_PAINT = 16,
    SMC_SETTINGS = 17,
    SMC_EFFECTS = 18,
    SMC_MISC = 19,
    SMC_EFFECT_FIRST = 20,
};

struct sample_clipboard_header {
    int bits;      // 8, 16, 32 (float)
    int channels;  // 1, 2
    int32_t rate;
    uint32_t data_size;
};

// The header of a clipboard image (the whole file in memory): true when it
// is usable (data after the header, valid bits and channels).
bool sample_clipboard_parse(const uint8_t* file, size_t size, sample_clipboard_header* h);

// Frames s .. e of `d` written as the clipboard file `name`; 0 or -1.
int sample_clipboard_write(const char* name, const sample_descriptor& d, uint32_t s, uint32_t e);

// The range a command works on from the selection (start, signed length):
// ordered, inside 0 .. length; an empty one is the whole sample, or for a
// paste the position with an empty range.
void sample_editor_range(int32_t sel_start, int32_t sel_len, uint32_t length, bool paste, uint32_t* s,
                         uint32_t* e);
// The same for the panel's sample (the instrument's selection).
bool sample_editor_view_range(const sample_editor_view* view, const sample_descriptor& d, bool paste, uint32_t* s,
                              uint32_t* e);

// The header's loop and start position after frames s .. e were removed
// from a sample of `length` frames (before the removal).
void sample_editor_cut_adjust(uint8_t* header, uint32_t length, uint32_t s, uint32_t e);
// ... and after everything but s .. e was removed.
void sample_editor_crop_adjust(uint8_t* header, uint32_t s, uint32_t e);

// Inserts (mix false) or mixes the clipboard image `file` into sample n at
// frame s, converting it to the sample's format.  The caller holds the
// module mutex.  The frames written, or -1 when the clipboard is unusable,
// the sample is missing or the result would not fit a chunk.
int64_t sample_editor_paste_data(int module, int n, tembra_net* net, const uint8_t* file, size_t size, uint32_t s,
                                 bool mix);

// The instrument's selection (start, signed length).
void sample_editor_get_selection(int module, tembra_net* net, int32_t* start, int32_t* len);
void sample_editor_set_selection(int module, tembra_net* net, int32_t start, int32_t len);

// The view settings dialog ("smped_opt" as ten check boxes).
void sample_editor_settings_dialog(sample_editor_view* view);
