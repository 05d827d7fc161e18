// The module network record and its modules: creating, naming, finding and
// removing modules.
#include "synth/net/tembra.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/tsymtab.h"
#include "synth/net/tembra_private.h"
#include "synth/net/tembra_tables.h"

namespace {

// The user interface's hooks (see tembra_set_view_hooks).
std::atomic<const tembra_view_hooks*> view_hooks{nullptr};

// tembra_init makes this many slots at the start, and grow_slots rounds up to a multiple of it.
constexpr int k_slot_step = 4;
constexpr int k_max_slot = 0xFFFF;  // MIDI bindings keep the slot in 16 bits

// Calls the handler directly, not through tembra_handle_event, so it also works while
// tembra_add_module has not yet marked the slot used. The answer is a number or a pointer,
// depending on the command.
intptr_t ask(tembra_module* m, int slot, uint32_t command) {
    tembra_event e{};
    e.command = command;
    return m->handler(slot, &e, m->net);
}

// Other characters count as 0, so a malformed colour still gives some colour and no error.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// The first character is skipped unchecked, then three pairs of hex digits follow: "#10FF0A" gives
// 16, 255, 10. A null or shorter text gives white.
void parse_color(const char* text, uint8_t rgb[3]) {
    if (!text || std::strlen(text) < 7) {
        rgb[0] = rgb[1] = rgb[2] = 255;
        return;
    }
    for (int i = 0; i < 3; i++) rgb[i] = uint8_t(hex_digit(text[1 + 2 * i]) * 16 + hex_digit(text[2 + 2 * i]));
}

// The number a name carries after `base`: nothing or only "_" count as 1,
// "_"s then digits as their value (when above 0); other names give 0.
long name_number(const char* name, const char* base, size_t base_len) {
    // With the base "Gen", "Gen" gives 1, "Gen_12" gives 12 and "Generator" gives 0.
    if (std::strncmp(name, base, base_len) != 0) return 0;
    const char* p = name + base_len;
    while (*p == '_') p++;
    if (!*p) return 1;
    long v = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        // Further digits are dropped once v has nine, so it stays at or below 999999999 and the
        // caller's highest + 1 still fits a 32-bit long.
        if (v < 100000000) v = v * 10 + (*p - '0');
    }
    return v > 0 ? v : 0;
}

// Takes the type's own name and, if other slots carry it, appends one more than their highest
// number: beside "Filter" and "Filter3" the new module becomes "Filter4".
void make_unique_name(tembra_net* net, int slot, tembra_module* m) {
    const char* base = reinterpret_cast<const char*>(ask(m, slot, TEMBRA_CMD_NAME));
    if (!base || !*base) base = "MODULE";
    std::snprintf(m->name, sizeof m->name, "%s", base);
    size_t len = std::strlen(m->name);
    long highest = 0;
    for (uint32_t i = 0; i < net->slot_count; i++) {
        // The new module's name is already in its record and would count as 1, so every module
        // would get a number.
        if (int(i) == slot) continue;
        long n = name_number(net->modules[i].name, m->name, len);
        if (n > highest) highest = n;
    }
    if (!highest) return;
    char number[40];
    // A base ending in a digit needs a separator: a second "Osc2" becomes "Osc2_2", since "Osc22"
    // would read as another base.
    bool digit_end = len && m->name[len - 1] >= '0' && m->name[len - 1] <= '9';
    std::snprintf(number, sizeof number, "%s%ld", digit_end ? "_" : "", highest + 1);
    std::snprintf(m->name + len, sizeof m->name - len, "%s", number);
}

// Grows the module array to at least `count` slots (a multiple of 4).
bool grow_slots(tembra_net* net, uint32_t count) {
    if (count <= net->slot_count) return true;
    // Rounds up: 5 slots asked for become (5 + 3) / 4 * 4 = 8.
    count = (count + k_slot_step - 1) / k_slot_step * k_slot_step;
    void* b = tmem_resize2(net->modules, count * uint32_t(sizeof(tembra_module)));
    // The old array and its count stay in place on failure. On success the records may have moved,
    // so module pointers taken before the call must be looked up again.
    if (!b) return false;
    net->modules = static_cast<tembra_module*>(b);
    net->slot_count = count;
    return true;
}

