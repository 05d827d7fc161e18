// The main window's record as the editors reach it: the window is known
// only by the handler the shell puts in the services table.
#include <gtest/gtest.h>

#include "app/core/zintra_services.h"
#include "app/core/zintra_win.h"
#include "tests/engine/wm/wm_fixture.h"

namespace {

int fake_main_handler(window_event* ev, window_manager*) {
    return ev->type == EV_QUERY_DATA_SIZE ? int(sizeof(zintra_win_data)) : 0;
}

class ZintraWinRecord : public wmtest::WmTest {
protected:
    void TearDown() override {
        zintra_svc = {};
        stop();
        WmTest::TearDown();
    }
};

}  // namespace

TEST_F(ZintraWinRecord, MainWindowIsKnownOnlyByTheRegisteredHandler) {
    start("", 320, 240);
    // The root has no handler: with the table still empty it must not pass
    // for the main window.
    window* root = make_root(wm.c_0);
    window* other = child(root, 0, 0, 10, 10);
    window* main_win = child(root, 0, 0, 320, 240, fake_main_handler);
    ASSERT_TRUE(root && other && main_win && main_win->data);

    EXPECT_EQ(zintra_find_main_window(&wm), nullptr);
    EXPECT_EQ(check_zintra_win(main_win, "test"), nullptr);
    EXPECT_EQ(check_zintra_win(root, "test"), nullptr);
    EXPECT_EQ(zintra_main_data(main_win), nullptr);
    EXPECT_EQ(zintra_main_data(root), nullptr);

    zintra_svc.main_handler = fake_main_handler;
    EXPECT_EQ(zintra_find_main_window(&wm), main_win);
    EXPECT_EQ(check_zintra_win(main_win, "test"), main_win->data);
    EXPECT_EQ(check_zintra_win(other, "test"), nullptr);
    EXPECT_EQ(check_zintra_win(root, nullptr), nullptr);
    EXPECT_EQ(check_zintra_win(nullptr, "test"), nullptr);
    EXPECT_EQ(zintra_main_data(main_win), main_win->data);
    EXPECT_EQ(zintra_main_data(other), nullptr);
    EXPECT_EQ(zintra_main_data(root), nullptr);
    EXPECT_EQ(zintra_main_data(nullptr), nullptr);
    EXPECT_EQ(zintra_find_main_window(nullptr), nullptr);
}
