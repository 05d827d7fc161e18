// Project, module and pattern-data files.  The project and module files
// share one framing: an 8-byte magic, then blocks of a 4-character ID, a
// 32-bit little-endian size and that many bytes of data.  Every number
// inside a block is a 32-bit little-endian word; texts carry their zero.
//
// Readers treat every file as hostile: sizes and counts are checked against
// the data before they size anything.  All of it runs on the thread that
// owns the project.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "synth/project/zintra.h"

struct tsymtab;

// ------------------------------------------------------------- block IDs

enum zintra_block_kind : int {
    ZB_BVER, ZB_VERS, ZB_SFGS, ZB_BPM, ZB_SPED, ZB_TGRD, ZB_TGD2, ZB_NAME, ZB_GVOL, ZB_MSCL,
    ZB_MZOO, ZB_MXOF, ZB_MYOF, ZB_LMSK, ZB_CURL, ZB_TIME, ZB_REPS, ZB_SELS, ZB_LGEN, ZB_PATN,
    ZB_PATT, ZB_PATL, ZB_PDTA, ZB_PNME, ZB_PLIN, ZB_PCHN, ZB_PYSZ, ZB_PICO, ZB_PPAR, ZB_PPRN,
    ZB_PFLG, ZB_PFFF, ZB_PXXX, ZB_PYYY, ZB_PFGC, ZB_PBGC, ZB_PEND, ZB_SFFF, ZB_SNAM, ZB_STYP,
    ZB_SFIN, ZB_SREL, ZB_SXXX, ZB_SYYY, ZB_SZZZ, ZB_SSCL, ZB_SVPR, ZB_SCOL, ZB_SMII, ZB_SMIN,
    ZB_SMIC, ZB_SMIB, ZB_SMIP, ZB_SLNK, ZB_SLNK_POS, ZB_CVAL, ZB_CMID, ZB_CHNK, ZB_CHNM, ZB_CHDT,
    ZB_CHFF, ZB_CHFR, ZB_SEND, ZB_SLNK_OUT, ZB_SLNK_OUT_POS, ZB_FLGS, ZB_STMT, ZB_JAMD,
    ZB_COUNT,          // 68: an ID the table does not hold
};

extern const char* const zintra_block_ids[ZB_COUNT];

struct zintra_load_ctx {
    zintra_engine* engine;
    int fd;
    char id[5];
    int kind;       // -1 before the first block and at the end
    uint32_t size;
    void* data;     // tracked block, or null; a reader may take it over
    uint32_t value; // first 4 data bytes
    // Why load_block failed, for the user ("cut short in block SNAM", the
    // system's error text), in the language of the texts; empty while
    // nothing failed.
    char error[192];
};

struct zintra_save_ctx {
    zintra_engine* engine;
    int fd;
    int32_t* mod_map;  // slot -> number written (-1 not written), or null
    int32_t* pat_map;
};

int save_block(int kind, uint32_t size, const void* data, zintra_save_ctx* c);
int save_block_u32(int kind, uint32_t value, zintra_save_ctx* c);
int load_block(zintra_load_ctx* c);
zintra_save_ctx* zintra_save_ctx_new(zintra_engine* e, int fd);
void zintra_save_ctx_free(zintra_save_ctx* c);
zintra_load_ctx* zintra_load_ctx_new(zintra_engine* e, int fd);
void zintra_load_ctx_free(zintra_load_ctx* c);

int zintra_init_block_ids();
// Checks and installs another table (tests inject damaged ones).
int zintra_init_block_ids_from(const char* const* ids, int count);
void zintra_free_block_ids();
int tembra_init_tables();
int zintra_global_init();

int32_t zintra_load_remap_id(int32_t number, int32_t def, tsymtab* map);
int zintra_load_remap_set(int32_t number, int32_t new_number, tsymtab* map);
void zintra_load_set_module_flags(int slot, uint32_t set, uint32_t clear, tembra_net* net);

// ------------------------------------------------------------ module file

