// MIDI-in bindings of controllers, modules that take MIDI input directly,
// and the MIDI-out settings of modules.  The bindings are kept in the
// controller records and, for lookup, in the network's table keyed by the
// message (channel, kind, number).
#include <cstdio>
#include <cstring>

#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/tsymtab.h"
#include "synth/net/tembra.h"

namespace {

bool no_midi(const tembra_net* net) { return !net || (net->flags & TEMBRA_NET_NO_MIDI); }

int kind_of(uint32_t word1) { return int(word1 & 0xFF); }

uint32_t list_len(const void* list) { return tmem_get_size(list) / 4; }

int32_t binding(int slot, int ctl) { return int32_t(uint32_t(slot) | (uint32_t(ctl) << 16)); }

tsymtab_item* lookup(uint32_t word1, int number, bool create, tembra_net* net) {
    if (!net->midi_in) return nullptr;
    char key[16];
    tembra_midi_key(key, word1, number);
    return tsymtab_lookup(key, -1, create ? 1 : 0, nullptr, 0, nullptr, net->midi_in);
}

void update_mapped_bit(tembra_module* m) {
    bool any = false;
    for (uint32_t i = 0; i < m->ctl_count && !any; i++) any = kind_of(m->ctls[i].midi1) != 0;
    auto shown = tembra_shared(m->shown_state);
    if (any)
        shown.fetch_or(TEMBRA_SHOWN_MIDI_MAPPED, std::memory_order_relaxed);
    else
        shown.fetch_and(uint8_t(~TEMBRA_SHOWN_MIDI_MAPPED), std::memory_order_relaxed);
}

// Sends the shaped value h (0..0x8000 of the binding's range) to the
// controller as a queued set-controller event.
void send_value(tembra_net* net, int slot, tembra_module* m, int ctl, int64_t h, int s, int offset) {
    const tembra_ctl* c = &m->ctls[ctl];
    h = (h + (int64_t(s) << 15)) / 200;
    int64_t value = c->type == 1 ? c->min + ((int64_t(c->max - c->min) * h) >> 15) : h;
    if (value < 0) value = 0;
    if (value > 0xFFFF) value = 0xFFFF;
    tembra_event e{};
    e.command = TEMBRA_CMD_CTL;
    e.offset = offset;
    e.arg1 = uint16_t(ctl);
    e.arg2 = uint16_t(value);
    tembra_add_event(slot, &e, net);
    tembra_shared(net->midi_ctl_counter).fetch_add(1, std::memory_order_relaxed);
    tembra_shared(m->shown_state).fetch_or(TEMBRA_SHOWN_MIDI_ACTIVITY, std::memory_order_relaxed);
    if (net->record_ctl) net->record_ctl(net->host, ctl, int(value), slot);
}

}  // namespace

void tembra_midi_init(tembra_net* net) {
    if (no_midi(net)) return;
    tmidi_client_open(&net->midi, nullptr, nullptr, "Zintra", 0);
    net->midi_in = tsymtab_new(3);
}

void tembra_midi_close(tembra_net* net) {
    if (!net) return;
    if (!(net->flags & TEMBRA_NET_NO_MIDI)) tmidi_client_close(&net->midi);
    if (net->midi_in) {
        tsymtab_iter it;
        tsymtab_iter_init(&it, net->midi_in);
        while (tsymtab_item* item = tsymtab_iter_next(&it)) tmem_free(item->ptr);
        tsymtab_remove(net->midi_in);
        net->midi_in = nullptr;
    }
    tmem_free(net->direct_midi);
    net->direct_midi = nullptr;
    net->direct_midi_count = 0;
}

void tembra_midi_module_removed(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m) return;
    if (!(net->flags & TEMBRA_NET_NO_MIDI)) tmidi_close_port(&net->midi, m->midi_out_port);
    m->midi_out_port = -1;
    tmem_free(m->midi_out_name);
    m->midi_out_name = nullptr;
    for (uint32_t i = 0; i < m->ctl_count; i++)
        if (kind_of(m->ctls[i].midi1)) tembra_set_ctl_midi_in(slot, int(i), 0, m->ctls[i].midi2, net);
}

