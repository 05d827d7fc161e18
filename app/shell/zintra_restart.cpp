// The work in progress kept across a restart of the program's start-up.
#include "app/shell/zintra_restart.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "app/core/zintra_win.h"
#include "app/shell/zintra_app.h"
#include "app/shell/zintra_main.h"
#include "app/shell/zintra_proj.h"
#include "app/shell/zintra_stack.h"
#include "engine/controls/dialog.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttext.h"
#include "engine/runtime/tundo.h"
#include "engine/wm/wm.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

constexpr int WM_TEXT_YES_NO = 3;  // "Yes;No"

// A tmem block taken out of the runtime's accounting, so that it outlives
// the runtime's restart (which starts its counts afresh); freed here.
class carried_block {
public:
    carried_block() = default;
    carried_block(const carried_block&) = delete;
    carried_block& operator=(const carried_block&) = delete;
    carried_block(carried_block&& o) noexcept { *this = std::move(o); }
    carried_block& operator=(carried_block&& o) noexcept {
        if (this != &o) {
            reset();
            std::swap(base_, o.base_);
            std::swap(offset_, o.offset_);
            std::swap(size_, o.size_);
        }
        return *this;
    }
    ~carried_block() { reset(); }

    // Takes the block (null: nothing).
    void take(void* block) {
        reset();
        if (!block) return;
        size_ = tmem_get_size(block);
        base_ = tmem_get_header(block, &offset_);
    }
    void reset() {
        std::free(base_);
        base_ = nullptr;
        size_ = 0;
    }
    explicit operator bool() const { return base_ != nullptr; }
    // Still a tmem block in its layout (its size before it), which the
    // runtime's calls read in place; it must not be freed or resized
    // through them.
    void* block() const { return base_ ? static_cast<uint8_t*>(base_) + offset_ : nullptr; }
    const uint8_t* data() const { return static_cast<const uint8_t*>(block()); }
    uint32_t size() const { return size_; }

private:
    void* base_ = nullptr;
    int offset_ = 0;
    uint32_t size_ = 0;
};

// What comes back after the restart.
struct kept_work {
    bool pending = false;
    carried_block project;
    carried_block history;  // none: the history was left behind
    carried_block history_state;  // what the history relies on beyond the project file
    std::optional<std::string> file_name;
    bool changed = false;  // since the user last loaded or saved it
    // The session file holds the project (or, with a previous session kept
    // unanswered, the project is as this run opened it): the next start
    // does not write it again until something changes.
    bool session_current = false;
    uint8_t session_kept = 0;
    uint8_t cmdline_loaded = 0;
    int stack_level = 0;
    std::array<std::optional<std::string>, ZINTRA_STACK_NAMES> stack_names;
};

kept_work g_kept;

std::optional<std::string> text_of(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }
char* tracked(const std::optional<std::string>& s) { return s ? tmem_strdup(s->c_str()) : nullptr; }

// A failure the user must hear of: the log, the terminal and a box.
void tell_failure(const char* message, const std::string& detail, window_manager* wm) {
    zintra_say(std::string(message) + ": " + detail);
    edialog_open(message, detail.c_str(), wm);
}

// A Sampler of the network that is recording (its take, not finished, is
// no part of the project), or null.
const tembra_module* recording_sampler(tembra_net* net) {
    for (uint32_t s = 1; net && s < net->slot_count; s++) {
        tembra_module* m = &net->modules[s];
        if (!(tembra_flags(m) & TEMBRA_USED) || m->handler != tembra_sampler || !m->data) continue;
        if (tembra_shared(static_cast<sampler_data*>(m->data)->rec.on).load(std::memory_order_relaxed)) return m;
    }
    return nullptr;
}

// The carried project, read in place: no second copy of it is made, and
// nothing can lose it before it is loaded.
int load_kept_project(const kept_work& k, window* main_win, std::string* why) {
    const int fd = tfs_open_in_memory(nullptr, k.project.block(), k.project.size());
    if (!fd) {
        *why = ttext_tr("too many files are open");
        return -1;
    }
    const int r =
        zintra_load_project(nullptr, fd, k.session_current ? 0u : uint32_t(ZINTRA_LOAD_UNSAVED), main_win, why);
    tfs_close(fd);
    return r;
}

// Keeps the project as it stands in `k`; false (the window and the
// terminal told why) when it cannot be.
bool keep_project(window* main_win, kept_work* k) {
    k->project.reset();  // its memory may be wanted for the new copy
    int err = 0;
    k->project.take(save_proj_with_ui_info_to_memory(main_win, &err));
    if (k->project) return true;
    // A cause from the system (strerror) comes as the C library gives it.
    const std::string why = err > 0 ? std::strerror(err) : ttext_tr("the project could not be written");
    tlog_printf("Restart: the project could not be kept (%s)\n", why.c_str());
    tell_failure(ttext_tr("Can't restart"),
                 string_printf(ttext_tr("The project could not be kept for the restart: %s.\nNothing was restarted; "
                                        "save your work before you try again."),
                               why.c_str()),
                 main_win->wm);
    return false;
}

