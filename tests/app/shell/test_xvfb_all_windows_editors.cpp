// Every module type's own window and the boxes and editors the controller
// pane opens, on a virtual X server through the program's own pointer and
// keys as a user would: a project with one module of each type that has a
// window; a click on a module's box makes it current and the pane shows its
// controller bars and, scrolled to its end, its window with its controls
// drawn; a right click on a bar opens the controller's properties, the
// Sampler's Edit button its instrument editor.  No step may leave a
// handler complaint in the program's output.
#include "all_windows_fixture.h"
#include "app/module_view/sound_net_internal.h"
#include "app/module_windows/module_windows.h"

namespace {

using namespace allwin;

class XvfbAllEditorWindows : public XvfbAllWindows {
protected:
    // The controller pane left of the first divider, under toolbar 1; the
    // module view right of the divider (a control wide), both down to the
    // timeline's divider at three quarters of the height.
    static constexpr int PANE_X1 = 400;
    void SetUp() override {
        XvfbAllWindows::SetUp();
        module_view_cfg_ = "vdiv1_x=" + std::to_string(PANE_X1) + "|hdiv1_y=0";
        animated_ = true;
    }

    struct placed {
        std::string type;
        int slot = 0, mx = 0, my = 0;  // in module space
    };
    std::vector<placed> modules_;
    placed output_;
    int view_x_ = 0, view_y_ = 0, zoom_ = 0;

    // A project of one module of each type with a window of its own, in a
    // grid over the module view (the Output module in its first cell).
    std::string write_modules() {
        const std::string path = work_dir() + "modules.zintra";
        zintra_engine* e = new_engine();
        std::vector<tembra_handler> types;
        for (tembra_handler h : tembra_module_types())
            if (h && module_window_type_of(h)) types.push_back(h);
        EXPECT_GE(types.size(), 19u);
        const int zoom = zoom_ = sound_net_zoom(e);
        view_x_ = e->view_x, view_y_ = e->view_y;
        constexpr int COLS = 5;
        const int rows = int(types.size() + COLS) / COLS;
        for (size_t i = 0; i < types.size(); i++) {
            // The middles of a grid's cells, in 1024ths of the view (the
            // Output module in the top row's first).
            const int col = int(i + 1) % COLS, row = int(i + 1) / COLS;
            const int mx = sound_net_coord((2 * col + 1) * 1024 / (2 * COLS), e->view_x, zoom, 1024, 0);
            const int my = sound_net_coord((2 * row + 1) * 1024 / (2 * rows), e->view_y, zoom, 1024, 0);
            const std::string name = "M" + std::to_string(i);
            const int slot = tembra_add_module(-1, types[i], name.c_str(), 0, mx, my, 0, 125, 6, e->net);
            EXPECT_GE(slot, 1) << tembra_type_name(types[i], e->net);
            if (slot < 1) continue;
            const tembra_module* m = tembra_get_module(slot, e->net);
            modules_.push_back({tembra_type_name(types[i], e->net), slot, m->x, m->y});
        }
        if (tembra_module* out = tembra_get_module(0, e->net)) {
            out->x = sound_net_coord(1024 / (2 * COLS), e->view_x, zoom, 1024, 0);
            out->y = sound_net_coord(1024 / (2 * rows), e->view_y, zoom, 1024, 0);
            output_ = {"Output", 0, out->x, out->y};
        }
        EXPECT_EQ(zintra_save_proj_to_file(path.c_str(), 0, e), 0);
        free_engine(e);
        return path;
    }

    // Where a module's box shows in the window.
    int bottom() const { return calm_.height * 3 / 4; }
    int box_x(const placed& p) const {
        return PANE_X1 + cs_ + sound_net_coord(p.mx, view_x_, zoom_, calm_.width - PANE_X1 - cs_, 1);
    }
    int box_y(const placed& p) const { return cs_ + sound_net_coord(p.my, view_y_, zoom_, bottom() - cs_, 1); }

    // A click on module p's box makes it current: the pane changes from
    // what `from` shows; the frame that shows it drawn whole goes to *to.
    void make_current(const placed& p, const rect& pane, const frame& from, frame* to) {
        ASSERT_EQ(click(window_, box_x(p), box_y(p)), 0);
        ASSERT_TRUE(wait_frame([&](const frame& x) { return !difference_in(from, x, pane).empty(); }, to))
            << "the pane did not show the module";
        ASSERT_TRUE(wait_still_inside(pane, to));
    }

