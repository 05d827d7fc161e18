// Module events and the network render: the event queue, delivering
// commands, mixing links into inputs, spans between events, silence
// tracking by data start, mute/solo/bypass, visualizer rings, spectrum
// capture and CPU load.
#include <algorithm>
#include <cstring>

#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "synth/net/tembra.h"

namespace {

// The main thread changes other bits of the module flags word (selection,
// detaching): the render reads it with tembra_flags and changes only its
// own bits, each in one atomic step.
void set_flag(tembra_module* m, uint32_t bit) { tembra_shared(m->flags).fetch_or(bit, std::memory_order_relaxed); }
void clear_flag(tembra_module* m, uint32_t bit) { tembra_shared(m->flags).fetch_and(~bit, std::memory_order_relaxed); }

}  // namespace

namespace {

void zero_range(int16_t* b, int from, int to) {
    if (from < 0) from = 0;
    if (b && to > from) std::memset(b + from, 0, size_t(to - from) * 2);
}

bool all_zero(const int16_t* b, int from, int to) {
    for (int i = from < 0 ? 0 : from; i < to; i++)
        if (b[i]) return false;
    return true;
}

// Controller values also arrive from user-interface threads (tembra_send_ctl).
void count_command(tembra_net* net, bool queued) {
    tembra_shared(net->cmd_counter).fetch_add(1, std::memory_order_relaxed);
    if (queued) tembra_shared(net->queued_cmd_counter).fetch_add(1, std::memory_order_relaxed);
}

void bump_change_counter(tembra_module* m) {
    tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
}

// Room in tracked arrays made at their full size: never grown on the sound
// thread.
template <class T>
uint32_t room_of(const T* array) {
    return array ? uint32_t(tmem_get_size(array) / sizeof(T)) : 0;
}

// Takes queue entry i of m out (its event will not be played) and returns
// the place its event held in the network's array.
int32_t take_entry(tembra_module* m, uint32_t i) {
    int32_t place = m->event_list[i];
    std::memmove(m->event_list + i, m->event_list + i + 1, (m->event_count - i - 1) * sizeof(int32_t));
    m->event_count--;
    return place;
}

// m's newest queued event that ends no note, or -1.
int32_t newest_other(const tembra_module* m, const tembra_net* net) {
    for (uint32_t i = m->event_count; i-- > 0;)
        if (!tembra_ends_notes(net->events[m->event_list[i]].command)) return int32_t(i);
    return -1;
}

// Turns m's newest queued event (a note-off) into a release of all of m's
// notes, which covers a later note-off at `offset` too.
void fold_into_newest(tembra_module* m, int32_t offset, tembra_net* net) {
    tembra_event& last = net->events[m->event_list[m->event_count - 1]];
    last.command = TEMBRA_CMD_ALL_NOTES_OFF;
    last.id = 0;
    last.offset = std::max(last.offset, offset);
}

// A place in the network's full array for a note-off to `to`, taken from
// another module: its newest event that ends no note gives its place, or
// with `fold` and none left, the busiest module's two newest note-offs
// become one release of all its notes.  -1 when there is none.
int32_t place_from_others(const tembra_module* to, bool fold, tembra_net* net) {
    tembra_module* busiest = nullptr;
    for (uint32_t s = 0; s < net->slot_count; s++) {
        tembra_module* m = &net->modules[s];
        if (m == to || !m->event_list || !m->event_count) continue;
        if (int32_t i = newest_other(m, net); i >= 0) return take_entry(m, uint32_t(i));
        if (!busiest || m->event_count > busiest->event_count) busiest = m;
    }
    if (!fold || !busiest || busiest->event_count < 2) return -1;
    const int32_t offset = net->events[busiest->event_list[busiest->event_count - 1]].offset;
    const int32_t place = take_entry(busiest, busiest->event_count - 1);
    fold_into_newest(busiest, offset, net);
    return place;
}

// Mixes one source's outputs into m's inputs.  has[c]: input channel c
// holds sound of an earlier source of this piece.
void mix_source(tembra_module* m, const tembra_module* src, int n, bool has[2], bool apart) {
    int last = -1;
    for (int c = 0; c < m->in_channels && c < 2; c++) {
        int sc = c < src->out_channels ? c : last;
        if (sc < 0) continue;
        last = sc;
        const int16_t* sb = src->out[sc];
        int16_t* ib = m->in[c];
        if (!sb || !ib) continue;
        int s = std::max(src->out_start[sc], 0);
        int32_t& d = m->in_start[c];
        if (!has[c]) {
            if (s >= n) {
                if (!apart) zero_range(ib, d, n);
                d = n;
            } else {
                if (!apart) {
                    if (d < s) zero_range(ib, d, s);
                    std::memcpy(ib + s, sb + s, size_t(n - s) * 2);
                }
                d = s;
                has[c] = true;
            }
        } else {
            if (!apart)
                for (int i = s; i < n; i++) ib[i] = int16_t(ib[i] + sb[i]);  // wraps, as the fixed-point format expects
            if (s < d) d = s;
        }
    }
}

// Marks every module that feeds the soloed module in `slot` (through its
// input links, feedback pairs excepted): the solo must not silence its own
// sources.  The walk keeps its way back in the modules (walk_from,
// walk_link), not on the stack: each module is entered once, when marked.
void mark_feeds_solo(tembra_net* net, int slot) {
    tembra_module* root = &net->modules[slot];
    root->walk_from = -1;
    root->walk_link = 0;
    for (int cur = slot; cur >= 0;) {
        tembra_module* m = &net->modules[cur];
        if (m->walk_link >= m->in_link_count) {
            cur = m->walk_from;
            continue;
        }
        const int s = m->in_links[m->walk_link++];
        tembra_module* src = tembra_get_module(s, net);
        if (!src || (src->render_state & TEMBRA_RS_FEEDS_SOLO)) continue;
        if ((tembra_flags(m) & TEMBRA_FEEDBACK) && (tembra_flags(src) & TEMBRA_FEEDBACK)) continue;
        src->render_state |= TEMBRA_RS_FEEDS_SOLO;
        if (src == root) continue;  // its walk is under way
        src->walk_from = cur;
        src->walk_link = 0;
        cur = s;
    }
}

void default_action(tembra_net* net, tembra_module* m, const tembra_event* e, intptr_t result, bool queued, int p) {
    switch (e->command) {
    case TEMBRA_CMD_CLEAN: {
        if (!queued) return;
        int n = net->block_len;
        for (int c = 0; c < m->in_channels && c < 2; c++)
            if (m->in[c] && !all_zero(m->in[c], std::max(m->in_start[c], p), n)) return;
        for (int c = 0; c < m->in_channels && c < 2; c++) {
            if (!m->in[c]) continue;
            zero_range(m->in[c], m->in_start[c], n);
            if (m->in_start[c] >= 0) m->in_start[c] = n;
        }
        return;
    }
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL:
        count_command(net, queued);
        if (!result) tembra_set_ctl_value(m, e);
        if (queued) bump_change_counter(m);
        return;
    case TEMBRA_CMD_SET_MSB:
        count_command(net, queued);
        if (result) return;
        if (e->arg1 & TEMBRA_MSB_MUTE) {
            set_flag(m, TEMBRA_MUTE);
            if (!(tembra_flags(m) & TEMBRA_NO_MSB)) m->render_state |= TEMBRA_RS_SILENCED;
        }
        if (e->arg1 & TEMBRA_MSB_SOLO) set_flag(m, TEMBRA_SOLO);
        if (e->arg1 & TEMBRA_MSB_BYPASS) {
            set_flag(m, TEMBRA_BYPASS);
            m->render_state |= TEMBRA_RS_BYPASSED;
        }
        return;
    case TEMBRA_CMD_CLEAR_MSB:
        count_command(net, queued);
        if (result) return;
        if (e->arg1 & TEMBRA_MSB_MUTE) {
            clear_flag(m, TEMBRA_MUTE);
            if (!(tembra_flags(m) & TEMBRA_NO_MSB) && !net->solo) m->render_state &= ~TEMBRA_RS_SILENCED;
        }
        if (e->arg1 & TEMBRA_MSB_SOLO) clear_flag(m, TEMBRA_SOLO);
        if (e->arg1 & TEMBRA_MSB_BYPASS) {
            clear_flag(m, TEMBRA_BYPASS);
            m->render_state &= ~TEMBRA_RS_BYPASSED;
        }
        return;
    case TEMBRA_CMD_TUNE: {
        count_command(net, queued);
        if (result) return;
        int finetune = int16_t(e->arg1), relative = int16_t(e->arg2);
        bool changed = false;
        if (finetune >= -256 && finetune != m->finetune) {
            m->finetune = finetune;
            changed = true;
        }
        if (relative >= -256 && relative != m->relative_note) {
            m->relative_note = relative;
            changed = true;
        }
        if (changed) bump_change_counter(m);
        return;
    }
    case TEMBRA_CMD_WRITE_CURVE:
        if (!queued) count_command(net, queued);
        return;
    case TEMBRA_CMD_BYTE_SLOT: {
        count_command(net, queued);
        if (result) return;
        int slot = e->arg1 & 0xFF;
        uint8_t value = uint8_t(e->arg1 >> 8);
        if (slot > 2) return;
        for (uint8_t& b : m->byte_slots)
            if (b == value) b = 0;
        m->byte_slots[slot] = value;
        m->byte_slot_set = (m->byte_slots[0] || m->byte_slots[1] || m->byte_slots[2]) ? 1 : 0;
        return;
    }
    default: return;
    }
}

// A module silenced, or settled (it rendered silence and holds nothing
// more to sound): what it wrote counts as no sound, so that the modules
// after it may fall silent too.
bool gives_nothing(const tembra_module* m) { return (m->render_state & TEMBRA_RS_SILENCED) || m->settled; }

void render_span(tembra_module* m, int slot, tembra_handler handler, int p, int e, tembra_net* net) {
    static constexpr tembra_event k_render{TEMBRA_CMD_RENDER, 0, 0, 0, 0, 0, nullptr};
    m->span_pos = p;
    m->span_len = e - p;
    m->settled = 0;
    int code = int(handler(slot, &k_render, net));
    tembra_fill_outputs(p, e - p, code, m);
    if (gives_nothing(m)) tembra_fill_outputs(p, e - p, TEMBRA_NOTHING, m);
}

// Writes frames 0..n-1 of a channel (zeros before its data start) into a
// visualizer ring at `pos`, wrapping at its end.
// The module view reads the rings while they are written: every sample is
// stored as a relaxed atomic.
void ring_write(int16_t* ring, int pos, const int16_t* buf, int start, int n) {
    for (int i = 0; i < n; i++) {
        const int16_t s = i < start ? int16_t(0) : buf[i];
        tembra_shared(ring[(pos + i) & (TEMBRA_VIS_FRAMES - 1)]).store(s, std::memory_order_relaxed);
    }
}

void visualize(tembra_net* net, int n) {
    const int pos = tembra_shared(net->vis_pos).load(std::memory_order_relaxed);
    for (uint32_t s = 0; s < net->slot_count; s++) {
        tembra_module* m = &net->modules[s];
        if (!tembra_is_live(m)) continue;
        bool out = !(tembra_flags(m) & TEMBRA_OUTPUT);
        int count = std::min(out ? m->out_channels : m->in_channels, 2);
        int16_t* const* bufs = out ? m->out : m->in;
        const int32_t* starts = out ? m->out_start : m->in_start;
        if (count <= 0 || !bufs[0] || !m->vis[0]) continue;
        for (int c = 0; c < count && bufs[c] && m->vis[c]; c++)
            ring_write(m->vis[c], pos, bufs[c], starts[c], n);
    }
    tembra_shared(net->vis_pos).store((pos + n) % TEMBRA_VIS_FRAMES, std::memory_order_release);

    // The source is chosen by the module view while the render runs.
    tembra_module* src = tembra_get_live_module(tembra_shared(net->fft_module).load(std::memory_order_relaxed), net);
    if (!src || !net->fft_buf || tembra_shared(net->fft_full).load(std::memory_order_acquire)) return;
    bool out = !(tembra_flags(src) & TEMBRA_OUTPUT);
    int count = std::min(out ? src->out_channels : src->in_channels, 2);
    int16_t* const* bufs = out ? src->out : src->in;
    const int32_t* starts = out ? src->out_start : src->in_start;
    int k = std::min(net->fft_size - net->fft_pos, n);
    int16_t* dst = net->fft_buf + net->fft_pos;
    for (int c = 0; c < count; c++) {
        if (!bufs[c]) continue;
        for (int i = 0; i < k; i++) {
            int x = i < starts[c] ? 0 : bufs[c][i];
            dst[i] = c == 0 ? int16_t(x) : int16_t((x + dst[i]) / 2);
        }
    }
    net->fft_pos += k;
    if (net->fft_pos >= net->fft_size) {
        net->fft_pos = 0;
        tembra_shared(net->fft_full).store(1, std::memory_order_release);
    }
}

void render_output(tembra_net* net, int n) {
    tembra_module* m = tembra_get_module(0, net);
    if (!m || (m->render_state & (TEMBRA_RS_IN_PROGRESS | TEMBRA_RS_DONE))) return;
    m->render_state |= TEMBRA_RS_IN_PROGRESS;
    bool has[2] = {false, false};
    for (uint32_t i = 0; i < m->in_link_count; i++) {
        int s = m->in_links[i];
        if (s < 0 || uint32_t(s) >= net->slot_count) continue;
        tembra_module* src = &net->modules[s];
        if (!(src->render_state & TEMBRA_RS_DONE)) tembra_render_module(s, net);
        if (!(src->render_state & TEMBRA_RS_DONE)) continue;
        mix_source(m, src, n, has, false);
    }
    for (int c = 0; c < m->in_channels && c < 2; c++) {
        int16_t* b = m->in[c];
        if (!b) continue;
        if (has[c]) {
            // The master volume slider writes it while the render runs.
            int32_t volume = tembra_shared(net->volume).load(std::memory_order_relaxed);
            if (volume != 256)
                for (int i = std::max(m->in_start[c], 0); i < n; i++) b[i] = int16_t(b[i] * volume / 256);
        } else {
            zero_range(b, m->in_start[c], n);
            m->in_start[c] = n;
        }
    }
    m->render_state = uint8_t((m->render_state & ~TEMBRA_RS_IN_PROGRESS) | TEMBRA_RS_DONE);
}

}  // namespace

