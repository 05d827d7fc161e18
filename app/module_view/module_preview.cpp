// File-dialog previews of module and sample files (see module_preview.h).
#include "app/module_view/module_preview.h"

#include <algorithm>
#include <cstring>

#include "app/module_view/module_ctls.h"
#include "app/core/zintra_services.h"
#include "app/module_view/sound_net.h"
#include "app/core/zintra_win.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tfs_format.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tthread.h"
#include "engine/sound/tsound.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

constexpr uint32_t k_midi_channel_bits = 0x3E;  // bits 1..5: channel + 1, 0 any
constexpr uint64_t k_max_file_bytes = 0xFFFFFFF0u;

enum : int { PREVIEW_MODULE = 0, PREVIEW_SAVED_MODULE = 1, PREVIEW_SAVED_GENERATOR = 2 };

// A whole file as a memory file.  The block is the caller's to free after
// closing the descriptor.
struct mem_file {
    int fd = 0;
    void* block = nullptr;
};

mem_file read_into_memory(const char* name) {
    mem_file f;
    const int in = name ? tfs_open(nullptr, name, "rb") : 0;
    if (!in) return f;
    tfs_seek(in, 0, 2);
    const int64_t size = tfs_tell(in);
    tfs_rewind(in);
    if (size > 0 && uint64_t(size) <= k_max_file_bytes) {
        f.block = tmem_new(uint32_t(size), "preview_read_file");
        if (f.block && tfs_read(f.block, 1, size_t(size), in) == size_t(size))
            f.fd = tfs_open_in_memory(nullptr, f.block, uint32_t(size));
    }
    tfs_close(in);
    if (!f.fd) {
        tmem_free(f.block);
        f.block = nullptr;
    }
    return f;
}

void close_mem_file(mem_file& f) {
    if (f.fd) tfs_close(f.fd);
    tmem_free(f.block);
    f = mem_file{};
}

// The main window's data when it has a project.
zintra_win_data* project_of(window* main_win) {
    if (!main_win) return nullptr;
    zintra_win_data* d = check_zintra_win(main_win, "preview");
    return d && d->engine && d->engine->net ? d : nullptr;
}

// The module still stands in the net as a preview module.
bool is_preview_module(int slot, tembra_net* net) {
    tembra_module* m = slot > 0 ? tembra_get_module(slot, net) : nullptr;
    return m && (m->flags & PREVIEW_MODULE_FLAGS) == PREVIEW_MODULE_FLAGS;
}

// Links a new preview module to the Output module, marks it and gives it
// the MIDI IN channel of `midi_pc`.  Under the sound lock.
void attach_preview_module(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m) return;
    if (tembra_module_link_state(0, slot, net) == 0) tembra_toggle_link(0, slot, net);
    tembra_change_flags(m, PREVIEW_MODULE_FLAGS, 0);
    m->midi_in_flags = preview_midi_in_word(m->midi_in_flags, tconfig_get_int_value("midi_pc", -1, nullptr));
    tembra_handle_midi_in_flags(slot, net);
}

// A new, empty preview module of the named type, built on a detached slot
// (see zintra_reserve_module); -1 when it cannot be added.
int add_preview_module(const char* type, zintra_engine* e) {
    tembra_net* net = e->net;
    const int reserved = zintra_reserve_module(-1, e);
    if (reserved < 0) return -1;
    const int slot = tembra_add_module(reserved, tembra_find_type(type, net), PREVIEW_MODULE_NAME,
                                       PREVIEW_MODULE_FLAGS, 0, 0, 0, e->bpm, e->speed, net);
    if (slot < 0) return -1;
    tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, net);
    return slot;
}

// Links a preview module in and lets the render take it.
void link_preview_module(int slot, zintra_engine* e) {
    zintra_sound_lock lock(e);
    attach_preview_module(slot, e->net);
    tembra_attach_module(slot, e->net);
}

void make_current(zintra_engine* e, int module, int generator) {
    e->sel_module = module;
    e->last_generator = generator;
}

void redraw_desktop(window_manager* wm) {
    if (wm->root) draw_window(wm->root, wm);
}

// Brings the controller pane to the current module and redraws.
void after_change(window* main_win) {
    module_ctls_reinit(main_win, 0);
    recalc_regions(main_win->wm);
    redraw_desktop(main_win->wm);
}

// Removes a preview module (when it is still one).
void drop_preview_module(int slot, zintra_engine* e) {
    if (is_preview_module(slot, e->net)) zintra_remove_module(slot, e);
}

// The sample preview's module goes; its saved current module and generator
// come back.
void drop_sample_preview(fdialog_preview* p, window* main_win, zintra_engine* e) {
    if (!p->state[PREVIEW_MODULE]) return;
    drop_preview_module(p->state[PREVIEW_MODULE], e);
    p->state[PREVIEW_MODULE] = 0;
    make_current(e, p->state[PREVIEW_SAVED_MODULE], p->state[PREVIEW_SAVED_GENERATOR]);
    after_change(main_win);
}

