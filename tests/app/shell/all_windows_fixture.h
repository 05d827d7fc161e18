// The fixture of the desktop tests that open every window and box the
// built program's menus offer (test_xvfb_all_windows*.cpp): it waits for
// what a step opens, checks its controls are drawn, closes it and fails on
// any handler complaint in the program's output.
#pragma once

#include <set>
#include <sstream>

#include "app/module_view/sound_net.h"
#include "app/pattern_editor/pat_frame.h"
#include "app/shell/zintra_menu.h"
#include "app/shell/zintra_timeline.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "xvfb_app.h"

namespace allwin {

using namespace xvfbapp;

// The pattern editor's menu items that open a window.
enum {
    PAT_TRANSPOSE = 8, PAT_INTERPOLATE = 9, PAT_REMAP = 11, PAT_CYCLIC_SHIFT = 13, PAT_SET_EFFECT = 15, PAT_DRAW = 16,
    PAT_CLEAR = 17, PAT_PROPERTIES = 21, PAT_SCALE = 23,
};

// How the program's output tells of a handler that gave up: a line that
// starts with a function's name, "name(): ...".
bool is_complaint(const std::string& line) {
    const auto word = [](char c, bool first) {
        return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
    };
    size_t n = 0;
    while (n < line.size() && word(line[n], n == 0)) n++;
    return n > 0 && line.compare(n, 4, "(): ") == 0;
}

std::vector<std::string> handler_complaints(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (is_complaint(line)) lines.push_back(line);
    return lines;
}

class XvfbAllWindows : public XvfbProjectApp {
protected:
    std::string window_;
    int cs_ = 0;
    frame calm_;
    // The frames the program went through while it rested (a cursor
    // blinks): a pixel shows something new when it differs from all.
    std::vector<frame> calm_states_;
    // Where the window check_window waits on shows.
    rect last_box_;

    // A project of one pattern (16 lines, 4 tracks, a note in its first
    // line) and one generator linked to the Output; the generator's number.
    std::string write_song() {
        const std::string path = work_dir() + "song.zintra";
        write_lead_song(path, 16, 4, 0, 0, 49);
        return path;
    }

    void start(const std::vector<std::string>& args) {
        if (animated_) {
            ASSERT_NO_FATAL_FAILURE(start_focused(&window_, args));
            ASSERT_TRUE(wait_started(&calm_)) << "the program did not start";
            cs_ = menu_button_size(calm_);
            ASSERT_GE(cs_, 16);
        } else {
            ASSERT_NO_FATAL_FAILURE(start_calm(&window_, &calm_, &cs_, args));
        }
        ASSERT_TRUE(rest(&calm_));
    }

    // With the module view shown the current module's corners pulse all
    // the time: the pixels that changed while the program otherwise rested
    // (the corners, a blinking cursor) are left out of every comparison.
    bool animated_ = false;
    std::vector<uint8_t> moving_;  // one per pixel: 1 where the picture moves at rest

    // Waits until the program rests and takes the frame it then shows as
    // the one to compare with (into f and calm_states_): without the
    // module view until it draws nothing new (a cursor's few states come
    // back); with it until the set of pixels that move has stopped growing.
    bool rest(frame* f) {
        if (!animated_) return wait_quiet(f, 700ms, &calm_states_);
        frame first;
        if (!wait_until([&] { return look(&first); })) return false;
        std::vector<uint8_t> moving(first.pixels.size(), 0);
        auto since = clock_type::now();
        const bool calm = wait_until([&] {
            frame now;
            if (!look(&now)) return false;
            if (now.width != first.width || now.height != first.height) {
                first = now;
                moving.assign(first.pixels.size(), 0);
                since = clock_type::now();
                return false;
            }
            bool grew = false;
            for (size_t i = 0; i < moving.size(); i++)
                if (!moving[i] && now.pixels[i] != first.pixels[i]) moving[i] = 1, grew = true;
            if (grew) since = clock_type::now();
            if (clock_type::now() - since < 700ms) return false;
            *f = now;
            return true;
        });
        if (!calm) return false;
        moving_ = std::move(moving);
        calm_states_ = {*f};
        return true;
    }

    bool differs(const frame& f, int x, int y) const {
        if (!moving_.empty() && size_t(f.width) * size_t(f.height) == moving_.size() &&
            moving_[size_t(y) * size_t(f.width) + size_t(x)])
            return false;
        for (const frame& c : calm_states_)
            if (c.width != f.width || c.height != f.height || c.at(x, y) == f.at(x, y)) return false;
        return !calm_states_.empty();
    }
    int new_in(const frame& f, const rect& r) const {
        int n = 0;
        for (int y = std::max(r.y0, 0); y <= std::min(r.y1, f.height - 1); y++)
            for (int x = std::max(r.x0, 0); x <= std::min(r.x1, f.width - 1); x++) n += differs(f, x, y);
        return n;
    }
    // The rectangle a window opened covers in `shown`: from the first to
    // the last row and column where at least a control size of pixels is
    // new (the timeline's pulsing mark changes fewer).
    rect opened_box(const frame& shown) const {
        rect r{shown.width, shown.height, -1, -1};
        std::vector<int> rows(size_t(shown.height), 0), cols(size_t(shown.width), 0);
        for (int y = 0; y < status_top(shown); y++)
            for (int x = 0; x < shown.width; x++)
                if (differs(shown, x, y)) rows[size_t(y)]++, cols[size_t(x)]++;
        for (int y = 0; y < status_top(shown); y++)
            if (rows[size_t(y)] >= cs_) r.y0 = std::min(r.y0, y), r.y1 = y;
        for (int x = 0; x < shown.width; x++)
            if (cols[size_t(x)] >= cs_) r.x0 = std::min(r.x0, x), r.x1 = x;
        return r;
    }

