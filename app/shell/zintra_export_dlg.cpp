// The export dialog of the main menu: import of a foreign song, export of
// the project as WAV, FLAC or OGG Vorbis through the engine's export with a
// modal progress window, the speed test, and the MIDI export.
#include "app/shell/zintra_export_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/shell/zintra_app.h"
#include "app/shell/zintra_proj.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "app/shell/zintra_stack.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/popup.h"
#include "engine/controls/wm_text.h"
#include "engine/codecs/sound/sound_codec.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttext.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_layout.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_export.h"
#include "synth/project/zintra_midi.h"

namespace {

constexpr int WM_TEXT_OK = 0;
constexpr int WM_TEXT_CANCEL = 2;
constexpr int WM_TEXT_YES_NO = 3;

constexpr uint32_t MENU_TEXT_BYTES = 256;
constexpr int DIALOG_ITEM_SLOTS = 6;
constexpr int STATUS_STAYS = 1000;  // seconds: until status_message_hide

enum export_choice : int { CHOICE_IMPORT = 0, CHOICE_WAV, CHOICE_FLAC, CHOICE_OGG, CHOICE_MIDI };

// One format of the menu: the engine's file type and what the dialog asks.
struct export_format {
    int file_type;       // 0 for MIDI
    unsigned depths;     // text of the bit-depth popup, 0 without one
    unsigned buttons;
    unsigned title;      // file dialog title; "Exporting to ..." is title + 4
    const char* mask;
    const char* props;
};
constexpr export_format FORMATS[] = {
    {SOUND_FORMAT_WAV, ZT_DEPTHS_WAV, ZT_EXPORT_TEST_CANCEL, ZT_EXPORT_WAV, "wav", ".zintra_song_w"},
    {SOUND_FORMAT_FLAC, ZT_DEPTHS_FLAC, ZT_EXPORT_CANCEL, ZT_EXPORT_FLAC, "flac", ".zintra_song_flac"},
    {SOUND_FORMAT_OGG, 0, ZT_EXPORT_CANCEL, ZT_EXPORT_OGG, "ogg", ".zintra_song_ogg"},
    {0, 0, 0, ZT_EXPORT_MIDI, "mid/midi", ".zintra_song_m"},
};
constexpr unsigned EXPORTING_OFFSET = ZT_EXPORTING_WAV - ZT_EXPORT_WAV;  // "Export to WAV" -> "Exporting to WAV..."

const export_format& format_of(int choice) { return FORMATS[choice - CHOICE_WAV]; }

// The settings the format dialog asked for.
struct export_request {
    std::string name;  // empty until the file dialog gives one
    int sample_type = 1;
    bool replaces = false;  // a file of that name was there: "Overwrite?" was asked
};

// Fills the format dialog's items from the main window's settings, runs it
// and stores what it returns.  False when the dialog was cancelled.
bool run_format_dialog(int choice, zintra_win_data* d, export_request* req, window_manager* wm) {
    const export_format& f = format_of(choice);
    dialog_item items[DIALOG_ITEM_SLOTS] = {};
    dialog_item* it = items;
    if (f.depths) {
        it->kind = DITEM_POPUP;
        it->text = zintra_get_text(ZT_BIT_DEPTH);
        it->popup_items = zintra_get_text(f.depths);
        it->value = d->export_depth == 2 ? 1 : 0;
        it->id = EXPORT_ITEM_DEPTH;
    } else {
        it->kind = DITEM_SLIDER;
        it->text = zintra_get_text(ZT_QUALITY);
        it->min = 1;
        it->max = 100;
        it->value = std::clamp(d->ogg_export_q, 1, 100);
        it->normal_value = EXPORT_OGG_DEFAULT_QUALITY;
        it->id = EXPORT_ITEM_QUALITY;
    }
    it++;
    it->kind = DITEM_POPUP;
    it->text = zintra_get_text(ZT_EXPORT_MODE);
    it->popup_items = zintra_get_text(ZT_EXPORT_MODES);
    // A hand-edited configuration may hold a mode the engine does not know.
    bool known = d->export_mode >= ZINTRA_EXPORT_OUTPUT && d->export_mode <= ZINTRA_EXPORT_PER_MODULE_INPUT;
    it->value = known ? d->export_mode : d->export_mode_default;
    it->id = EXPORT_ITEM_MODE;

    wm->next.dialog_items = items;
    int button = dialog_run(zintra_get_text(ZT_SELECT_FORMAT), nullptr, zintra_get_text(f.buttons), wm);
    wm->next.dialog_items = nullptr;  // not taken when the dialog did not open
    if (button == 1 && choice == CHOICE_WAV) {
        req->name = "exporttest";
    } else if (button != 0) {
        return false;
    }

    if (dialog_item* depth = dialog_item_find(items, EXPORT_ITEM_DEPTH)) {
        d->export_depth = depth->value == 1 ? 2 : 1;
        tconfig_set_int_or_remove("export_depth", depth->value == 1 ? 1 : 0, 0, nullptr);
        req->sample_type = d->export_depth;
    } else {
        req->sample_type = 1;
    }
    if (dialog_item* q = dialog_item_find(items, EXPORT_ITEM_QUALITY)) {
        d->ogg_export_q = q->value;
        tconfig_set_int_or_remove("ogg_export_q", q->value, EXPORT_OGG_DEFAULT_QUALITY, nullptr);
    }
    if (dialog_item* mode = dialog_item_find(items, EXPORT_ITEM_MODE)) {
        d->export_mode = mode->value;
        tconfig_set_int_or_remove("export_mode", mode->value, d->export_mode_default, nullptr);
    }
    tconfig_save(nullptr);
    return true;
}

// The name the file dialog proposes: the song's folder and name with the
// format's extension, or the project's name in the dialog's folder.
std::string proposal(const export_format& f, const zintra_win_data* d) {
    const std::string ext(f.mask, std::strcspn(f.mask, "/"));
    if (d->proj_filename) return zintra_name_beside(d->proj_filename, ext.c_str());
    const char* name = d->engine && d->engine->name ? d->engine->name : "";
    return name[0] ? std::string(name) + "." + ext : "";
}

// Asks for the file name unless the dialog gave one; false when none came
// or an existing non-empty file is not to be overwritten.  The speed test
// writes nothing, so it asks nothing.
bool choose_file(int choice, const zintra_win_data* d, export_request* req, window_manager* wm) {
    const export_format& f = format_of(choice);
    if (req->name.empty()) {
        const std::string proposed = proposal(f, d);
        const char* chosen = fdialog_run(zintra_get_text(f.title), f.mask, f.props,
                                         proposed.empty() ? nullptr : proposed.c_str(), 0, wm);
        if (!chosen || !chosen[0]) return false;
        req->name = chosen;
    }
    if (choice != CHOICE_MIDI && zintra_export_is_dry_run(req->name.c_str())) return true;
    if (tfs_get_file_size(req->name.c_str()) <= 0) return true;
    req->replaces = true;
    return dialog_overwrite(req->name.c_str(), wm) == 0;
}

void redraw_screen(window_manager* wm) {
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

void engine_progress(void* user, int progress) { export_progress_callback(user, progress); }

// "<name> is as it was." for the file an export leaves alone.
std::string kept_line(const char* path) {
    const char* kept = zintra_get_text(ZT_EXPORT_FILE_KEPT);
    const char* file = tfs_get_filename_without_dir(path);
    std::string line(std::strlen(kept) + std::strlen(file), '\0');
    line.resize(size_t(std::max(0, std::snprintf(line.data(), line.size() + 1, kept, file))));
    return line;
}

// Moves a decorated window's frame to height y.
void move_frame_to(window* frame, int y) {
    frame->y = int16_t(y);
    if (decorator_data* dd = frame->children_count ? get_decorator_data(frame->children[0]) : nullptr)
        dd->saved_y = int16_t(y);
}

// The audio export behind a window that takes the pointer from the rest of
// the interface and a progress window with Cancel; the engine's result.
// *quit tells whether the exit question was answered Yes meanwhile.
int export_audio(int choice, const export_request& req, window* main_win, zintra_win_data* d, window_manager* wm,
                 std::vector<zintra_export_clip>* clipped, bool* quit) {
    window* root = wm->root;
    zintra_engine* e = d->engine;
    bool test = zintra_export_is_dry_run(req.name.c_str());
    const export_format& f = format_of(choice);

    window* background =
        new_window("Export background", 0, 0, root->xsize, root->ysize, wm->c_1, root, desktop_handler, wm);
    if (background) show_window(background);
    const char* caption = zintra_get_text(test ? ZT_EXPORTING_TEST : f.title + EXPORTING_OFFSET);
    int ysize = wm->control_size + wm->text_ysize + 3 * wm->interval;
    window* frame = new_decorated_window_with_data(caption, wm->normal_window_xsize, ysize, wm->c_dlg, root,
                                                   main_win, export_wav_handler, 0, wm);
    window* inner = frame && frame->children_count ? frame->children[0] : nullptr;
    if (frame) show_window(frame);
    redraw_screen(wm);

    auto* progress_data = inner ? static_cast<export_progress_data*>(inner->data) : nullptr;
    if (progress_data) progress_data->kept_name = req.replaces ? req.name.c_str() : nullptr;
    // The progress runs the window's events: what they ask for that would
    // change the project (a file handed over) waits for the export's end.
    const wm_inner_loop loop(wm);
    int r = zintra_export_to_wav(req.name.c_str(), req.sample_type, f.file_type, d->ogg_export_q, d->export_mode,
                                 e->sel_module, progress_data ? engine_progress : nullptr, progress_data, e,
                                 clipped);
    *quit = progress_data && progress_data->quit_after;

    if (frame) remove_window(frame, wm);
    if (background) remove_window(background, wm);
    redraw_screen(wm);
    return r;
}

// The MIDI export takes the file's name only when the whole file came out,
// so a failure leaves an earlier file as it was.
bool export_midi(const std::string& name, zintra_engine* e, window_manager* wm) {
    show_status_message(zintra_get_text(ZT_EXPORTING_MIDI), STATUS_STAYS, wm);
    const int r = zintra_export_to_midi(name.c_str(), e);
    status_message_hide(wm);
    return r == 0;
}

// What the speed test did, logged and shown above the log's tail (which
// holds the engine's own lines on it); a failed test is an error with its
// cause.
void show_test_result(int result, uint32_t ms, zintra_engine* e, window_manager* wm) {
    const bool stopped = result == ZINTRA_EXPORT_ABANDONED || (result == ZINTRA_EXPORT_OK && e->export_stop.load());
    if (result != ZINTRA_EXPORT_OK && !stopped) {
        edialog_open(ttext_tr("The export test failed:"), zintra_export_error_text(result), wm);
        return;
    }
    const double song = e->net && e->net->rate > 0 ? double(zintra_get_proj_frames(e)) / e->net->rate : 0;
    const double took = ms * 0.001;
    char text[512];  // two bytes a Cyrillic letter
    if (stopped)
        std::snprintf(text, sizeof text, ttext_tr("Export test: stopped after %.2f s; nothing was written."), took);
    else
        std::snprintf(text, sizeof text,
                      ttext_tr("Export test: the song (%.2f s) was rendered in %.2f s (%.0f times real time); "
                               "nothing was written."),
                      song, took, took > 0 ? song / took : 0.0);
    tlog_printf("%s\n", text);
    ldialog_open(text, wm);
}

// Frees the menu text on every way out.
struct menu_text {
    char* text = static_cast<char*>(tmem_new(MENU_TEXT_BYTES, "export_project"));
    menu_text() = default;
    menu_text(const menu_text&) = delete;
    menu_text& operator=(const menu_text&) = delete;
    ~menu_text() { tmem_free(text); }
};

}  // namespace

void export_project(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "export_project");
    if (!d || !d->engine) return;
    window_manager* wm = main_win->wm;
    menu_text menu;
    if (!menu.text) return;
    std::snprintf(menu.text, MENU_TEXT_BYTES, "%s", zintra_get_text(ZT_EXPORT_MENU));