// ----------------------------------------------------------- outputs

void tembra_fill_outputs(int pos, int len, int code, tembra_module* m) {
    if (!m || len <= 0) return;
    int e = pos + len;
    for (int c = 0; c < m->out_channels && c < 2; c++) {
        int16_t* b = m->out[c];
        if (!b) continue;
        int32_t& start = m->out_start[c];
        int k = code;
        if (k == TEMBRA_CHECK) k = all_zero(b, pos, e) ? TEMBRA_SILENCE : TEMBRA_WRITTEN;
        if (k == TEMBRA_WRITTEN) {
            if (pos < start) start = pos;
            continue;
        }
        if (k == TEMBRA_NOTHING) zero_range(b, std::max<int>(start, pos), e);
        if (pos <= start && start < e) start = e;
    }
}

// ------------------------------------------------------------ queue

void tembra_add_event(int slot, const tembra_event* event, tembra_net* net) {
    tembra_module* m = tembra_get_live_module(slot, net);
    if (!m || !event || !net->events || !m->event_list) return;
    const bool ends = tembra_ends_notes(event->command);
    const bool module_full = m->event_count >= room_of(m->event_list);
    if (!module_full && uint32_t(net->event_count) < room_of(net->events)) {
        net->events[net->event_count] = *event;
        m->event_list[m->event_count++] = net->event_count++;
        return;
    }
    // Full: one event is lost, never a note-off.
    tembra_count(&tembra_net::events_lost, net);
    if (!ends) return;
    int32_t place = -1;
    if (const int32_t i = newest_other(m, net); i >= 0) place = take_entry(m, uint32_t(i));
    if (place < 0 && !module_full) place = place_from_others(m, false, net);
    if (place < 0 && m->event_count) {
        fold_into_newest(m, event->offset, net);
        return;
    }
    if (place < 0) place = place_from_others(m, true, net);
    if (place < 0) return;  // no module has two events: cannot be with a full array
    net->events[place] = *event;
    m->event_list[m->event_count++] = place;
}

