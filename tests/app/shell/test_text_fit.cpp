// Every text drawn by the windows a user meets first, at the first window
// size of a 1280 x 800 desktop (80 %: 1024 x 640) and the default scale, in
// English and in Russian, is shown whole (zintra_text_cut: inside its window
// and every window around it across, under no shown child of its window).
// The texts are taken as drawing places them, through the window manager's
// text observer.  Views of scrolled or scaled content (pattern lines, keys,
// module boxes, layers, envelope points) are left out: their texts follow
// what they label; the module boxes' names have a test of their own.
// No text lies over another (a line below would cover the descenders of
// the line above), and a text drawn wrapped breaks its lines between words.
// In Russian the named windows draw no English word; their bars lie inside
// the window; a box collapsed with its "-" button keeps its title whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/core/zintra_text.h"
#include "app/module_view/module_view_state.h"
#include "app/module_view/module_visualizer.h"
#include "app/module_view/ctl_props.h"
#include "app/module_view/module_ctls.h"
#include "app/module_view/module_props.h"
#include "app/module_view/module_selector.h"
#include "app/module_view/sound_net.h"
#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_frame.h"
#include "app/pattern_editor/pat_props.h"
#include "app/pattern_editor/piano.h"
#include "app/sample_editor/envelope_editor.h"
#include "app/sample_editor/icon_editor.h"
#include "app/sample_editor/sample_editor.h"
#include "app/shell/zintra_export_dlg.h"
#include "app/shell/zintra_menu.h"
#include "app/shell/zintra_prefs.h"
#include "app/shell/zintra_proj.h"
#include "app/shell/zintra_text_log.h"
#include "app/shell/zintra_timeline.h"
#include "engine/codecs/sound/sound_codec.h"
#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/list.h"
#include "engine/controls/popup.h"
#include "engine/controls/keymap.h"
#include "engine/controls/prefs.h"
#include "engine/controls/theme.h"
#include "engine/controls/ui_scale.h"
#include "engine/controls/wm_text.h"
#include "engine/controls/tlist.h"
#include "engine/runtime/tconfig.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "synth/project/zintra_export.h"
#include "engine/runtime/tfs.h"
#include "app/module_windows/tembra_sampler_gui.h"
#include "synth/net/tembra.h"
#include "dialog_driver.h"

namespace {

constexpr int WM_TEXT_OK = 0;  // "OK"

struct drawn_text {
    window* win;
    uint16_t id;
    std::string text;
    int x, y, xsize, ysize;
};
std::vector<drawn_text> g_drawn;

void observe(window* win, const char* text, int x, int y, int xsize, int ysize, window_manager*) {
    g_drawn.push_back({win, win->id, text, x, y, xsize, ysize});
}

// The views of content the program leaves out, and the test's own draw
// counters that stand in two of them.
bool in_content_view(const window* w) {
    if (zintra_in_content_view(w)) return true;
    for (; w; w = w->parent)
        if (w->handler == mainwin::pat_body_draw_counter || w->handler == mainwin::sound_net_draw_counter) return true;
    return false;
}

bool shown(const window* w) { return w->visible && !(w->flags & (WIN_HIDDEN | WIN_REMOVED)); }

// The lines of a text wrapped at spaces to `width` in `font`: each line as
// many words as fit; a word wider than the width goes on from where the
// line stands, broken before the character that would pass the width.
std::vector<std::string> lines_at_spaces(const std::string& text, int width, int font, window_manager* wm) {
    std::vector<std::string> lines;
    auto fits = [&](const std::string& line) { return font_string_x_size(line.c_str(), font, wm) <= width; };
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string line;
        for (size_t w = start; w <= end;) {
            const size_t w_end = std::min(text.find(' ', w), end);
            const std::string word = text.substr(w, w_end - w);
            const std::string joined = w == start ? word : line + " " + word;
            if (fits(joined)) {
                line = joined;
            } else if (fits(word)) {
                lines.push_back(line);
                line = word;
            } else {
                if (w != start && fits(line + " ")) line += " ";
                for (size_t i = 0; i < word.size();) {
                    size_t n = 1;
                    while (i + n < word.size() && (uint8_t(word[i + n]) & 0xC0) == 0x80) n++;
                    if (!line.empty() && !fits(line + word.substr(i, n))) {
                        lines.push_back(line);
                        line.clear();
                    }
                    line += word.substr(i, n);
                    i += n;
                }
            }
            w = w_end + 1;
        }
        lines.push_back(line);
        if (end == text.size()) return lines;
        start = end + 1;
    }
}

