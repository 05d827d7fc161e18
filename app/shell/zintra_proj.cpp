// Projects of the main window: new, load and import, save and save as with
// the one-time backup, merge, the template, and the window title.
#include "app/module_view/ctl_props.h"
#include "app/module_view/module_ctls.h"
#include "app/shell/zintra_proj.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/brush.h"
#include "app/module_view/module_preview.h"
#include "app/module_view/module_props.h"
#include "app/module_view/sound_net.h"
#include "app/pattern_editor/pat_entry.h"
#include "app/pattern_editor/pat_frame.h"
#include "app/pattern_editor/pat_props.h"
#include "app/shell/zintra_template.h"
#include "app/core/zintra_text.h"
#include "app/shell/zintra_timeline.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_app.h"
#include "app/shell/zintra_main.h"
#include "engine/controls/dialog.h"
#include "engine/controls/filedlg.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tfs_format.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttext.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_start.h"
#include "synth/project/zintra_undo.h"

namespace {

constexpr const char* k_load_props = ".zintra_song_l";
constexpr const char* k_save_props = ".zintra_song_s";
constexpr const char* k_load_mask = "zintra/mod/xm/mid/midi";
constexpr const char* k_import_mask = "mod/xm/mid/midi";

// Saves at exit, restart or suspension show nothing on the screen.
bool quiet_now(const window_manager* wm) {
    return wm->exit_request || wm->restart_request || (wm->state_bits & 3);
}

// After a merge asked to select what came in: modules and pattern
// placements are selected exactly when the loader marked them new.
void select_merged(uint32_t flags, zintra_engine* e) {
    if ((flags & ZINTRA_LOAD_MODULES) && e->net) {
        for (uint32_t s = 1; s < e->net->slot_count; s++) {
            tembra_module& m = e->net->modules[s];
            if (!(m.flags & TEMBRA_USED)) continue;
            if (m.flags2 & TEMBRA_F2_NEWLY_LOADED)
                tembra_change_flags(&m, TEMBRA_SELECTED, 0);
            else
                tembra_change_flags(&m, 0, TEMBRA_SELECTED);
        }
    }
    if (flags & ZINTRA_LOAD_PATTERNS) {
        zintra_sound_lock lock(e);  // the song plays on: the render reads these flags
        for (int i = 0; i < e->slot_count; i++) {
            if (!e->patterns[i]) continue;
            uint32_t& f = e->infos[i].flags;
            f = (f & ~uint32_t(ZINTRA_INFO_SELECTED)) | ((f & ZINTRA_INFO_NEW) ? uint32_t(ZINTRA_INFO_SELECTED) : 0u);
        }
    }
}

void replace_filename(zintra_win_data* d, const char* name) {
    char* copy = name ? tmem_strdup(name) : nullptr;
    tmem_free(d->proj_filename);
    d->proj_filename = copy;
}

// The editors that show project contents start over.
void close_project_windows(window* main_win) {
    remove_ctl_props(main_win);
    remove_module_props(main_win);
    module_ctls_reinit(main_win, 0);
}


// The project as it is now counts as the user's saved (or freshly made) one.
void mark_saved(zintra_win_data* d) {
    if (!d->engine) return;
    d->file_known = 1;
    // The user's changes only: a play and its stop change nothing to ask about.
    d->file_changes = zintra_user_changes(d->engine);
    d->file_net_changes = zintra_user_net_changes(d->engine);
}

}  // namespace

char* zintra_backup_name(const char* name) {
    if (!name) return nullptr;
    std::string s = name;
    const char* base = tfs_get_filename_without_dir(name);
    const size_t base_at = size_t(base - name);
    const size_t dot = s.rfind('.');
    // Only a dot inside the file name cuts, and not one that starts it.
    if (dot != std::string::npos && dot > base_at) s.resize(dot);
    s += ".BACKUP.zintra";
    return tmem_strdup(s.c_str());
}