void tembra_add_events(tembra_module* m, const tembra_event* event, tembra_net* net) {
    if (!m || !net) return;
    for (uint32_t i = 0; i < m->out_link_count; i++) tembra_add_event(m->out_links[i], event, net);
}

void tembra_add_events_pitch(tembra_module* m, const tembra_event* event, tembra_net* net, int pitch) {
    if (!m || !net || !event) return;
    for (uint32_t i = 0; i < m->out_link_count; i++) {
        tembra_module* t = tembra_get_module(m->out_links[i], net);
        if (!t) continue;
        tembra_event e = *event;
        e.pitch = pitch - 256 * t->relative_note - t->finetune;
        tembra_add_event(m->out_links[i], &e, net);
    }
}

// ---------------------------------------------------------- at once

intptr_t tembra_handle_event(int slot, const tembra_event* event, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !event || !m->handler) return 0;  // no handler: a slot taken, not yet built
    bool render = event->command == TEMBRA_CMD_RENDER;
    bool locked = false;
    if (render) {
        if (m->mutex) {
            if (tmutex_trylock(m->mutex) != 0) {
                tembra_fill_outputs(0, net->block_len, TEMBRA_NOTHING, m);
                tembra_count(&tembra_net::skipped_renders, net);
                return 0;
            }
            locked = true;
        }
        m->span_pos = 0;
        m->span_len = net->block_len;
        m->settled = 0;
    }
    intptr_t result = m->handler(slot, event, net);
    if (render) {
        tembra_fill_outputs(0, net->block_len, int(result), m);
        if (gives_nothing(m)) tembra_fill_outputs(0, net->block_len, TEMBRA_NOTHING, m);
        if (locked) tmutex_unlock(m->mutex);
    }
    default_action(net, m, event, result, false, 0);
    return result;
}