// A text drawn wrapped (taller than its own lines) in a column as wide as
// its window less its margin at either side shows as the same text drawn
// line by line, broken at spaces.  Both are drawn over the window's
// picture, which is then put back.
std::string where_lines_break(const window* w, const std::string& text, int x, int y, int ysize,
                              window_manager* wm) {
    const int lh = font_char_y_size(w->font, wm);
    if (lh <= 0 || ysize <= lh * (1 + int(std::count(text.begin(), text.end(), '\n')))) return "";
    const int width = w->xsize - 2 * x;
    const std::vector<std::string> lines = lines_at_spaces(text, width, w->font, wm);
    const size_t n = size_t(wm->screen_xsize) * size_t(wm->screen_ysize);
    const std::vector<uint16_t> saved(wm->window_buffer, wm->window_buffer + n);
    auto picture = [&](auto draw) {
        wbd_lock(const_cast<window*>(w), wm);
        draw_box(x, y, width, ysize, 0, wm);
        wm->draw_color = 0xFFFF;
        draw();
        wbd_unlock(wm);
        return std::vector<uint16_t>(wm->window_buffer, wm->window_buffer + n);
    };
    const auto wrapped = picture([&] { draw_string_wrapped(text.c_str(), x, y, width, nullptr, nullptr, 0, wm); });
    const auto by_line = picture([&] {
        for (size_t i = 0; i < lines.size(); i++) draw_string(lines[i].c_str(), x, y + int(i) * lh, wm);
    });
    std::copy(saved.begin(), saved.end(), wm->window_buffer);
    if (wrapped == by_line) return "";
    std::string want;
    for (const std::string& l : lines) want += "\n    " + l;
    return "breaks its lines elsewhere than between these words:" + want;
}

// The parameter is the language string.
class TextFit : public mainwin::DialogDriver, public ::testing::WithParamInterface<const char*> {
protected:
    int first_xsize = 1024, first_ysize = 640;

    void SetUp() override {
        DialogDriver::SetUp();
        tfs_remove_file(TIMELINE_STATE_FILE);  // the timeline starts with its defaults
        boot(first_xsize, first_ysize, std::string("locale_lang ") + GetParam() + "\n");
        tlocale_init();
        ASSERT_NE(open_driven(), nullptr);
        ASSERT_EQ(load_proj_template(main_win), 0);
    }
    void TearDown() override {
        wm.text_observer = nullptr;
        fdialog_deinit(&wm);
        DialogDriver::TearDown();
        tlocale_deinit();
    }

    // Draws the whole screen and lists every text shown in part.
    void expect_whole_texts(const std::string& where) {
        g_drawn.clear();
        recalc_regions(&wm);
        wm.text_observer = observe;
        draw_window(root, &wm);
        wm.text_observer = nullptr;
        std::string cuts;
        int drawn = 0;
        std::vector<const drawn_text*> checked;
        for (const drawn_text& t : g_drawn) {
            if (t.win->id != t.id || in_content_view(t.win)) continue;
            drawn++;
            std::string why = zintra_text_cut(t.win, t.x, t.y, t.xsize, t.ysize);
            if (why.empty()) why = where_lines_break(t.win, t.text, t.x, t.y, t.ysize, &wm);
            // A text a window draws where it drew another covers that
            // one's lowest rows: its descenders (a text drawn again, or
            // again one pixel aside as a shadow, is no other text; the
            // pictograms of arrows and handles are no texts).
            if (std::any_of(t.text.begin(), t.text.end(), [](char c) { return uint8_t(c) > ' '; })) {
                for (const drawn_text* o : checked)
                    if (o->win == t.win && o->text != t.text && t.x < o->x + o->xsize && o->x < t.x + t.xsize &&
                        t.y < o->y + o->ysize && o->y < t.y + t.ysize && why.empty())
                        why = "lies over \"" + o->text + "\"";
                checked.push_back(&t);
            }
            if (!why.empty()) cuts += "\n  \"" + t.text + "\" in " + zintra_window_path(t.win) + ": " + why;
        }
        EXPECT_GT(drawn, 0) << where;
        EXPECT_TRUE(cuts.empty()) << where << ":" << cuts;
    }

