// The module file ("ZSYN") and the module blocks that the project file
// shares: the writer of one module, the gathering of module blocks into a
// pending module, and the reader of a single-module file.
#include <cstring>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "synth/project/zintra_files.h"

namespace {

// The four zero bytes count as part of the mark: the reader compares all eight bytes, so the
// letters alone are not enough.
constexpr char k_magic[8] = {'Z', 'S', 'Y', 'N', 0, 0, 0, 0};
// A chunk with this flag is passed over by the writer, but its place still counts in ZB_CHNK, so
// the numbers of the other chunks do not shift.
constexpr uint32_t k_chunk_no_save = 0x20;
constexpr uint32_t k_msb = TEMBRA_MUTE | TEMBRA_SOLO | TEMBRA_BYPASS;
// Link positions above this are not believed: a list grows to the position.
constexpr int32_t k_max_link_position = 4096;

// A block's data as 32-bit words in a new tracked array (null when empty).
int32_t* words_of(const zintra_load_ctx* c, uint32_t* count) {
    *count = c->data ? c->size / 4 : 0;
    // The division drops an incomplete word: a block of 10 bytes gives two words and its last two
    // bytes are ignored.
    if (!*count) return nullptr;
    auto* w = static_cast<int32_t*>(tmem_new(*count * 4, "zintra_load_links"));
    // The count goes to zero together with the null result, so that loops bounded by the count
    // never reach the missing array.
    if (!w) {
        *count = 0;
        return nullptr;
    }
    const auto* b = static_cast<const uint8_t*>(c->data);
    for (uint32_t i = 0; i < *count; i++) w[i] = int32_t(tbytes_get_le32(b + 4 * i));
    return w;
}

// A text block as a zero-terminated tracked copy (the file may omit the zero).
char* text_of(const zintra_load_ctx* c) {
    uint32_t n = c->data ? c->size : 0;
    // The extra byte holds the closing zero, and it also makes an empty block come back as an
    // empty string. A null result therefore means a failed allocation and nothing else.
    auto* t = static_cast<char*>(tmem_new(n + 1, "zintra_load_text"));
    if (!t) return nullptr;
    if (n) std::memcpy(t, c->data, n);
    t[n] = 0;
    return t;
}

// Frees the table with the chunk data still in it. Data that a module took over must have been
// nulled in the table before this, as zintra_pending_module_apply does, or the module would be
// left with freed memory.
void free_chunk_table(zintra_pending_module* p) {
    if (p->chunks)
        for (uint32_t i = 0; i < p->chunk_count; i++) tmem_free(p->chunks[i].data);
    tmem_free(p->chunks);
    p->chunks = nullptr;
    p->chunk_count = 0;
    p->chunk_cur = -1;
}

// Frees whatever lists are still held here. When the loader hands the link lists to a module it
// nulls these pointers first, so that this call does not free them a second time.
void free_links(zintra_pending_module* p) {
    tmem_free(p->in_links);
    tmem_free(p->in_pos);
    tmem_free(p->out_links);
    tmem_free(p->out_pos);
    p->in_links = p->in_pos = p->out_links = p->out_pos = nullptr;
    p->in_count = p->in_pos_count = p->out_count = p->out_pos_count = 0;
}

// The table carries no count of its own, so its length comes from the size of the allocation.
// Empty places are counted too, and callers must expect null entries.
uint32_t chunk_table_size(const tembra_module* m) {
    return m->chunks ? tmem_get_size(m->chunks) / uint32_t(sizeof(tembra_chunk*)) : 0;
}

int save_words(int kind, const int32_t* w, uint32_t count, zintra_save_ctx* c) {
    uint64_t bytes = uint64_t(count) * 4;
    // An empty list still writes its block, with size 0; the one spare byte keeps a null pointer
    // meaning only that the allocation failed.
    auto* b = static_cast<uint8_t*>(tmem_new(uint32_t(bytes ? bytes : 1), "save_words"));
    if (!b) return 1;
    for (uint32_t i = 0; i < count; i++) tbytes_put_le32(b + 4 * i, uint32_t(w[i]));
    int r = save_block(kind, uint32_t(bytes), b, c);
    tmem_free(b);
    return r;
}

// One link list with its positions.  direction 1: input list.
int save_links(int slot, const tembra_module* m, int direction, uint32_t flags, zintra_save_ctx* c) {
    const int32_t* list = direction ? m->in_links : m->out_links;
    uint32_t count = direction ? m->in_link_count : m->out_link_count;
    tembra_net* net = m->net;
    int32_t* copy = nullptr;
    // A copy is needed only when link numbers can change, for a selection or a renumbered save.
    // Otherwise the module's own list is written directly and copy stays null.
    if (count && ((flags & ZINTRA_MOD_SELECTION) || c->mod_map)) {
        copy = zintra_remap_links(list, count, net->modules + slot, flags, c);
        if (!copy) return 1;
    }
    // Free places after the last link are left out: a list never shrinks in
    // memory, so a link made and taken back by undo leaves them, and the
    // same links must save as the same bytes.  The places of the links
    // written stay as they are.
    const int32_t* written = copy ? copy : list;
    while (count && written[count - 1] < 0) count--;
    // With the list 3, -1, 5, -1, -1 the count has come down to 3 and the words 3, -1, 5 are
    // written: the gap in the middle keeps its place.
    int r = save_words(direction ? ZB_SLNK : ZB_SLNK_OUT, written, count, c);
    tmem_free(copy);
    if (r) return r;
    // The lookup takes the original list, not the remapped copy, because it searches the live net
    // by present slot numbers. The shortened count keeps positions and written links paired by
    // index.
    int32_t* pos = get_links2(net, slot, list, count, direction);
    if (pos) {
        r = save_words(direction ? ZB_SLNK_POS : ZB_SLNK_OUT_POS, pos, count, c);
        tmem_free(pos);
    }
    return r;
}

// Save commands change what the render reads (the Sampler trims its
// envelope chunks before a save).  A module without a mutex of its own gets
// them under the sound lock.  A module with one gets them with no lock and
// takes its mutex itself, only for the changes the render reads: the rest
// (writing out an inner project or effect module) would otherwise keep it
// silent for as long.
intptr_t send_save_cmd(int slot, uint32_t command, zintra_engine* e) {
    tembra_module* m = tembra_get_module(slot, e->net);
    // Both the flag and an existing mutex are needed to go without the sound lock; a module that
    // has only the flag still gets the locked call below.
    if (m && (tembra_flags(m) & TEMBRA_OWN_MUTEX) && m->mutex) return tembra_send_cmd(slot, command, e->net);
    zintra_sound_lock lock(e);
    return tembra_send_cmd(slot, command, e->net);
}

// Gives the first place where v stands, or -1. A slot that is listed twice is always reported at
// its first place.
int find_in(const int32_t* list, uint32_t count, int v) {
    for (uint32_t i = 0; i < count; i++)
        if (list[i] == v) return int(i);
    return -1;
}

}  // namespace