// Holds `frames` 16-bit samples, hence two bytes each, and starts as silence. Null on failure,
// which the caller has to collect.
int16_t* new_buffer(uint32_t frames) {
    void* b = tmem_new(frames * 2, "tembra_add_module");
    if (b) std::memset(b, 0, frames * 2);
    return static_cast<int16_t*>(b);
}

}  // namespace

// Detached modules and bare reservations are returned too, since both carry TEMBRA_USED;
// tembra_get_live_module is the stricter lookup. The pointer holds only until the array grows.
tembra_module* tembra_get_module(int slot, tembra_net* net) {
    if (!net || slot < 0 || uint32_t(slot) >= net->slot_count) return nullptr;
    tembra_module* m = &net->modules[slot];
    return (tembra_shared(m->flags).load(std::memory_order_relaxed) & TEMBRA_USED) ? m : nullptr;
}

// Lets a holder of a slot number notice that the slot now has another module. A bare reservation
// also gives 0, because its record is zeroed.
uint32_t tembra_module_serial(int slot, tembra_net* net) {
    const tembra_module* m = tembra_get_module(slot, net);
    return m ? m->serial : 0;
}

// The record must come from the tmem allocator, because tembra_close frees it along with its
// contents. -1 is returned only for a null record or a rate of 0 or less.
int tembra_init(uint32_t net_flags, int rate, int bpm, int speed, void* host, uint32_t base_version,
                tembra_net* net) {
    if (!net) return -1;
    std::memset(static_cast<void*>(net), 0, sizeof *net);
    // Every length of the network derives from the rate: refuse what would
    // reach a divisor as zero or give blocks of no frames.
    if (rate <= 0) return -1;
    net->flags = net_flags;
    tmutex_init(&net->mutex, 0);
    net->modules = static_cast<tembra_module*>(tmem_new(k_slot_step * sizeof(tembra_module), "tembra_init"));
    if (net->modules) {
        std::memset(static_cast<void*>(net->modules), 0, k_slot_step * sizeof(tembra_module));
        // Set only when the array exists: with a count of 0 every slot lookup fails before
        // touching the null pointer.
        net->slot_count = k_slot_step;
    }
    // Made at full size, because the sound thread never grows it; tembra_add_event takes the
    // capacity from the size of this allocation.
    net->events = static_cast<tembra_event*>(tmem_new(TEMBRA_MAX_EVENTS * sizeof(tembra_event), "tembra_init"));
    // Scratch for tembra_render_end, which notes there the new place of each event it keeps, so it
    // needs one entry per queue place.
    net->event_moves = static_cast<int32_t*>(tmem_new(TEMBRA_MAX_EVENTS * sizeof(int32_t), "tembra_init"));
    net->ctx = static_cast<tembra_thread_ctx*>(tmem_new(sizeof(tembra_thread_ctx), "tembra_init"));
    if (net->ctx) {
        std::memset(static_cast<void*>(net->ctx), 0, sizeof(tembra_thread_ctx));
        net->ctx->net = net;
        net->ctx_count = 1;
    }
    net->host = host;
    if (!(net_flags & TEMBRA_NET_NO_MIDI)) tembra_midi_init(net);
    if (!(net_flags & TEMBRA_NET_NO_VISUALIZER)) {
        // Clamped first, then rounded down by clearing the lowest set bit until one is left: 300
        // goes through 296 and 288 to 256. The clamp keeps the result from ever being 0.
        int32_t size = tconfig_get_int_value("fft", 256, nullptr);
        if (size < 64) size = 64;
        if (size > 32768) size = 32768;
        // The FFT takes powers of two only.
        while (size & (size - 1)) size &= size - 1;
        net->fft_size = size;
        net->fft_buf = static_cast<int16_t*>(tmem_new(uint32_t(size) * 2, "tembra_init"));
        if (net->fft_buf) std::memset(net->fft_buf, 0, uint32_t(size) * 2);
    }
    // No spectrum source yet; 0 would choose the Output module.
    net->fft_module = -1;
    net->rate = rate;
    // Blocks hold at most 20 ms, 882 frames at a rate of 44100. Module buffers are made to this
    // length and tembra_render_setup clamps each block to it.
    net->max_block = int32_t(float(rate) * 0.02f);
    // Rates below 50 come out as 0 frames above.
    if (net->max_block < 1) net->max_block = 1;
    tembra_make_thread_bufs(net);
    // render_output scales by volume / 256, so this is a gain of about 0.31 and 256 leaves the
    // sound unchanged.
    net->volume = 80;
    net->base_version = base_version;
    // Comes last because adding a module reads the rate and the block length. In the empty array
    // it gets slot 0, where render_output looks for it and which tembra_clear spares.
    tembra_add_module(-1, tembra_default_handler, "Output", TEMBRA_USED | TEMBRA_OUTPUT, 512, 512, 0, bpm, speed,
                      net);
    return 0;
}