    // With Russian texts: the words in Latin letters that `text` shows,
    // beyond the abbreviations and names a Russian text keeps and the
    // module types' names (which the project keeps).  An English text
    // written into the code shows here.
    std::string english_in(const std::string& text) const {
        if (std::string(GetParam()) != "ru_RU") return "";
        static const std::set<std::string> kept = {"MIDI", "IN",  "OUT", "OK", "BPM",
                                                   "TPL",  "RMS", "XY",  "sin", "Zintra"};
        std::set<std::string> types;
        for (int row = 0; row < TEMBRA_TYPE_COUNT; row++)
            if (tembra_handler h = tembra_module_types()[row])
                if (const char* name = tembra_type_name(h, e->net))
                    for (const std::string& word : words_of(name)) types.insert(word);
        std::string found;
        for (const std::string& word : words_of(text))
            if (word.size() > 1 && !kept.count(word) && !types.count(word)) found += " \"" + word + "\"";
        return found;
    }
    // The same for every text drawn in `top` at the last drawing.
    std::string english_words(const window* top) const {
        std::string found;
        for (const drawn_text& t : g_drawn) {
            bool inside = false;
            for (const window* w = t.win; w && !inside; w = w->parent) inside = w == top;
            if (!inside || t.win->id != t.id) continue;
            const std::string words = english_in(t.text);
            if (!words.empty()) found += "\n " + words + " in \"" + t.text + "\" (" + zintra_window_path(t.win) + ")";
        }
        return found;
    }
    // The same for the choice lists a dialog hands its choice buttons.
    std::string english_choices(window* dialog) const {
        std::string found;
        for (dialog_item* it = dialog_get_items(dialog); it && it->kind != DITEM_END; it++)
            if (auto* b = it->kind == DITEM_POPUP && it->control ? static_cast<button_data*>(it->control->data) : nullptr;
                b && b->menu)
                found += english_in(b->menu);
        return found;
    }
    static std::vector<std::string> words_of(const std::string& text) {
        std::vector<std::string> out;
        std::string word;
        for (char ch : text + " ") {
            if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) {
                word += ch;
            } else {
                if (!word.empty()) out.push_back(word);
                word.clear();
            }
        }
        return out;
    }

    // Every shown window inside `top` that reaches past the bottom of one
    // around it (up to `top`).
    static std::string past_bottom(const window* top, const window* w = nullptr) {
        std::string found;
        for (int i = 0; i < (w ? w : top)->children_count; i++) {
            const window* c = (w ? w : top)->children[i];
            if (!shown(c)) continue;
            for (const window* a = c->parent; a; a = a == top ? nullptr : a->parent)
                if (c->screen_y + c->ysize > a->screen_y + a->ysize) {
                    found += "\n  " + zintra_window_path(c) + " passes the bottom of " + zintra_window_path(a);
                    break;
                }
            found += past_bottom(top, c);
        }
        return found;
    }

    // Collapses the box with its "-" button: its title and buttons stay
    // whole (the box at least as wide as they are); then opens it again.
    void expect_whole_minimized(window* frame, const std::string& where) {
        window* inner = frame && frame->children_count ? frame->children[0] : nullptr;
        decorator_data* dd = inner ? get_decorator_data(inner) : nullptr;
        ASSERT_NE(dd, nullptr) << where;
        ASSERT_NE(dd->minimize_button, nullptr) << where;
        invoke_window_action(dd->minimize_button);
        ASSERT_TRUE(dd->flags & DECOR_MINIMIZED) << where;
        EXPECT_GE(frame->xsize, 2 * dd->border + decorated_title_xsize(inner)) << where;
        expect_whole_texts(where + ", minimized");
        invoke_window_action(dd->minimize_button);
        EXPECT_FALSE(dd->flags & DECOR_MINIMIZED) << where;
    }

    // Makes the module current and scrolls the controller pane to its end,
    // where the module's own window is hosted under the bars.
    void show_module(int slot) {
        e->sel_module = slot;
        module_ctls_reinit(main_win, 0);
        if (tembra_get_module(slot, e->net)) module_view_state_of(e->net, slot)->ctls_scroll = -(1 << 20);
        module_ctls_scrollbar_reinit(main_win);
        module_ctls_reinit(main_win, 0);
    }

    // A new Sampler's window under its bars, and its instrument editor on
    // both tabs.
    void check_sampler() {
        int s = tembra_add_module(-1, tembra_find_type("Sampler", e->net), nullptr, 0, 512, 512, 0, 125, 6, e->net);
        ASSERT_GT(s, 0);
        tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, e->net);
        show_module(s);
        expect_whole_texts("Sampler window");
        sampler_gui_data* g = sampler_gui_of(module_view_state_of(e->net, s)->own_window);
        ASSERT_NE(g, nullptr);
        sampler_edit_btn_handler(g, g->edit_btn, &wm);
        window* cw = g->editor ? find_window_by_handler(g->editor, sample_editor_container_handler) : nullptr;
        ASSERT_NE(cw, nullptr);
        auto* c = static_cast<sample_editor_container*>(cw->data);
        for (int tab : {0, 1}) {
            sample_editor_switch_tab(c, tab);
            const char* where = tab ? "instrument editor, Envelopes" : "instrument editor, Samples";
            expect_whole_texts(where);
            EXPECT_EQ(english_words(c->win), "") << where;
            EXPECT_EQ(past_bottom(c->win), "") << where;
        }
    }
};