    // Makes module p current with a click on its box: the pane shows its
    // controller bars; then the thumb on the divider (the top of its strip
    // while the pane is not scrolled) dragged down to the bottom scrolls
    // the pane to its end, where the module's window lies.  The frame that
    // shows it goes to *f (which held the frame before).
    void show_module_window(const placed& p, const rect& pane, frame* f) {
        frame current;
        ASSERT_NO_FATAL_FAILURE(make_current(p, pane, *f, &current));
        // The divider's strip is lit while the button is held on it: the
        // drag is over, every move before the release handled, once a frame
        // shows the strip unlit again.  (When the bars and the window fit,
        // the pane does not move.)
        const int dx = PANE_X1 + cs_ / 2;
        auto strip_lit = [&](const frame& x) { return x.at(dx, cs_ + 1) != current.at(dx, cs_ + 1); };
        auto str = [](int v) { return std::to_string(v); };
        ASSERT_EQ(xdo({"mousemove", "--window", window_, str(dx), str(cs_ + cs_ + cs_ / 2)}), 0);
        ASSERT_EQ(button_down(), 0);
        frame held;
        ASSERT_TRUE(wait_frame(strip_lit, &held)) << "the divider did not take the press";
        for (int y = cs_ + 2 * cs_; y <= bottom(); y += cs_)
            ASSERT_EQ(xdo({"mousemove", "--window", window_, str(dx), str(y)}), 0);
        ASSERT_EQ(xdo({"mouseup", "1"}), 0);
        ASSERT_TRUE(wait_frame([&](const frame& x) { return !strip_lit(x); }, f)) << "the drag did not end";
        ASSERT_TRUE(wait_still_inside(pane, f));
        bar_layout_ = measure_bars(current);
    }

    // A click on the instrument editor's Samples tab at (x, y): the
    // editor's panels change, and the sample editor's are drawn.
    void samples_tab(const rect& box, int x, int y) {
        SCOPED_TRACE("Samples tab");
        frame envelopes, samples;
        ASSERT_TRUE(look(&envelopes));
        ASSERT_EQ(click(window_, x, y), 0);
        const int area = (box.x1 - box.x0 + 1) * (box.y1 - box.y0 + 1);
        ASSERT_TRUE(wait_frame([&](const frame& f) { return changed_in(envelopes, f, box) * 10 > area; }, &samples))
            << "the Samples tab did not show";
        ASSERT_TRUE(wait_still_inside(box, &samples));
        const int colours = colours_below_title(samples, box);
        std::cerr << "Sample editor: " << colours << " colours\n";
        EXPECT_GE(colours, 3) << "nothing drawn in the sample editor but its fill";
        if (std::getenv("ZINTRA_KEEP_TEST_FILES")) keep_frames({{"Sample editor", &samples}});
        expect_no_complaints("Sample editor");
    }