// Frees the record itself too, so the caller's pointer is dead afterwards. Modules go first, while
// the network their handlers are called with is still whole.
void tembra_close(tembra_net* net) {
    if (!net) return;
    net->closing = 1;
    for (uint32_t i = 0; i < net->slot_count; i++) tembra_remove_module(int(i), net);
    tmem_free(net->modules);
    net->modules = nullptr;
    net->slot_count = 0;
    tembra_midi_close(net);
    tmem_free(net->fft_buf);
    tmutex_destroy(&net->mutex);
    tmem_free(net->events);
    tmem_free(net->event_moves);
    for (uint32_t c = 0; c < net->ctx_count; c++)
        for (int16_t* b : net->ctx[c].bufs) tmem_free(b);
    tmem_free(net->ctx);
    tmem_free(net);
}

void tembra_clear(tembra_net* net) {
    if (!net) return;
    // Starts at 1 to keep the Output module. The array keeps its size, and bare reservations are
    // given back as well.
    for (uint32_t i = 1; i < net->slot_count; i++) tembra_remove_module(int(i), net);
}

namespace {

// The exact flags word of a slot that is taken but has no module built in it.
constexpr uint32_t k_reserved = TEMBRA_USED | TEMBRA_DETACHED;

// A slot for a new module: the first free one (slot -1) or the named one,
// emptied.  The module array may grow.  -1 when there is none.
int take_slot(int slot, tembra_net* net) {
    if (slot < 0) {
        // Reservations carry TEMBRA_USED, so they are not handed out twice.
        for (uint32_t i = 0; i < net->slot_count; i++)
            if (!(tembra_flags(&net->modules[i]) & TEMBRA_USED)) return int(i);
        // With all 4 slots in use the array grows to 8 and slot 4 is returned.
        uint32_t first_new = net->slot_count;
        if (!grow_slots(net, net->slot_count + k_slot_step)) return -1;
        return int(first_new);
    }
    // Slots named by undo data and module files may lie beyond the array.
    if (slot > k_max_slot || !grow_slots(net, uint32_t(slot) + 1)) return -1;
    if (tembra_flags(&net->modules[slot]) & TEMBRA_USED) tembra_remove_module(slot, net);
    return slot;
}

// Compares the whole word, not the two bits: a built module that was detached has both as well,
// but also TEMBRA_INITIALISED.
bool is_reserved(int slot, tembra_net* net) {
    return slot >= 0 && uint32_t(slot) < net->slot_count && tembra_flags(&net->modules[slot]) == k_reserved;
}

// Drops the module from its neighbours' link lists on one side (its input
// links are their output links, and the reverse) and empties its own.
void unlink_side(int slot, tembra_module* m, bool input, tembra_net* net) {
    // References to the chosen side's fields, so that one body serves both directions and the
    // resets below reach the record itself.
    int32_t*& links = input ? m->in_links : m->out_links;
    uint32_t& count = input ? m->in_link_count : m->out_link_count;
    for (uint32_t i = 0; i < count; i++) {
        // For module 5 with an input link to 2, the 5 is dropped from the output links of 2, and 2
        // is told. A neighbour listed twice is told once, as the first drop empties all its
        // entries. Links of the module to itself need no drop: unlink_module empties both of its
        // lists.
        tembra_module* other = tembra_get_module(links[i], net);
        if (other && other != m &&
            (input ? tembra_link_list_drop(other->out_links, other->out_link_count, slot)
                   : tembra_link_list_drop(other->in_links, other->in_link_count, slot)))
            tembra_send_cmd(links[i], input ? TEMBRA_CMD_OUTPUT_LINKS : TEMBRA_CMD_INPUT_LINKS, net);
    }
    tmem_free(links);
    links = nullptr;
    count = 0;
    // Sent after the list is emptied, so the handler finds no links on that side.
    tembra_send_cmd(slot, input ? TEMBRA_CMD_INPUT_LINKS : TEMBRA_CMD_OUTPUT_LINKS, net);
}

void unlink_module(int slot, tembra_module* m, tembra_net* net) {
    unlink_side(slot, m, true, net);
    unlink_side(slot, m, false, net);
}

}  // namespace