enum : uint32_t {
    ZINTRA_MOD_POS_LINKS = 1,
    ZINTRA_MOD_NO_VISUALIZER = 2,
    ZINTRA_MOD_IN_PROJECT = 4,
    ZINTRA_MOD_NO_OUT_LINKS = 8,
    ZINTRA_MOD_SELECTION = 16,
};
enum : uint32_t { ZINTRA_MODLOAD_RESTORE = 1, ZINTRA_MODLOAD_CLEAR_MSB = 2 };

int zintra_save_module_to_fd(int slot, int fd, uint32_t flags, zintra_engine* e, zintra_save_ctx* ctx);
int zintra_save_module_to_file(int slot, const char* name, uint32_t flags, zintra_engine* e);
int zintra_save_submodule_to_fd(int fd, tembra_subengine* holder);
int zintra_load_module_from_fd(int slot, int x, int y, int layer, int fd, uint32_t flags, zintra_engine* e);
int zintra_load_module_from_file(int slot, int x, int y, int layer, const char* name, uint32_t flags,
                                 zintra_engine* e);
int32_t* zintra_remap_links(const int32_t* links, uint32_t count, tembra_module* m, uint32_t flags,
                            zintra_save_ctx* ctx);
int32_t* get_links2(tembra_net* net, int slot, const int32_t* links, uint32_t count, int direction);

// Fields of one module as the readers gather them before it is added.
struct zintra_pending_module {
    uint32_t flags;
    char name[TEMBRA_NAME_MAX + 1];
    tembra_handler handler;
    uint8_t has_type;
    char unknown_type[48];       // the type name no module type answers to, cut short; "" for a known one
    int32_t finetune, relative_note;
    int32_t x, y, layer;
    int32_t scale;
    int32_t visualizer;
    uint8_t has_visualizer;
    uint8_t color[3];
    uint32_t midi_in_flags;
    char* midi_out_name;         // tracked, zero-terminated
    int32_t midi_channel, midi_bank, midi_program;
    int32_t* in_links;           // tracked
    uint32_t in_count;
    int32_t* in_pos;             // tracked, in_pos_count entries
    uint32_t in_pos_count;
    int32_t* out_links;
    uint32_t out_count;
    int32_t* out_pos;
    uint32_t out_pos_count;
    int32_t* values;             // tracked store, room grows by 16
    uint32_t value_count;
    uint8_t* cmid;               // tracked
    uint32_t cmid_size;
    tembra_chunk* chunks;        // tracked table
    uint32_t chunk_count;
    int32_t chunk_cur;
};

// Reset between modules: keep_* fields survive as the project reader wants.
void zintra_pending_module_init(zintra_pending_module* p);
void zintra_pending_module_reset(zintra_pending_module* p);
void zintra_pending_module_free(zintra_pending_module* p);
// Stores one module block; restore allows position and link blocks.
// Returns 0, or the project reader's result 4/5 when a store cannot grow.
int zintra_pending_module_take(zintra_load_ctx* c, zintra_pending_module* p, uint32_t load_flags, int restore);
// Applies everything but the links to a module just added.
void zintra_pending_module_apply(int slot, const zintra_pending_module* p, uint32_t load_flags, tembra_net* net);
// Position for link i of a positions list: -1 when missing or out of bounds.
int zintra_link_position(const int32_t* pos, uint32_t count, uint32_t i);

// ----------------------------------------------------------- project file

enum : uint32_t { ZINTRA_SAVE_SELECTION = 1, ZINTRA_SAVE_TRIM = 2, ZINTRA_SAVE_COMPACT = 4 };
enum : uint32_t {
    ZINTRA_LOAD_KEEP_NAME = 1,
    ZINTRA_LOAD_NO_VISUALIZER = 2,
    ZINTRA_LOAD_FIRST_PATTERN = 4,
    ZINTRA_LOAD_IMPORT = 8,
    ZINTRA_LOAD_MODULES = 0x10,
    ZINTRA_LOAD_PATTERNS = 0x20,
    ZINTRA_LOAD_KEEP_NEW_FLAGS = 0x40,
    ZINTRA_LOAD_PLAY_ORDER = 0x80,
    ZINTRA_LOAD_UNSAVED = 0x100,
    ZINTRA_LOAD_EMPTY_NAME_KEEPS = 0x200,
};
constexpr uint32_t ZINTRA_INFO_NEW = 0x40000000;
constexpr uint32_t ZINTRA_INFO_SAVE = 0x80000000;
constexpr uint32_t ZINTRA_OLD_BASE_VERSION = 0x01070000;