TEST_P(TextFit, MainWindowWithEachTemplateModule) {
    expect_whole_texts("main window");
    ASSERT_NE(module_ctls_get_view(main_win), nullptr);
    int modules = 0;
    for (uint32_t i = 0; i < e->net->slot_count; i++) {
        tembra_module* m = tembra_get_module(int(i), e->net);
        if (!m) continue;
        modules++;
        show_module(int(i));
        expect_whole_texts(m->name);
    }
    EXPECT_GT(modules, 1);
}

TEST_P(TextFit, SamplerWindowAndItsInstrumentEditor) { check_sampler(); }

// The smallest first size (a desktop under 1000 x 750): Record moves to the
// second row of the Sampler's window.
class TextFitSmallest : public TextFit {
protected:
    TextFitSmallest() { first_xsize = 800, first_ysize = 600; }
};

TEST_P(TextFitSmallest, SamplerWindowAndItsInstrumentEditor) { check_sampler(); }

TEST_P(TextFit, PropertiesWindowsPreferencesAndModuleSelector) {
    main_menu_op(main_win, MAIN_MENU_PROPS);
    ASSERT_NE(d->proj_props_win, nullptr);
    expect_whole_texts("project properties");
    set_window_hidden(d->proj_props_win);

    show_pattern_properties(main_win);
    expect_whole_texts("pattern properties");

    e->sel_module = 1;
    show_module_props(main_win);
    expect_whole_texts("module properties");
    remove_module_props(main_win);
    show_ctl_props(1, 0, main_win, 0);
    expect_whole_texts("controller properties");
    remove_ctl_props(main_win);

    module_selector_create(0, main_win);
    expect_whole_texts("module selector");
    EXPECT_EQ(english_words(sound_net_get_view(main_win)->selector_win), "");

    icon_editor_open(main_win);
    ASSERT_NE(icon_editor_of(main_win), nullptr);
    for (auto select : {icon_editor_select_bg, icon_editor_select_fg}) {
        select(icon_editor_of(main_win), nullptr, &wm);
        expect_whole_texts("icon editor");
        EXPECT_EQ(english_words(icon_editor_of(main_win)->win), "");
    }
    icon_editor_close_handler(icon_editor_of(main_win), nullptr, &wm);

    prefs_open(main_win);
    ASSERT_NE(wm.prefs_window, nullptr);
    auto* pw = static_cast<prefs_win_data*>(wm.prefs_window->children[0]->data);
    const int pages = tlist_get_count(list_get_tlist(pw->list));
    EXPECT_GT(pages, 1);
    for (int n = 0; n < pages; n++) {
        list_select_item(pw->list, n, 1);
        invoke_window_action(pw->list);
        expect_whole_texts("preferences page " + std::to_string(n));
        EXPECT_EQ(english_words(pw->list), "") << "the pages' names";
    }
}