// Turns a stored position into a usable one, or -1 when the file gave none: the block is absent,
// shorter than the link list, or holds a value out of range. 4096 is still accepted, 4097 becomes
// -1.
int zintra_link_position(const int32_t* pos, uint32_t count, uint32_t i) {
    if (!pos || i >= count) return -1;
    int32_t v = pos[i];
    return (v < 0 || v > k_max_link_position) ? -1 : v;
}

// ------------------------------------------------------------------ write

int32_t* zintra_remap_links(const int32_t* links, uint32_t count, tembra_module* m, uint32_t flags,
                            zintra_save_ctx* ctx) {
    // The result has as many entries as the input, with dropped links as -1 rather than removed,
    // so that indexes still match the position list. An empty input gets a small array, since null
    // is how the caller learns of a failed allocation.
    auto* out = static_cast<int32_t*>(tmem_new(count ? count * 4 : 4, "zintra_remap_links"));
    if (!out) return nullptr;
    tembra_net* net = m->net;
    // The map is indexed by present slot number and its length is that of its allocation. With the
    // map 0, -1, 1 a link to slot 2 becomes 1, a link to slot 1 becomes -1, and a link to slot 3
    // lies past the end and becomes -1 as well.
    uint32_t map_len = (ctx && ctx->mod_map) ? tmem_get_size(ctx->mod_map) / 4 : 0;
    for (uint32_t i = 0; i < count; i++) {
        int32_t v = links[i];
        tembra_module* t = tembra_get_module(v, net);
        if (!t || ((flags & ZINTRA_MOD_SELECTION) && !(t->flags2 & TEMBRA_F2_SAVE_MARK)))
            out[i] = -1;
        else if (ctx && ctx->mod_map)
            out[i] = uint32_t(v) < map_len ? ctx->mod_map[v] : -1;
        else
            out[i] = v;
    }
    return out;
}

