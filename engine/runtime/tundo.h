// The undo store: a ring of actions grouped into levels, with a byte budget
// for the actions' data blocks.  The owner's handler performs (mode 1) and
// undoes (mode 0) each action; the store only keeps the history.  Used by
// the user-interface thread only; no lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct undo_manager;

struct undo_action {
    uint32_t level;  // set by the store when the action is added
    uint32_t type;   // chosen by the owner
    int32_t p0, p1, p2, p3, p4;
    void* data;      // tmem block or null; owned by the store once added
};

// mode 1: perform (first time or redo; the busy state tells which),
// mode 0: undo.  Returns 0 or an error code.
using undo_handler = int (*)(int mode, undo_action* action, undo_manager* manager);

// An error code with this bit, returned during an add, empties the store.
constexpr int UNDO_ERR_RESET = 0x1000000;
// undo_add_action's own refusal (no slots, or no ring could be made).
constexpr int UNDO_ERR_REFUSED = -1;

enum undo_busy_state { UNDO_IDLE = 0, UNDO_BUSY_ADD = 1, UNDO_BUSY_UNDO = 2, UNDO_BUSY_REDO = 3 };

// Slot cost used by the budget arithmetic.  The in-memory record is larger
// on 64-bit builds; the budget keeps the fixed figure so that a given
// `undosize` always yields the same capacity and data limit.
constexpr int64_t UNDO_SLOT_BYTES = 32;
constexpr uint32_t UNDO_MAX_CAPACITY = 500000;

struct undo_manager {
    int busy;             // undo_busy_state
    int64_t data_size;    // bytes of every data block in the store
    int64_t data_limit;
    uint32_t capacity;    // action slots
    uint32_t level;       // current level number
    uint32_t first;       // ring index of the oldest action
    uint32_t position;    // actions done; those after it up to count can be redone
    uint32_t count;
    undo_action* ring;    // made at the first add
    undo_handler handler;
    void* owner;
    // Set when the open level alone outgrew the ring: its remaining actions
    // are performed without being recorded until undo_next_level.
    int not_recording;
    // The last step the store could not keep (its data alone above the
    // limit, or more actions than the ring holds), for the user to be told:
    // a stamp no store of the process gives twice (0: none since init),
    // the step's first action (its words; no data) and the bytes of data
    // the step had when it went.
    uint32_t unkept_stamp;
    undo_action unkept;
    int64_t unkept_bytes;
};

// Returns the data limit.  A budget below 128 bytes gives no slot, and
// every add is then refused.
int64_t undo_init(int64_t budget, undo_handler handler, void* owner, undo_manager* manager);
int undo_add_action(undo_action* action, undo_manager* manager);
// Closes the open level.  A level whose data alone is above the data limit
// cannot be kept: it is dropped here and noted in unkept_stamp.
void undo_next_level(undo_manager* manager);
void execute_undo(undo_manager* manager);
void execute_redo(undo_manager* manager);
void undo_trim(uint32_t level, int keep, undo_manager* manager);
void undo_reset(undo_manager* manager);
void undo_deinit(undo_manager* manager);

// The history as one tmem block (the caller frees it), for a store of a
// later life of the runtime (a restart of the program frees every block and
// starts the counts afresh): the level number and the done count, then
// every action, oldest first, with a copy of its data.  Little-endian
// words: level, position, count; per action level, type, p0..p4 and the
// data's size (0xFFFFFFFF: no block), then the data.  Null when there is
// no memory (or more than a block holds).
void* undo_save_history(const undo_manager* manager);
// Puts a history written by undo_save_history into the store, in place of
// what it holds, performing nothing.  What the store has no room for goes
// as it would go there: the oldest levels first, until the rest fits the
// slots and the data limit; when some went and no done action is left,
// the history goes whole (what waits for redo depends on what went).  A
// history undone to its start that fits is kept whole.  Returns the number of
// actions left out; -1 for a damaged history or no memory (the store is
// then empty).
int undo_load_history(const uint8_t* bytes, size_t size, undo_manager* manager);
