// The engine record: defaults, init and deinit, the name.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttime.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_midi_in.h"
#include "synth/project/zintra_start.h"

zintra_atlas_ops zintra_atlas{};

namespace {

constexpr uint32_t k_event_ring = 4096;
constexpr uint32_t k_ui_ring = 5120;
constexpr uint32_t k_record_ring = 16384;

uint32_t net_flags_of(uint32_t f) {
    uint32_t n = 0;
    if (f & ZINTRA_NET_FLAG_1) n |= 0x1;
    if (f & ZINTRA_NET_FLAG_2) n |= 0x2;
    if (f & ZINTRA_NO_VISUALIZER) n |= TEMBRA_NET_NO_VISUALIZER;
    if (f & ZINTRA_NO_MIDI) n |= TEMBRA_NET_NO_MIDI;
    if (f & ZINTRA_NO_BUFFERS) n |= TEMBRA_NET_NO_BUFFERS;
    return n;
}

}  // namespace

int zintra_call_sound_ctl(zintra_engine* e, int op) {
    if (!e || !e->sound_ctl) return 0;
    return e->sound_ctl(op, e->ctl_object, e);
}

int zintra_engine_init(uint32_t flags, int rate, void* owner, tolvan_sound* sound, zintra_sound_ctl ctl,
                       void* ctl_object, zintra_engine* e) {
    if (!e) return -1;
    if (ctl) ctl(ZINTRA_SOUND_LOCK, ctl_object, nullptr);
    new (e) zintra_engine();
    zintra_patterns_changed(e);
    e->sound_ctl = ctl;
    e->ctl_object = ctl_object;
    if (ctl) ctl(ZINTRA_SOUND_UNLOCK, ctl_object, nullptr);

    e->base_version = ZINTRA_BASE_VERSION;
    e->sync_flags = 9;
    e->grid = 4;
    e->grid2 = 4;
    e->bpm = 125;
    e->speed = 6;
    e->owner = owner;
    e->sound = sound;
    e->flags.store(flags);
    e->rate = rate;
    e->single_pattern.store(-1);
    e->queued_single.store(-1, std::memory_order_relaxed);
    e->next_id = ttime_ms() + (uint32_t(pseudo_random_global()) << 16);

    char name[64];
    std::snprintf(name, sizeof name, "%d-%02d-%02d %02d-%02d", ttime_year(), ttime_month(), ttime_day(),
                  ttime_hours(), ttime_minutes());
    e->name = tmem_strdup(name);

    int count = 0;
    tembra_effect_types(&count);  // built once, on first use

    e->net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "zintra_engine_init"));
    if (e->net && tembra_init(net_flags_of(flags), rate, e->bpm, e->speed, e, e->base_version, e->net) != 0) {
        tmem_free(e->net);
        e->net = nullptr;
    }
    e->module_scale = 256;
    e->module_zoom = 256;
    e->last_generator = -1;

    e->pending = static_cast<zintra_pending_event*>(
        tmem_new(ZINTRA_MAX_PENDING_EVENTS * sizeof(zintra_pending_event), "zintra_engine_init"));
    e->pending_count = 0;
    // One reader (the render) moves only the read position: only the
    // writers lock, among themselves.
    e->event_ring = tring_buf_new(k_event_ring, TRING_BUF_NO_READ_LOCK);
    if (!(flags & ZINTRA_NO_KEYBOARD)) {
        void* block = tmem_new(sizeof(zintra_kbd_input), "zintra_engine_init");
        if (block) {
            e->kbd = new (block) zintra_kbd_input();
            tmutex_init(&e->kbd->writer, 0);
            e->kbd->velocity_scale = 128;
            e->kbd->last_track = -1;
        }
    }
    if (!(flags & ZINTRA_NO_UI)) e->ui_ring = tring_buf_new(k_ui_ring, TRING_BUF_NO_READ_LOCK | TRING_BUF_NO_WRITE_LOCK);

    e->positions[0] = -1;
    zintra_reset_track_states(&e->live);
    e->live_tracks = 0;
    if (!(flags & ZINTRA_STATES_ON_DEMAND)) {
        e->states = static_cast<zintra_pattern_state*>(
            tmem_new(ZINTRA_MAX_STATES * sizeof(zintra_pattern_state), "zintra_engine_init"));
        if (e->states) {
            for (int i = 0; i < ZINTRA_MAX_STATES; i++) {
                new (&e->states[i]) zintra_pattern_state();
                zintra_reset_track_states(&e->states[i]);
            }
            e->state_count = ZINTRA_MAX_STATES;
        }
    }
    if (flags & ZINTRA_FIRST_PATTERN) {
        int slot = zintra_new_pattern(2 * e->grid * e->grid2, 4, 0, 0, ttime_ms() + uint32_t(ttime_seconds()), e);
        zintra_draw_pattern_icon(slot, e);
        zintra_update_icon_atlas(e);
    }
    zintra_sort_patterns(e);
    if (!(flags & ZINTRA_NO_UNDO)) {
        e->record_ring = tring_buf_new(k_record_ring, TRING_BUF_NO_READ_LOCK | TRING_BUF_NO_WRITE_LOCK);
        tmutex_init(&e->undo_lock, 0);
        // The undo store's budget in KiB: 256 MiB, room for deleting some
        // 100,000 patterns of 64 lines and 4 tracks as one step.
        int64_t kb = tconfig_get_int_value("undosize", ZINTRA_UNDO_KIB, nullptr);
        undo_init(kb * 1024, zintra_action_handler, e, &e->undo);
    }
    e->velocity_scale = 256;
    e->midi_import_speed = 3;
    e->midi_import_option = 0;
    e->random_seed = ttime_ms();
    if (!(flags & ZINTRA_NOT_READY)) e->ready.store(1);
    return 0;
}