// For each linked module, finds the place of this slot in that module's opposite list. If slot 5
// has inputs 2 and 3, whose output lists are {5} and {7, 5}, the positions are 0 and 1. When no
// position is above 0 the result is null and save_links writes no position block. The caller frees
// the array.
int32_t* get_links2(tembra_net* net, int slot, const int32_t* links, uint32_t count, int direction) {
    if (!count || !links) return nullptr;
    auto* pos = static_cast<int32_t*>(tmem_new(count * 4, "get_links2"));
    if (!pos) return nullptr;
    bool above = false;
    for (uint32_t i = 0; i < count; i++) {
        tembra_module* t = tembra_get_module(links[i], net);
        pos[i] = !t ? -1
             : direction ? find_in(t->out_links, t->out_link_count, slot)
                         : find_in(t->in_links, t->in_link_count, slot);
        if (pos[i] > 0) above = true;
    }
    if (!above) {
        tmem_free(pos);
        return nullptr;
    }
    return pos;
}

// Writes one module as a run of blocks and returns 0, or 1 on failure. A context passed in is used
// and left to the caller; without one, a context is made here and freed at the end.
int zintra_save_module_to_fd(int slot, int fd, uint32_t flags, zintra_engine* e, zintra_save_ctx* ctx) {
    if (!fd || !e || !e->net || slot < 0 || uint32_t(slot) >= e->net->slot_count) return 1;
    tembra_net* net = e->net;
    tembra_module* m = &net->modules[slot];
    if (!(m->flags & TEMBRA_USED)) {
        tlog_printf("No module %d\n", slot);
        return 1;
    }
    zintra_save_ctx* c = ctx ? ctx : zintra_save_ctx_new(e, fd);
    if (!c) return 1;
    // From here on every return has to go through end or fail, so that the module gets its
    // AFTER_SAVE command and an own context is freed. The returns above come before this command
    // and need neither.
    send_save_cmd(slot, TEMBRA_CMD_BEFORE_SAVE, e);
    // The module gets back what it set up for the save, also when it fails.
    auto end = [&](int result) {
        send_save_cmd(slot, TEMBRA_CMD_AFTER_SAVE, e);
        if (!ctx) zintra_save_ctx_free(c);
        return result;
    };
    auto fail = [&] { return end(1); };
    // The magic, the version and the closing ZB_SEND belong to the single-module file; inside a
    // project all three are left out.
    if (!(flags & ZINTRA_MOD_IN_PROJECT)) {
        if (tfs_write(k_magic, 1, 8, fd) != 8) return fail();
        if (save_block_u32(ZB_VERS, ZINTRA_BASE_VERSION, c)) return fail();
    }
    uint8_t col[3] = {m->color[0], m->color[1], m->color[2]};
    // The name and zero bytes after it, whatever the field held past its end
    // before: the same module is written as the same bytes.
    char name[TEMBRA_NAME_MAX] = {};
    std::memcpy(name, m->name, strnlen(m->name, TEMBRA_NAME_MAX));
    const char* type = tembra_type_name(m->handler, net);
    bool pos = flags & ZINTRA_MOD_POS_LINKS;
    // The detached bit tells of a slot being built and not of the module itself, so it is masked
    // out of the saved flags. The chain stops at the first block that fails. A module without a
    // type name gets no ZB_STYP, and the loader then falls back to the default handler.
    if (save_block_u32(ZB_SFFF, tembra_flags(m) & ~uint32_t(TEMBRA_DETACHED), c) || save_block(ZB_SNAM, TEMBRA_NAME_MAX, name, c) ||
        (type && save_block(ZB_STYP, uint32_t(std::strlen(type) + 1), type, c)) ||
        save_block_u32(ZB_SFIN, uint32_t(m->finetune), c) || save_block_u32(ZB_SREL, uint32_t(m->relative_note), c) ||
        (pos && (save_block_u32(ZB_SXXX, uint32_t(m->x), c) || save_block_u32(ZB_SYYY, uint32_t(m->y), c) ||
                 save_block_u32(ZB_SZZZ, m->layer, c))) ||
        save_block_u32(ZB_SSCL, uint32_t(int32_t(m->scale)), c) ||
        (!(flags & ZINTRA_MOD_NO_VISUALIZER) && save_block_u32(ZB_SVPR, uint32_t(m->visualizer_pars), c)) ||
        save_block(ZB_SCOL, 3, col, c) || save_block_u32(ZB_SMII, m->midi_in_flags, c) ||
        (m->midi_out_name &&
         save_block(ZB_SMIN, uint32_t(std::strlen(m->midi_out_name) + 1), m->midi_out_name, c)) ||
        save_block_u32(ZB_SMIC, uint32_t(m->midi_out_channel), c) ||
        save_block_u32(ZB_SMIB, uint32_t(m->midi_out_bank), c) ||
        save_block_u32(ZB_SMIP, uint32_t(m->midi_out_program), c))
        return fail();
    // ZINTRA_MOD_NO_OUT_LINKS leaves out the output list together with its positions; the input
    // list is written whenever positions and links are asked for.
    if (pos && (save_links(slot, m, 1, flags, c) ||
                (!(flags & ZINTRA_MOD_NO_OUT_LINKS) && save_links(slot, m, 0, flags, c))))
        return fail();
    for (uint32_t i = 0; i < m->ctl_count; i++) {
        // The value blocks carry no number and the reader assigns them by order, so the loop stops
        // here instead of skipping. If controller 2 were skipped, the value of controller 3 would
        // be loaded into controller 2.
        if (!m->ctls[i].value) {
            tlog_printf("NULL ctl %d detected in module %d: %s\n", int(i), slot, printable_text(m->name).c_str());
            break;
        }
        if (save_block_u32(ZB_CVAL, uint32_t(tembra_ctl_get(&m->ctls[i])), c)) return fail();
    }
    if (m->ctl_count) {
        // Each controller takes eight bytes, two little-endian words, so the pair of controller 3
        // starts at byte 24. zintra_pending_module_apply reads the same layout.
        auto* b = static_cast<uint8_t*>(tmem_new(m->ctl_count * 8, "zintra_save_module_to_fd"));
        if (!b) return fail();
        for (uint32_t i = 0; i < m->ctl_count; i++) {
            tbytes_put_le32(b + 8 * i, m->ctls[i].midi1);
            tbytes_put_le32(b + 8 * i + 4, m->ctls[i].midi2);
        }
        int r = save_block(ZB_CMID, m->ctl_count * 8, b, c);
        tmem_free(b);
        if (r) return fail();
    }
    if (m->chunks) {
        uint32_t n = chunk_table_size(m);
        // The table length has to come before the chunks, because the reader allocates its table
        // from it and drops chunk blocks that arrive without one.
        if (save_block_u32(ZB_CHNK, n, c)) return fail();
        for (uint32_t i = 0; i < n; i++) {
            const tembra_chunk* ch = m->chunks[i];
            if (!ch || !ch->data || (ch->flags & k_chunk_no_save)) continue;
            // ZB_CHNM selects the chunk that the blocks after it describe, so it must come first.
            // Flags and rate of zero can be left out, as the reader's table starts zeroed.
            if (save_block_u32(ZB_CHNM, i, c) || save_block(ZB_CHDT, tmem_get_size(ch->data), ch->data, c) ||
                (ch->flags && save_block_u32(ZB_CHFF, ch->flags, c)) ||
                (ch->rate && save_block_u32(ZB_CHFR, uint32_t(ch->rate), c)))
                return fail();
        }
    }
    if (!(flags & ZINTRA_MOD_IN_PROJECT) && save_block(ZB_SEND, 0, nullptr, c)) return fail();
    return end(0);
}

