// What an engine's undo history relies on beyond the project file, carried
// to another engine holding the same project.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tmem.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace {

// Packs three groups of records into one block of little-endian words and applies them to another
// engine: pattern cells stored outside the visible shape, pattern ids with the next id to give,
// and module link lists with their free places. Saving measures the block in one pass and fills it
// in a second, so both passes must select the same slots through the same helper predicates.
// Loading reads the groups in the order they were written. A record that no longer fits its
// pattern or module is skipped, while malformed data ends the load with -1.
constexpr uint32_t PATTERN_HEAD = 20;  // slot, tracks, lines, kept tracks, kept lines
constexpr uint32_t MODULE_HEAD = 12;   // slot, input and output list lengths
constexpr uint32_t PATTERN_ID = 8;     // slot, id

// The allocation can be larger than the shape: a pattern showing 32 lines with 64 allocated still
// holds 32 lines of cells out of view. Clones are left out.
bool keeps_hidden_cells(int slot, const zintra_engine* e) {
    const zintra_pattern* p = zintra_get_pattern(slot, e);
    return p && p->data && !(e->infos[slot].flags & ZINTRA_INFO_CLONE) &&
           (p->alloc_tracks > p->tracks || p->alloc_lines > p->lines);
}

// A pattern of its own (a clone has its parent's id).
bool has_id(int slot, const zintra_engine* e) {
    // The range test comes first because loading passes slot numbers straight from the saved
    // bytes; a word above INT32_MAX arrives here negative.
    return slot >= 0 && slot < e->slot_count && zintra_get_pattern(slot, e) && !(e->infos[slot].flags & ZINTRA_INFO_CLONE);
}

uint64_t kept_cells(const zintra_pattern* p) { return uint64_t(p->alloc_tracks) * uint64_t(p->alloc_lines); }

bool linked(const tembra_module& m) { return (m.flags & TEMBRA_USED) && (m.in_link_count || m.out_link_count); }

// A byte cursor over the saved state: every read is checked.
struct reader {
    const uint8_t* b;
    size_t size, pos = 0;
    bool ok = true;
    // Failure is sticky: once a read does not fit, `ok` stays false, the position stops moving and
    // later reads give 0 or null. Callers can therefore read several words and test `ok` once.
    // `pos` never passes `size`, so the subtraction cannot wrap.
    bool has(uint64_t n) {
        if (uint64_t(size - pos) < n) ok = false;
        return ok;
    }
    uint32_t u32() {
        if (!has(4)) return 0;
        const uint32_t v = tbytes_get_le32(b + pos);
        pos += 4;
        return v;
    }
    const uint8_t* take(uint64_t n) {
        if (!has(n)) return nullptr;
        const uint8_t* p = b + pos;
        pos += size_t(n);
        return p;
    }
};

// The pattern in the slot grows to the kept size with the cells it kept,
// its shape staying as it is.
bool put_hidden_cells(int slot, int kept_tracks, int kept_lines, const uint8_t* cells, zintra_engine* e) {
    zintra_pattern* p = zintra_get_pattern(slot, e);
    const int tracks = p->tracks, lines = p->lines;
    zintra_pattern_resize(slot, kept_tracks, e);
    // The line count is tried only if the track allocation came out exactly as asked.
    const bool grown =
        p->alloc_tracks == kept_tracks && zintra_pattern_set_number_of_lines(slot, kept_lines, 0, e) == 0;
    // Growing changes the visible shape too, so it is put back, also when growing failed.
    p->tracks = tracks;
    p->lines = lines;
    if (!grown) return false;
    const uint64_t n = uint64_t(kept_tracks) * uint64_t(kept_lines);
    // Cells are copied by flat index, which is right only because the allocation now has the same
    // tracks and lines as when saved. Visible cells are overwritten as well.
    for (uint64_t i = 0; i < n; i++) p->data[i] = zintra_pattern_event_unpack(cells + i * ZINTRA_EVENT_BYTES);
    return true;
}