// First step of building a module beside the render: reserve the slot, build into it with
// tembra_add_module, then make it live with tembra_attach_module. Attaching without building gives
// the slot back.
int tembra_reserve_module(int slot, tembra_net* net) {
    if (!net) return -1;
    slot = take_slot(slot, net);
    if (slot < 0) return -1;
    tembra_module* m = &net->modules[slot];
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    tembra_shared(m->flags).store(k_reserved, std::memory_order_relaxed);
    return slot;
}

void tembra_attach_module(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m) return;
    if (is_reserved(slot, net))
        tembra_shared(m->flags).store(0, std::memory_order_relaxed);  // never built: free again
    else
        tembra_change_flags(m, 0, TEMBRA_DETACHED);
}

// The module keeps its data and settings but loses its links on both sides; attaching it again
// does not restore them.
void tembra_detach_module(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || is_reserved(slot, net)) return;  // a bare reservation has no links
    unlink_module(slot, m, net);
    // Events queued for it stay behind: the render's end of block clears
    // only the counts of live modules, so a stale count would come back
    // with the module.
    m->event_count = 0;
    tembra_change_flags(m, TEMBRA_DETACHED, 0);
}

// Queued events and rendering go through this lookup, while tembra_handle_event uses
// tembra_get_module, so direct commands also reach a detached module.
tembra_module* tembra_get_live_module(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    return m && tembra_is_live(m) ? m : nullptr;
}

