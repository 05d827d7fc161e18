// Block framing of the project and module files, the block-ID table and
// the load-time number maps.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/tsymtab.h"
#include "engine/runtime/ttext.h"
#include "synth/net/tembra_tables.h"
#include "synth/project/zintra_files.h"

// Stored files rely on this order: the index is the block kind.
const char* const zintra_block_ids[ZB_COUNT] = {
    "BVER", "VERS", "SFGS", "BPM ", "SPED", "TGRD", "TGD2", "NAME", "GVOL", "MSCL",
    "MZOO", "MXOF", "MYOF", "LMSK", "CURL", "TIME", "REPS", "SELS", "LGEN", "PATN",
    "PATT", "PATL", "PDTA", "PNME", "PLIN", "PCHN", "PYSZ", "PICO", "PPAR", "PPR#",
    "PFLG", "PFFF", "PXXX", "PYYY", "PFGC", "PBGC", "PEND", "SFFF", "SNAM", "STYP",
    "SFIN", "SREL", "SXXX", "SYYY", "SZZZ", "SSCL", "SVPR", "SCOL", "SMII", "SMIN",
    "SMIC", "SMIB", "SMIP", "SLNK", "SLnK", "CVAL", "CMID", "CHNK", "CHNM", "CHDT",
    "CHFF", "CHFR", "SEND", "SLNk", "SLnk", "FLGS", "STMT", "JAMD",
};

namespace {

tsymtab* g_ids = nullptr;

}  // namespace

int tembra_init_tables() {
    // The shared tables are built on first use; start from none.
    return tembra_free_tables();
}

namespace {

// The block-ID table alone.  The lazy start in load_block uses only this:
// the shared tables may be in use by a render by then.
int set_block_ids(const char* const* ids, int count) {
    if (!ids || count != ZB_COUNT || !ids[ZB_SLNK_OUT_POS] || std::strcmp(ids[ZB_SLNK_OUT_POS], "SLnk") != 0) {
        tlog_printf("Wrong Zintra block ID names!\n");
        return -1;
    }
    tsymtab* t = tsymtab_new(3);
    if (!t) return -2;
    for (int i = 0; i < ZB_COUNT; i++) {
        if (!ids[i] || std::strlen(ids[i]) != 4) {
            tlog_printf("Wrong Zintra block ID name: %s\n", ids[i] ? ids[i] : "(null)");
            tsymtab_remove(t);
            return -3;
        }
        if (tsymtab_set_int(ids[i], i, t) != 0) {
            tsymtab_remove(t);
            return -2;
        }
    }
    zintra_free_block_ids();
    g_ids = t;
    return 0;
}

}  // namespace

int zintra_init_block_ids_from(const char* const* ids, int count) {
    const int r = set_block_ids(ids, count);
    if (r == 0) tembra_init_tables();
    return r;
}

int zintra_init_block_ids() { return zintra_init_block_ids_from(zintra_block_ids, ZB_COUNT); }

void zintra_free_block_ids() {
    tsymtab_remove(g_ids);
    g_ids = nullptr;
}

int zintra_global_init() {
    // The application makes its toolbar-name table itself, right after this.
    if (zintra_init_block_ids() != 0) return -2;
    return 0;
}

// ------------------------------------------------------------------ write

int save_block(int kind, uint32_t size, const void* data, zintra_save_ctx* c) {
    if (!c || kind < 0 || kind >= ZB_COUNT) return 1;
    int err = 0;
    uint8_t head[8];
    std::memcpy(head, zintra_block_ids[kind], 4);
    tbytes_put_le32(head + 4, size);
    if (tfs_write(head, 1, 4, c->fd) != 4)
        err = 1;
    else if (tfs_write(head + 4, 1, 4, c->fd) != 4)
        err = 2;
    else if (size && data) {
        if (tfs_write(data, 1, size, c->fd) != size) err = 3;
    } else {
        for (uint32_t i = 0; i < size; i++) tfs_putc(0, c->fd);
    }
    if (err) tlog_printf("save_block(): block %s, size %u: error %d\n", zintra_block_ids[kind], size, err);
    return err;
}

int save_block_u32(int kind, uint32_t value, zintra_save_ctx* c) {
    uint8_t b[4];
    tbytes_put_le32(b, value);
    return save_block(kind, 4, b, c);
}

// ------------------------------------------------------------------- read

namespace {

// Blocks from this size on are held against the file's size before they
// are read.
constexpr uint32_t k_checked_block = 1u << 20;

// A block's tag as a message shows it: the four bytes of the file, those
// that are no printable text escaped ("\x1b").
std::string tag_text(const char* id) { return printable_text(std::string_view(id, 4)); }

// A read that came short: the system's error when the read failed, else the
// file ends there.
void note_short_read(zintra_load_ctx* c, bool after, const std::string& tag) {
    if (tfs_error(c->fd))
        std::snprintf(c->error, sizeof c->error, "%s", std::strerror(errno));
    else
        std::snprintf(c->error, sizeof c->error,
                      after ? ttext_tr("cut short after block %s") : ttext_tr("cut short in block %s"), tag.c_str());
}

}  // namespace