intptr_t tembra_send_cmd(int slot, uint32_t command, tembra_net* net) {
    tembra_event e{};
    e.command = command;
    return tembra_handle_event(slot, &e, net);
}

intptr_t tembra_send_ctl(int slot, int ctl, int value, tembra_net* net) {
    tembra_event e{};
    e.command = TEMBRA_CMD_CTL;
    e.arg1 = uint16_t(ctl);
    e.arg2 = uint16_t(value);
    return tembra_handle_event(slot, &e, net);
}

// ------------------------------------------------------------ render

void tembra_count(uint32_t tembra_net::*counter, tembra_net* net) {
    for (; net; net = net->outer) tembra_shared(net->*counter).fetch_add(1, std::memory_order_relaxed);
}

void tembra_render_begin(tembra_net* net) {
    if (!net) return;
    uint8_t measuring = tembra_shared(net->cpu_measuring).load(std::memory_order_relaxed);
    if (!measuring) return;
    net->render_start = ttime_ticks();
    if (measuring & 1)
        for (uint32_t i = 0; i < net->slot_count; i++)
            if (tembra_is_live(&net->modules[i])) net->modules[i].cpu_time = 0;
}

void tembra_render_end(tembra_net* net) {
    if (!net || !net->event_count) return;
    // The events of modules that were skipped move to the front of the
    // array, in the order they were sent, due at the start of the next
    // block; every other queue starts empty.  Most blocks skip none.
    bool any_kept = false;
    for (uint32_t i = 0; i < net->slot_count && !any_kept; i++)
        any_kept = (net->modules[i].render_state & TEMBRA_RS_EVENTS_KEPT) != 0;
    int32_t* moves = net->event_moves;
    int32_t kept = 0;
    if (moves && any_kept) {
        std::fill_n(moves, net->event_count, -1);
        for (uint32_t i = 0; i < net->slot_count; i++) {
            const tembra_module* m = &net->modules[i];
            if ((m->render_state & TEMBRA_RS_EVENTS_KEPT) && tembra_is_live(m))
                for (uint32_t k = 0; k < m->event_count; k++) moves[m->event_list[k]] = 0;
        }
        // In place: an event only moves down.
        for (int32_t j = 0; j < net->event_count; j++) {
            if (moves[j] < 0) continue;
            net->events[kept] = net->events[j];
            net->events[kept].offset = 0;
            moves[j] = kept++;
        }
    }
    for (uint32_t i = 0; i < net->slot_count; i++) {
        tembra_module* m = &net->modules[i];
        if (m->render_state & TEMBRA_RS_EVENTS_KEPT) {
            m->render_state &= uint8_t(~TEMBRA_RS_EVENTS_KEPT);
            if (kept && tembra_is_live(m)) {
                for (uint32_t k = 0; k < m->event_count; k++) m->event_list[k] = moves[m->event_list[k]];
                continue;
            }
        }
        if (tembra_is_live(m)) m->event_count = 0;
    }
    net->event_count = kept;
}