int zintra_key_generator(const zintra_engine* e) {
    tembra_net* net = e ? e->net : nullptr;
    if (!net) return -1;
    // A module of a type this version does not know keeps the flags its
    // file gave it, but makes no sound.
    auto generator = [net](int slot, bool unmuted) {
        const tembra_module* m = slot > 0 && uint32_t(slot) < net->slot_count ? &net->modules[slot] : nullptr;
        return m && tembra_is_live(m) && m->handler != tembra_default_handler && (tembra_flags(m) & TEMBRA_GENERATOR) &&
               !(unmuted && (tembra_flags(m) & TEMBRA_MUTE));
    };
    if (generator(e->last_generator, false)) return e->last_generator;
    std::vector<uint32_t> notes(net->slot_count, 0);
    for (int s = 0; s < e->slot_count; s++) {
        zintra_pattern* p = zintra_get_pattern(s, e);
        if (!p || !p->data || (e->infos && (e->infos[s].flags & ZINTRA_INFO_MUTED))) continue;
        for (int l = 0; l < p->lines; l++)
            for (int t = 0; t < p->tracks; t++) {
                const zintra_pattern_event& ev = *zintra_cell(p, l, t);
                const int module = int(ev.module) - 1;  // 0: none
                if (ev.note > 0 && ev.note < ZINTRA_NOTE_OFF && generator(module, true)) notes[size_t(module)]++;
            }
    }
    int best = -1;
    for (uint32_t s = 1; s < net->slot_count; s++)
        if (notes[s] > (best < 0 ? 0 : notes[size_t(best)])) best = int(s);
    for (uint32_t s = 1; best < 0 && s < net->slot_count; s++)
        if (generator(int(s), true)) best = int(s);
    return best;
}

bool zintra_refuse_damaged_song(const zintra_engine* e, std::string& lost) {
    if (lost.empty() || zintra_key_generator(e) >= 0) return false;
    lost = string_printf(ttext_tr("%s; nothing that sounds was kept"), lost.c_str());
    return true;
}

std::string zintra_damaged_song_text(const std::string& name, const std::string& lost, const char* gap) {
    return string_printf(ttext_tr("%s is damaged:%s%s"), name.c_str(), gap, lost.c_str());
}

void zintra_keys_to_a_generator(zintra_engine* e) {
    const int g = zintra_key_generator(e);
    if (g < 0 || g == e->last_generator) return;
    e->last_generator = g;
    if (e->sel_module <= 0 || !tembra_get_module(e->sel_module, e->net)) e->sel_module = g;
}

namespace {

// A whole project loads into an engine of its own, which replaces the
// window's only once the load succeeded: a file that fails part way, or a
// damaged song that kept nothing that sounds, leaves the open project as it
// was, with its name, unsaved changes and undo history.  Without memory for
// the second engine the load is refused.
int load_whole(const char* name, int fd, uint32_t flags, zintra_win_data* d, window* main_win, std::string* why) {
    zintra_engine* x = zintra_new_engine(d);
    if (!x) {
        *why = ttext_tr("not enough memory for a second project");
        return -1;
    }
    // The name the flags keep is the open project's.
    if (flags & (ZINTRA_LOAD_KEEP_NAME | ZINTRA_LOAD_EMPTY_NAME_KEEPS)) zintra_rename(x, d->engine->name);
    const int r = fd ? zintra_load_proj_from_fd(fd, flags, x, why) : zintra_load_proj_from_file(name, flags, x, why);
    if (r != 0 || zintra_refuse_damaged_song(x, *why)) {
        zintra_free_engine(x);
        return r != 0 ? r : -1;
    }
    main_stop_timeline(main_win);
    zintra_install_engine(d, x);
    return 0;
}

// A load that failed says why: in the error box (for a named file) and on
// the terminal.
void tell_load_failed(const char* name, const std::string& why, window_manager* wm) {
    const char* cause = why.empty() ? ttext_tr("unknown cause") : why.c_str();
    // A command-line render says it in its own words.
    if (!zintra_cmdline_exporting()) {
        zintra_say("can't load " + (name ? printable_text(name) : std::string("the project")) + ": " + cause);
    }
    if (!name) {
        tlog_printf("Can't load the project: %s\n", cause);
        return;
    }
    const std::string detail = std::string(tfs_get_filename_without_dir(name)) + ":\n" + cause;
    edialog_open(zintra_get_text(ZT_CANT_LOAD), detail.c_str(), wm);
}

// A damaged song that was read (`lost` says what it lost) says so: in a
// box that stays until closed (for a named file) and on the terminal.
void tell_damaged(const char* name, const std::string& lost, bool merged, window_manager* wm) {
    const char* done = merged ? ttext_tr("what was kept joined the project") : ttext_tr("what was kept is open");
    if (!zintra_cmdline_exporting()) {
        const std::string song = name ? printable_text(name) : ttext_tr("the song");
        zintra_say("warning: " + zintra_damaged_song_text(song, lost) + "; " + done);
    }
    if (!name) {
        tlog_printf("The song is damaged: %s; %s\n", lost.c_str(), done);
        return;
    }
    const std::string shown = zintra_damaged_song_text(tfs_get_filename_without_dir(name), lost, "\n") + "; " + done;
    edialog_open(shown.c_str(), nullptr, wm);
}

}  // namespace