// The links of a list, free places left out, in order.
std::vector<int32_t> links_of(const int32_t* list, uint32_t n) {
    std::vector<int32_t> v;
    for (uint32_t i = 0; i < n; i++)
        if (list[i] >= 0) v.push_back(list[i]);
    return v;
}

// A module's list laid out as saved: a new block, or null when the saved
// list holds other links than the module's (or no memory was had).
int32_t* laid_out(const int32_t* list, uint32_t len, const uint8_t* words, uint32_t n) {
    std::vector<int32_t> saved(n);
    for (uint32_t i = 0; i < n; i++) saved[i] = int32_t(tbytes_get_le32(words + 4 * i));
    // Order counts, free places do not: saved {3, -1, 5} matches a current {3, 5}, but not {5, 3}.
    if (links_of(saved.data(), n) != links_of(list, len)) return nullptr;
    // An empty list still gets a 4-byte block, so null can only mean a mismatch or no memory.
    auto* b = static_cast<int32_t*>(tmem_new(n ? n * 4 : 4, "zintra_put_history_state"));
    if (b && n) std::memcpy(b, saved.data(), n * 4);
    return b;
}

}  // namespace

// Returns a tmem block the caller owns, or null. The block does not carry its own length.
void* zintra_save_history_state(const zintra_engine* e) {
    if (!e || !e->net) return nullptr;
    // The five words outside the records: slot count, pattern count, next id, id count and module
    // count.
    uint64_t total = 20;
    uint32_t patterns = 0, ids = 0, modules = 0;
    for (int s = 0; s < e->slot_count; s++) {
        if (keeps_hidden_cells(s, e)) {
            total += PATTERN_HEAD + kept_cells(zintra_get_pattern(s, e)) * ZINTRA_EVENT_BYTES;
            patterns++;
        }
        if (has_id(s, e)) {
            total += PATTERN_ID;
            ids++;
        }
    }
    const tembra_net* net = e->net;
    for (uint32_t s = 0; s < net->slot_count; s++)
        if (linked(net->modules[s])) {
            // List lengths include free places. A module with 2 input and 1 output entries takes
            // 12 + 4 * 3 = 24 bytes.
            total += MODULE_HEAD + 4 * (uint64_t(net->modules[s].in_link_count) + net->modules[s].out_link_count);
            modules++;
        }
    // The sum is kept in 64 bits so that this test sees the true size before it is narrowed for
    // the allocation.
    if (total > UINT32_MAX) return nullptr;
    auto* block = static_cast<uint8_t*>(tmem_new(uint32_t(total), "zintra_save_history_state"));
    if (!block) return nullptr;
    uint8_t* w = block;
    auto put = [&w](uint32_t v) {
        tbytes_put_le32(w, v);
        w += 4;
    };
    put(uint32_t(e->slot_count));
    put(patterns);
    for (int s = 0; s < e->slot_count; s++) {
        if (!keeps_hidden_cells(s, e)) continue;
        const zintra_pattern* p = zintra_get_pattern(s, e);
        // The loader unpacks these five words by position, so the order must be the same there.
        for (int v : {s, p->tracks, p->lines, p->alloc_tracks, p->alloc_lines}) put(uint32_t(v));
        for (uint64_t i = 0; i < kept_cells(p); i++, w += ZINTRA_EVENT_BYTES) zintra_pattern_event_pack(p->data[i], w);
    }
    put(e->next_id);
    put(ids);
    for (int s = 0; s < e->slot_count; s++)
        if (has_id(s, e)) {
            put(uint32_t(s));
            put(zintra_get_pattern(s, e)->id);
        }
    put(modules);
    for (uint32_t s = 0; s < net->slot_count; s++) {
        const tembra_module& m = net->modules[s];
        if (!linked(m)) continue;
        put(s);
        put(m.in_link_count);
        put(m.out_link_count);
        for (uint32_t i = 0; i < m.in_link_count; i++) put(uint32_t(m.in_links[i]));
        for (uint32_t i = 0; i < m.out_link_count; i++) put(uint32_t(m.out_links[i]));
    }
    return block;
}