void tembra_render_setup(int frames, int time, const void* input, int input_type, int input_channels,
                         tembra_net* net) {
    if (!net) return;
    net->block_len = std::clamp(frames, 0, net->max_block);  // buffers hold max_block frames
    net->block_time = time;
    net->input_data = input;
    net->input_type = input_type;
    net->input_channels = input_channels;
    net->render_counter++;
}

void tembra_render_net(tembra_net* net) {
    if (!net) return;
    int n = net->block_len;
    net->solo = 0;
    for (uint32_t i = 0; i < net->slot_count; i++) {
        tembra_module* m = &net->modules[i];
        if (!tembra_is_live(m)) continue;
        m->render_state &= uint8_t(~(TEMBRA_RS_DONE | TEMBRA_RS_FEEDS_SOLO));
        if (tembra_flags(m) & TEMBRA_SOLO) net->solo = 1;
        if (tembra_flags(m) & TEMBRA_GETS_BEFORE_RENDER) tembra_send_cmd(int(i), TEMBRA_CMD_BEFORE_RENDER, net);
    }
    if (net->solo)
        for (uint32_t i = 0; i < net->slot_count; i++) {
            tembra_module* m = &net->modules[i];
            if (tembra_is_live(m) && (tembra_flags(m) & TEMBRA_SOLO) && !(tembra_flags(m) & TEMBRA_NO_MSB))
                mark_feeds_solo(net, int(i));
        }
    render_output(net, n);
    for (uint32_t i = 1; i < net->slot_count; i++) tembra_render_module(int(i), net);
    if (!(net->flags & TEMBRA_NET_NO_VISUALIZER)) visualize(net, n);
}