int zintra_save_proj_to_fd(int fd, uint32_t flags, zintra_engine* e);
int zintra_save_proj_to_file(const char* name, uint32_t flags, zintra_engine* e);
// The cause a load gives for a file of no kind the readers know.
constexpr const char* ZINTRA_NOT_A_SONG = "not a project or song";
// The project written into a new tmem block of exactly its size (the
// caller frees it); null when it cannot be.  *err (when given): 0, or why
// as tfs_write_in_memory gives it (ENOMEM, EFBIG, -1).
void* zintra_save_proj_to_memory(uint32_t flags, zintra_engine* e, int* err);
// 0, or the reader's error; `why` (when given) then says the cause in the
// user's words: the system's error text, "the file is empty",
// ZINTRA_NOT_A_SONG, "cut short in block SNAM", "not enough memory", what
// the song reader found wrong ("the file is cut short before its first
// pattern").  After a load that worked, `why` holds what a damaged song
// lost on the way ("the file is cut short: 3 of 8 patterns and 1 of 2
// instruments kept"), empty when the file was whole.
int zintra_load_proj_from_fd(int fd, uint32_t flags, zintra_engine* e, std::string* why = nullptr);
int zintra_load_proj_from_file(const char* name, uint32_t flags, zintra_engine* e, std::string* why = nullptr);
// For a project saved by a newer version than this one reads (`version`
// is the engine's base version after the load): 'project "NAME" was
// created in a newer Zintra v2.2.0.0, so it may be loaded incorrectly (some
// data may be lost or broken)'; "" for any other.
std::string zintra_newer_version_text(const char* name, uint32_t version);
bool zintra_is_proj_file_type(int format);
int32_t* zintra_save_get_mod_remap_table(zintra_engine* e, uint32_t flags);

// --------------------------------------------- merges into a playing song

// A merge (of a project, a MIDI file or a tracker song) leaves the song
// playing: its patterns go into a copy of the pattern table (`pe`), its
// modules are built and set up on detached slots, and their links are
// noted; zintra_merge_end joins all of it to the song in one short hold of
// the sound lock.  A whole load (`live` false: the render is kept out)
// works on the engine itself, and the same calls act at once.
struct zintra_noted_link {
    int32_t from, to, at;
};
struct zintra_merge {
    zintra_engine* e;
    zintra_engine* pe;  // the engine whose pattern table the load fills
    bool live;
    zintra_patterns_aside* aside;
    std::vector<int32_t> attach;           // modules built detached
    std::vector<zintra_noted_link> links;  // `to` lists `from` as an input already: the other side
    std::vector<zintra_noted_link> wires;  // whole links, made unless `to` lists `from`
};
// False when there is no memory for the copy of the pattern table.
bool zintra_merge_begin(zintra_merge* m, zintra_engine* e, bool live, bool patterns);
// A module at the first free slot (detached while live): its slot or -1.
int zintra_merge_add_module(zintra_merge* m, tembra_handler handler, const char* name, uint32_t flags, int x, int y,
                            int layer, int bpm, int speed);
// Links `from` into the inputs of `to`.
void zintra_merge_link(int to, int from, zintra_merge* m);
// Takes back a module the merge added, with the links noted for it.
void zintra_merge_remove_module(int slot, zintra_merge* m);
// The end of the merge: `result` of the load, or 3 when the patterns could
// not be put in.  A load that failed keeps what it read before the error,
// as a merge always has.
int zintra_merge_end(zintra_merge* m, int result);

// ------------------------------------------------------ pattern data file

constexpr int ZINTRA_PATFILE_MAX_TRACKS = ZINTRA_TRACKS;
int zintra_save_pattern_to_file(const char* name, const zintra_pattern_event* events, int tracks, int lines);
zintra_pattern_event* zintra_load_pattern_from_file(const char* name, int* tracks, int* lines);
// True when the file starts with the pattern data file's magic.
bool zintra_is_pattern_file(const char* name);