    int choice = popup_menu_run(zintra_get_text(ZT_EXPORT_IMPORT), menu.text, POPUP_ABOVE_POINTER,
                                POPUP_ABOVE_POINTER, wm->c_menu, wm);
    if (choice < CHOICE_IMPORT || choice > CHOICE_MIDI) return;
    if (choice == CHOICE_IMPORT) {
        load_proj(main_win, 1);
        return;
    }
    export_request req;
    if (choice != CHOICE_MIDI && !run_format_dialog(choice, d, &req, wm)) return;
    if (!choose_file(choice, d, &req, wm)) return;
    main_stop(main_win);

    if (choice == CHOICE_MIDI) {
        const int r = export_midi(req.name, d->engine, wm) ? 0 : -1;
        fdialog_save_done(r, req.name.c_str(), zintra_get_text(ZT_CANT_SAVE), wm);
        return;
    }
    const uint32_t start = ttime_ms();
    std::vector<zintra_export_clip> clipped;
    bool quit = false;
    const int r = export_audio(choice, req, main_win, d, wm, &clipped, &quit);
    if (zintra_export_is_dry_run(req.name.c_str())) {
        show_test_result(r, ttime_ms() - start, d->engine, wm);
    } else if (r == ZINTRA_EXPORT_ABANDONED) {
        // Cancel (or a quit) in the progress window: every file begun is
        // gone, and what had the name before keeps it.  A program that
        // leaves says so on the terminal and in the log alone: its exit
        // question said it before.
        std::string text = zintra_get_text(ZT_EXPORT_CANCELLED);
        if (req.replaces) text += "\n" + kept_line(req.name.c_str());
        tlog_printf("%s\n", text.c_str());
        if (!wm->exit_request && !quit) dialog_open_text(text.c_str(), wm_get_text(WM_TEXT_OK), 0, wm);
    } else if (r == ZINTRA_EXPORT_FILE_ERROR && tfs_save_errno() != 0) {
        // The system's cause says more than "A file could not be written".
        fdialog_save_done(r, req.name.c_str(), zintra_get_text(ZT_CANT_SAVE), wm);
    } else if (r != ZINTRA_EXPORT_OK) {
        const std::string why = req.name + ": " + zintra_export_error_text_of(r, d->engine);
        edialog_open(zintra_get_text(ZT_CANT_SAVE), why.c_str(), wm);
    } else {
        fdialog_saved(req.name.c_str(), wm);
        // Written, but a stem (or the mix) lost its peaks to the integers.
        if (!clipped.empty()) {
            zintra_export_clip_phrases phrases;
            phrases.one = zintra_get_text(ZT_EXPORT_CLIPPED_ONE);
            phrases.many = zintra_get_text(ZT_EXPORT_CLIPPED_MANY);
            phrases.more = zintra_get_text(ZT_EXPORT_CLIPPED_MORE);
            phrases.group = zintra_get_text(ZT_DIGIT_GROUPS);
            const std::string told =
                zintra_export_clip_text(clipped, format_of(choice).file_type, req.sample_type, phrases);
            dialog_open_text(told.c_str(), wm_get_text(WM_TEXT_OK), 0, wm);
        }
    }
    // The exit question was answered Yes during the export: it has stopped
    // and the project is still, so the session is written now as any exit
    // writes it.
    if (quit) zintra_stack_leave(main_win);
}