// The panel opened: edit mode off, a height when it has none, the piano.
void panel_opened(fdialog_preview* p, window* main_win, window_manager* wm) {
    zintra_svc.set_edit_state(main_win, 0);
    window* area = p->area;
    if (!area) return;
    const int iv = wm->interval;
    recalc_regions(wm);  // the dialog's layout gives the panel its remembered height
    if (area->ysize <= 0) {
        const int height = int(double(wm->control_size) * 1.3 + iv);
        set_window_controller(area, 3, wm, {area->y + height, CTL_END});
        recalc_regions(wm);
    }
    window* piano = new_window_with_data("ppiano", 0, 0, area->xsize, std::max(area->ysize - iv, 0), area->color, area,
                                         main_win, zintra_svc.piano_handler, wm);
    if (!piano) return;
    set_window_controller(piano, 0, wm, {0, CTL_END});
    set_window_controller(piano, 1, wm, {0, CTL_END});
    set_window_controller(piano, 2, wm, {CTL_PERCENT, 100, CTL_END});
    set_window_controller(piano, 3, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
    show_window(piano);
    recalc_regions(wm);
}

// The panel closed: no height, the piano goes.
void panel_closed(fdialog_preview* p, window_manager* wm) {
    if (window* area = p->area) {
        set_window_controller(area, 3, wm, {area->y, CTL_END});
        area->ysize = 0;
        if (area->children_count > 0 && area->children[0]) remove_window(area->children[0], wm);
    }
    recalc_regions(wm);
}

// Loads a module file (or, failing that, a project into a MetaModule or a
// sample into a Sampler) as a new preview module; its slot, or -1.  The
// module is built and loaded while the sound plays on: the sound lock is
// taken only to link it in.
int load_preview_module(const char* name, zintra_engine* e) {
    mem_file f = read_into_memory(name);
    tembra_net* net = e->net;
    int slot = f.fd ? zintra_load_module_from_fd(-1, 0, 0, 0, f.fd, ZINTRA_MODLOAD_CLEAR_MSB, e) : -1;
    if (slot < 0) {
        int format = 0;
        if (f.fd) {
            tfs_rewind(f.fd);
            format = tfs_get_file_format(name, f.fd);
            tfs_rewind(f.fd);
        }
        const bool project = zintra_is_proj_file_type(format);
        slot = add_preview_module(project ? "MetaModule" : "Sampler", e);
        // A file that neither takes leaves an empty module that plays
        // nothing.  No raw-data questions in a preview.
        if (slot > 0 && f.fd) {
            if (project)
                metamodule_load(name, f.fd, slot, net);
            else
                sampler_load(name, f.fd, slot, net, -1, 0);
        }
    }
    if (slot > 0) link_preview_module(slot, e);
    close_mem_file(f);
    return slot;
}

void module_file_selected(fdialog_preview* p, window* main_win, zintra_win_data* d) {
    if (!p->file_name || !p->file_name[0]) return;
    sound_net_view* view = sound_net_get_view(main_win);
    if (!view) return;
    remove_preview_module(main_win);
    zintra_engine* e = d->engine;
    view->preview_saved_module = e->sel_module;
    view->preview_saved_generator = e->last_generator;
    const int slot = load_preview_module(p->file_name, e);
    if (slot > 0) {
        view->preview_module = slot;
        make_current(e, slot, slot);
        module_ctls_reinit(main_win, 0);
        recalc_regions(main_win->wm);
    }
    redraw_desktop(main_win->wm);
}

void sample_file_selected(fdialog_preview* p, window* main_win, zintra_win_data* d) {
    zintra_engine* e = d->engine;
    tembra_net* net = e->net;
    bool created = false;
    int slot = p->state[PREVIEW_MODULE];
    if (slot && is_preview_module(slot, net)) {
        make_current(e, slot, slot);
    } else {
        p->state[PREVIEW_MODULE] = 0;
        p->state[PREVIEW_SAVED_MODULE] = e->sel_module;
        p->state[PREVIEW_SAVED_GENERATOR] = e->last_generator;
        slot = add_preview_module("Sampler", e);
        if (slot <= 0) return;
        link_preview_module(slot, e);
        p->state[PREVIEW_MODULE] = slot;
        make_current(e, slot, slot);
        module_ctls_reinit(main_win, 0);
        created = true;
    }
    if (sound_net_view* view = sound_net_get_view(main_win)) view->sample_preview = p;

    mem_file f = read_into_memory(p->file_name);
    // The file is read aside while the preview plays on; only putting it in
    // (with the voices carried over) holds the module mutex.  A preview
    // says nothing of a file it cannot play.
    tmutex* mutex = tembra_get_module_mutex(slot, net);
    sampler_data* sd = mutex ? sampler_get_data(slot, net) : nullptr;
    if (!mutex) tlog_printf("load sample: mutex lock error %d\n", -1);
    sampler_stage* staged = sd && f.fd ? sampler_stage_new(-1) : nullptr;
    if (staged && sampler_stage_load(staged, p->file_name, f.fd, nullptr) == 0) {
        if (const int err = tmutex_lock(mutex); err != 0) {
            tlog_printf("load sample: mutex lock error %d\n", err);
        } else {
            sampler_voice before[SAMPLER_VOICES];
            std::copy(std::begin(sd->voices), std::end(sd->voices), before);
            if (sampler_stage_commit(staged, slot, &sd->inst, net)) {
                sampler_stop_voices(sd);
                preview_restart_voices(slot, net, before);
            }
            tmutex_unlock(mutex);
        }
    }
    sampler_stage_free(staged);
    close_mem_file(f);
    if (created) {
        recalc_regions(main_win->wm);
        redraw_desktop(main_win->wm);
    }
}

}  // namespace