int load_proj_with_name(const char* name, int fd, uint32_t flags, window* main_win) {
    return zintra_load_project(name, fd, flags, main_win, nullptr);
}

int zintra_load_project(const char* name, int fd, uint32_t flags, window* main_win, std::string* why_out) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_load_project");
    if (!d || !d->engine) return -1;
    window_manager* wm = main_win->wm;
    const bool merge = (flags & (ZINTRA_LOAD_MODULES | ZINTRA_LOAD_PATTERNS)) != 0;
    if (!fd && !(name && *name)) return -1;
    show_status_message(zintra_get_text(ZT_LOADING), 1000, wm);
    std::string mine;
    std::string& why = why_out ? *why_out : mine;
    // A merge leaves the song playing, in the engine itself.
    const int r = !merge  ? load_whole(name, fd, flags, d, main_win, &why)
                  : fd    ? zintra_load_proj_from_fd(fd, flags, d->engine, &why)
                          : zintra_load_proj_from_file(name, flags, d->engine, &why);
    zintra_engine* e = d->engine;
    if (r == 0 && merge) {
        get_pat_props_data(main_win);
        module_ctls_reinit(main_win, 0);
        recalc_regions(wm);
        if (flags & ZINTRA_LOAD_KEEP_NEW_FLAGS) select_merged(flags, e);
        status_message_hide(wm);
        if (!why_out && !why.empty()) tell_damaged(name, why, true, wm);
        return 0;
    }
    if (r == 0) {
        // The note keys sound at once: they play a generator of the song.
        zintra_keys_to_a_generator(e);
        // Whoever loaded it says whether it is the user's saved project.
        d->file_known = 0;
        replace_filename(d, name);
        timeline_reset_scroll(main_win);
        get_pat_props_data(main_win);
        close_project_windows(main_win);
        recalc_regions(wm);
        // An imported song's importer placed its boxes without their sizes.
        if (name && tfs_get_file_format(name, 0) != TFS_FORMAT_PROJECT)
            sound_net_spread_boxes(sound_net_get_view(main_win), 1);
        set_edit_state(main_win, 0);
        set_cursor_position2(main_win, e->cur_pattern, e->cur_track, 0, e->cur_line);
        if (e->name && e->name[0] && !(flags & ZINTRA_LOAD_KEEP_NAME))
            show_status_message(e->name, 2, wm);
        else
            status_message_hide(wm);
        if (name) set_zintra_window_name(name, main_win);
        if (!why_out && !why.empty()) tell_damaged(name, why, false, wm);
        return 0;
    }
    status_message_hide(wm);
    if (!why_out) tell_load_failed(name, why, wm);
    return r;
}

void load_proj(window* main_win, int import) {
    zintra_win_data* d = check_zintra_win(main_win, "load_proj");
    if (!d || !zintra_ask_save_changes(main_win)) return;
    const char* chosen = fdialog_run(zintra_get_text(import ? ZT_IMPORT_PROJECT : ZT_LOAD_PROJECT),
                                     import ? k_import_mask : k_load_mask, k_load_props, nullptr, FDIALOG_OPEN,
                                     main_win->wm);
    if (!chosen || !chosen[0]) return;
    char* name = tmem_strdup(chosen);
    if (load_proj_with_name(name, 0, ZINTRA_LOAD_UNSAVED, main_win) == 0) mark_saved(d);
    tmem_free(name);
}

namespace {

// Old tracker songs often carry no signature the detector knows: what it
// does not recognise goes to the song loader too.
bool is_song(const char* name) {
    if (zintra_is_pattern_file(name)) return false;
    const int format = tfs_get_file_format(name, 0);
    return zintra_is_proj_file_type(format) || format == TFS_FORMAT_UNKNOWN;
}

int load_named(const char* name, bool song, uint32_t flags, zintra_win_data* d, window* main_win,
               std::string* why = nullptr) {
    char* copy = tmem_strdup(name);
    int r = -1;
    if (!song) {
        r = zintra_is_pattern_file(copy) ? zintra_brush_open(main_win, copy) : module_load(copy, 0, 0, main_win);
    } else if ((r = zintra_load_project(copy, 0, flags, main_win, why)) == 0) {
        mark_saved(d);
    }
    tmem_free(copy);
    return r;
}

}  // namespace

