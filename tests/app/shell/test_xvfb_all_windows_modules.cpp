// Every window and box of the module view's menu, opened on a virtual X
// server through the program's own menu and keys as a user would: each
// must show its controls, close again, and leave no handler complaint in
// the program's output.  The questions and selectors answered with Escape
// leave the view as it was (the module is still there).
#include "all_windows_fixture.h"

namespace {

using namespace allwin;

class XvfbAllModuleWindows : public XvfbAllWindows {
protected:
    void SetUp() override {
        XvfbAllWindows::SetUp();
        // The module view from under the first toolbar (at y 100, a control
        // high) down to the timeline, the whole width; its current
        // module's corners pulse.
        module_view_cfg_ = "vdiv1_x=0|hdiv1_y=100";
        animated_ = true;
    }

    // A project of a generator linked to the Output module and current.
    static constexpr int GEN_X = 256, GEN_Y = 512;
    std::string write_net() {
        const std::string path = work_dir() + "net.zintra";
        zintra_engine* e = new_engine();
        const int gen = tembra_add_module(-1, tembra_find_type("Analog generator", e->net), "Lead", 0, GEN_X, GEN_Y, 0,
                                          125, 6, e->net);
        EXPECT_GE(gen, 1);
        tembra_toggle_link(0, gen, e->net);
        e->sel_module = e->last_generator = gen;
        EXPECT_EQ(zintra_save_proj_to_file(path.c_str(), 0, e), 0);
        free_engine(e);
        return path;
    }

    // The module view's menu as a right click on the generator's box opens
    // it: the commands on the selection take the module under the pointer
    // when none is selected (the view spans 1024 units of module space
    // across and down at zoom 256).
    int view_top() const { return 100 + cs_; }
    int gen_x() const { return cs_ + GEN_X * (calm_.width - cs_) / 1024; }
    int gen_y() const { return view_top() + GEN_Y * (calm_.height * 3 / 4 - view_top()) / 1024; }
    void module_item(int n) { ASSERT_NO_FATAL_FAILURE(key_item(gen_x(), gen_y(), n, 3)); }
};

TEST_F(XvfbAllModuleWindows, ModuleMenu) {
    ASSERT_NO_FATAL_FAILURE(start({write_net()}));
    auto item = [&](int n) { return [this, n] { module_item(n); }; };
    ASSERT_NO_FATAL_FAILURE(check_items([this](int n) { module_item(n); },
                                        {{"New module", MODULE_MENU_NEW, true},
                                         {"Delete (module?)", MODULE_MENU_DELETE, true},
                                         {"Replace", MODULE_MENU_REPLACE, true}, {"Load module", MODULE_MENU_LOAD},
                                         {"Save module", MODULE_MENU_SAVE}, {"Module properties", MODULE_MENU_PROPERTIES},
                                         {"Module info", MODULE_MENU_INFO}, {"CPU usage", MODULE_MENU_CPU_USAGE}}));
    // Find, closed by its Close button at the left of its bottom row.
    ASSERT_NO_FATAL_FAILURE(check_window("Find", item(MODULE_MENU_FIND), [this] {
        ASSERT_EQ(click(window_, last_box_.x0 + 2 * cs_, last_box_.y1 - cs_ / 2), 0);
    }));
    // The scale bar spans the view's foot with its OK button at the right.
    ASSERT_NO_FATAL_FAILURE(check_window("Module scale", item(MODULE_MENU_SCALE), [this] {
        ASSERT_EQ(click(window_, last_box_.x1 - cs_ / 2, (last_box_.y0 + last_box_.y1) / 2), 0);
    }));
}

}  // namespace