int zintra_save_module_to_file(int slot, const char* name, uint32_t flags, zintra_engine* e) {
    // The slot is checked before the file is opened for writing, so asking for a missing module
    // returns 1 without touching the file.
    if (!name || !e || !tembra_get_module(slot, e->net)) return 1;
    return tfs_save_file_with(name, [&](int fd) { return zintra_save_module_to_fd(slot, fd, flags, e, nullptr); }) ==
                   TFS_SAVE_OK
               ? 0
               : 1;
}

int zintra_save_submodule_to_fd(int fd, tembra_subengine* holder) {
    // -999 tells that there is no inner engine to save, apart from the 0 and 1 that the writer
    // returns.
    if (!fd || !holder || !holder->engines || holder->engine_count < 1 || !holder->engines[0]) return -999;
    // The module saved is the one in slot 1 of the first inner engine. Flags of 0 make it a
    // complete single-module file without position or links.
    return zintra_save_module_to_fd(1, fd, 0, holder->engines[0], nullptr);
}

// ------------------------------------------------------- pending module

void zintra_pending_module_init(zintra_pending_module* p) {
    // Meant for raw storage: what the structure pointed to before is overwritten and not freed.
    // The nulled pointers are what lets a later reset or free run before any block has come in.
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    p->scale = 256;
    p->color[0] = p->color[1] = p->color[2] = 0xFF;
    p->midi_bank = p->midi_program = -1;
    p->chunk_cur = -1;
}