namespace {

constexpr uint8_t k_walk_has[2] = {0x01, 0x02};
constexpr uint8_t k_walk_apart = 0x04;

// A module's render starts: in progress, its mute, solo and bypass taken
// for this piece, its walk over its input links at the first.
void begin_module(tembra_module* m, int from) {
    uint8_t& rs = m->render_state;
    rs = uint8_t((rs | TEMBRA_RS_IN_PROGRESS) &
                 ~(TEMBRA_RS_SILENCED | TEMBRA_RS_SOLO_PATH | TEMBRA_RS_BYPASSED | TEMBRA_RS_EVENTS_KEPT));
    if (!(tembra_flags(m) & TEMBRA_NO_MSB)) {
        if (tembra_flags(m) & TEMBRA_MUTE) rs |= TEMBRA_RS_SILENCED;
        if (tembra_flags(m) & TEMBRA_SOLO) rs |= TEMBRA_RS_SOLO_PATH;
        if (tembra_flags(m) & TEMBRA_BYPASS) rs |= TEMBRA_RS_BYPASSED;
    }
    const bool apart = (tembra_flags(m) & TEMBRA_INPUTS_APART) && !(rs & TEMBRA_RS_BYPASSED);
    m->walk_from = from;
    m->walk_link = 0;
    m->walk_bits = apart ? k_walk_apart : 0;
}

// Its sources done and mixed, the module renders its spans and events.
void finish_module(int slot, tembra_module* m, tembra_net* net) {
    int n = net->block_len;
    uint8_t& rs = m->render_state;
    const bool has[2] = {(m->walk_bits & k_walk_has[0]) != 0, (m->walk_bits & k_walk_has[1]) != 0};
    // Stable sort of the event indexes by frame offset (kept events too:
    // they wait in the order they were due).
    int32_t* list = m->event_list;
    for (uint32_t i = 1; i < m->event_count; i++) {
        int32_t v = list[i];
        int32_t off = net->events[v].offset;
        uint32_t j = i;
        for (; j > 0 && net->events[list[j - 1]].offset > off; j--) list[j] = list[j - 1];
        list[j] = v;
    }

    bool locked = false;
    bool skipped = false;
    if ((tembra_flags(m) & TEMBRA_OWN_MUTEX) && m->mutex) {
        if (tmutex_trylock(m->mutex) != 0) {
            // Silence for this block; the events wait for the next one.
            tembra_fill_outputs(0, n, TEMBRA_NOTHING, m);
            if (m->event_count) rs |= TEMBRA_RS_EVENTS_KEPT;
            tembra_count(&tembra_net::skipped_renders, net);
            skipped = true;
        } else {
            locked = true;
        }
    }
    if (!skipped) {
        if (!has[0] && !has[1] && (tembra_flags(m) & TEMBRA_EFFECT) && !(rs & TEMBRA_RS_INPUTS_KEPT))
            for (int c = 0; c < 2; c++)
                if (m->in[c]) {
                    zero_range(m->in[c], m->in_start[c], n);
                    m->in_start[c] = n;
                }
        if (tembra_flags(m) & TEMBRA_INITIALISED) {
            uint8_t measuring = tembra_shared(net->cpu_measuring).load(std::memory_order_relaxed);
            uint32_t t0 = (measuring & 1) ? ttime_ticks() : 0;
            if (!(tembra_flags(m) & TEMBRA_NO_MSB) && net->solo &&
                !((rs & (TEMBRA_RS_SOLO_PATH | TEMBRA_RS_FEEDS_SOLO)) && !(tembra_flags(m) & TEMBRA_MUTE)))
                rs |= TEMBRA_RS_SILENCED;
            if ((rs & TEMBRA_RS_SILENCED) && (m->flags2 & TEMBRA_F2_GETS_MUTED)) {
                tembra_event muted{};
                muted.command = TEMBRA_CMD_MUTED;
                m->handler(slot, &muted, net);
            }
            tembra_handler handler = (rs & TEMBRA_RS_BYPASSED) ? tembra_bypass_handler : m->handler;
            bool audio = !(tembra_flags(m) & TEMBRA_NO_AUDIO_RENDER);
            int p = 0;
            for (uint32_t i = 0; i < m->event_count; i++) {
                // A copy: handlers queue events of their own, which may move the queue.
                const tembra_event e = net->events[m->event_list[i]];
                // Offsets come from module types and MIDI input: keep them inside the piece.
                int at = std::clamp(e.offset, p, n);
                if (at > p && audio) render_span(m, slot, handler, p, at, net);
                p = at;
                intptr_t result = m->handler(slot, &e, net);
                default_action(net, m, &e, result, true, p);
                if (e.command == TEMBRA_CMD_SET_MSB || e.command == TEMBRA_CMD_CLEAR_MSB)
                    handler = (rs & TEMBRA_RS_BYPASSED) ? tembra_bypass_handler : m->handler;
            }
            if (p < n && audio) render_span(m, slot, handler, p, n, net);
            if (measuring & 1) m->cpu_time += ttime_ticks() - t0;
        }
        if (locked) tmutex_unlock(m->mutex);
    }

    uint8_t shown = tembra_shown_state(m);
    uint8_t now = uint8_t((shown & ~7) | ((rs & TEMBRA_RS_SILENCED) ? TEMBRA_SHOWN_MUTED : 0) |
                          ((rs & TEMBRA_RS_SOLO_PATH) ? TEMBRA_SHOWN_SOLO : 0) |
                          ((rs & TEMBRA_RS_BYPASSED) ? TEMBRA_SHOWN_BYPASSED : 0));
    if (now != shown) {
        tembra_shared(m->shown_state).fetch_xor(uint8_t(now ^ shown), std::memory_order_relaxed);
        bump_change_counter(m);
    }
    rs = uint8_t((rs & ~TEMBRA_RS_IN_PROGRESS) | TEMBRA_RS_DONE);
}

}  // namespace

