// The built-program's desktop services on a virtual X server: text fields
// copy to and paste from the desktop's clipboard (checked with xclip), and
// "Read more" opens the README through xdg-open (a stand-in on PATH that
// records its arguments).
#include <cstdlib>

#include "app/shell/zintra_menu.h"
#include "platform/display.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

class XvfbDesktop : public XvfbApp {
protected:
    // Starts the program in a window of a known size and layout and opens
    // the save dialog (Ctrl+S on a new project); the frame before it goes
    // to calm.
    void open_save_dialog(std::string* window, frame* calm) {
        module_view_cfg_ = "width=1024|height=640|vdiv1_x=100000";
        int cs = 0;
        ASSERT_NO_FATAL_FAILURE(start_calm(window, calm, &cs));
        ASSERT_EQ(keys("ctrl+s"), 0);
        frame dialog;
        ASSERT_TRUE(wait_question(*calm, &dialog)) << "no save dialog";
    }
    // Starts the program with a stand-in xdg-open first on its PATH, in a
    // known layout (the controller pane a quarter of the window wide), and
    // lets it settle (the frame then goes to calm, the main menu button's
    // side to cs); the stand-in records its argument count and arguments,
    // one a line, in the file named in *record.  Without `opener` the
    // program's PATH is an empty folder alone: no opener at all.
    void start_with_browser(std::string* window, frame* calm, int* cs, std::string* record, bool opener = true) {
        module_view_cfg_ = "width=1024|height=640|vdiv1_x=256";
        const std::string bin = dir_ + (opener ? "bin/" : "empty/");
        fs::create_directories(bin);
        *record = dir_ + "xdg-args.txt";
        fs::remove(*record);
        const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + *record + "'\n";
        const char* old_path = std::getenv("PATH");
        const std::string kept = old_path ? old_path : "";
        program_env_ = {"PATH=" + (opener ? bin + ":" + kept : bin)};
        if (opener) {
            testsupport::write_file(bin + "xdg-open", std::vector<uint8_t>(script.begin(), script.end()));
            fs::permissions(bin + "xdg-open", fs::perms::owner_all);
        }
        start_calm(window, calm, cs);
    }
    // What the stand-in opener was given ("" when it did not run).
    std::string browser_args(const std::string& record) {
        std::string args;
        wait_until([&] {
            std::vector<uint8_t> b = testsupport::read_file(record);
            args.assign(b.begin(), b.end());
            return !args.empty();
        });
        return args;
    }
};

// The save dialog's name field: Ctrl+C puts its text on the desktop's
// clipboard; text another program put there comes in with Ctrl+V.
TEST_F(XvfbDesktop, TextFieldsUseTheDesktopClipboard) {
    REQUIRE_TOOL("xclip");
    std::string window;
    frame calm;
    ASSERT_NO_FATAL_FAILURE(open_save_dialog(&window, &calm));
    // The name field, under the dialog's folder row (the click is handled
    // before the keys that follow it).
    ASSERT_EQ(click(window, 400, 74), 0);
    ASSERT_EQ(keys("ctrl+c"), 0);
    std::string name;
    ASSERT_TRUE(wait_until([&] { return !(name = clipboard()).empty(); })) << "Ctrl+C put nothing on the clipboard";

    ASSERT_TRUE(set_clipboard("from-elsewhere"));
    ASSERT_EQ(keys("End"), 0);
    ASSERT_EQ(keys("ctrl+v"), 0);
    ASSERT_EQ(keys("ctrl+c"), 0);
    EXPECT_TRUE(wait_until([&] { return clipboard() == name + "from-elsewhere"; }))
        << "the field holds \"" << clipboard() << "\"";
}