int export_wav_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    auto* p = win ? static_cast<export_progress_data*>(win->data) : nullptr;
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(export_progress_data));
    case EV_INIT:
        if (!p) return 0;
        p->win = win;
        p->main_win = static_cast<window*>(win->host_data);
        p->main_data = check_zintra_win(p->main_win, "export_wav_handler");
        p->cancel_btn = new_bottom_button(win, wm_get_text(WM_TEXT_CANCEL), wm->interval, wm->button_xsize,
                                          export_cancel_handler, p, wm);
        return 1;
    case EV_DRAW: {
        if (!p) return 0;
        wbd_lock(win, wm);
        draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
        int width = ((win->xsize - 2 * wm->interval) * p->progress) >> 8;
        draw_box(wm->interval, wm->interval, width, wm->control_size, wm->c_2, wm);
        wbd_draw(wm);
        wbd_unlock(wm);
        return 1;
    }
    default: return 0;
    }
}

int export_progress_callback(void* user, int progress) {
    auto* p = static_cast<export_progress_data*>(user);
    if (!p || !p->win) return 0;
    window_manager* wm = p->win->wm;
    p->progress = progress;
    draw_window(p->win, wm);
    window_event ev;
    wm_process_event(&ev, wm);
    const int r = wm_frame_step(wm);
    // Whatever ends the run (an ending signal, a lost display) ends the
    // export as Cancel does: nothing is written, and the files that were
    // there stay.
    if (wm->exit_request && p->main_data && p->main_data->engine)
        p->main_data->engine->export_stop.store(ZINTRA_EXPORT_STOP_DISCARD);
    return r;
}