// Renders a module after its sources, depth first through the input links
// in their order.  The walk is a loop: the way back from a source to the
// module that asked for it is kept in the modules (walk_from).
int tembra_render_module(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_live_module(slot, net);
    if (!m || (m->render_state & TEMBRA_RS_DONE)) return 0;
    if (m->render_state & TEMBRA_RS_IN_PROGRESS) return -1;
    const int n = net->block_len;
    begin_module(m, -1);
    for (int cur = slot; cur >= 0;) {
        m = &net->modules[cur];
        if (m->walk_link >= m->in_link_count) {
            finish_module(cur, m, net);
            cur = net->modules[cur].walk_from;
            continue;
        }
        const int s = m->in_links[m->walk_link];
        if (s < 0 || uint32_t(s) >= net->slot_count) {
            m->walk_link++;
            continue;
        }
        tembra_module* src = &net->modules[s];
        if ((tembra_flags(m) & TEMBRA_FEEDBACK) && (tembra_flags(src) & TEMBRA_FEEDBACK)) {
            m->render_state |= src->render_state & TEMBRA_RS_SOLO_PATH;
            m->walk_link++;
            continue;
        }
        if (!(src->render_state & TEMBRA_RS_DONE) && tembra_get_live_module(s, net)) {
            // A source in progress closes a cycle: that link is skipped.
            if (src->render_state & TEMBRA_RS_IN_PROGRESS) {
                m->walk_link++;
                continue;
            }
            // The source first; this link is taken up again when it is done.
            begin_module(src, cur);
            cur = s;
            continue;
        }
        if (src->render_state & TEMBRA_RS_SOLO_PATH) m->render_state |= TEMBRA_RS_SOLO_PATH;
        if (src->render_state & TEMBRA_RS_DONE) {
            bool has[2] = {(m->walk_bits & k_walk_has[0]) != 0, (m->walk_bits & k_walk_has[1]) != 0};
            mix_source(m, src, n, has, (m->walk_bits & k_walk_apart) != 0);
            for (int c = 0; c < 2; c++)
                if (has[c]) m->walk_bits |= k_walk_has[c];
        }
        m->walk_link++;
    }
    return 0;
}