int load_block(zintra_load_ctx* c) {
    if (!c) return -1;
    if (!g_ids && set_block_ids(zintra_block_ids, ZB_COUNT) != 0) return -1;
    char before[5];
    std::memcpy(before, c->id, sizeof before);
    c->kind = -1;
    std::memset(c->id, 0, sizeof c->id);
    errno = 0;
    const size_t head = tfs_read(c->id, 1, 4, c->fd);
    if (head != 4) {
        // Nothing more is the end; part of an ID is a file cut short.
        if (head == 0 && !tfs_error(c->fd)) return 0;
        note_short_read(c, true, before[0] ? tag_text(before) : ttext_tr("(none)"));
        tlog_printf("load_block(): %s\n", c->error);
        return -1;
    }
    c->kind = tsymtab_get_int(c->id, ZB_COUNT, g_ids);
    uint8_t sz[4];
    if (tfs_read(sz, 1, 4, c->fd) != 4) {
        note_short_read(c, false, tag_text(c->id));
        tlog_printf("load_block(): can't read the size of block %s: %s\n", tag_text(c->id).c_str(), c->error);
        return -1;
    }
    uint32_t size = tbytes_get_le32(sz);
    c->size = size;
    if (size == 0) {
        tmem_free(c->data);
        c->data = nullptr;
        return 0;
    }
    // A large size beyond what the file still holds is refused before
    // anything is allocated for it.  Smaller blocks are only read: asking
    // for the file's size costs a system call, block after block (a project
    // of 100,000 patterns has some 800,000 blocks), and a short read finds
    // a block cut short all the same.
    int64_t left = -1;
    if (size >= k_checked_block) {
        const int64_t total = tfs_get_fd_file_size(c->fd), pos = tfs_tell(c->fd);
        if (total >= 0 && pos >= 0 && total >= pos) left = total - pos;
    }
    if ((left >= 0 && int64_t(size) > left) || size > 0x7FFFFF00u) {
        std::snprintf(c->error, sizeof c->error, ttext_tr("cut short in block %s"), tag_text(c->id).c_str());
        tlog_printf("load_block(): can't read the data of block %s; required size %u; received %u\n",
                    tag_text(c->id).c_str(), size, uint32_t(left > 0 ? left : 0));
        tmem_free(c->data);
        c->data = nullptr;
        return -1;
    }
    if (!c->data || tmem_get_size(c->data) != size) {
        tmem_free(c->data);
        c->data = tmem_new(size, "load_block");
        if (!c->data) {
            std::snprintf(c->error, sizeof c->error, ttext_tr("not enough memory for block %s"),
                          tag_text(c->id).c_str());
            return -1;
        }
    }
    size_t got = tfs_read(c->data, 1, size, c->fd);
    if (got != size) {
        note_short_read(c, false, tag_text(c->id));
        tlog_printf("load_block(): can't read the data of block %s; required size %u; received %u\n",
                    tag_text(c->id).c_str(), size, uint32_t(got));
        tmem_free(c->data);
        c->data = nullptr;
        return -1;
    }
    // A block too short for a number reads as 0 rather than keeping the
    // previous block's value.
    c->value = size >= 4 ? tbytes_get_le32(static_cast<const uint8_t*>(c->data)) : 0;
    return 0;
}

// --------------------------------------------------------------- contexts

zintra_save_ctx* zintra_save_ctx_new(zintra_engine* e, int fd) {
    auto* c = static_cast<zintra_save_ctx*>(tmem_znew(sizeof(zintra_save_ctx)));
    if (!c) return nullptr;
    c->engine = e;
    c->fd = fd;
    return c;
}

void zintra_save_ctx_free(zintra_save_ctx* c) {
    if (!c) return;
    tmem_free(c->mod_map);
    tmem_free(c->pat_map);
    tmem_free(c);
}

zintra_load_ctx* zintra_load_ctx_new(zintra_engine* e, int fd) {
    auto* c = static_cast<zintra_load_ctx*>(tmem_znew(sizeof(zintra_load_ctx)));
    if (!c) return nullptr;
    c->engine = e;
    c->fd = fd;
    c->kind = -1;
    return c;
}

void zintra_load_ctx_free(zintra_load_ctx* c) {
    if (!c) return;
    tmem_free(c->data);
    tmem_free(c);
}

// ------------------------------------------------------------ number maps

namespace {

void hex_key(int32_t number, char* out) {
    static constexpr char digits[] = "0123456789ABCDEF";
    char tmp[9];
    int n = 0;
    uint32_t v = uint32_t(number);
    do {
        tmp[n++] = digits[v & 15];
        v >>= 4;
    } while (v);
    for (int i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
    out[n] = 0;
}

}  // namespace

int32_t zintra_load_remap_id(int32_t number, int32_t def, tsymtab* map) {
    if (!map || !map->size) return def;
    char key[9];
    hex_key(number, key);
    return tsymtab_get_int(key, def, map);
}

int zintra_load_remap_set(int32_t number, int32_t new_number, tsymtab* map) {
    if (!map || !map->size) return -1;
    char key[9];
    hex_key(number, key);
    return tsymtab_set_int(key, new_number, map);
}

void zintra_load_set_module_flags(int slot, uint32_t set, uint32_t clear, tembra_net* net) {
    if (!net || slot < 0 || uint32_t(slot) >= net->slot_count) return;
    tembra_module& m = net->modules[slot];
    m.flags2 = (m.flags2 & ~clear) | set;
}