// The windows the preference pages open: UI scale, colour theme, fonts,
// the shortcut editor, the visualizer and the spectrum analyzer settings.
TEST_P(TextFit, WindowsThePreferencePagesOpen) {
    const struct {
        const char* what;
        void (*open)(window* main_win);
    } windows[] = {
        {"UI scale", [](window* w) { scale_dialog_open(w->wm); }},
        {"colour theme", [](window* w) { show_color_theme_win(w->wm); }},
        {"fonts", [](window* w) { prefs_ui_fonts_open(w->wm); }},
        {"shortcuts", [](window* w) { keymap_editor_open(w->wm); }},
        {"visualizer", [](window* w) { open_module_visualizer_settings(w, 1, w->wm); }},
    };
    for (const auto& w : windows) {
        const int before = root->children_count;
        w.open(main_win);
        ASSERT_GT(root->children_count, before) << w.what;
        expect_whole_texts(w.what);
        window* top = root->children[root->children_count - 1];
        EXPECT_EQ(english_words(top), "") << w.what;
        EXPECT_EQ(english_choices(top), "") << w.what;
        remove_window(root->children[root->children_count - 1], &wm);
    }
    // The spectrum analyzer's settings, a modal dialog: checked while it
    // shows, then cancelled.
    bool checked = false;
    mainwin::g_during_modal = [&] {
        window* cancel = dialog_button(1);
        if (!cancel) return false;
        expect_whole_texts("spectrum analyzer");
        EXPECT_EQ(english_words(top_dialog()), "") << "spectrum analyzer";
        EXPECT_EQ(english_choices(top_dialog()), "") << "spectrum analyzer";
        checked = true;
        push_tap(cancel);
        return true;
    };
    prefs_modules_spectrum_handler(nullptr, nullptr, &wm);
    EXPECT_TRUE(checked);
}

// The windows of the pattern editor's menu, each checked as it shows (a
// modal one from its loop) and closed with Escape.
TEST_P(TextFit, PatternMenuWindows) {
    pat_editor_data* f = pat_frame_of(main_win);
    pat_body_data* b = pat_body_of(main_win);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(b, nullptr);
    const struct {
        const char* what;
        int item;
        bool collapses;  // the box has a "-" button
    } items[] = {{"transpose", 8, false},  {"interpolate", 9, false}, {"remap", 11, false},
                 {"cyclic shift", 13, false}, {"set effect", 15, false}, {"draw tools", 16, true}};
    for (const auto& it : items) {
        bool checked = false;
        const int before = root->children_count;
        mainwin::g_during_modal = [&] {
            expect_whole_texts(it.what);
            checked = true;
            push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, &wm);
            push_event(EV_KEY_UP, 0, 0, 0, KEY_ESCAPE, 0, &wm);
            return true;
        };
        pat_editor_menu_op(f, b, it.item, &wm);
        mainwin::g_during_modal = nullptr;
        if (!checked && root->children_count > before) {
            expect_whole_texts(it.what);
            if (it.collapses) expect_whole_minimized(root->children[root->children_count - 1], it.what);
            checked = true;
            remove_window(root->children[root->children_count - 1], &wm);
        }
        EXPECT_TRUE(checked) << it.what << " showed no window";
        drain();
    }
}

// A pattern's name on the timeline shows in whole words: a box too short
// for the first word shows none, a longer one as many words as fit.
TEST_P(TextFit, TimelineNamesInWholeWords) {
    const char* name = "Options (compatibility with old tracker formats)";
    // As the tracker import makes it: above the first track, no icon.
    for (int x : {-64, 0}) {
        int slot = zintra_new_pattern(x ? 3 : 256, 1, x, -32, 1, e);
        ASSERT_GE(slot, 0);
        zintra_get_pattern(slot, e)->flags |= ZINTRA_PAT_NO_ICON;
        zintra_set_pattern_name(slot, name, e);
    }
    expect_whole_texts("timeline");
    bool named = false;
    for (const drawn_text& t : g_drawn)
        named |= t.win->handler == timeline_editor_handler && t.text.rfind("Options", 0) == 0;
    EXPECT_TRUE(named) << "the long box shows its first words";
}

TEST_P(TextFit, MainMenuAboutAndBriefHelp) {
    tap(d->menu_btn);
    window* menu = find_window(root, zintra_get_text(ZT_MAIN_MENU), popup_menu_handler);
    ASSERT_NE(menu, nullptr);
    expect_whole_texts("main menu");
    remove_window(menu, &wm);
    for (int op : {MAIN_MENU_ABOUT, MAIN_MENU_HELP}) {
        main_menu_op(main_win, op);
        expect_whole_texts(op == MAIN_MENU_ABOUT ? "about" : "brief help");
        if (window* dlg = top_dialog()) remove_window(dlg, &wm);
    }
}