void tembra_midi_key(char* buf, uint32_t word1, int number) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    int kind = kind_of(word1);
    buf[0] = k_hex[(word1 >> 8) & 0xF];
    buf[1] = k_hex[kind & 0xF];
    buf[2] = 0;
    if (kind >= 1 && kind <= 6) std::snprintf(buf + 2, 6, "%X", unsigned(number) & 0xFFFF);
}

int tembra_set_ctl_midi_in(int slot, int ctl, uint32_t word1, uint32_t word2, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || ctl < 0 || uint32_t(ctl) >= m->ctl_count) return -1;
    if (no_midi(net)) return 0;
    tembra_ctl* c = &m->ctls[ctl];
    int32_t me = binding(slot, ctl);
    if (kind_of(c->midi1)) {
        if (tsymtab_item* item = lookup(c->midi1, int(c->midi2 & 0xFFFF), false, net)) {
            auto* list = static_cast<int32_t*>(item->ptr);
            for (uint32_t i = 0, n = list_len(list); i < n; i++)
                if (list[i] == me) list[i] = -1;
        }
    }
    c->midi1 = word1;
    c->midi2 = word2;
    if (!kind_of(word1)) {
        update_mapped_bit(m);
        return 0;
    }
    if (tsymtab_item* item = lookup(word1, int(word2 & 0xFFFF), true, net)) {
        auto* list = static_cast<int32_t*>(item->ptr);
        uint32_t n = list_len(list), i = 0;
        while (i < n && list[i] != -1) i++;
        if (i == n) {
            void* b = tmem_resize(list, (n + 1) * 4);
            if (b) {
                list = static_cast<int32_t*>(b);
                item->ptr = b;
            }
        }
        if (i < list_len(list)) list[i] = me;
    }
    tembra_shared(m->shown_state).fetch_or(TEMBRA_SHOWN_MIDI_MAPPED, std::memory_order_relaxed);
    return 0;
}

void tembra_midi_in(const tembra_midi_message* msg, int offset, tembra_net* net) {
    if (no_midi(net) || !msg) return;
    uint32_t word1 = tembra_midi_word1(msg->kind, msg->channel, 0);
    tsymtab_item* item = lookup(word1, msg->number, false, net);
    if (!item || !item->ptr) return;
    // Raw message value to 0..0x8000.
    int32_t v = 0;
    int kind = msg->kind;
    if (kind == TEMBRA_MIDI_PROGRAM) {
        v = 0x8000;
    } else if (kind >= 1 && kind <= 8) {
        uint32_t raw = kind <= 5 ? msg->value : msg->number;
        v = (raw & 0x8000) ? int32_t((raw & 0x3FFF) * 32768 / 16383) : int32_t(((raw & 0x7F) << 15) / 127);
    }
    const auto* list = static_cast<const int32_t*>(item->ptr);
    for (uint32_t i = 0, n = list_len(list); i < n; i++) {
        if (list[i] == -1) continue;
        int slot = list[i] & 0xFFFF, ctl = int(uint32_t(list[i]) >> 16);
        tembra_module* m = tembra_get_module(slot, net);
        if (!m || uint32_t(ctl) >= m->ctl_count) continue;
        tembra_ctl* c = &m->ctls[ctl];
        int s = int((c->midi2 >> 16) & 0xFF), e = int(c->midi2 >> 24);
        int mode = int((c->midi1 >> 16) & 0xFF);
        int64_t h;
        if (mode >= 1 && mode <= 3) {
            h = int64_t(curve_shape(v, mode)) * (e - s);
        } else if (mode == TEMBRA_MIDI_SWITCH) {
            h = v < 0x4000 ? 0 : int64_t(e - s) << 15;
        } else if (mode == TEMBRA_MIDI_TOGGLE) {
            if (m->midi_toggle_stamp != net->render_counter) {
                m->midi_toggle_stamp = net->render_counter;
                for (uint32_t k = 0; k < m->ctl_count; k++) {
                    tembra_ctl* t = &m->ctls[k];
                    int ts = int((t->midi2 >> 16) & 0xFF);
                    t->midi_toggle = tembra_ctl_get(t) == t->min + int32_t(int64_t(t->max - t->min) * ts / 200) ? 0 : 1;
                }
            }
            if (v < 0x4000) continue;
            if (c->midi_toggle == 0) {
                c->midi_toggle = 1;
                h = int64_t(e - s) << 15;
            } else {
                c->midi_toggle = 0;
                h = 0;
            }
        } else {
            h = int64_t(v) * (e - s);
        }
        send_value(net, slot, m, ctl, h, s, offset);
    }
}