// Makes the structure ready for the next module, freeing what the last one left behind. It has to
// be initialised already, since its pointers are freed here.
void zintra_pending_module_reset(zintra_pending_module* p) {
    // Name, position, layer and the visualizer value carry over to a
    // module that lacks them.
    p->color[0] = p->color[1] = p->color[2] = 0xFF;
    tmem_free(p->midi_out_name);
    p->midi_out_name = nullptr;
    p->midi_program = p->midi_bank = -1;
    p->midi_in_flags = 0;
    p->midi_channel = 0;
    free_links(p);
    p->relative_note = p->finetune = 0;
    p->has_visualizer = 0;
    p->scale = 256;
    p->has_type = 0;
    p->unknown_type[0] = 0;
    p->handler = nullptr;
    p->flags = 0;
    // Only the count is cleared. The values array keeps its room for the next module and is freed
    // in zintra_pending_module_free.
    p->value_count = 0;
    tmem_free(p->cmid);
    p->cmid = nullptr;
    p->cmid_size = 0;
    // Installed chunks belong to the module now; chunk blocks of the next
    // module need its own table.
    free_chunk_table(p);
}

void zintra_pending_module_free(zintra_pending_module* p) {
    zintra_pending_module_reset(p);
    tmem_free(p->values);
    p->values = nullptr;
}