int export_cancel_handler(void* user_data, window*, window_manager*) {
    auto* p = static_cast<export_progress_data*>(user_data);
    if (p && p->main_data && p->main_data->engine)
        p->main_data->engine->export_stop.store(ZINTRA_EXPORT_STOP_DISCARD);
    return 0;
}

bool export_ask_exit(window* main_win) {
    window_manager* wm = main_win->wm;
    window* inner = find_window_by_handler(wm->root, export_wav_handler);
    auto* p = inner ? static_cast<export_progress_data*>(inner->data) : nullptr;
    if (!p || !p->main_data || !p->main_data->engine || !inner->parent) return false;
    std::string text = std::string(zintra_get_text(ZT_EXIT_ASK)) + "\n" + zintra_get_text(ZT_EXIT_STOPS_EXPORT);
    if (p->kept_name) text += "\n" + kept_line(p->kept_name);
    window* question = dialog_open_text(text.c_str(), wm_get_text(WM_TEXT_YES_NO), DIALOG_ONCE, wm);
    if (!question) return true;
    // The progress window and the question one under the other, the pair
    // in the middle; the progress window goes back once the question is
    // answered.
    window* progress = inner->parent;
    const int was_y = progress->y;
    const int gap = wm->text_ysize;
    const int pair = progress->ysize + gap + question->ysize;
    const int top = std::max(0, (wm->root->ysize - pair) / 2);
    move_frame_to(progress, top);
    move_frame_to(question, top + progress->ysize + gap);
    redraw_screen(wm);
    const int answer = dialog_run_open(question, wm);
    if (answer == 0) {
        p->quit_after = 1;
        p->main_data->engine->export_stop.store(ZINTRA_EXPORT_STOP_DISCARD);
    } else if (!(progress->flags & WIN_REMOVED)) {
        move_frame_to(progress, was_y);
        redraw_screen(wm);
    }
    return true;
}