int zintra_load_named_file(const char* name, uint32_t flags, window* main_win, std::string* why) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_load_named_file");
    if (!d || !name || !*name) return -1;
    return load_named(name, is_song(name), flags, d, main_win, why);
}

void zintra_tell_load_outcome(const char* name, int result, const std::string& why, window* main_win) {
    if (!name || !main_win || !is_song(name)) return;
    if (result != 0) tell_load_failed(name, why, main_win->wm);
    else if (!why.empty()) tell_damaged(name, why, false, main_win->wm);
}

int zintra_open_file(const char* name, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_open_file");
    if (!d || !name || !*name) return -1;
    // A module joins the project; a song replaces it.
    const bool song = is_song(name);
    if (song && !zintra_ask_save_changes(main_win)) return -1;
    return load_named(name, song, ZINTRA_LOAD_UNSAVED, d, main_win) == 0 ? 0 : -1;
}

int load_proj_template(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "load_proj_template");
    if (!d) return -1;
    int r = -1;
    if (const char* configured = tconfig_get_str_value("template", nullptr, nullptr)) {
        char* name = tmem_strdup(configured);
        r = load_proj_with_name(name, 0, ZINTRA_LOAD_EMPTY_NAME_KEEPS, main_win);
        tmem_free(name);
    } else {
        std::span<const uint8_t> t = zintra_builtin_template();
        void* block = tmem_new(uint32_t(t.size()), "load_proj_template");
        int fd = 0;
        if (block) {
            std::memcpy(block, t.data(), t.size());
            fd = tfs_open_in_memory(nullptr, block, uint32_t(t.size()));
        }
        if (fd) {
            loading_builtin_template.store(1);
            r = load_proj_with_name(nullptr, fd, ZINTRA_LOAD_BUILTIN_TEMPLATE, main_win);
            loading_builtin_template.store(0);
            tfs_close(fd);
        }
        tmem_free(block);
    }
    // A template loads as an unnamed project, nothing in it to save yet.
    replace_filename(d, nullptr);
    mark_saved(d);
    return r;
}

void new_proj(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "new_proj");
    if (!d || !d->engine) return;
    window_manager* wm = main_win->wm;
    if (!zintra_ask_save_changes(main_win)) return;
    const int answer = dialog_run(nullptr, zintra_get_text(ZT_CREATE_NEW_ASK), zintra_get_text(ZT_TEMPLATE_EMPTY_CANCEL), wm);
    if (answer < 0 || answer > 1) return;
    replace_filename(d, nullptr);
    timeline_reset_scroll(main_win);
    main_stop(main_win);
    // The sound thread never sees the engine half freed.
    zintra_engine* e = d->engine;
    zintra_sound_ctl_callback(ZINTRA_SOUND_STOP, d, e);
    zintra_engine_deinit(e);
    zintra_engine_init(ZINTRA_MAIN_ENGINE, d->sound ? d->sound->rate : TOLVAN_SOUND_RATE, d, d->sound,
                       zintra_sound_ctl_callback, d, e);
    e->sel_module = 1;
    e->last_generator = 1;
    zintra_sound_ctl_callback(ZINTRA_SOUND_PLAY, d, e);
    close_project_windows(main_win);
    get_pat_props_data(main_win);
    if (answer == 0) load_proj_template(main_win);
    mark_saved(d);
    wm_set_title(nullptr, wm);
    recalc_regions(wm);
    if (wm->root) draw_window(wm->root, wm);
}

bool zintra_is_project_target(const char* name) {
    if (!name || !*name) return false;
    if (tfs_get_file_size(name) > 0) return tfs_get_file_format(name, 0) == TFS_FORMAT_PROJECT;
    const char* ext = std::strrchr(tfs_get_filename_without_dir(name), '.');
    return ext && strcasecmp(ext, ".zintra") == 0;
}

std::string zintra_project_name_for(const char* name) {
    std::string base = name ? tfs_get_filename_without_dir(name) : "";
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base + ".zintra";
}