// A project saved through the file dialog, then the program closed: every
// engine block is given back (the dialog's last result included).
TEST_F(XvfbDesktop, FileDialogResultIsFreedAtExit) {
#if !ZINTRA_HAVE_X11
    GTEST_SKIP() << "built without the X client library";
#else
    std::string window;
    frame calm;
    ASSERT_NO_FATAL_FAILURE(open_save_dialog(&window, &calm));
    ASSERT_EQ(click(window, 215, 613), 0);  // "OK": saved under the name offered
    ASSERT_TRUE(wait_until([&] {
        for (const auto& entry : fs::directory_iterator(dir_ + "home"))
            if (entry.path().extension() == ".zintra") return true;
        return false;
    })) << "nothing saved";
    frame saved;
    ASSERT_TRUE(wait_frame([&](const frame& f) { return middle_difference(calm, f).empty(); }, &saved))
        << "the dialog stayed";
    ASSERT_TRUE(wait_quiet(&calm));
    ASSERT_TRUE(send_close_request(server_.display, window));
    ASSERT_TRUE(answer_yes(calm)) << "no question at the close request";
    ASSERT_TRUE(wait_exit());
    std::vector<uint8_t> out = testsupport::read_file(dir_ + "output.txt");
    std::string log(out.begin(), out.end());
    EXPECT_EQ(log.find("Not freed"), std::string::npos) << log.substr(log.find("Not freed"));
#endif
}

// What the opener is given for the README: its file address (here, beside
// no installed program, the source tree's), one argument and nothing else.
std::string readme_args() { return "1\n" + plat_file_url(testsupport::source_path("README.md").c_str()) + "\n"; }

// "Read more" in a module's information opens the README.
TEST_F(XvfbDesktop, ModuleInfoReadMoreOpensTheReadme) {
    std::string window;
    frame calm;
    std::string record;
    int cs = 0;
    ASSERT_NO_FATAL_FAILURE(start_with_browser(&window, &calm, &cs, &record));
    // "?" at the left of the controller pane's header row.
    ASSERT_EQ(click(window, 135, 365), 0);
    frame info;
    ASSERT_TRUE(wait_frame([&](const frame& f) { return window_in_middle(calm, f); }, &info))
        << "no information window";
    ASSERT_TRUE(wait_quiet(&info));
    const rect box = window_box(calm, info);
    // Its buttons along the bottom: "Close", then "Read more".
    ASSERT_EQ(click(window, box.x0 + 128, box.y1 - 25), 0);
    const std::string args = browser_args(record);
    ASSERT_FALSE(args.empty()) << "xdg-open did not run";
    EXPECT_EQ(args, readme_args());
}

// "Read more" in the brief instruction (main menu, Help) opens the README;
// with no opener on the PATH the window says so and where the README is.
TEST_F(XvfbDesktop, BriefInstructionReadMoreOpensTheReadme) {
    for (bool opener : {true, false}) {
        SCOPED_TRACE(opener ? "an opener" : "no opener");
        std::string window;
        frame calm;
        std::string record;
        int cs = 0;
        ASSERT_NO_FATAL_FAILURE(start_with_browser(&window, &calm, &cs, &record, opener));
        menu_item(window, cs, calm, MAIN_MENU_HELP);
        frame help;
        ASSERT_TRUE(wait_question(calm, &help)) << "no brief instruction";
        ASSERT_TRUE(wait_quiet(&help));
        const rect box = window_box(calm, help);
        // "Close", then "Read more" along its bottom, the dialog's text
        // reaching its right edge.
        ASSERT_EQ(click(window, box.x1 - 240, box.y1 - 25), 0);
        if (opener) {
            const std::string args = browser_args(record);
            ASSERT_FALSE(args.empty()) << "xdg-open did not run";
            EXPECT_EQ(args, readme_args());
        } else {
            const std::string said = "No program to open the README was found (xdg-open on the PATH). It is at:\n" +
                                     testsupport::source_path("README.md");
            EXPECT_TRUE(wait_until([&] { return output_text().find(said) != std::string::npos; })) << said;
            frame message;
            // A box of a few lines around the centre, where the help was.
            ASSERT_TRUE(wait_frame(
                [&](const frame& f) {
                    const rect r = middle_difference(calm, f);
                    return box_around_centre(r, f) && window_box(calm, f) != box;
                },
                &message))
                << "the window said nothing";
            ASSERT_TRUE(wait_quiet(&message));
            if (std::getenv("ZINTRA_KEEP_TEST_FILES")) keep_frames({{"no-opener", &message}});
            EXPECT_FALSE(fs::exists(record));
        }
        if (running()) {
            kill(program_, SIGKILL);
            waitpid(program_, nullptr, 0);
            program_ = 0;
        }
    }
}

}  // namespace