uint32_t preview_midi_in_word(uint32_t word, int midi_pc) {
    const uint32_t channel = uint32_t(std::clamp(midi_pc, -1, 15) + 1);
    return (word & ~k_midi_channel_bits) | (channel << 1);
}

void preview_restart_voices(int slot, tembra_net* net, const sampler_voice* before) {
    sampler_data* d = sampler_get_data(slot, net);
    if (!d || !before) return;
    const auto* in = static_cast<const uint8_t*>(tembra_get_chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net));
    for (int i = 0; i < SAMPLER_VOICES; i++) {
        const sampler_voice& b = before[i];
        sampler_voice& v = d->voices[i];
        if (!(b.p.flags & SAMPLER_VOICE_PLAYING)) continue;
        if (!(b.p.flags & SAMPLER_VOICE_KEY)) {
            v.p.flags &= ~SAMPLER_VOICE_PLAYING;
            continue;
        }
        v = b;
        v.p.pos = 0;
        v.p.frac = 0;
        v.p.flags = (b.p.flags & ~0x1Eu) | SAMPLER_VOICE_KEY | SAMPLER_VOICE_FIRST_TICK;
        v.step_int = 1;
        v.step_frac = 0;
        v.fade_vol = 0x10000;
        v.fade_level = 0;
        v.ac_level = 0;
        v.ramp_frames = 0;
        v.restart_counter = 0;
        v.substep_pos = 0;
        v.vib_attack = 0;
        v.vib_phase = 0;
        v.vib_offset = 0;
        v.penv_offset = 0;
        v.tick_pos = SAMPLER_NOT_STARTED;
        v.last_total = SAMPLER_NOT_STARTED;
        std::fill(std::begin(v.env_pos), std::end(v.env_pos), 0);
        std::fill(std::begin(v.env_prev), std::end(v.env_prev), 0);
        std::fill(std::begin(v.env_cur), std::end(v.env_cur), 0);
        v.env_prev[0] = v.env_cur[0] = v.env_prev[1] = v.env_cur[1] = 0x4000;  // panning and pitch centred
        if (in && v.note >= 0 && v.note < 128) v.slot = int16_t(in[SI_MAP + uint32_t(v.note)]);
        sampler_voice_set_pitch(&v, d, slot, net);
        d->idle = 0;
    }
}

void remove_preview_module(window* main_win) {
    zintra_win_data* d = project_of(main_win);
    sound_net_view* view = d ? sound_net_get_view(main_win) : nullptr;
    if (!view) return;
    zintra_engine* e = d->engine;
    if (view->preview_module) {
        drop_preview_module(view->preview_module, e);
        view->preview_module = 0;
        make_current(e, view->preview_saved_module, view->preview_saved_generator);
        after_change(main_win);
    }
    if (view->sample_preview) drop_sample_preview(view->sample_preview, main_win, e);
}

int module_preview_handler(fdialog_preview* p, window_manager* wm) {
    window* main_win = zintra_find_main_window(wm);
    zintra_win_data* d = project_of(main_win);
    if (!d || !p) return 1;
    switch (p->event) {
        case FDIALOG_PREVIEW_OPENED: panel_opened(p, main_win, wm); break;
        case FDIALOG_PREVIEW_FILE: module_file_selected(p, main_win, d); break;
        case FDIALOG_PREVIEW_CLOSED:
            remove_preview_module(main_win);
            panel_closed(p, wm);
            break;
        default: break;
    }
    return 0;
}

int sample_preview_handler(fdialog_preview* p, window_manager* wm) {
    window* main_win = zintra_find_main_window(wm);
    zintra_win_data* d = project_of(main_win);
    if (!d || !p) return 1;
    switch (p->event) {
        case FDIALOG_PREVIEW_OPENED: panel_opened(p, main_win, wm); break;
        case FDIALOG_PREVIEW_FILE: sample_file_selected(p, main_win, d); break;
        case FDIALOG_PREVIEW_CLOSED: {
            drop_sample_preview(p, main_win, d->engine);
            if (sound_net_view* view = sound_net_get_view(main_win); view && view->sample_preview == p)
                view->sample_preview = nullptr;
            panel_closed(p, wm);
            break;
        }
        default: break;
    }
    return 0;
}