std::string zintra_name_beside(const char* file, const char* ext) {
    if (!file || !*file || !ext) return "";
    char* plat = tfs_make_filename(nullptr, file, 1);
    std::string path = plat ? plat : "";
    tmem_free(plat);
    if (path.empty()) return "";
    if (path[0] != '/') {
        char cwd[TFS_PATH_BUF];
        if (!getcwd(cwd, sizeof cwd)) return "";
        path = std::string(cwd) + "/" + path;
    }
    const size_t slash = path.rfind('/');
    std::string base = path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    base += std::string(".") + ext;
    const std::string folder = path.substr(0, slash + 1);
    // A folder that takes no new file (a read-only song collection) is not
    // proposed: the name goes to the folder the dialog remembers.
    return access(folder.c_str(), W_OK | X_OK) == 0 ? folder + base : base;
}

int save_proj(int save_as, window* main_win, uint32_t flags) {
    zintra_win_data* d = check_zintra_win(main_win, "save_proj");
    if (!d || !d->engine) return -1;
    window_manager* wm = main_win->wm;
    remove_preview_module(main_win);
    char* target = d->proj_filename ? tmem_strdup(d->proj_filename) : nullptr;
    // A song read from a MIDI, XM or MOD file is saved as a project beside
    // it, never over it.
    // Save as proposes the file's own folder and name (with ".zintra").
    std::string proposal = zintra_name_beside(target, "zintra");
    if (target && !zintra_is_project_target(target)) {
        tmem_free(target);
        target = nullptr;
    }
    if (save_as == 1 || !target) {
        const char* suggested = !proposal.empty()                            ? proposal.c_str()
                                : d->engine->name && d->engine->name[0] ? d->engine->name
                                                                        : nullptr;
        const char* chosen = fdialog_run(zintra_get_text(ZT_SAVE_PROJECT), "zintra", k_save_props, suggested, 0, wm);
        tmem_free(target);
        if (!chosen || !chosen[0]) return -1;
        target = tmem_strdup(chosen);
    }
    if (!target) return -1;
    if (tfs_get_file_size(target) > 0) {
        if (dialog_overwrite(target, wm) != 0) {
            tmem_free(target);
            return -1;
        }
        // The backup keeps the oldest version: it is made once, never replaced.
        if (tconfig_get_str_value("proj_backup", nullptr, nullptr)) {
            char* backup = zintra_backup_name(target);
            if (backup && tfs_get_file_size(backup) <= 0 && tfs_copy_file(backup, target) != 0) {
                const std::string why = tfs_save_failure_text(backup);
                tlog_printf("save_proj(): can't copy %s to %s\n", target, backup);
                edialog_open(zintra_get_text(ZT_CANT_SAVE), why.c_str(), wm);
                tmem_free(backup);
                tmem_free(target);
                return -1;
            }
            tmem_free(backup);
        }
    }
    // The project takes the new name (and the recent lists the file) only
    // once the file is written: after a failure Save aims where it did.
    const int r = save_proj_with_ui_info(target, main_win, flags);
    if (r == 0) {
        mark_saved(d);
        if (!d->proj_filename || std::strcmp(d->proj_filename, target) != 0) replace_filename(d, target);
        fdialog_saved(target, wm);
    }
    tmem_free(target);
    return r == 0 ? 0 : -1;
}

void zintra_mark_project_saved(window* main_win) {
    if (zintra_win_data* d = check_zintra_win(main_win, "zintra_mark_project_saved")) mark_saved(d);
}

bool zintra_project_changed(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_project_changed");
    if (!d || !d->engine) return false;
    return !d->file_known || zintra_user_changes(d->engine) != d->file_changes ||
           zintra_user_net_changes(d->engine) != d->file_net_changes;
}

bool zintra_ask_save_changes(window* main_win) {
    if (!zintra_project_changed(main_win)) return true;
    const int answer =
        dialog_run(nullptr, zintra_get_text(ZT_SAVE_CHANGES), zintra_get_text(ZT_YES_NO_CANCEL), main_win->wm);
    if (answer == 1) return true;
    return answer == 0 && save_proj(0, main_win, 2) == 0;
}

namespace {

// What a save with the interface's information writes besides the project:
// the pattern cursor.  A preview module never goes into a file (autosave
// may come while a file dialog plays one).
void ui_info_into_engine(window* main_win, zintra_engine* e) {
    remove_preview_module(main_win);
    int track = 0, line = 0;
    get_cursor_position(main_win, &track, nullptr, &line);
    e->cur_track = track;
    e->cur_line = line;
}

}  // namespace