// Keeps the undo history as it stands in `k`: false when it cannot be
// kept (no memory), `k` then holding none.
bool keep_history(zintra_engine* e, kept_work* k) {
    k->history.reset();
    k->history_state.reset();
    if (e->undo.count == 0) return true;
    k->history.take(undo_save_history(&e->undo));
    if (k->history) k->history_state.take(zintra_save_history_state(e));
    if (k->history && k->history_state) return true;
    k->history.reset();
    k->history_state.reset();
    return false;
}

const char* history_lost() { return ttext_tr("- the undo history (not enough memory to keep it)\n"); }

// Names what a restart now loses and asks: true when the user says Yes.
bool restart_anyway(const std::string& lost, window_manager* wm) {
    tlog_printf("Restart: it would lose\n%s", lost.c_str());
    const std::string ask = std::string("!") + ttext_tr("A restart now loses:") + "\n" + lost + ttext_tr("Restart anyway?");
    return dialog_run(nullptr, ask.c_str(), wm_get_text(WM_TEXT_YES_NO), wm) == 0;
}

}  // namespace

int zintra_restart_keep(window_manager* wm) {
    window* main_win = zintra_find_main_window(wm);
    zintra_win_data* d = zintra_main_data(main_win);
    if (!d || !d->engine) return 0;
    g_kept = kept_work{};
    zintra_engine* e = d->engine;
    // A song playing stops as at Stop, which changes the project (a take
    // lands in its pattern and in the undo history, what the song's effects
    // set goes back): it stops only once the restart goes ahead, and the
    // copies are made after it.  A song at rest is kept before the
    // question, so that a project that cannot be kept asks nothing.
    const bool playing = e->playing.load() || e->recording.load();
    kept_work k;
    if (!playing && !keep_project(main_win, &k)) return -1;
    // What would not come back is asked about first.
    const bool history_kept = keep_history(e, &k);
    std::string lost = history_kept ? "" : history_lost();
    if (const tembra_module* m = recording_sampler(e->net))
        lost += string_printf(ttext_tr("- the recording the Sampler \"%s\" is making\n"), m->name);
    if (!lost.empty() && !restart_anyway(lost, wm)) return -1;
    if (playing) {
        // What the stop lands goes into new copies.
        k.history.reset();
        k.history_state.reset();
        main_stop(main_win);
        if (!keep_project(main_win, &k)) return -1;
        if (!keep_history(e, &k) && history_kept && !restart_anyway(history_lost(), wm)) return -1;
    }
    k.file_name = text_of(d->proj_filename);
    k.changed = zintra_project_changed(main_win);
    k.cmdline_loaded = d->cmdline_loaded;
    k.stack_level = d->stack_level;
    for (int level = 0; level < d->stack_level && level < ZINTRA_STACK_NAMES; level++)
        k.stack_names[size_t(level)] = text_of(d->stack_names[level]);
    k.pending = true;
    tlog_printf("Restart: the project is kept (%u bytes, %u undo actions%s)\n", k.project.size(), e->undo.count,
                k.history || e->undo.count == 0 ? "" : " left behind");
    g_kept = std::move(k);
    return 0;
}

void zintra_restart_closing(window_manager* wm) {
    zintra_win_data* d = zintra_main_data(zintra_find_main_window(wm));
    if (!g_kept.pending || !d) return;
    // Written now rather than as the main window closes, so that what the
    // file holds is known.
    g_kept.session_current = zintra_stack_try_save_last_session(d->win) != -2;
    g_kept.session_kept = d->session_kept;
}

bool zintra_restart_pending() { return g_kept.pending; }

bool zintra_restart_restore(window* main_win) {
    if (!g_kept.pending) return false;
    const kept_work k = std::exchange(g_kept, kept_work{});
    zintra_win_data* d = check_zintra_win(main_win, "zintra_restart_restore");
    if (!d) return false;
    window_manager* wm = main_win->wm;
    std::string why;
    if (load_kept_project(k, main_win, &why) != 0) {
        tlog_printf("Restart: the project did not come back: %s\n", why.c_str());
        tell_failure(ttext_tr("The project could not come back after the restart"),
                     why.empty() ? ttext_tr("unknown cause") : why, wm);
        return false;
    }
    d->cmdline_loaded = k.cmdline_loaded;
    d->session_kept = k.session_kept;
    tmem_free(d->proj_filename);
    d->proj_filename = tracked(k.file_name);
    if (d->proj_filename) set_zintra_window_name(d->proj_filename, main_win);
    if (!k.changed) zintra_mark_project_saved(main_win);
    d->stack_level = k.stack_level;
    for (int level = 0; level < ZINTRA_STACK_NAMES; level++) {
        tmem_free(d->stack_names[level]);
        d->stack_names[level] = tracked(k.stack_names[size_t(level)]);
    }
    zintra_stack_reinit_ui(main_win);
    if (k.history) {
        const int left = zintra_put_history_state(k.history_state.data(), k.history_state.size(), d->engine) != 0
                             ? -1
                             : undo_load_history(k.history.data(), k.history.size(), &d->engine->undo);
        if (left < 0)
            tell_failure(ttext_tr("The undo history did not come back after the restart"),
                         ttext_tr("not enough memory"), wm);
        else if (left > 0) tlog_printf("Restart: %d of the oldest undo actions did not fit the undo store\n", left);
    }
    tlog_printf("Restart: the project came back (stack level %d)\n", d->stack_level);
    return true;
}