// Asks the handler for flags, colour, name and data size, sends it the init command, then makes
// the buffers for the channel counts it reports. Returns the slot, or -1 with everything made so
// far released again.
int tembra_add_module(int slot, tembra_handler handler, const char* name, uint32_t flags, int x, int y, int layer,
                      int bpm, int speed, tembra_net* net) {
    if (!net) return -1;
    if (!handler) handler = tembra_default_handler;
    flags &= ~uint32_t(TEMBRA_DETACHED);  // only a reservation detaches
    // A reserved slot was emptied under the sound lock; the render skips it,
    // and only its flags word is read there meanwhile.
    const bool reserved = is_reserved(slot, net);
    if (!reserved) {
        slot = take_slot(slot, net);
        if (slot < 0) return -1;
        std::memset(static_cast<void*>(&net->modules[slot]), 0, sizeof(tembra_module));
    }
    tembra_module* m = &net->modules[slot];
    // Handler and network come first, because ask() uses both.
    m->handler = handler;
    m->net = net;
    // Process-wide, so that a network cleared and filled again names no
    // new module as an old one; 0 is left out when the count wraps.
    static std::atomic<uint32_t> serials{0};
    do m->serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
    while (m->serial == 0);
    m->settled = 0;
    // Keeping the detached bit of a reservation holds the render off until tembra_attach_module.
    // The word is put together aside and stored once, so that it never shows without the bit.
    uint32_t f = flags | TEMBRA_USED | (reserved ? uint32_t(TEMBRA_DETACHED) : 0u);
    f |= uint32_t(ask(m, slot, TEMBRA_CMD_FLAGS));
    tembra_shared(m->flags).store(f, std::memory_order_relaxed);
    m->flags2 |= uint32_t(ask(m, slot, TEMBRA_CMD_FLAGS2));
    m->x = x;
    m->y = y;
    m->layer = uint8_t(layer);
    m->scale = 256;
    m->visualizer_pars = tconfig_get_int_value("visualizer_pars", 786689, nullptr);
    parse_color(reinterpret_cast<const char*>(ask(m, slot, TEMBRA_CMD_COLOR)), m->color);
    m->event_list = static_cast<int32_t*>(tmem_new(TEMBRA_MAX_MODULE_EVENTS * 4, "tembra_add_module"));
    // The record was zeroed, so whatever is not made yet is null and tembra_remove_module can undo
    // the work from here on.
    if (!m->event_list) {
        tembra_remove_module(slot, net);
        return -1;
    }
    // A given name is taken as it is, even if another module has it. An unnamed Output module
    // keeps an empty name.
    if (name)
        std::snprintf(m->name, sizeof m->name, "%s", name);
    else if (!(m->flags & TEMBRA_OUTPUT))
        make_unique_name(net, slot, m);
    if (m->flags & TEMBRA_OWN_MUTEX) {
        m->mutex = static_cast<tmutex*>(tmem_new(sizeof(tmutex), "tembra_add_module"));
        if (m->mutex) {
            // The allocation is raw memory, so the object is constructed in place before it is
            // initialised.
            new (m->mutex) tmutex{};
            tmutex_init(m->mutex, 0);
        }
    }
    intptr_t size = ask(m, slot, TEMBRA_CMD_DATA_SIZE);
    if (size > 0) {
        // The allocator takes 32-bit sizes. A larger one counts as a failed allocation instead of
        // being cut: 0x100000010 would become 16 bytes.
        m->data = size <= 0x7FFFFFFF ? tmem_new(uint32_t(size), "tembra_add_module") : nullptr;
        if (!m->data) {
            tembra_remove_module(slot, net);
            return -1;
        }
        std::memset(m->data, 0, size_t(size));
    }
    ask(m, slot, TEMBRA_CMD_INIT);
    if (const tembra_view_hooks* h = view_hooks.load(std::memory_order_acquire); h && h->opened) {
        h->opened(net, slot);
        // Making a view may have moved the module records.
        m = &net->modules[slot];
    }
    // finish_module passes spans and events to the handler only with this flag, so it must follow
    // the init command.
    tembra_change_flags(m, TEMBRA_INITIALISED, 0);
    m->in_channels = int32_t(ask(m, slot, TEMBRA_CMD_INPUT_CHANNELS));
    m->out_channels = int32_t(ask(m, slot, TEMBRA_CMD_OUTPUT_CHANNELS));
    // The larger count serves both sides: one input and two outputs give two buffers each way,
    // which leaves room for a later change of channels.
    int n = m->in_channels > m->out_channels ? m->in_channels : m->out_channels;
    if (n > 2) n = 2;
    bool failed = false;
    uint32_t frames = uint32_t(net->max_block);
    for (int c = 0; c < 2; c++) {
        m->in[c] = m->out[c] = nullptr;
        // A start at the end of the buffer means that no frame holds sound; mixing and zeroing
        // work only from the start onwards.
        m->in_start[c] = m->out_start[c] = net->max_block;
    }
    if (!(net->flags & TEMBRA_NET_NO_BUFFERS))
        for (int c = 0; c < n; c++) {
            // Failures are only noted here; the module is removed once its remaining fields are
            // set.
            failed |= !(m->in[c] = new_buffer(frames));
            // The Output module gets none: render_output leaves the final mix in its inputs.
            if (!(m->flags & TEMBRA_OUTPUT)) failed |= !(m->out[c] = new_buffer(frames));
        }
    if (!(net->flags & TEMBRA_NET_NO_VISUALIZER) && !(m->flags & TEMBRA_NO_VISUALIZER))
        for (int c = 0; c < n; c++) failed |= !(m->vis[c] = new_buffer(TEMBRA_VIS_FRAMES));
    if (m->flags & TEMBRA_WANTS_TEMPO) {
        if (bpm < 1) bpm = 1;  // a tempo of 0 must not divide
        tembra_event e{};
        e.command = TEMBRA_CMD_TEMPO;
        // Frames per 24th of a beat with 8 fraction bits: at 44100 and 125 bpm 225792, which is
        // 882 * 256. The product is taken in 64 bits, as a rate of 192000 would overflow 32.
        tembra_event_set_word(e, uint32_t(int64_t(net->rate) * 60 * 256 / bpm / 24));
        // Tempo in the low 16 bits, speed in the 8 above: 125 and 6 give 0x0006007D.
        e.pitch = int32_t((uint32_t(bpm) & 0xFFFF) | ((uint32_t(speed) & 0xFF) << 16));
        m->handler(slot, &e, net);
    }
    m->in_links = m->out_links = nullptr;
    m->in_link_count = m->out_link_count = 0;
    m->midi_out_port = -1;
    m->midi_out_bank = -1;
    m->midi_out_program = -1;
    m->midi_out_name = nullptr;
    if (failed) {
        tembra_remove_module(slot, net);
        return -1;
    }
    return slot;
}