// The boxes whose texts name files and formats: a Sampler's information
// ("OGG (Vorbis)") and the box that tells which stems of an export clipped
// (file names and counts in parentheses).
TEST_P(TextFit, SamplerInformationAndClippedStemsBoxes) {
    int s = tembra_add_module(-1, tembra_find_type("Sampler", e->net), nullptr, 0, 512, 512, 0, 125, 6, e->net);
    ASSERT_GT(s, 0);
    tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, e->net);
    e->sel_module = s;
    module_menu_op(sound_net_get_view(main_win), MODULE_MENU_INFO);
    ASSERT_NE(top_dialog(), nullptr);
    expect_whole_texts("Sampler information");
    remove_window(top_dialog(), &wm);

    zintra_export_clip_phrases phrases;
    phrases.one = zintra_get_text(ZT_EXPORT_CLIPPED_ONE);
    phrases.many = zintra_get_text(ZT_EXPORT_CLIPPED_MANY);
    phrases.more = zintra_get_text(ZT_EXPORT_CLIPPED_MORE);
    phrases.group = zintra_get_text(ZT_DIGIT_GROUPS);
    const std::vector<zintra_export_clip> clips = {
        {"song_0B_0a.wav", 136}, {"song_0C_Amplifier.wav", 98488}, {"song_0D_drums_and_bass.wav", 1234567}};
    const std::string told = zintra_export_clip_text(clips, SOUND_FORMAT_WAV, 1, phrases);
    ASSERT_NE(dialog_open_text(told.c_str(), wm_get_text(WM_TEXT_OK), 0, &wm), nullptr);
    expect_whole_texts("clipped stems");
}

// The floating toolbar carries its title in the language, whole even when
// its buttons take less room than the title.
TEST_P(TextFit, FloatingToolbarOfOneButton) {
    tconfig_set_str_value("tb3_cfg", "undo", nullptr);
    tbar_open(main_win);
    ASSERT_NE(d->tbar_win, nullptr);
    window* inner = d->tbar_win->children_count > 0 ? d->tbar_win->children[0] : nullptr;
    ASSERT_NE(inner, nullptr);
    EXPECT_STREQ(inner->name, zintra_get_text(ZT_TOOLBAR_TITLE));
    expect_whole_texts("floating toolbar");
    expect_whole_minimized(d->tbar_win, "floating toolbar");
}

// The export menu, the WAV export's format dialog and the file dialog,
// each checked from the modal loop that shows it; the file dialog is
// cancelled.
TEST_P(TextFit, ExportMenuFormatAndFileDialogs) {
    std::vector<std::string> seen;
    mainwin::g_during_modal = [&] {
        for (int i = root->children_count - 1; i >= 0; i--) {
            window* top = root->children[i];
            if (!shown(top)) continue;
            if (top->handler == popup_menu_handler) {
                expect_whole_texts("export menu");
                seen.push_back("menu");
                auto* p = static_cast<popup_menu_data*>(top->data);
                p->selected = 1;  // Export to WAV
                popup_menu_choose(p);
                return false;
            }
            window* inner = top->children_count ? top->children[0] : nullptr;
            if (inner && inner->handler == dialog_handler && seen.size() == 1) {
                expect_whole_texts("export format dialog");
                seen.push_back("format");
                dialog_data* dd = dialog_get_data(inner);
                dialog_button_pressed(dd, dd->buttons[0], &wm);
                return false;
            }
            if (inner && inner->handler == fdialog_handler) {
                expect_whole_texts("file dialog");
                seen.push_back("file");
                invoke_window_action(fdialog_get_data(inner)->cancel_button);
                return true;
            }
        }
        return false;
    };
    export_project(main_win);
    EXPECT_EQ(seen, (std::vector<std::string>{"menu", "format", "file"}));
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFit, ::testing::Values("en_US", "ru_RU"));
INSTANTIATE_TEST_SUITE_P(Languages, TextFitSmallest, ::testing::Values("en_US", "ru_RU"));

}  // namespace
