// Pattern edits as undo actions of the project, and the operations on the
// pattern editor's selection with the pattern clipboard.
//
// Every change the pattern editor makes goes through the project's undo
// store, whose handler performs an action when it is added.  The head of a
// pattern action (create_pat_action) carries the pattern slot and the
// packed cursor; a region action (type 4, create_pat_op_action) carries
// the operation word, a value and a block: a 16-byte header (end track in
// the low and start track in the high half of the first word, start line,
// end line, a second value) and, for the operations that exchange, the
// region's new events packed line by line.  The clipboard is the pattern
// data file PAT_CLIPBOARD.  Main thread only.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct undo_action;
struct zintra_engine;

inline constexpr const char* PAT_CLIPBOARD = "4:/.zintra_clipboard.zinpat";

// Selection operations (operation_with_selection).
enum : int {
    PAT_OP_CUT = 3,
    PAT_OP_COPY = 4,
    PAT_OP_COPY_TO_BRUSH = 5,
    PAT_OP_PASTE = 6,
    PAT_OP_PASTE_MIX = 7,
    PAT_OP_TRANSPOSE = 8,
    PAT_OP_DUPLICATE = 10,
    PAT_OP_REMAP = 11,
    PAT_OP_PLACE_EVENLY = 12,
    PAT_OP_SHIFT = 13,
    PAT_OP_REVERSE = 14,
    PAT_OP_INTERP_XXYY = 25,
    PAT_OP_INTERP_VV = 26,
};
// Scope of the remapping.
enum : int { PAT_SCOPE_SELECTION = 0, PAT_SCOPE_PROJECT = 1, PAT_SCOPE_PATTERN = 2 };
// The "all modules" From of a remapping.
constexpr uint32_t PAT_REMAP_ALL = 0xFFFF;
constexpr int PAT_REMAP_MAX_MODULE = 0xFFFE;

// track + character x 256 + line x 4096 as the project's handler reads it:
// track in 8 bits, character in 4, line in the upper 20 (unsigned).
uint32_t pat_pack_cursor(int track, int character, int line);
// The remapping value: From (-1 or anything outside 0..65534 = all modules)
// in the low half, To (kept within 0..65534) in the high half.
uint32_t pat_remap_value(int from, int to);

// Zeroes the action and stores type, slot (type 1: + edit step << 24) and
// the packed cursor.  Nothing when the window is not the main window.
void create_pat_action(undo_action* action, int slot, int type, window* main_win);
// A region action (type 4) over x, y, width x height: operation word and
// value in the parameters, a zero-filled block with the header and, except
// for operations 8, 11 and 14, room for the region's events.  0, or -1
// when the window is not the main window or the block cannot be made.
int create_pat_op_action(undo_action* action, int slot, int op, int value, int value2, int x, int y, int width,
                         int height, window* main_win);
// Turns the body's track backups (taken before a pen stroke) into one undo
// level of per-track restore actions (type 9).
void make_undo_action_for_changed_tracks(window* main_win, int slot);
// Runs a selection operation on the current pattern (scope: remapping
// only).  0 when the clipboard was written or an action recorded, -1 when
// nothing happened.
int operation_with_selection(window* main_win, int op, int value, int scope);
// The field mask (bit n = field n) of the fields that are set anywhere in
// the rectangle clipped to the pattern; 0 for an empty or missing one.
uint32_t pat_fields_mask_in_rect(int slot, int x, int y, int width, int height, zintra_engine* e);

// The "Cyclic shift" and "Transpose" windows (inner windows of decorated
// frames made by the pattern editor's menu) and their buttons.
struct pat_shift_transp_data {
    window* win;
    window* main_win;
    struct zintra_win_data* main;
    window* close;
    int inner_xsize, inner_ysize;
};
int shift_handler(window_event* ev, window_manager* wm);
int transp_handler(window_event* ev, window_manager* wm);
int shift_apply_handler(void* user_data, window* button, window_manager* wm);
int transp_apply_handler(void* user_data, window* button, window_manager* wm);
int shift_transp_close_handler(void* user_data, window* button, window_manager* wm);
