// The export dialog on the offscreen main window.  A script run from the
// event hook's frame tick answers each modal window as it appears (menu,
// format dialog, file dialog, overwrite question, progress window) and
// notes what it saw; the written files are checked with the outside tools.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/core/zintra_text_msgs.h"
#include "app/shell/zintra_entry.h"
#include "app/shell/zintra_export_dlg.h"
#include "app/shell/zintra_instance.h"
#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/popup.h"
#include "engine/controls/scrollbar.h"
#include "engine/codecs/sound/wav.h"
#include "engine/runtime/tconfig.h"
#include "engine/wm/wm_device.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra_export.h"
#include "synth/project/zintra_midi.h"
#include "tests/app/shell/mainwin_fixture.h"
#include "tests/support/testsupport.h"

namespace fs = std::filesystem;

namespace {

enum { MENU_IMPORT = 0, MENU_WAV, MENU_FLAC, MENU_OGG, MENU_MIDI };

// How the script answers.
struct Answers {
    int menu = -1;                             // -1 closes the menu
    int depth = -1, mode = -1, quality = -1;   // item values to choose; -1 leaves them
    int button = 0;                            // format dialog button; -1 Escape
    std::string file;                          // full name; "" cancels the file dialog
    int overwrite = 0;                         // 0 Yes, 1 No
    bool cancel = false;                       // tap Cancel in the progress window
    bool key = false;                          // press a key while the export runs
    bool disturb = false;                      // lose the focus, suspend and stop while it runs
    std::string hand_over = {};                // a file a second start hands over while it runs
    std::vector<uint32_t> quit_keys = {};      // close the window while it runs, answer with each key in turn
};

Answers ask(int menu, int depth = -1, int mode = -1, int quality = -1, int button = 0, std::string file = "",
            int overwrite = 0, bool cancel = false, bool key = false) {
    return {menu, depth, mode, quality, button, std::move(file), overwrite, cancel, key};
}

// What the script saw.
struct Seen {
    std::vector<std::string> steps;
    int depth = -1, mode = -1, quality = -1;  // values the format dialog showed
    std::string depth_items;
    int progress_max = -1;
    int progress_calls = 0;
    bool background_covers = false;
    bool handed_over = false;    // the running copy got the file while the export ran
    int opened_during = 0;       // progress steps that found the handed-over file opened
    std::vector<std::string> questions;  // the exit questions' texts
    int questions_apart = 0;             // of them, drawn clear of the progress window
};

// The module of that name, or -1.
int module_named(const std::string& name, const zintra_engine* e) {
    for (uint32_t s = 0; e->net && s < e->net->slot_count; s++)
        if (const tembra_module* m = tembra_get_module(int(s), e->net); m && name == m->name) return int(s);
    return -1;
}

struct Script {
    Answers a;
    Seen seen;
    std::set<std::pair<window*, uint16_t>> done;
    bool busy = false;
    size_t quit_key = 0;  // the next of a.quit_keys
    window* progress_frame = nullptr;