// Stores one block in the pending module. Returns 0 also for kinds it does not know, which are
// ignored, and non-zero only when memory runs out for the values or the chunk table. Most data is
// copied; ZB_CMID and ZB_CHDT take over the block's buffer.
int zintra_pending_module_take(zintra_load_ctx* c, zintra_pending_module* p, uint32_t clear_msb, int restore) {
    const auto* d = static_cast<const uint8_t*>(c->data);
    switch (c->kind) {
    case ZB_SFFF: p->flags = clear_msb ? c->value & ~k_msb : c->value; break;
    case ZB_SNAM: {
        uint32_t n = c->size < uint32_t(TEMBRA_NAME_MAX) ? c->size : uint32_t(TEMBRA_NAME_MAX);
        if (n) std::memcpy(p->name, d, n);
        // A name of full length puts its zero at index TEMBRA_NAME_MAX, so the field needs one
        // byte more than that.
        p->name[n] = 0;
        break;
    }
    case ZB_STYP: {
        char* t = text_of(c);
        p->handler = t ? tembra_find_type(t, c->engine->net) : tembra_default_handler;
        p->has_type = 1;
        p->unknown_type[0] = 0;
        // Getting the default handler back means the type was not found. Its name is then kept,
        // cut to the field if it is too long.
        if (t && p->handler == tembra_default_handler) {
            std::strncpy(p->unknown_type, t, sizeof p->unknown_type - 1);
            p->unknown_type[sizeof p->unknown_type - 1] = 0;
        }
        tmem_free(t);
        break;
    }
    case ZB_SFIN: p->finetune = int32_t(c->value); break;
    case ZB_SREL: p->relative_note = int32_t(c->value); break;
    case ZB_SSCL: p->scale = int32_t(c->value); break;
    case ZB_SVPR:
        p->visualizer = int32_t(c->value);
        p->has_visualizer = 1;
        break;
    case ZB_SCOL:
        if (c->size >= 3) std::memcpy(p->color, d, 3);
        break;
    case ZB_SMII: p->midi_in_flags = c->value; break;
    case ZB_SMIN:
        tmem_free(p->midi_out_name);
        p->midi_out_name = text_of(c);
        break;
    case ZB_SMIC: p->midi_channel = int32_t(c->value); break;
    case ZB_SMIB: p->midi_bank = int32_t(c->value); break;
    case ZB_SMIP: p->midi_program = int32_t(c->value); break;
    case ZB_CVAL: {
        // Values past what a module can hold are dropped.
        if (p->value_count >= uint32_t(TEMBRA_MAX_CTLS)) break;
        // The room is read from the allocation and grows by 16 values at a time: the first value
        // makes room for 16, the seventeenth for 32.
        uint32_t room = p->values ? tmem_get_size(p->values) / 4 : 0;
        if (p->value_count >= room) {
            void* b = tmem_resize2(p->values, (room + 16) * 4);
            if (!b) {
                tlog_printf("ERROR: ctls allocation error!\n");
                return 4;
            }
            p->values = static_cast<int32_t*>(b);
        }
        p->values[p->value_count++] = int32_t(c->value);
        break;
    }
    case ZB_CMID:
        tmem_free(p->cmid);
        p->cmid = static_cast<uint8_t*>(c->data);
        p->cmid_size = c->data ? c->size : 0;
        // The buffer has changed owner, and p->cmid must be the one pointer left through which it
        // is freed.
        c->data = nullptr;
        break;
    case ZB_CHNK: {
        free_chunk_table(p);
        uint32_t n = c->value;
        // Chunk numbers run from 0 to TEMBRA_MAX_CHUNK, hence the one extra. Any other count
        // leaves no table, and the chunk blocks that follow are dropped while the load goes on.
        if (n == 0 || n > uint32_t(TEMBRA_MAX_CHUNK) + 1) break;
        p->chunks = static_cast<tembra_chunk*>(tmem_znew(uint32_t(uint64_t(n) * sizeof(tembra_chunk))));
        if (!p->chunks) return 5;
        p->chunk_count = n;
        break;
    }
    case ZB_CHNM: p->chunk_cur = int32_t(c->value); break;
    case ZB_CHDT:
    case ZB_CHFF:
    case ZB_CHFR: {
        // The number from ZB_CHNM is stored unchecked and tested here, at each use. A word above
        // the int32_t range turns negative and is refused by the same test.
        if (!p->chunks || p->chunk_cur < 0 || uint32_t(p->chunk_cur) >= p->chunk_count) break;
        tembra_chunk& ch = p->chunks[p->chunk_cur];
        if (c->kind == ZB_CHDT) {
            tmem_free(ch.data);
            ch.data = c->data;
            c->data = nullptr;
        } else if (c->kind == ZB_CHFF) {
            ch.flags = c->value;
        } else {
            ch.rate = int32_t(c->value);
        }
        break;
    }
    default:
        // Position, layer and link blocks count only in a restore; otherwise the values the caller
        // put into the pending module stand.
        if (!restore) break;
        switch (c->kind) {
        case ZB_SXXX: p->x = int32_t(c->value); break;
        case ZB_SYYY: p->y = int32_t(c->value); break;
        case ZB_SZZZ: p->layer = int32_t(c->value & 0xFF); break;
        case ZB_SLNK: tmem_free(p->in_links); p->in_links = words_of(c, &p->in_count); break;
        case ZB_SLNK_POS: tmem_free(p->in_pos); p->in_pos = words_of(c, &p->in_pos_count); break;
        case ZB_SLNK_OUT: tmem_free(p->out_links); p->out_links = words_of(c, &p->out_count); break;
        case ZB_SLNK_OUT_POS: tmem_free(p->out_pos); p->out_pos = words_of(c, &p->out_pos_count); break;
        default: break;
        }
    }
    return 0;
}