    // The controller bars run down the pane from under its header row (two
    // controls from the window's top), each a strip of one height left
    // from the pane's edge, a gap of the pane's colour between two; the
    // module's window follows the last.  Measured down the column at x 3 of
    // a pane not scrolled: a bar's height and the gap.
    struct bars {
        int height = 0, gap = 0;
    };
    bars bar_layout_;
    static constexpr int BAR_X = 3;
    int pane_colour(const frame& f) const { return f.at(BAR_X, cs_ + 1); }
    int run_at(const frame& f, int y, bool filled) const {
        int n = 0;
        while (y + n < bottom() && (f.at(BAR_X, y + n) != pane_colour(f)) == filled) n++;
        return n;
    }
    bars measure_bars(const frame& f) const {
        const int h = run_at(f, 2 * cs_, true);
        return {h, run_at(f, 2 * cs_ + h, false)};
    }
    // Where the module's window begins in a frame of the pane scrolled to
    // its end: under the last whole bar (the first one shown may be cut; what
    // the window draws may begin right after the gap).
    int window_top(const frame& f) const {
        const bars b = bar_layout_;
        int y = 2 * cs_;
        y += run_at(f, y, false);
        for (bool first = true; b.height > 0 && y < bottom(); first = false) {
            const int run = run_at(f, y, true);
            if (run == 0 || run > b.height || (!first && run < b.height) || run_at(f, y + run, false) == 0) break;
            y += run + b.gap;
        }
        return y;
    }
    // How many pixels of the module's window show something besides its
    // fill.
    int drawn_in_window(const frame& f) const {
        int n = 0;
        for (int y = window_top(f); y < bottom(); y++)
            for (int x = 0; x < PANE_X1; x++) n += f.at(x, y) != pane_colour(f);
        return n;
    }
};

TEST_F(XvfbAllEditorWindows, ModuleWindowsPropertiesAndEditors) {
    ASSERT_NO_FATAL_FAILURE(start({write_modules()}));
    // The control size: the height of toolbar 1 at the left edge (the
    // pane right under it shows the same colour as the menu button).
    cs_ = 1;
    while (cs_ < calm_.height && calm_.at(1, cs_) == calm_.at(1, 1)) cs_++;
    ASSERT_GE(cs_, 16);
    const rect pane{0, cs_, PANE_X1 - 1, bottom() - 1};
    // The Output module first (the last generator is current at the
    // start): it has no window, and each module after it a different one.
    frame before;
    ASSERT_NO_FATAL_FAILURE(make_current(output_, pane, calm_, &before));
    for (const placed& p : modules_) {
        SCOPED_TRACE(p.type);
        ASSERT_NO_FATAL_FAILURE(show_module_window(p, pane, &before));
        if (std::getenv("ZINTRA_KEEP_TEST_FILES")) keep_frames({{p.type.c_str(), &before}});
        const int top = window_top(before), drawn = drawn_in_window(before);
        std::cerr << p.type << ": bars " << bar_layout_.height << "+" << bar_layout_.gap << ", window from y " << top
                  << ", " << drawn << " pixels drawn\n";
        EXPECT_GE(drawn, 2 * cs_) << "nothing drawn in the module's window";
        expect_no_complaints(p.type);
    }

    // The last module's bars and window fit the pane: a right click on its
    // first bar opens the controller's properties.
    calm_ = before;
    ASSERT_TRUE(rest(&calm_));
    const int bar_y = 2 * cs_ + bar_layout_.height / 2;
    ASSERT_NO_FATAL_FAILURE(check_window(
        "Controller properties", [&] { ASSERT_EQ(press(window_, PANE_X1 / 3, bar_y, 3), 0); }, [this] { escape(); }));

    // The Sampler current again: its window's second row, at the bottom of
    // what the pane shows, begins with Edit.
    const placed* sampler = nullptr;
    for (const placed& p : modules_)
        if (p.type == "Sampler") sampler = &p;
    ASSERT_NE(sampler, nullptr);
    frame sampler_shown;
    ASSERT_NO_FATAL_FAILURE(make_current(*sampler, pane, calm_, &sampler_shown));
    ASSERT_TRUE(rest(&calm_));
    int edit_bottom = -1, edit_left = -1;
    for (int y = bottom() - 1; y > 2 * cs_ && edit_bottom < 0; y--)
        for (int x = 0; x < PANE_X1 && edit_bottom < 0; x++)
            if (calm_.at(x, y) != pane_colour(calm_)) edit_bottom = y;
    ASSERT_GT(edit_bottom, 2 * cs_);
    for (int x = 0; x < PANE_X1 && edit_left < 0; x++)
        if (calm_.at(x, edit_bottom - cs_ / 3) != pane_colour(calm_)) edit_left = x;
    ASSERT_GE(edit_left, 0);
    // Edit: the instrument editor over the desktop, on its Envelopes tab
    // (the envelope editor); its Samples tab (the sample editor) from the
    // tab strip along its foot, right of its Close button, which closes it.
    ASSERT_NO_FATAL_FAILURE(check_window(
        "Instrument editor (envelopes)",
        [&] { ASSERT_EQ(click(window_, edit_left + cs_ / 2, edit_bottom - cs_ / 3), 0); },
        [this] {
            const rect box = last_box_;
            const int foot = box.y1 - cs_ * 3 / 4;
            ASSERT_NO_FATAL_FAILURE(samples_tab(box, box.x0 + (box.x1 - box.x0) * 35 / 100, foot));
            ASSERT_EQ(click(window_, box.x0 + 2 * cs_, foot), 0);
        }));
}

}  // namespace
