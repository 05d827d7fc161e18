// The starting state of a play (zintra_start.h): one tracked block holding
// the engine's values, a record per module slot and the controller values
// with their kept marks.  The main thread fills a block before it hands it
// out, and takes it back under the sound lock, under which the render marks
// it: the render never sees a block half made or freed.
#include "synth/project/zintra_start.h"

#include <atomic>
#include <cstring>

#include "engine/runtime/tmem.h"

struct zintra_start_module {
    // The module the values belong to: a slot emptied or filled anew while
    // the song played is left alone.
    tembra_handler handler;
    void* data;
    uint32_t ctl_count;
    int32_t* values;
    uint8_t* kept;     // 1: the user set the controller while playing
    uint32_t msb;      // its mute, solo and bypass flags
    int32_t finetune, relative_note;
    uint8_t touched;   // an effect changed msb or tuning
};

struct zintra_start_state {
    uint16_t bpm;
    uint8_t speed, grid, grid2, jump_mode;
    uint32_t options;  // the engine's flags of effect 0x34
    uint8_t project_option, cut_replaced_notes;
    uint8_t options_touched;
    uint32_t module_count;
    zintra_start_module* modules;
};

namespace {

constexpr uint32_t k_option_bits =
    ZINTRA_OPT_NO_FIRST_TICK_SLIDE | ZINTRA_OPT_NO_FIRST_TICK_VSLIDE | ZINTRA_OPT_ROTATE_LIVE_TRACKS;
constexpr uint32_t k_msb_bits = TEMBRA_MUTE | TEMBRA_SOLO | TEMBRA_BYPASS;

// A module the render works on, built and not being closed.
bool module_used(const tembra_module& m) { return tembra_is_live(&m) && m.handler; }

// The block's size for the network as it is (main thread: modules and
// their controller lists change only there).
size_t block_size(const tembra_net* net) {
    size_t ctls = 0;
    for (uint32_t s = 0; s < net->slot_count; s++)
        if (module_used(net->modules[s])) ctls += net->modules[s].ctl_count;
    return sizeof(zintra_start_state) + net->slot_count * sizeof(zintra_start_module) + ctls * (sizeof(int32_t) + 1);
}

void fill(zintra_start_state* s, size_t size, zintra_engine* e) {
    std::memset(static_cast<void*>(s), 0, size);
    tembra_net* net = e->net;
    // The render may write these meanwhile (a live event at rest).
    s->bpm = std::atomic_ref<uint16_t>(e->bpm).load(std::memory_order_relaxed);
    s->speed = std::atomic_ref<uint8_t>(e->speed).load(std::memory_order_relaxed);
    s->grid = std::atomic_ref<uint8_t>(e->grid).load(std::memory_order_relaxed);
    s->grid2 = std::atomic_ref<uint8_t>(e->grid2).load(std::memory_order_relaxed);
    s->jump_mode = std::atomic_ref<uint8_t>(e->jump_mode).load(std::memory_order_relaxed);
    s->options = zintra_flags(e) & k_option_bits;
    s->project_option = tembra_shared(net->project_option).load(std::memory_order_relaxed);
    s->cut_replaced_notes = tembra_shared(net->cut_replaced_notes).load(std::memory_order_relaxed);
    s->module_count = net->slot_count;
    s->modules = reinterpret_cast<zintra_start_module*>(s + 1);
    auto* values = reinterpret_cast<int32_t*>(s->modules + s->module_count);
    size_t ctls = 0;
    for (uint32_t i = 0; i < s->module_count; i++)
        if (module_used(net->modules[i])) ctls += net->modules[i].ctl_count;
    auto* kept = reinterpret_cast<uint8_t*>(values + ctls);
    for (uint32_t i = 0; i < s->module_count; i++) {
        tembra_module& m = net->modules[i];
        if (!module_used(m)) continue;
        zintra_start_module& r = s->modules[i];
        r.handler = m.handler;
        r.data = m.data;
        r.ctl_count = m.ctl_count;
        r.values = values;
        r.kept = kept;
        for (uint32_t c = 0; c < m.ctl_count; c++) values[c] = tembra_ctl_get(&m.ctls[c]);
        values += m.ctl_count;
        kept += m.ctl_count;
        r.msb = tembra_flags(&m) & k_msb_bits;
        r.finetune = std::atomic_ref<int32_t>(m.finetune).load(std::memory_order_relaxed);
        r.relative_note = std::atomic_ref<int32_t>(m.relative_note).load(std::memory_order_relaxed);
    }
}

// A module command as the render would deliver it, on this thread.
void module_cmd(int slot, uint32_t cmd, uint16_t a1, uint16_t a2, tembra_net* net) {
    tembra_event ev{};
    ev.command = cmd;
    ev.arg1 = a1;
    ev.arg2 = a2;
    tembra_handle_event(slot, &ev, net);
}

void put_back_module(int slot, const zintra_start_module& r, tembra_net* net) {
    tembra_module& m = net->modules[slot];
    for (uint32_t c = 0; c < r.ctl_count && c < m.ctl_count; c++) {
        const tembra_ctl& ctl = m.ctls[c];
        if (r.kept[c] || !ctl.value || tembra_ctl_get(&ctl) == r.values[c]) continue;
        // The module hears of the change as of any controller event (so a
        // module that derives values from it does so again); the value
        // itself is then put exactly, beyond the wire value's rounding.
        const int wire = tembra_get_scaled_ctl_value(slot, int(c), r.values[c] + ctl.show_offset, 0, net);
        module_cmd(slot, TEMBRA_CMD_CTL, uint16_t(c), uint16_t(wire < 0 ? 0 : wire), net);
        tembra_ctl_put(&m.ctls[c], r.values[c]);
    }
    if (!r.touched) return;
    const uint32_t now = tembra_flags(&m) & k_msb_bits;
    if (uint32_t on = r.msb & ~now) module_cmd(slot, TEMBRA_CMD_SET_MSB, tembra_msb_bits(on), 0, net);
    if (uint32_t off = now & ~r.msb) module_cmd(slot, TEMBRA_CMD_CLEAR_MSB, tembra_msb_bits(off), 0, net);
    if (m.finetune != r.finetune || m.relative_note != r.relative_note) {
        m.finetune = r.finetune;
        m.relative_note = r.relative_note;
        tembra_shared(m.change_counter).fetch_add(1, std::memory_order_relaxed);
    }
}

void put_back(const zintra_start_state& s, zintra_engine* e) {
    if (e->bpm != s.bpm || e->speed != s.speed || e->grid != s.grid || e->grid2 != s.grid2) {
        if (e->grid != s.grid || e->grid2 != s.grid2) e->grid_changes.fetch_add(1, std::memory_order_relaxed);
        std::atomic_ref<uint16_t>(e->bpm).store(s.bpm, std::memory_order_relaxed);
        std::atomic_ref<uint8_t>(e->speed).store(s.speed, std::memory_order_relaxed);
        e->grid = s.grid;
        e->grid2 = s.grid2;
        e->tempo_changes.fetch_add(1, std::memory_order_relaxed);
    }
    tembra_net* net = e->net;
    if (s.options_touched) {
        e->jump_mode = s.jump_mode;
        e->flags.fetch_and(~k_option_bits);
        e->flags.fetch_or(s.options);
        net->project_option = s.project_option;
        tembra_shared(net->cut_replaced_notes).store(s.cut_replaced_notes, std::memory_order_relaxed);
    }
    for (uint32_t i = 0; i < s.module_count && i < net->slot_count; i++) {
        const zintra_start_module& r = s.modules[i];
        const tembra_module& m = net->modules[i];
        if (r.handler && module_used(m) && m.handler == r.handler && m.data == r.data) put_back_module(int(i), r, net);
    }
}

}  // namespace