void zintra_pending_module_apply(int slot, const zintra_pending_module* cp, uint32_t no_visualizer,
                                 tembra_net* net) {
    // The structure is changed despite the const parameter: chunk data that the module takes over
    // is nulled in it, so a second apply would not install those chunks again.
    auto* p = const_cast<zintra_pending_module*>(cp);
    tembra_module* m = tembra_get_module(slot, net);
    if (!m) return;
    m->layer = uint8_t(p->layer);
    m->finetune = p->finetune;
    m->relative_note = p->relative_note;
    m->scale = int16_t(p->scale);
    m->x = p->x;
    m->y = p->y;
    if (p->has_visualizer && !no_visualizer) m->visualizer_pars = p->visualizer;
    std::memcpy(m->color, p->color, 3);
    if (m->ctl_count < p->value_count) tembra_resize_ctls(slot, int(p->value_count), net);
    // A file with fewer values than the module has controllers sets only the first ones: 5 values
    // for 8 controllers leave the last three as the module set them up.
    uint32_t n = p->value_count < m->ctl_count ? p->value_count : m->ctl_count;
    // Every controller value a file gives is bounded by its controller's
    // range (a value in range is put as it stands): the module's code counts
    // on its ranges, and a damaged file may hold any word.  A range that
    // follows other controllers (a delay's by its unit) is set by the module
    // from the values put first, and the values are put again against it.
    for (int pass = 0; pass < 2; pass++) {
        if (pass) tembra_send_cmd(slot, TEMBRA_CMD_CTL_RANGES, net);
        // Both passes read the file's own words, so a value cut by the old range in the first pass
        // is still whole when the second puts it against the new one.
        for (uint32_t i = 0; i < n; i++) tembra_ctl_put_bounded(&m->ctls[i], p->values[i]);
    }
    // Pairs without a value are ignored, and so is an incomplete pair: 20 bytes hold two pairs.
    uint32_t midi = p->cmid_size / 8 < n ? p->cmid_size / 8 : n;
    for (uint32_t i = 0; i < midi; i++)
        tembra_set_ctl_midi_in(slot, int(i), tbytes_get_le32(p->cmid + 8 * i), tbytes_get_le32(p->cmid + 8 * i + 4),
                               net);
    for (uint32_t i = 0; i < p->chunk_count; i++) {
        tembra_chunk& ch = p->chunks[i];
        if (!ch.data) continue;
        tembra_insert_chunk(slot, int(i), &ch, net);
        // Comparing the pointers shows whether the module took this very buffer. If it did not,
        // the data stays in the table and is freed with it.
        if (tembra_get_chunk(slot, int(i), net) == ch.data)
            ch.data = nullptr;  // the module owns it now
    }
    m->midi_in_flags = p->midi_in_flags;
    tembra_handle_midi_in_flags(slot, net);
    tembra_set_module_midi_prog(slot, p->midi_bank, p->midi_program, net);
    tembra_open_midi_out(slot, p->midi_out_name, p->midi_channel, net);
    // Sent last, when controllers, chunks and MIDI settings are all in place for the module to
    // use.
    tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, net);
}

// ------------------------------------------------- modules while playing

int zintra_reserve_module(int slot, zintra_engine* e) {
    if (!e || !e->net) return -1;
    // The lock lasts only for the reservation. Building the module goes on without it, until
    // zintra_attach_module or the loader takes it again.
    zintra_sound_lock lock(e);
    return tembra_reserve_module(slot, e->net);
}

void zintra_attach_module(int slot, zintra_engine* e) {
    if (!e || !e->net) return;
    zintra_sound_lock lock(e);
    tembra_attach_module(slot, e->net);
}

void zintra_remove_modules(const int32_t* slots, int count, zintra_engine* e) {
    if (!e || !e->net || !slots) return;
    {
        zintra_sound_lock lock(e);
        // All the modules are detached under one lock before the first is removed, so the second
        // loop works on modules already out of the net's use. Slot 0 and negative entries are
        // skipped: of 0, 4, -1, 7 only 4 and 7 go.
        for (int i = 0; i < count; i++)
            if (slots[i] > 0) tembra_detach_module(slots[i], e->net);
    }
    // Closing may join worker threads and close files: not under the lock.
    for (int i = 0; i < count; i++)
        if (slots[i] > 0) tembra_remove_module(slots[i], e->net);
}

// ------------------------------------------------------------------- read