    // The status line's messages ("Saving..." as a session level is kept)
    // come and go at the bottom, under every window.
    int status_top(const frame& f) const { return f.height - cs_ / 2; }

    // How many colours the changed pixels below the box's title strip show:
    // an empty window shows its fill and its border, one with controls its
    // buttons' faces, frames and texts besides.
    int colours_below_title(const frame& shown, const rect& box) const {
        std::set<uint16_t> seen;
        const int title = box.y1 - box.y0 >= 2 * cs_ ? cs_ : 0;  // a bar has none
        for (int y = box.y0 + title; y <= std::min(box.y1, status_top(shown) - 1); y++)
            for (int x = box.x0; x <= box.x1; x++)
                if (differs(shown, x, y)) seen.insert(shown.at(x, y));
        return int(seen.size());
    }

    // Fails on every handler complaint in the output (`what` names the step).
    void expect_no_complaints(const std::string& what) {
        const std::vector<std::string> all = handler_complaints(output_text());
        for (size_t i = complaints_seen_; i < all.size(); i++) ADD_FAILURE() << what << ": " << all[i];
        complaints_seen_ = all.size();
    }
    size_t complaints_seen_ = 0;

    // Runs `open`, waits for what it opens (enough of the frame changed)
    // and for its drawing to finish, checks its controls are drawn, closes
    // it with `close` and waits until the place is as before.  The frame
    // that showed it goes to *shown_out when asked for.
    // With `unchanged` the program must afterwards show exactly what it
    // showed before (a question answered with Escape keeps the project).
    template <class Open, class Close>
    void check_window(const std::string& what, Open open, Close close, frame* shown_out = nullptr,
                      bool unchanged = false) {
        SCOPED_TRACE(what);
        const auto began = clock_type::now();
        const std::vector<frame> before_states = calm_states_;
        const std::vector<uint8_t> before_moving = moving_;
        ASSERT_NO_FATAL_FAILURE(open());
        const int least = 2 * cs_ * cs_;
        frame shown;
        ASSERT_TRUE(wait_frame([&](const frame& x) { return new_in(x, opened_box(x)) >= least; },
                               &shown))
            << what << ": nothing opened";
        ASSERT_TRUE(wait_box_settled(&shown)) << what << ": kept growing";
        const rect box = opened_box(shown);
        const int colours = colours_below_title(shown, box);
        std::cerr << what << ": box " << box.x0 << "," << box.y0 << " - " << box.x1 << "," << box.y1 << ", "
                  << colours << " colours\n";
        EXPECT_GE(colours, 3) << what << ": nothing drawn in the window but its fill";
        expect_no_complaints(what);
        if (shown_out) *shown_out = shown;
        if (std::getenv("ZINTRA_KEEP_TEST_FILES")) keep_frames({{what.c_str(), &shown}});
        last_box_ = box;
        ASSERT_NO_FATAL_FAILURE(close());
        frame closed;
        // Closed when the window's place shows little of it (what else
        // changed there meanwhile, as a status message, may stay).
        const int covered = new_in(shown, box);
        EXPECT_TRUE(wait_frame([&](const frame& x) { return new_in(x, box) * 8 < covered; }, &closed))
            << what << ": did not close";
        if (unchanged) {
            // What the window covered, compared with the frames seen at
            // rest before it opened.
            frame again;
            const std::vector<frame> after_states = calm_states_;
            calm_states_ = before_states;
            const std::vector<uint8_t> after_moving = moving_;
            moving_ = before_moving;
            // The clock at the left end of the timeline's divider turns
            // with the minute.
            const rect all{0, 0, closed.width - 1, status_top(closed) - 1};
            const rect clock{0, closed.height * 3 / 4, 2 * cs_, closed.height * 3 / 4 + cs_ - 1};
            auto changed = [&](const frame& x) { return new_in(x, all) - new_in(x, clock); };
            EXPECT_TRUE(wait_frame([&](const frame& x) { return changed(x) == 0; }, &again))
                << what << ": the program does not show what it showed before (" << changed(closed)
                << " pixels differ)";
            if (std::getenv("ZINTRA_KEEP_TEST_FILES")) keep_frames({{(what + " after").c_str(), &again}});
            calm_states_ = after_states;
            moving_ = after_moving;
        }
        ASSERT_TRUE(rest(&closed));
        calm_ = closed;
        expect_no_complaints(what + " (closed)");
        std::cerr << what << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - began).count()
                  << " ms\n";
    }