void zintra_start_state_take(zintra_engine* e) {
    if (!e || !e->net) return;
    const size_t size = block_size(e->net);
    auto* fresh = size <= UINT32_MAX ? static_cast<zintra_start_state*>(tmem_new(uint32_t(size), "zintra_start_state_take"))
                                     : nullptr;
    if (fresh) fill(fresh, size, e);
    // Only the render's marks touch a block once it is out: a new one goes
    // out in one step; an old one is taken back under the sound lock, so no
    // render is inside it when it is freed.
    zintra_start_state* old = e->start.load(std::memory_order_relaxed);
    if (!old) {
        e->start.store(fresh, std::memory_order_release);
        return;
    }
    {
        zintra_sound_lock lock(e);
        e->start.store(fresh, std::memory_order_release);
    }
    tmem_free(old);
}

bool zintra_start_state_settle(zintra_engine* e) {
    if (!e || !e->net || !e->start.load(std::memory_order_relaxed)) return false;
    // The interface asks on every frame: while the song plays the sound
    // lock is left alone.
    if (e->playing.load(std::memory_order_relaxed) || (zintra_flags(e) & ZINTRA_EXPORTING)) return false;
    zintra_start_state* s = nullptr;
    {
        zintra_sound_lock lock(e);
        if (!e->playing.load() && !(zintra_flags(e) & ZINTRA_EXPORTING)) {
            s = e->start.exchange(nullptr);
            // Nothing else delivers commands meanwhile: the render waits
            // for the lock, and the user's moves come from this thread.
            auto commands = tembra_shared(e->net->cmd_counter);
            const int32_t before = commands.load(std::memory_order_relaxed);
            put_back(*s, e);
            e->put_back_commands.fetch_add(commands.load(std::memory_order_relaxed) - before,
                                           std::memory_order_relaxed);
        }
    }
    tmem_free(s);
    return s != nullptr;
}