// Returns 0 only when the bytes are used up exactly. Records applied before a failure stay
// applied.
int zintra_put_history_state(const uint8_t* bytes, size_t size, zintra_engine* e) {
    if (!bytes || !e || !e->net) return -1;
    reader r{bytes, size};
    const uint32_t slots = r.u32(), patterns = r.u32();
    if (!r.ok || slots > uint32_t(INT32_MAX) || !zintra_reserve_pattern_slots(int(slots), e)) return -1;
    for (uint32_t n = 0; n < patterns; n++) {
        int32_t v[5];
        for (int32_t& x : v) x = int32_t(r.u32());
        const auto [slot, tracks, lines, kept_tracks, kept_lines] = v;
        // These bounds come before the cell count is multiplied out, so negative or oversized
        // words never reach the size computation or the resize.
        if (!r.ok || tracks < 1 || lines < 1 || kept_tracks < tracks || kept_lines < lines ||
            kept_tracks > ZINTRA_TRACKS || kept_lines > ZINTRA_MAX_LINES)
            return -1;
        // The cells are consumed before the slot is looked at, so a skipped pattern still leaves
        // the cursor at the next record.
        const uint8_t* cells = r.take(uint64_t(kept_tracks) * uint64_t(kept_lines) * ZINTRA_EVENT_BYTES);
        if (!r.ok) return -1;
        const zintra_pattern* p = slot >= 0 && slot < e->slot_count ? zintra_get_pattern(slot, e) : nullptr;
        if (!p || (e->infos[slot].flags & ZINTRA_INFO_CLONE) || p->tracks != tracks || p->lines != lines) continue;
        if (!put_hidden_cells(slot, kept_tracks, kept_lines, cells, e)) return -1;
    }
    const uint32_t next_id = r.u32(), ids = r.u32();
    for (uint32_t n = 0; r.ok && n < ids; n++) {
        const uint32_t slot = r.u32(), id = r.u32();
        if (r.ok && has_id(int(slot), e)) zintra_get_pattern(int(slot), e)->id = id;
    }
    // Set only if the whole id list could be read.
    if (r.ok) e->next_id = next_id;
    const uint32_t modules = r.u32();
    tembra_net* net = e->net;
    for (uint32_t n = 0; r.ok && n < modules; n++) {
        const uint32_t slot = r.u32(), ins = r.u32(), outs = r.u32();
        // Taking the words checks the counts against the remaining bytes before `laid_out` sizes
        // anything by them.
        const uint8_t* in_words = r.take(uint64_t(ins) * 4);
        const uint8_t* out_words = r.take(uint64_t(outs) * 4);
        tembra_module* m = r.ok ? tembra_get_module(int(slot), net) : nullptr;
        if (!m) continue;
        int32_t* in = laid_out(m->in_links, m->in_link_count, in_words, ins);
        int32_t* out = laid_out(m->out_links, m->out_link_count, out_words, outs);
        // Both lists are replaced or neither is.
        const bool applied = in && out;
        if (applied) {
            // The render reads the lists.
            zintra_sound_lock lock(e);
            // After the swap `in` and `out` hold the module's former lists, so the frees below
            // release those, outside the lock. When nothing was applied they release the unused
            // new blocks.
            std::swap(m->in_links, in);
            std::swap(m->out_links, out);
            m->in_link_count = ins;
            m->out_link_count = outs;
        }
        tmem_free(in);
        tmem_free(out);
        if (applied) {
            // The module is told only once both lists and their counts are in place and the lock
            // is released.
            tembra_send_cmd(int(slot), TEMBRA_CMD_INPUT_LINKS, net);
            tembra_send_cmd(int(slot), TEMBRA_CMD_OUTPUT_LINKS, net);
        }
    }
    // Bytes left over count as a failure too.
    return r.ok && r.pos == size ? 0 : -1;
}