int zintra_load_module_from_fd(int slot, int x, int y, int layer, int fd, uint32_t flags, zintra_engine* e) {
    // Returns the slot of the new module, or -1 on failure. The descriptor is read from where it
    // stands and stays open for the caller.
    if (!fd || !e || !e->net) return -1;
    uint8_t magic[8];
    if (tfs_read(magic, 1, 8, fd) != 8 || std::memcmp(magic, k_magic, 8) != 0) return -1;
    tembra_net* net = e->net;
    int restore = (flags & ZINTRA_MODLOAD_RESTORE) ? 1 : 0;
    zintra_pending_module p;
    zintra_pending_module_init(&p);
    // In a restore the file's own position blocks replace these zeros. The layer starts from the
    // argument in both cases, so a restored file without a layer block gets the caller's.
    p.x = restore ? 0 : x;
    p.y = restore ? 0 : y;
    p.layer = layer;
    zintra_load_ctx* c = zintra_load_ctx_new(e, fd);
    int result = -1;
    // Blocks are only gathered until ZB_SEND arrives. A file that ends or fails before it leaves
    // the net untouched and the result at -1.
    while (c && load_block(c) == 0 && c->kind >= 0) {
        if (c->kind != ZB_SEND) {
            if (zintra_pending_module_take(c, &p, flags & ZINTRA_MODLOAD_CLEAR_MSB, restore)) break;
            continue;
        }
        // The module is built and set up on a detached slot, outside the
        // sound lock; only linking it in takes the lock.
        const int reserved = zintra_reserve_module(slot, e);
        if (reserved < 0) break;
        tembra_handler h = p.handler ? p.handler : tembra_default_handler;
        if (h == tembra_default_handler) {
            // An unknown or missing type becomes a placeholder that gets the flags and the
            // position; names, values, chunks and links gathered so far are discarded.
            result = tembra_add_module(reserved, tembra_default_handler, "Unsupported", p.flags, p.x, p.y, p.layer,
                                       e->bpm, e->speed, net);
            zintra_attach_module(reserved, e);
            break;
        }
        result = tembra_add_module(reserved, h, p.name, p.flags, p.x, p.y, p.layer, e->bpm, e->speed, net);
        if (result < 0) {
            // A reserved slot is attached on the failing path too, so that no reservation stays
            // open.
            zintra_attach_module(reserved, e);
            break;
        }
        tembra_module* m = tembra_get_module(result, net);
        if (restore) {
            // The lists move to the module, and the pending pointers are nulled so that the free
            // at the end leaves them alone. The position lists stay behind, as they are still
            // needed for the links below.
            m->in_links = p.in_links;
            m->in_link_count = p.in_count;
            m->out_links = p.out_links;
            m->out_link_count = p.out_count;
            p.in_links = p.out_links = nullptr;
            p.in_count = p.out_count = 0;
        }
        zintra_pending_module_apply(result, &p, 0, net);
        // Taken after the slow setup and held until the break leaves this block, so the links and
        // the attaching happen as one step for the render, and the final frees run unlocked.
        zintra_sound_lock lock(e);
        if (restore) {
            // The module already has its own lists from the file. The stored position is a place
            // in the other module's list, so the two loops bring those neighbours into line. Free
            // places are skipped.
            for (uint32_t i = 0; i < m->in_link_count; i++)
                if (m->in_links[i] >= 0)
                    tembra_add_link(0, m->in_links[i], result, zintra_link_position(p.in_pos, p.in_pos_count, i), net);
            for (uint32_t i = 0; i < m->out_link_count; i++)
                if (m->out_links[i] >= 0)
                    tembra_add_link(1, m->out_links[i], result, zintra_link_position(p.out_pos, p.out_pos_count, i),
                                    net);
        }
        tembra_attach_module(result, net);
        break;
    }
    zintra_pending_module_free(&p);
    zintra_load_ctx_free(c);
    return result;
}

int zintra_load_module_from_file(int slot, int x, int y, int layer, const char* name, uint32_t flags,
                                 zintra_engine* e) {
    // A null name gives descriptor 0, the same as a failed open, and both return -1.
    int fd = name ? tfs_open(nullptr, name, "rb") : 0;
    if (!fd) return -1;
    int r = zintra_load_module_from_fd(slot, x, y, layer, fd, flags, e);
    tfs_close(fd);
    return r;
}