void tembra_handle_midi_in_flags(int slot, tembra_net* net) {
    if (no_midi(net) || slot < 0 || uint32_t(slot) >= net->slot_count) return;
    uint32_t cap = list_len(net->direct_midi);
    for (uint32_t i = 0; i < cap; i++)
        if (net->direct_midi[i] == slot) net->direct_midi[i] = 0;
    tembra_module* m = tembra_get_module(slot, net);
    if (m && (m->midi_in_flags & 1)) {
        uint32_t i = 0;
        while (i < cap && net->direct_midi[i] != 0) i++;
        if (i == cap) {
            void* b = tmem_resize2(net->direct_midi, (cap + 4) * 4);
            if (b) {
                net->direct_midi = static_cast<int32_t*>(b);
                cap += 4;
            }
        }
        if (i < cap) net->direct_midi[i] = slot;
    }
    uint32_t len = 0;
    for (uint32_t i = 0; i < cap; i++)
        if (net->direct_midi[i]) len = i + 1;
    net->direct_midi_count = len;
    if (!len) {
        tmem_free(net->direct_midi);
        net->direct_midi = nullptr;
    }
}

int tembra_open_midi_out(int slot, const char* port_name, int channel, tembra_net* net) {
    if (no_midi(net)) return 0;
    if (slot < 0 || !net->slot_count || uint32_t(slot) >= net->slot_count) return -1;
    tembra_module* m = &net->modules[slot];
    char client_name[128];
    std::snprintf(client_name, sizeof client_name, "%d %s MIDI OUT", slot, m->name);
    tmem_free(m->midi_out_name);
    m->midi_out_name = nullptr;
    if (!port_name) {
        tmidi_close_port(&net->midi, m->midi_out_port);
        m->midi_out_port = -1;
        m->midi_out_channel = channel;
        return 0;
    }
    m->midi_out_name = tmem_strdup(port_name);
    tmidi_close_port(&net->midi, m->midi_out_port);
    m->midi_out_channel = channel;
    m->midi_out_port = tmidi_open_port(&net->midi, client_name, port_name, 2);
    tembra_set_module_midi_prog(slot, m->midi_out_bank, m->midi_out_program, net);
    return 0;
}

int tembra_set_module_midi_prog(int slot, int bank, int program, tembra_net* net) {
    if (no_midi(net) || slot < 0 || uint32_t(slot) >= net->slot_count) return 0;
    tembra_module* m = &net->modules[slot];
    m->midi_out_bank = bank;
    m->midi_out_program = program;
    if (m->midi_out_port < 0) return 0;
    // Bank select (MSB, LSB) and program change on the module's channel.
    uint8_t ch = uint8_t(m->midi_out_channel & 0xF);
    if (bank >= 0) {
        const uint8_t sel[6] = {uint8_t(0xB0 | ch), 0, uint8_t((bank >> 7) & 0x7F), uint8_t(0xB0 | ch), 32,
                                uint8_t(bank & 0x7F)};
        tmidi_send(&net->midi, m->midi_out_port, sel, sizeof sel);
    }
    if (program >= 0) {
        const uint8_t pc[2] = {uint8_t(0xC0 | ch), uint8_t(program & 0x7F)};
        tmidi_send(&net->midi, m->midi_out_port, pc, sizeof pc);
    }
    return 0;
}