void zintra_engine_deinit(zintra_engine* e) {
    if (!e) return;
    // The record thread works on this engine: the take ends first.
    zintra_record_stop(e, 1);
    if (!tthread_is_unused(&e->rec.thread)) tthread_destroy(&e->rec.thread, TTHREAD_INFINITE);
    zintra_start_state_drop(e);
    zintra_call_sound_ctl(e, ZINTRA_SOUND_LOCK);
    if (!e->ready.load()) {
        zintra_call_sound_ctl(e, ZINTRA_SOUND_UNLOCK);
        return;
    }
    e->ready.store(0);
    zintra_call_sound_ctl(e, ZINTRA_SOUND_UNLOCK);

    uint32_t flags = zintra_flags(e);
    {
        std::vector<int32_t> all(size_t(std::max(e->slot_count, 0)));
        for (size_t i = 0; i < all.size(); i++) all[i] = int32_t(i);
        zintra_remove_patterns(all.data(), int(all.size()), e);
    }
    zintra_pattern_index_free(e);
    tmem_free(e->patterns);
    e->patterns = nullptr;
    tmem_free(e->infos);
    e->infos = nullptr;
    e->slot_count = 0;
    tmem_free(e->play_order);
    e->play_order = nullptr;
    e->play_order_len = 0;
    tmem_free(e->states);
    e->states = nullptr;
    e->state_count = 0;
    if (!(flags & ZINTRA_NO_UI)) {
        if (e->atlas) zintra_atlas.remove(e->atlas);
        e->atlas = nullptr;
        tmem_free(e->atlas_slots);
        e->atlas_slots = nullptr;
    }
    tmem_free(e->name);
    e->name = nullptr;
    tembra_close(e->net);
    e->net = nullptr;
    if (!(flags & ZINTRA_NO_UNDO)) {
        tring_buf_remove(e->record_ring);
        e->record_ring = nullptr;
        tmutex_destroy(&e->undo_lock);
        undo_deinit(&e->undo);
    }
    tmem_free(e->pending);
    e->pending = nullptr;
    e->pending_count = 0;
    tring_buf_remove(e->event_ring);
    e->event_ring = nullptr;
    tmem_free(e->event_backlog.items);
    e->event_backlog.items = nullptr;
    e->event_backlog.count.store(0);
    tring_buf_remove(e->ui_ring);
    e->ui_ring = nullptr;
    if (e->kbd) {
        tmutex_destroy(&e->kbd->writer);
        tmem_free(e->kbd->backlog.items);
    }
    tmem_free(e->kbd);
    e->kbd = nullptr;
    if (e->midi_in) {
        e->midi_in->~zintra_midi_in_state();
        tmem_free(e->midi_in);
        e->midi_in = nullptr;
    }
}

const char* zintra_rename(zintra_engine* e, const char* name) {
    if (!e) return nullptr;
    tmem_free(e->name);
    e->name = tmem_strdup(name ? name : "");
    return e->name;
}

void zintra_update_icon_atlas(zintra_engine* e) {
    if (!e || (zintra_flags(e) & ZINTRA_NO_UI) || !e->atlas) return;
    zintra_atlas.touch(e->atlas);
}

void zintra_trim_module_slots(tembra_net* net) {
    if (!net || net->slot_count <= 1) return;
    if (net->modules[net->slot_count - 1].flags & TEMBRA_USED) return;
    uint32_t count = 1;
    for (uint32_t i = net->slot_count; i-- > 1;)
        if (net->modules[i].flags & TEMBRA_USED) {
            count = i + 1;
            break;
        }
    void* m = tmem_resize2(net->modules, count * sizeof(tembra_module));
    if (!m) return;
    net->modules = static_cast<tembra_module*>(m);
    net->slot_count = count;
}