    void tap(window* w, window_manager* wm) {
        int x = w->screen_x + w->xsize / 2, y = w->screen_y + w->ysize / 2;
        push_event(EV_POINTER_DOWN, 0, x, y, WM_BUTTON_LEFT, 0, wm);
        push_event(EV_POINTER_UP, 0, x, y, WM_BUTTON_LEFT, 0, wm);
    }
    void format_dialog(window* inner, dialog_data* dd, window_manager* wm) {
        seen.steps.push_back("format " + std::string(inner->name));
        auto choose = [&](int32_t id, int* shown, int value) {
            dialog_item* it = dialog_item_find(dd->items, id);
            if (!it) return;
            *shown = it->value;
            if (value < 0) return;
            if (it->kind == DITEM_POPUP) button_set_selected(it->control, value);
            else scrollbar_set_value(it->control, value - it->min);
            invoke_window_action(it->control);
        };
        if (dialog_item* it = dialog_item_find(dd->items, EXPORT_ITEM_DEPTH)) {
            auto* b = static_cast<button_data*>(it->control->data);
            seen.depth_items = b->menu ? b->menu : "";
        }
        choose(EXPORT_ITEM_DEPTH, &seen.depth, a.depth);
        choose(EXPORT_ITEM_MODE, &seen.mode, a.mode);
        choose(EXPORT_ITEM_QUALITY, &seen.quality, a.quality);
        dialog_button_pressed(dd, a.button >= 0 ? dd->buttons[a.button] : nullptr, wm);
    }
    void file_dialog(window* inner, window_manager* wm) {
        fdialog_data* fd = fdialog_get_data(inner);
        seen.steps.push_back("file " + std::string(inner->name) + " " + (fd->mask ? fd->mask : ""));
        if (a.file.empty()) {
            invoke_window_action(fd->cancel_button);
            return;
        }
        fs::path p(a.file);
        fdialog_set_path(fd, (p.parent_path().string() + "/").c_str());
        fdialog_set_name(fd, p.filename().c_str(), 0);
        fdialog_choose(fd->win, fd->ok_button, wm);
    }
    void progress(window* inner, window_manager* wm) {
        auto* p = static_cast<export_progress_data*>(inner->data);
        seen.progress_max = std::max(seen.progress_max, p->progress);
        seen.progress_calls++;
        if (a.disturb) {
            // What the desktop and the user may do meanwhile: none of it may
            // reach the engine that the export renders.
            for (plat_display_event_type t : {PLAT_DISPLAY_FOCUS_OUT, PLAT_DISPLAY_SUSPEND, PLAT_DISPLAY_RESUME,
                                              PLAT_DISPLAY_FOCUS_IN}) {
                plat_display_event ev{};
                ev.type = t;
                engine_window_proc(ev, wm);
            }
            main_stop(p->main_win);
        }
        if (!a.hand_over.empty()) {
            const zintra_engine* e = p->main_data->engine;
            seen.opened_during += module_named(fs::path(a.hand_over).filename().string(), e) >= 0;
            if (!seen.handed_over) {
                // The listener queues its message from its own thread.
                seen.handed_over = zintra_instance_hand_over(zintra_window_title, a.hand_over.c_str(),
                                                             wm->entry.app_id) == 1;
                for (int i = 0; i < 5000 && wm->queue_count.load() == 0; i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (!done.insert({inner, inner->id}).second) return;
        seen.steps.push_back("progress " + std::string(inner->name));
        window* bg = find_window(wm->root, "Export background", nullptr);
        seen.background_covers = bg && bg->xsize == wm->root->xsize && bg->ysize == wm->root->ysize;
        if (a.key) {
            push_event(EV_KEY_DOWN, 0, 0, 0, 'a', 0, wm);
            push_event(EV_KEY_UP, 0, 0, 0, 'a', 0, wm);
        }
        if (a.cancel) tap(p->cancel_btn, wm);
        progress_frame = inner->parent;
        if (!a.quit_keys.empty()) push_event(EV_QUIT_REQUEST, 0, 0, 0, 0, 0, wm);
    }
    // The exit question asked during the export: answered with the next key
    // (as typed, so it must reach the question), and asked again while keys
    // remain.
    void exit_question(window* frame, dialog_data* dd, window_manager* wm) {
        seen.questions.push_back(dd->text);
        const window* pf = progress_frame;
        seen.questions_apart += pf && (frame->screen_y >= pf->screen_y + pf->ysize ||
                                       frame->screen_y + frame->ysize <= pf->screen_y);
        if (quit_key >= a.quit_keys.size()) return;
        push_event(EV_KEY_DOWN, 0, 0, 0, a.quit_keys[quit_key], 0, wm);
        push_event(EV_KEY_UP, 0, 0, 0, a.quit_keys[quit_key], 0, wm);
        if (++quit_key < a.quit_keys.size()) push_event(EV_QUIT_REQUEST, 0, 0, 0, 0, 0, wm);
    }
    void step(window_manager* wm) {
        if (busy) return;
        busy = true;
        std::vector<window*> tops(wm->root->children, wm->root->children + wm->root->children_count);
        for (window* c : tops) {
            if ((c->flags & WIN_REMOVED) || !c->visible) continue;
            window* inner = c->children_count ? c->children[0] : nullptr;
            if (inner && inner->handler == export_wav_handler) {
                progress(inner, wm);
                continue;
            }
            if (!done.insert({c, c->id}).second) continue;
            if (c->handler == popup_menu_handler) {
                seen.steps.push_back("menu " + std::string(c->name));
                if (a.menu < 0) {
                    remove_window(c, wm);
                } else {
                    auto* p = static_cast<popup_menu_data*>(c->data);
                    p->selected = a.menu;
                    popup_menu_choose(p);
                }
            } else if (inner && inner->handler == dialog_handler) {
                dialog_data* dd = dialog_get_data(inner);
                if (dd->items) {
                    format_dialog(inner, dd, wm);
                } else if (dd->text && std::string(dd->text).rfind("Overwrite", 0) == 0) {
                    seen.steps.push_back("overwrite");
                    dialog_button_pressed(dd, dd->buttons[a.overwrite], wm);
                } else if (dd->text && std::string(dd->text).rfind("Exit to OS?", 0) == 0) {
                    exit_question(c, dd, wm);
                }
            } else if (inner && inner->handler == fdialog_handler) {
                file_dialog(inner, wm);
            }
        }
        busy = false;
    }
};

Script* g_script = nullptr;
int g_fallback_keys = 0;

int script_hook(window_event* ev, window_manager* wm) {
    if (ev->type == EV_FRAME && g_script) g_script->step(wm);
    return zintra_app_event_hook(ev, wm);
}

int key_counter(window_event* ev, window_manager*) {
    if (ev->type == EV_KEY_DOWN) g_fallback_keys++;
    return ev->type == EV_QUERY_DATA_SIZE ? 0 : 1;
}

// The first line an outside tool prints; its exit status in *status.
std::string tool(const std::vector<std::string>& argv, int* status = nullptr) {
    std::string out;
    int s = testsupport::run_tool(argv, &out);
    if (status) *status = s;
    return out.substr(0, out.find('\n'));
}

class ExportDlg : public mainwin::MainWin {
protected:
    std::string dir;
    int gen = -1;

    void SetUp() override {
        MainWin::SetUp();
        // The export's worker reads the clock too: the real one, not the
        // fixture's scripted counter.
        ops_ = *plat_posix_os();
        plat_set_os(&ops_);
        ttime_global_init();
        boot(640, 480);
        ASSERT_TRUE(open());
        wm.app_event_hook = script_hook;
        dir = testsupport::make_temp_dir("expdlg");
        song(16);
    }
    void TearDown() override {
        g_script = nullptr;
        fdialog_deinit(&wm);
        MainWin::TearDown();
    }
    // A generator linked to the Output playing a note per line for `lines`.
    void song(int lines) {
        if (gen < 0) {
            gen = tembra_add_module(-1, tembra_find_type("Analog generator", e->net), "G", 0, 0, 0, 0, 125, 6,
                                    e->net);
            ASSERT_GT(gen, 0);
            tembra_toggle_link(0, gen, e->net);
        }
        int p = zintra_new_pattern(lines, 1, 0, 0, 1, e);
        ASSERT_GE(p, 0);
        for (int l = 0; l < lines; l += 4)
            *zintra_cell(zintra_get_pattern(p, e), l, 0) = {uint8_t(49 + l % 24), 0, uint16_t(gen + 1), 0, 0, 0};
    }
    Seen run(const Answers& a) {
        Script s;
        s.a = a;
        g_script = &s;
        export_project(main_win);
        g_script = nullptr;
        return s.seen;
    }
    // The text of the open dialog that is not modal (error or log dialog).
    std::string open_dialog_text() {
        for (int i = 0; i < root->children_count; i++) {
            window* c = root->children[i];
            if ((c->flags & WIN_REMOVED) || !c->children_count || c->children[0]->handler != dialog_handler) continue;
            dialog_data* dd = dialog_get_data(c->children[0]);
            return dd && dd->text ? dd->text : "";
        }
        return "";
    }
    void close_dialogs() {
        for (int i = root->children_count - 1; i >= 0; i--) {
            window* c = root->children[i];
            if (c->children_count && c->children[0]->handler == dialog_handler) remove_window(c, &wm);
        }
    }
    static int key(const char* name) { return tconfig_get_int_value(name, -1, nullptr); }
};

// The format dialog shows the main window's settings and stores what it
// returns, in the window's data and the configuration; the files carry the
// chosen sample size.
TEST_F(ExportDlg, SettingsAreShownStoredAndUsed) {
    REQUIRE_TOOL("soxi");
    REQUIRE_TOOL("flac");
    REQUIRE_TOOL("metaflac");
    REQUIRE_TOOL("ogginfo");
    struct Case {
        const char* what;
        Answers a;
        // shown by the dialog
        int shown_depth;
        const char* depth_items;
        int shown_mode, shown_quality;
        // stored afterwards: fields and configuration keys (-1 absent)
        int depth, mode, quality, key_depth, key_mode, key_quality;
        const char* bits;  // soxi -b (WAV) or metaflac --show-bps (FLAC)
    } cases[] = {
        {"FLAC 24-bit", ask(MENU_FLAC, 1, -1, -1, 0, "a.flac"), 0, "16bit\n24bit", 0, -1, 2, 0, 40, 1, -1, -1, "24"},
        {"WAV shows the larger size", ask(MENU_WAV, -1, -1, -1, 0, "b.wav"), 1, "16bit\n32bit (float)", 0, -1, 2, 0, 40,
         1, -1, -1, "32"},
        {"OGG quality 70, mode 2", ask(MENU_OGG, -1, 2, 70, 0, "c.ogg"), -1, "", 0, 40, 2, 2, 70, 1, 2, 70, nullptr},
        {"OGG back to the defaults", ask(MENU_OGG, -1, 0, 40, 0, "d.ogg"), -1, "", 2, 70, 2, 0, 40, 1, -1, -1, nullptr},
        {"WAV 16-bit", ask(MENU_WAV, 0, -1, -1, 0, "e.wav"), 1, "16bit\n32bit (float)", 0, -1, 1, 0, 40, -1, -1, -1,
         "16"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.a.file = dir + c.a.file;
        Seen s = run(c.a);
        EXPECT_EQ(s.depth, c.shown_depth);
        EXPECT_EQ(s.depth_items, c.depth_items);
        EXPECT_EQ(s.mode, c.shown_mode);
        EXPECT_EQ(s.quality, c.shown_quality);
        EXPECT_EQ(d->export_depth, c.depth);
        EXPECT_EQ(d->export_mode, c.mode);
        EXPECT_EQ(d->ogg_export_q, c.quality);
        EXPECT_EQ(key("export_depth"), c.key_depth);
        EXPECT_EQ(key("export_mode"), c.key_mode);
        EXPECT_EQ(key("ogg_export_q"), c.key_quality);
        EXPECT_EQ(open_dialog_text(), "") << "no error";
        const std::string& f = c.a.file;
        ASSERT_TRUE(fs::exists(f));
        EXPECT_EQ(tool({"soxi", "-c", f}), "2");
        EXPECT_EQ(tool({"soxi", "-s", f}), std::to_string(zintra_get_proj_frames(e)));
        int st = -1;
        if (f.ends_with(".wav")) {
            EXPECT_EQ(tool({"soxi", "-b", f}), c.bits);
        }
        if (f.ends_with(".flac")) {
            tool({"flac", "-t", "-s", f}, &st);
            EXPECT_EQ(st, 0);
            EXPECT_EQ(tool({"metaflac", "--show-bps", f}), c.bits);
        }
        if (f.ends_with(".ogg")) {
            tool({"ogginfo", f}, &st);
            EXPECT_EQ(st, 0);
        }
    }
}

// Settings out of range in a hand-edited configuration are shown (and so
// stored) as the nearest quality and the default mode.
TEST_F(ExportDlg, OutOfRangeSettingsAreShownInRange) {
    struct Case {
        int quality, mode, shown_quality, shown_mode;
    } cases[] = {{500, 9, 100, 0}, {0, -1, 1, 0}, {77, 3, 77, 3}};
    for (const Case& c : cases) {
        d->ogg_export_q = c.quality;
        d->export_mode = c.mode;
        Seen s = run(ask(MENU_OGG, -1, -1, -1, 0, dir + "q.ogg"));
        EXPECT_EQ(s.quality, c.shown_quality) << c.quality;
        EXPECT_EQ(s.mode, c.shown_mode) << c.mode;
        EXPECT_EQ(d->ogg_export_q, c.shown_quality);
        EXPECT_EQ(d->export_mode, c.shown_mode);
    }
}

// Every way out before the export leaves the files and, before the format
// dialog's answer, the settings alone.
TEST_F(ExportDlg, CancelledStepsExportNothing) {
    std::string kept = dir + "kept.wav";
    ASSERT_TRUE(testsupport::write_file(kept, "old", 3));
    struct Case {
        const char* what;
        Answers a;
        std::vector<std::string> steps;
        int depth;  // export_depth afterwards
    } cases[] = {
        {"menu closed", ask(-1), {"menu Export/import"}, 1},
        {"format dialog Escape", ask(MENU_WAV, 1, -1, -1, -1, "x.wav"), {"menu Export/import", "format Select export format"}, 1},
        {"FLAC's second button is Cancel", ask(MENU_FLAC, 1, -1, -1, 1, "x.flac"),
         {"menu Export/import", "format Select export format"}, 1},
        {"file dialog cancelled", ask(MENU_WAV, 1, -1, -1, 0, ""),
         {"menu Export/import", "format Select export format", "file Export to WAV wav"}, 2},
        {"overwrite refused", ask(MENU_WAV, 0, -1, -1, 0, kept, 1),
         {"menu Export/import", "format Select export format", "file Export to WAV wav", "overwrite"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answers a = c.a;
        if (!a.file.empty() && a.file[0] != '/') a.file = dir + a.file;
        Seen s = run(a);
        EXPECT_EQ(s.steps, c.steps);
        EXPECT_EQ(d->export_depth, c.depth);
        EXPECT_EQ(testsupport::read_file(kept).size(), 3u);
        EXPECT_FALSE(fs::exists(dir + "x.wav") || fs::exists(dir + "x.flac"));
    }
}

// An existing empty file is overwritten without a question; a file with
// content only after "Yes".
TEST_F(ExportDlg, OverwriteAskedOnlyForFilesWithContent) {
    REQUIRE_TOOL("soxi");
    std::string empty = dir + "empty.wav", full = dir + "full.wav";
    ASSERT_TRUE(testsupport::write_file(empty, "", 0));
    ASSERT_TRUE(testsupport::write_file(full, "old", 3));
    for (const auto& [name, asked] : {std::pair{empty, false}, std::pair{full, true}}) {
        Seen s = run(ask(MENU_WAV, -1, -1, -1, 0, name, 0));
        EXPECT_EQ(std::count(s.steps.begin(), s.steps.end(), "overwrite"), asked ? 1 : 0) << name;
        EXPECT_EQ(tool({"soxi", "-t", name}), "wav") << name;
    }
}

// "Test" renders without a file or a file name and shows the log; a file
// named "exporttest" is the same test, a folder of that name is not.
TEST_F(ExportDlg, SpeedTest) {
    REQUIRE_TOOL("soxi");
    fs::create_directories(dir + "exporttest");
    struct Case {
        const char* what;
        Answers a;
        const char* caption;
        bool asks_name;
        const char* written;  // "" for none
    } cases[] = {
        {"Test button", ask(MENU_WAV, -1, -1, -1, 1), "progress Exporting to WAV (Performance Test)...", false, ""},
        {"file exporttest.flac", ask(MENU_FLAC, -1, -1, -1, 0, dir + "exporttest.flac"),
         "progress Exporting to WAV (Performance Test)...", true, ""},
        {"folder exporttest", ask(MENU_WAV, -1, -1, -1, 0, dir + "exporttest/song.wav"), "progress Exporting to WAV...",
         true, "exporttest/song.wav"},
    };
    // The log dialog shows the tail of the log file.
    tlog_global_init("3:/expdlg_log.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seen s = run(c.a);
        ASSERT_FALSE(s.steps.empty());
        EXPECT_EQ(s.steps.back(), c.caption);
        EXPECT_EQ(std::count_if(s.steps.begin(), s.steps.end(), [](auto& x) { return x.rfind("file", 0) == 0; }),
                  c.asks_name ? 1 : 0);
        bool test = !*c.written;
        std::string text = open_dialog_text();
        EXPECT_EQ(text.find("Export time") != std::string::npos, test) << text;
        EXPECT_EQ(text.find("Can't save"), std::string::npos) << text;
        if (!test) {
            EXPECT_EQ(tool({"soxi", "-t", dir + c.written}), "wav");
        }
        close_dialogs();
    }
    tlog_global_deinit();
    EXPECT_FALSE(fs::exists("exporttest"));
    EXPECT_FALSE(fs::exists(dir + "exporttest.flac"));
}

// Cancel in the progress window stops the render and writes nothing, in
// every mode: the files that had the names before are as they were,
// nothing is left beside them, a box says so, the windows are gone, and
// keys pressed meanwhile never reached the interface.
TEST_F(ExportDlg, CancelWritesNothingAndKeepsTheFilesThatWereThere) {
    song(2048);
    window* keys = new_window("keys", 0, 0, 1, 1, 0, root, key_counter, &wm);
    wm.fallback = keys;
    char stem[32];
    std::snprintf(stem, sizeof stem, "song_%02X_G.flac", gen);
    struct Case {
        const char* what;
        Answers a;
        std::vector<std::string> there;  // files of the export's names there before
        const char* told;
    } cases[] = {
        {"one file over an older one", ask(MENU_WAV, 0, ZINTRA_EXPORT_OUTPUT, -1, 0, "cut.wav", 0, true, true),
         {"cut.wav"}, "Export cancelled: nothing was written.\ncut.wav is as it was."},
        {"one new file", ask(MENU_WAV, 1, ZINTRA_EXPORT_OUTPUT, -1, 0, "new.wav", 0, true, true), {},
         "Export cancelled: nothing was written."},
        {"a file per module", ask(MENU_FLAC, 0, ZINTRA_EXPORT_PER_MODULE, -1, 0, "song.flac", 0, true, true),
         {"song.flac", stem}, "Export cancelled: nothing was written.\nsong.flac is as it was."},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sub = testsupport::make_temp_dir("cancel");
        c.a.file = sub + c.a.file;
        for (const std::string& f : c.there) ASSERT_TRUE(testsupport::write_file(sub + f, "older", 5));
        g_fallback_keys = 0;
        Seen s = run(c.a);
        EXPECT_EQ(std::count(s.steps.begin(), s.steps.end(), "overwrite"), c.there.empty() ? 0 : 1);
        EXPECT_TRUE(s.steps.back().starts_with("progress Exporting to ")) << s.steps.back();
        EXPECT_TRUE(s.background_covers);
        EXPECT_EQ(g_fallback_keys, 0) << "keys wait while the export renders";
        EXPECT_EQ(find_window(root, "Export background", nullptr), nullptr);
        EXPECT_EQ(find_window_by_handler(root, export_wav_handler), nullptr);
        EXPECT_EQ(open_dialog_text(), c.told);
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(sub)) left.insert(entry.path().filename().string());
        EXPECT_EQ(left, std::set<std::string>(c.there.begin(), c.there.end())) << "nothing beside them";
        for (const std::string& f : c.there) {
            const std::vector<uint8_t> kept = testsupport::read_file(sub + f);
            EXPECT_TRUE(std::string(kept.begin(), kept.end()) == "older") << f << " holds " << kept.size() << " bytes";
        }
        close_dialogs();
    }
    push_event(EV_KEY_DOWN, 0, 0, 0, 'a', 0, &wm);
    drain();
    EXPECT_EQ(g_fallback_keys, 1) << "and reach it again afterwards";
}

// Closing the window while an export renders asks "Exit to OS?" beside the
// progress window, with what leaving does; the question takes its keys
// (none reach the window beneath).  No, Escape and Enter-less answers let
// the export go on to its file; Yes (y or Enter) cancels it as Cancel does
// (the older file kept, nothing beside it, no box) and then leaves.
TEST_F(ExportDlg, QuitDuringAnExportAsksApartAndYesCancelsIt) {
    song(2048);
    window* keys = new_window("keys", 0, 0, 1, 1, 0, root, key_counter, &wm);
    wm.fallback = keys;
    const std::string asked = "Exit to OS?\nThe export stops: nothing is written.\nq.wav is as it was.";
    struct Case {
        std::vector<uint32_t> keys;
        bool leaves;
    } cases[] = {
        {{KEY_ESCAPE}, false},
        {{'n'}, false},
        {{'y'}, true},
        {{KEY_ESCAPE, KEY_ENTER}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        const std::string sub = testsupport::make_temp_dir("quit");
        ASSERT_TRUE(testsupport::write_file(sub + "q.wav", "older", 5));
        Answers a = ask(MENU_WAV, 0, ZINTRA_EXPORT_OUTPUT, -1, 0, sub + "q.wav");
        a.quit_keys = c.keys;
        g_fallback_keys = 0;
        wm.exit_request = 0;
        const Seen s = run(a);
        EXPECT_EQ(s.questions, std::vector<std::string>(c.keys.size(), asked));
        EXPECT_EQ(s.questions_apart, int(c.keys.size())) << "the question covers the progress window";
        EXPECT_EQ(g_fallback_keys, 0);
        EXPECT_EQ(find_window_by_handler(root, export_wav_handler), nullptr);
        EXPECT_EQ(wm.exit_request, c.leaves ? WM_EXIT : 0);
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(sub)) left.insert(entry.path().filename().string());
        EXPECT_EQ(left, std::set<std::string>{"q.wav"}) << "nothing beside it";
        const std::vector<uint8_t> got = testsupport::read_file(sub + "q.wav");
        if (c.leaves) {
            EXPECT_EQ(std::string(got.begin(), got.end()), "older");
            EXPECT_EQ(open_dialog_text(), "") << "no box: the question said it";
        } else {
            EXPECT_GT(got.size(), 44u) << "the export went on to its file";
        }
        close_dialogs();
    }
    wm.exit_request = 0;
}

// A module past full scale (6000 in 4.12), not linked to the Output.
intptr_t loud_module(int slot, const tembra_event* e, tembra_net* net) {
    switch (e->command) {
    case TEMBRA_CMD_DATA_SIZE: return 4;
    case TEMBRA_CMD_NAME: return reinterpret_cast<intptr_t>("Loud");
    case TEMBRA_CMD_COLOR: return reinterpret_cast<intptr_t>("#808080");
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 2;
    case TEMBRA_CMD_FLAGS: return TEMBRA_GENERATOR;
    case TEMBRA_CMD_RENDER: {
        tembra_module* m = tembra_get_module(slot, net);
        for (int ch = 0; ch < 2; ch++)
            std::fill(m->out[ch] + m->span_pos, m->out[ch] + m->span_pos + m->span_len, int16_t(6000));
        return TEMBRA_WRITTEN;
    }
    default: return 0;
    }
}

// A file per module at 16 bits whose stem clipped says which, and that a
// 32-bit float WAV keeps it; that export says nothing.
TEST_F(ExportDlg, ClippedStemsAreTold) {
    const int loud = tembra_add_module(-1, loud_module, "Loud", 0, 0, 0, 0, 125, 6, e->net);
    ASSERT_GT(loud, 0);
    char stem[32];
    std::snprintf(stem, sizeof stem, "song_%02X_Loud.wav", loud);
    ASSERT_EQ(zintra_get_proj_frames(e), 169344);  // every sample of both channels clips
    run(ask(MENU_WAV, 0, ZINTRA_EXPORT_PER_MODULE, -1, 0, dir + "song.wav"));
    EXPECT_EQ(open_dialog_text(), "At 16 bits this file clipped (samples at full scale): " + std::string(stem) +
                                      " (338,688). A 32-bit float WAV keeps it whole.");
    close_dialogs();
    const std::string sub = testsupport::make_temp_dir("float");
    run(ask(MENU_WAV, 1, ZINTRA_EXPORT_PER_MODULE, -1, 0, sub + "song.wav"));
    EXPECT_EQ(open_dialog_text(), "");
    EXPECT_TRUE(fs::exists(sub + stem));
}

// Focus changes, a suspend and Stop while an export renders leave the
// engine to the export: the file is the same, byte for byte, as a quiet
// export's.
TEST_F(ExportDlg, InterfaceEventsDoNotChangeTheFile) {
    song(512);
    std::string quiet = dir + "quiet.wav", disturbed = dir + "disturbed.wav";
    run(ask(MENU_WAV, 0, 0, -1, 0, quiet));
    Answers a = ask(MENU_WAV, 0, 0, -1, 0, disturbed);
    a.disturb = true;
    Seen s = run(a);
    EXPECT_GT(s.progress_calls, 1) << "the events came while the export ran";
    std::vector<uint8_t> q = testsupport::read_file(quiet), x = testsupport::read_file(disturbed);
    ASSERT_GT(q.size(), 44u + 4u * size_t(ZINTRA_EXPORT_BLOCK));
    EXPECT_TRUE(std::any_of(q.begin() + 44, q.end(), [](uint8_t b) { return b != 0; })) << "the song sounds";
    EXPECT_TRUE(q == x) << "sizes " << q.size() << " and " << x.size();
    EXPECT_EQ(open_dialog_text(), "");
}

// A file handed over by a second start while an export renders waits for
// the export's end: the project the export renders gets nothing meanwhile,
// the file is the same, byte for byte, as a quiet export's, and the file
// handed over is opened afterwards.
TEST_F(ExportDlg, FileHandedOverDuringAnExportWaitsForItsEnd) {
    song(512);
    const std::string quiet = dir + "quiet.wav", busy = dir + "busy.wav";
    run(ask(MENU_WAV, 0, 0, -1, 0, quiet));
    // A display of this process alone: no other copy listens for it.
    const char* had = std::getenv("DISPLAY");
    const std::string display = had ? had : "";
    setenv("DISPLAY", (":export-handover-test-" + std::to_string(getpid())).c_str(), 1);
    zintra_instance_start(&wm);
    Answers a = ask(MENU_WAV, 0, 0, -1, 0, busy);
    a.hand_over = quiet;
    const Seen s = run(a);
    EXPECT_TRUE(s.handed_over);
    EXPECT_GT(s.progress_calls, 1) << "the message came while the export ran";
    EXPECT_EQ(s.opened_during, 0) << "the file joined the project while the export rendered it";
    EXPECT_TRUE(testsupport::read_file(quiet) == testsupport::read_file(busy));
    // Then it opens: a Sampler of the project.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    window_event ev;
    while (module_named("quiet.wav", e) < 0 && std::chrono::steady_clock::now() < give_up) {
        wm_process_event(&ev, &wm);
        wm_frame_step(&wm);
    }
    EXPECT_GE(module_named("quiet.wav", e), 0) << "the file was lost";
    zintra_instance_stop(&wm);
    if (had)
        setenv("DISPLAY", display.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

// MIDI goes straight to the file dialog; the file reads back with our own
// reader and plays in timidity.
TEST_F(ExportDlg, MidiExport) {
    REQUIRE_TOOL("timidity");
    std::string f = dir + "song.mid";
    Seen s = run(ask(MENU_MIDI, -1, -1, -1, 0, f));
    EXPECT_EQ(s.steps, (std::vector<std::string>{"menu Export/import", "file Export to MIDI mid/midi"}));
    midi_file* m = midi_file_load(f.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->track_count, 1);
    midi_file_remove(m);
    EXPECT_FALSE(fs::exists(f + ".part"));
    std::string out;
    ASSERT_EQ(testsupport::run_tool(testsupport::timidity_command(f, dir + "song.wav"), &out), 0) << out;
    EXPECT_GT(fs::file_size(dir + "song.wav"), 44u);
}

// A failed export says so with the file's name, and leaves nothing behind.
TEST_F(ExportDlg, FailedExportShowsCantSave) {
    struct Case {
        const char* what;
        Answers a;
        int sel_module;
        const char* cause;
    } cases[] = {
        {"WAV into a missing folder", ask(MENU_WAV, -1, -1, -1, 0, dir + "none/a.wav"), 0, "No such file or directory"},
        {"MIDI into a missing folder", ask(MENU_MIDI, -1, -1, -1, 0, dir + "none/a.mid"), 0,
         "No such file or directory"},
        {"one file of a module not in use", ask(MENU_FLAC, -1, 1, -1, 0, dir + "b.flac"), 77, "not in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e->sel_module = c.sel_module;
        run(c.a);
        std::string text = open_dialog_text();
        EXPECT_NE(text.find("Can't save "), std::string::npos) << text;
        EXPECT_NE(text.find(fs::path(c.a.file).filename().string() + ": "), std::string::npos) << text;
        EXPECT_NE(text.find(c.cause), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(c.a.file));
        EXPECT_FALSE(fs::exists(c.a.file + ".part"));
        EXPECT_EQ(find_window(root, "Export background", nullptr), nullptr);
        close_dialogs();
    }
}

// A song too long for WAV (here a WAV file lowered to hold less than the
// song) is refused: the error dialog names the file, the limit and FLAC,
// and the old file stays as it was, nothing beside it.  FLAC takes the song.
TEST_F(ExportDlg, TooLongForWavShowsWhyAndKeepsTheOldFile) {
    struct restore {
        ~restore() { wav_set_data_limit(0); }
    } restore_limit;
    wav_set_data_limit(4096);
    const std::string f = dir + "long.wav";
    ASSERT_TRUE(testsupport::write_file(f, "old", 3));
    Seen s = run(ask(MENU_WAV, 0, -1, -1, 0, f, 0));
    EXPECT_EQ(std::count(s.steps.begin(), s.steps.end(), "overwrite"), 1);
    const std::string text = open_dialog_text();
    EXPECT_NE(text.find("Can't save " + f + ": Too long for WAV: a WAV file holds at most 4 GiB"), std::string::npos)
        << text;
    EXPECT_NE(text.find("FLAC holds it"), std::string::npos) << text;
    const std::vector<uint8_t> kept = testsupport::read_file(f);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
    EXPECT_EQ(find_window(root, "Export background", nullptr), nullptr);
    close_dialogs();

    // In Russian the cause is Russian too.
    ttext_install(&zintra_msgs_ru);
    run(ask(MENU_WAV, 0, -1, -1, 0, f, 0));
    ttext_install(nullptr);
    const std::string russian = open_dialog_text();
    EXPECT_NE(russian.find(f + ": Слишком длинно для WAV: файл WAV вмещает не больше 4 ГиБ звука"), std::string::npos)
        << russian;
    EXPECT_EQ(russian.find("Too long"), std::string::npos) << russian;
    close_dialogs();

    run(ask(MENU_FLAC, -1, -1, -1, 0, dir + "long.flac"));
    EXPECT_EQ(open_dialog_text(), "");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"long.flac", "long.wav"}));
}

// The progress bar: ((width - 2 intervals) x progress) >> 8 wide, one
// control high, in c_2; Cancel asks the engine's export to stop and
// write nothing.
TEST_F(ExportDlg, ProgressWindow) {
    window* frame = new_decorated_window_with_data("P", wm.normal_window_xsize,
                                                   wm.control_size + wm.text_ysize + 3 * wm.interval, wm.c_dlg, root,
                                                   main_win, export_wav_handler, 0, &wm);
    ASSERT_NE(frame, nullptr);
    show_window(frame);
    recalc_regions(&wm);
    window* inner = frame->children[0];
    auto* p = static_cast<export_progress_data*>(inner->data);
    EXPECT_EQ(p->win, inner);
    EXPECT_EQ(p->main_win, main_win);
    EXPECT_EQ(p->main_data, d);
    ASSERT_NE(p->cancel_btn, nullptr);
    wm.c_2 = 0x7C1F;
    for (int progress : {0, 1, 128, 255, 256}) {
        SCOPED_TRACE(progress);
        p->progress = progress;
        draw_window(inner, &wm);
        int width = ((inner->xsize - 2 * wm.interval) * progress) >> 8;
        int n = 0, top = -1, left = -1;
        for (int y = inner->screen_y; y < inner->screen_y + inner->ysize; y++)
            for (int x = inner->screen_x; x < inner->screen_x + inner->xsize; x++)
                if (px(x, y) == wm.c_2) {
                    if (!n++) top = y, left = x;
                }
        EXPECT_EQ(n, width * wm.control_size);
        if (n) {
            EXPECT_EQ(top - inner->screen_y, wm.interval);
            EXPECT_EQ(left - inner->screen_x, wm.interval);
        }
    }
    window* b = p->cancel_btn;
    EXPECT_EQ(b->x, wm.interval);
    EXPECT_EQ(b->y + b->ysize, inner->ysize - wm.interval);
    EXPECT_EQ(b->ysize, wm.text_ysize);
    e->export_stop.store(0);
    invoke_window_action(b);
    EXPECT_EQ(e->export_stop.load(), ZINTRA_EXPORT_STOP_DISCARD);
    // Whatever ends the run (a signal, a lost display) stops it the same way.
    e->export_stop.store(0);
    export_progress_callback(p, 0);
    EXPECT_EQ(e->export_stop.load(), 0);
    wm.exit_request = WM_EXIT;
    export_progress_callback(p, 0);
    EXPECT_EQ(e->export_stop.load(), ZINTRA_EXPORT_STOP_DISCARD);
    wm.exit_request = 0;
}

}  // namespace