void* save_proj_with_ui_info_to_memory(window* main_win, int* err) {
    *err = -1;
    zintra_win_data* d = check_zintra_win(main_win, "save_proj_with_ui_info_to_memory");
    if (!d || !d->engine) return nullptr;
    ui_info_into_engine(main_win, d->engine);
    return zintra_save_proj_to_memory(0, d->engine, err);
}

int save_proj_with_ui_info(const char* name, window* main_win, uint32_t flags) {
    zintra_win_data* d = check_zintra_win(main_win, "save_proj_with_ui_info");
    if (!d || !d->engine) return -1;
    window_manager* wm = main_win->wm;
    zintra_engine* e = d->engine;
    const bool quiet = quiet_now(wm);
    if (!quiet) show_status_message(zintra_get_text(ZT_SAVING), 1000, wm);
    ui_info_into_engine(main_win, e);
    const int r = zintra_save_proj_to_file(name, flags, e);
    // The cause is read at once: the next save of any file replaces it.
    const std::string why = r != 0 && name ? tfs_save_failure_text(name) : std::string();
    if (!quiet) status_message_hide(wm);
    if (r == 0 && name) set_zintra_window_name(name, main_win);
    // The writer logged the full path; the window names the file and the cause.
    if (r != 0 && !quiet && name) edialog_open(zintra_get_text(ZT_CANT_SAVE), why.c_str(), wm);
    return r;
}

void merge_proj(window* main_win) {
    if (!check_zintra_win(main_win, "merge_proj")) return;
    window* frame = fdialog_open(zintra_get_text(ZT_MERGE_PROJECT), k_load_mask, k_load_props, nullptr, FDIALOG_OPEN,
                                 main_win->wm);
    if (frame && frame->children_count) set_window_action_handler(frame->children[0], merge_fdialog_action_handler, main_win);
}

int merge_fdialog_action_handler(void* user_data, window* fdialog, window_manager* wm) {
    auto* main_win = static_cast<window*>(user_data);
    if (!check_zintra_win(main_win, "merge_fdialog_action_handler")) return 0;
    const char* name = fdialog_get_filename(fdialog);
    if (!name || !name[0]) return 0;
    window* frame = dialog_open(zintra_get_text(ZT_MERGE_PROJECT), nullptr, zintra_get_text(ZT_MERGE_BUTTONS), 0, wm);
    window* inner = frame && frame->children_count ? frame->children[0] : nullptr;
    if (!inner) return 0;
    win_attach_named_data(inner, "filename", tmem_strdup(name));
    set_window_action_handler(inner, merge_dialog_action_handler, main_win);
    return 0;
}

int merge_dialog_action_handler(void* user_data, window* dialog, window_manager*) {
    auto* main_win = static_cast<window*>(user_data);
    zintra_win_data* d = check_zintra_win(main_win, "merge_dialog_action_handler");
    if (!d || !d->engine || !dialog) return 1;
    static constexpr uint32_t k_flags[3] = {0x50, 0x60, 0x70};  // Modules, Patterns, All
    const int answer = dialog->result;
    if (answer < 0 || answer > 2) return 1;
    const char* name = static_cast<const char*>(win_get_named_data(dialog, "filename"));
    if (!name || load_proj_with_name(name, 0, k_flags[answer], main_win) != 0) return 1;
    // One undo step takes the whole merge back.
    undo_action a{};
    a.type = ZINTRA_ACT_MERGE;
    a.p0 = -1;
    a.p1 = -1;
    if (int r = undo_add_action(&a, &d->engine->undo)) tlog_printf("undo_add_action(): action %d error %d\n", 42, r);
    undo_next_level(&d->engine->undo);
    return 1;
}

void set_zintra_window_name(const char* name, window* main_win) {
    if (!check_zintra_win(main_win, "set_zintra_window_name")) return;
    window_manager* wm = main_win->wm;
    if (!name) {
        wm_set_title(nullptr, wm);
        return;
    }
    // Session files and backups do not name the project.
    if (std::strstr(name, ".zintra_prev_session") || std::strstr(name, "BACKUP.zintra")) return;
    wm_set_title(tfs_get_filename_without_dir(name), wm);
}