// -------------------------------------------------------------- CPU

void tembra_measure_cpu(int frames, tembra_net* net) {
    if (!net) return;
    uint8_t measuring = tembra_shared(net->cpu_measuring).load(std::memory_order_relaxed);
    if (!measuring || frames <= 16) return;
    float t = float(frames) / float(net->rate);
    float tps = float(ttime_ticks_per_second());
    if (measuring & 1)
        for (uint32_t i = 0; i < net->slot_count; i++) {
            tembra_module* m = &net->modules[i];
            if (!tembra_is_live(m)) continue;
            float load = std::min(float(m->cpu_time) / tps / t * 100.0f, 100.0f);
            auto ref = tembra_shared(m->cpu_load);
            if (load > ref.load(std::memory_order_relaxed)) ref.store(load, std::memory_order_relaxed);
        }
    float total = std::min(float(ttime_ticks() - net->render_start) / tps / t * 100.0f, 100.0f);
    for (float* peak : {&net->cpu_peak_window, &net->cpu_peak_meter}) {
        auto ref = tembra_shared(*peak);
        if (total > ref.load(std::memory_order_relaxed)) ref.store(total, std::memory_order_relaxed);
    }
}

float tembra_take_cpu_load(tembra_module* m) {
    return m ? tembra_shared(m->cpu_load).exchange(0.0f, std::memory_order_relaxed) : 0.0f;
}

float tembra_take_cpu_peak(tembra_net* net, int which) {
    if (!net) return 0.0f;
    return tembra_shared(which == TEMBRA_CPU_PEAK_METER ? net->cpu_peak_meter : net->cpu_peak_window).exchange(0.0f, std::memory_order_relaxed);
}

int16_t* tembra_get_temp_buf(int slot, tembra_net* net, int index) {
    if (index < 0 || index > 1 || !tembra_get_module(slot, net) || !net->ctx) return nullptr;
    int16_t*& b = net->ctx->bufs[index];
    if (!b) {
        b = static_cast<int16_t*>(tmem_new(uint32_t(net->max_block) * 2, "tembra_get_temp_buf"));
        if (b) std::memset(b, 0, size_t(net->max_block) * 2);
    }
    return b;
}