    // Waits until what differs from calm_ has kept its place and size for
    // a while: the window is drawn whole (a question's box blinks in
    // shades, so its pixels never rest).  The last frame goes to f.
    bool wait_box_settled(frame* f, std::chrono::milliseconds calm = 700ms) {
        rect last{0, 0, -2, -2};
        auto since = clock_type::now();
        return wait_until([&] {
            if (!look(f)) return false;
            const rect now = opened_box(*f);
            if (!(now == last)) {
                last = now;
                since = clock_type::now();
            }
            return clock_type::now() - since >= calm;
        });
    }

    void escape() { ASSERT_EQ(keys("Escape"), 0); }

    // A menu item that opens a window closed with Escape; a question so
    // answered must leave the program showing what it showed before.
    struct menu_step {
        const char* what;
        int item;
        bool question = false;
    };
    // Each step's window, opened by open_item(its item), checked and closed.
    template <class OpenItem>
    void check_items(OpenItem open_item, std::initializer_list<menu_step> steps) {
        for (const menu_step& s : steps)
            ASSERT_NO_FATAL_FAILURE(check_window(
                s.what, [&open_item, n = s.item] { open_item(n); }, [this] { escape(); }, nullptr, s.question));
    }
    // A click on the close button ("x") at the right end of the title bar
    // of the window that shows.
    void close_button() { ASSERT_EQ(click(window_, last_box_.x1 - cs_ / 2, last_box_.y0 + cs_ / 2), 0); }

    // Clicks item n of the list a button at (x, y) opens, once the list
    // shows: `rows` rows of one height (its title and its items) from the
    // top of what it covers.
    void list_item(int x, int y, int n, int rows) {
        ASSERT_EQ(click(window_, x, y), 0);
        frame list;
        ASSERT_TRUE(wait_frame([&](const frame& v) { return new_in(v, opened_box(v)) >= cs_ * cs_; },
                               &list))
            << "no list";
        ASSERT_TRUE(wait_box_settled(&list));
        const rect box = opened_box(list);
        const int row = (box.y1 - box.y0 + 1) / rows;
        ASSERT_GT(row, 4) << "list " << box.x0 << "," << box.y0 << " - " << box.x1 << "," << box.y1;
        ASSERT_EQ(click(window_, (box.x0 + box.x1) / 2, box.y0 + (rows - n_items(rows) + n) * row + row / 2), 0);
        // The list goes as the item's window comes, in one frame.
        const int listed = new_in(list, box);
        frame after;
        ASSERT_TRUE(wait_frame([&](const frame& v) { return changed_in(list, v, box) * 2 >= listed; }, &after))
            << "the list stayed";
    }
    // The lists have a title row over their items.
    static int n_items(int rows) { return rows - 1; }
    void main_item(int n) { ASSERT_NO_FATAL_FAILURE(list_item(cs_ / 2, cs_ / 2, n, MAIN_MENU_EXIT + 2)); }
    // The pattern editor's menu button: the left one of the two at the
    // right end of its top bar, left of the scroll bar.
    void pattern_item(int n) {
        ASSERT_NO_FATAL_FAILURE(list_item(calm_.width - 2 * cs_ - cs_ / 2, cs_ / 2, n, PAT_MENU_ITEMS + 1));
    }
    // Picks item n of the list a press at (x, y) opens with the keys (the
    // first Down selects item 0), once the list shows, and waits until the
    // list has gone.  (A long list pushed against the window's bottom runs
    // under the status line, where its rows cannot be measured.)
    void key_item(int x, int y, int n, int button = 1) {
        ASSERT_EQ(press(window_, x, y, button), 0);
        frame list;
        ASSERT_TRUE(wait_frame([&](const frame& v) { return new_in(v, opened_box(v)) >= cs_ * cs_; }, &list))
            << "no list";
        ASSERT_TRUE(wait_box_settled(&list));
        const rect box = opened_box(list);
        for (int i = 0; i <= n; i++) ASSERT_EQ(keys("Down"), 0);
        ASSERT_EQ(keys("Return"), 0);
        const int listed = new_in(list, box);
        frame after;
        ASSERT_TRUE(wait_frame([&](const frame& v) { return changed_in(list, v, box) * 2 >= listed; }, &after))
            << "the list stayed";
    }
    // The timeline's menu button: the right one of the three at the right
    // end of its top bar (the timeline lies under the second divider, a
    // control high, at three quarters of the height).
    void timeline_item(int n) {
        ASSERT_NO_FATAL_FAILURE(key_item(calm_.width - cs_ - cs_ / 2, calm_.height * 3 / 4 + cs_ + cs_ / 2, n));
    }
};

}  // namespace allwin