void zintra_start_state_drop(zintra_engine* e) {
    if (!e || !e->start.load(std::memory_order_relaxed)) return;
    zintra_start_state* s;
    {
        zintra_sound_lock lock(e);
        s = e->start.exchange(nullptr);
    }
    tmem_free(s);
}

void zintra_start_state_keep_ctl(int slot, int ctl, zintra_engine* e) {
    zintra_start_state* s = e ? e->start.load(std::memory_order_acquire) : nullptr;
    if (!s || slot < 0 || uint32_t(slot) >= s->module_count || ctl < 0) return;
    zintra_start_module& r = s->modules[slot];
    if (r.handler && uint32_t(ctl) < r.ctl_count) r.kept[ctl] = 1;
}

void zintra_start_state_keep_tempo(zintra_engine* e) {
    zintra_start_state* s = e ? e->start.load(std::memory_order_acquire) : nullptr;
    if (!s) return;
    s->bpm = e->bpm;
    s->speed = e->speed;
    s->grid = e->grid;
    s->grid2 = e->grid2;
}

void zintra_start_state_touch(int slot, zintra_engine* e) {
    zintra_start_state* s = e ? e->start.load(std::memory_order_acquire) : nullptr;
    if (!s) return;
    if (slot < 0)
        s->options_touched = 1;
    else if (uint32_t(slot) < s->module_count)
        s->modules[slot].touched = 1;
}

int32_t zintra_user_changes(const zintra_engine* e) {
    if (!e) return 0;
    return e->changes.load(std::memory_order_relaxed) - e->play_changes.load(std::memory_order_relaxed) +
           e->kept_changes.load(std::memory_order_relaxed);
}

int32_t zintra_user_net_changes(const zintra_engine* e) {
    if (!e || !e->net) return 0;
    return tembra_shared(e->net->cmd_counter).load(std::memory_order_relaxed) -
           tembra_shared(e->net->queued_cmd_counter).load(std::memory_order_relaxed) +
           tembra_shared(e->net->midi_ctl_counter).load(std::memory_order_relaxed) -
           e->put_back_commands.load(std::memory_order_relaxed);
}