// The release store pairs with the acquire loads, so a thread that sees the pointer also sees the
// hooks filled in before. Only the pointer is kept: the table must outlive its use. Null takes the
// hooks out.
void tembra_set_view_hooks(const tembra_view_hooks* hooks) { view_hooks.store(hooks, std::memory_order_release); }

const tembra_view_hooks* tembra_view_hooks_installed() { return view_hooks.load(std::memory_order_acquire); }

void tembra_view_changed(tembra_net* net, int slot, int what) {
    const tembra_view_hooks* h = view_hooks.load(std::memory_order_acquire);
    if (h && h->changed && net) h->changed(net, slot, what);
}

// Without hooks, or without a network, the answer is 0.
int tembra_view_report(tembra_net* net, int slot, const char* text, const char* detail) {
    const tembra_view_hooks* h = view_hooks.load(std::memory_order_acquire);
    return h && h->report && net ? h->report(net, slot, text, detail) : 0;
}

// Runs from the outside in: view, close command, memory, links, and the flags word last. An empty
// slot is ignored, so callers may loop over all of them.
void tembra_remove_module(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m) return;
    if (is_reserved(slot, net)) {  // taken but never built: nothing to close
        tembra_shared(m->flags).store(0, std::memory_order_relaxed);
        return;
    }
    if (const tembra_view_hooks* h = view_hooks.load(std::memory_order_acquire); h && h->closing) {
        h->closing(net, slot);
        // Looked up again in case closing the view moved the records.
        m = tembra_get_module(slot, net);
    }
    // The handler gets this while its data still exists, so that it can release what the data
    // holds.
    tembra_send_cmd(slot, TEMBRA_CMD_CLOSE, net);
    tmem_free(m->event_list);
    m->event_list = nullptr;
    m->event_count = 0;
    tmem_free(m->data);
    m->data = nullptr;
    tembra_free_module_chunks(slot, net);
    for (int c = 0; c < 2; c++) {
        // In this mode tembra_add_module made no buffers, so any pointers found here are not the
        // module's to free.
        if (!(net->flags & TEMBRA_NET_NO_BUFFERS)) {
            tmem_free(m->in[c]);
            tmem_free(m->out[c]);
        }
        m->in[c] = m->out[c] = nullptr;
        tmem_free(m->vis[c]);
        m->vis[c] = nullptr;
    }
    tembra_midi_module_removed(slot, net);
    // Still needs the module marked used, as the link commands are sent by slot. Its own handler
    // gets two of them here, with m->data already null.
    unlink_module(slot, m, net);
    tmem_free(m->ctls);
    m->ctls = nullptr;
    m->ctl_count = 0;
    if (m->mutex) {
        tmutex_destroy(m->mutex);
        tmem_free(m->mutex);
        m->mutex = nullptr;
    }
    // From here on tembra_get_module returns null for the slot and take_slot may hand it out
    // again.
    tembra_shared(m->flags).store(0, std::memory_order_relaxed);
}

// A name that matches no type gives the default handler, never null. A null name matches a type
// that has none.
tembra_handler tembra_find_type(const char* type_name, tembra_net* net) {
    for (tembra_handler h : tembra_module_types()) {
        if (!h) continue;
        const char* name = tembra_type_name(h, net);
        if ((!name && !type_name) || (name && type_name && std::strcmp(name, type_name) == 0)) return h;
    }
    return tembra_default_handler;
}

// The lowest slot wins when names repeat. Removed modules leave their name in the record, hence
// the flag test.
int tembra_find_module(const char* name, tembra_net* net) {
    if (!name || !net) return -1;
    for (uint32_t i = 0; i < net->slot_count; i++)
        if ((net->modules[i].flags & TEMBRA_USED) && std::strcmp(net->modules[i].name, name) == 0) return int(i);
    return -1;
}

void tembra_rename_module(int slot, const char* name, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (m && name) std::snprintf(m->name, sizeof m->name, "%s", name);
}

// Only the range is checked, so the flags of a slot not in use change too.
void tembra_set_module_flags(int slot, uint32_t set, uint32_t clear, tembra_net* net) {
    if (!net || slot < 0 || uint32_t(slot) >= net->slot_count) return;
    tembra_change_flags(&net->modules[slot], set, clear);
}

void tembra_unselect_modules(tembra_net* net) {
    if (!net) return;
    for (uint32_t i = 0; i < net->slot_count; i++)
        if (tembra_flags(&net->modules[i]) & TEMBRA_USED) tembra_change_flags(&net->modules[i], 0, TEMBRA_SELECTED);
}

namespace {

void set_channels(int count, int slot, tembra_net* net, bool input) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m) return;
    // The scopes read the channel counts beside the render.
    auto stored = tembra_shared(input ? m->in_channels : m->out_channels);
    if (count == stored.load(std::memory_order_relaxed)) return;
    stored.store(count, std::memory_order_relaxed);
    // Only two channels have buffers, so with a count of 2 or more none falls out of use.
    if ((net->flags & TEMBRA_NET_NO_BUFFERS) || count > 1) return;
    // Silences the channels dropped, so that old sound does not return when the count rises again:
    // going from 2 to 1 clears channel 1 only.
    for (int c = count < 0 ? 0 : count; c < 2; c++) {
        int16_t* buf = input ? m->in[c] : m->out[c];
        int32_t& start = input ? m->in_start[c] : m->out_start[c];
        if (!buf) continue;
        // Frames before the start already count as silence, so clearing begins there.
        int from = start < 0 ? 0 : start;
        if (from < net->max_block) std::memset(buf + from, 0, size_t(net->max_block - from) * 2);
        start = net->max_block;
    }
}

}  // namespace

void tembra_set_input_channels(int count, int slot, tembra_net* net) { set_channels(count, slot, net, true); }
void tembra_set_output_channels(int count, int slot, tembra_net* net) { set_channels(count, slot, net, false); }

int tembra_output_channels(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    return m ? tembra_shared(m->out_channels).load(std::memory_order_relaxed) : 0;
}

// Null for an empty slot, and with a log line for a module without a mutex of its own; callers
// must test for it before locking.
tmutex* tembra_get_module_mutex(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m) return nullptr;
    if (!(tembra_flags(m) & TEMBRA_OWN_MUTEX) || !m->mutex) {
        tlog_printf("Module %s has no mutex!\n", printable_text(m->name).c_str());
        return nullptr;
    }
    return m->mutex;
}
