// The program installed as a user installs it (cmake --install into a
// prefix of its own): the program, a desktop entry that desktop-file-validate
// accepts and that claims the file types the program opens, the definitions
// of its own file types (the desktop's database built from them), its icon
// in every size, the README, and an installed program that runs from another
// folder: its help (pointing to the installed README), a render, and a
// window that opens the file it is given.
#include <set>
#include <sstream>

#include "child_process.h"
#include "xvfb_app.h"

namespace {

using namespace xvfbapp;

// The types the program opens: its own (defined by the installed package)
// and the desktop's own XM, MOD and MIDI types.
const std::set<std::string> kOwnTypes = {"application/x-zintra-project", "application/x-zintra-module",
                                         "application/x-zintra-pattern"};
const std::set<std::string> kSongTypes = {"audio/x-xm", "audio/x-mod", "audio/midi"};

std::string text_of(const std::string& path) {
    std::vector<uint8_t> b = testsupport::read_file(path);
    return std::string(b.begin(), b.end());
}

// Installs the build tree into `prefix`; the output goes to *out.
int install(const std::string& prefix, std::string* out) {
    return testsupport::run_tool({ZINTRA_CMAKE, "--install", ZINTRA_BUILD_DIR, "--prefix", prefix}, out);
}

// The value of a key of the desktop entry's main group ("" when absent).
std::string entry_value(const std::string& entry, const std::string& key) {
    std::istringstream in(entry);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return "";
}

std::set<std::string> split(const std::string& list) {
    std::set<std::string> items;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ';');)
        if (!item.empty()) items.insert(item);
    return items;
}

// Width, height and colour type of a PNG file from its header; false for
// anything else.
bool png_header(const std::vector<uint8_t>& b, uint32_t* w, uint32_t* h, int* colour) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() < 26 || std::memcmp(b.data(), sig, 8) != 0 || std::memcmp(&b[12], "IHDR", 4) != 0) return false;
    auto be32 = [&](size_t at) { return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | b[at + 2] << 8 | b[at + 3]; };
    *w = be32(16);
    *h = be32(20);
    *colour = b[25];
    return true;
}

TEST(Install, PutsProgramEntryFileTypesAndIconsIntoThePrefix) {
    for (const char* t : {"desktop-file-validate", "xmllint", "update-mime-database"}) REQUIRE_TOOL(t);
    const std::string prefix = testsupport::make_temp_dir("install") + "prefix/";
    std::string out;
    ASSERT_EQ(install(prefix, &out), 0) << out;

    EXPECT_EQ(access((prefix + "bin/zintra").c_str(), X_OK), 0) << "no program";
    const std::string readme = text_of(prefix + "share/doc/zintra/README.md");
    EXPECT_FALSE(readme.empty()) << "no README";
    EXPECT_EQ(readme, text_of(testsupport::source_path("README.md")));

    const std::string entry_path = prefix + "share/applications/zintra.desktop";
    const std::string entry = text_of(entry_path);
    ASSERT_FALSE(entry.empty()) << "no desktop entry";
    std::string complaints;
    EXPECT_EQ(testsupport::run_tool({"desktop-file-validate", entry_path}, &complaints), 0) << complaints;
    EXPECT_EQ(complaints, "") << "desktop-file-validate warns";
    EXPECT_EQ(entry_value(entry, "Exec"), "zintra %f");
    EXPECT_EQ(entry_value(entry, "Icon"), "zintra");
    EXPECT_EQ(entry_value(entry, "Type"), "Application");
    std::set<std::string> claimed = split(entry_value(entry, "MimeType")), wanted = kOwnTypes;
    wanted.insert(kSongTypes.begin(), kSongTypes.end());
    EXPECT_EQ(claimed, wanted);

    // Our types: a well-formed package, read by the desktop's own tool (the
    // install ran it on the prefix) into globs and magic for each type.
    const std::string mime = prefix + "share/mime/";
    EXPECT_EQ(testsupport::run_tool({"xmllint", "--noout", mime + "packages/zintra.xml"}), 0);
    const std::string globs = text_of(mime + "globs2"), magic = text_of(mime + "magic");
    const std::pair<const char*, const char*> globbed[] = {{"application/x-zintra-project", "*.zintra"},
                                                           {"application/x-zintra-module", "*.zinsynth"},
                                                           {"application/x-zintra-pattern", "*.zinpat"}};
    for (auto [type, glob] : globbed) {
        EXPECT_NE(globs.find(std::string(type) + ":" + glob + "\n"), std::string::npos) << type << "\n" << globs;
        EXPECT_NE(magic.find(std::string("[60:") + type + "]"), std::string::npos) << type;
    }
    // The magic of a project is not taken for the pattern file's, whose
    // first four bytes it shares.
    EXPECT_NE(magic.find(std::string("ZNTR\0\0\0\0", 8)), std::string::npos);
    EXPECT_NE(magic.find("ZNTRPATD"), std::string::npos);
    // The song types are the desktop's own.
    const std::string system_types = text_of("/usr/share/mime/types");
    if (!system_types.empty()) {
        for (const std::string& t : kSongTypes) EXPECT_NE(system_types.find(t + "\n"), std::string::npos) << t;
    }

    for (uint32_t size : {16u, 32u, 48u, 64u, 128u, 256u}) {
        SCOPED_TRACE(size);
        const std::string n = std::to_string(size);
        uint32_t w = 0, h = 0;
        int colour = -1;
        ASSERT_TRUE(png_header(testsupport::read_file(prefix + "share/icons/hicolor/" + n + "x" + n + "/apps/zintra.png"),
                               &w, &h, &colour));
        EXPECT_EQ(w, size);
        EXPECT_EQ(h, size);
        EXPECT_EQ(colour, 6) << "RGBA";
    }
}

// The installed program needs nothing of the build or source tree: from
// another folder it prints its help, which points to the installed README,
// and renders a song.
TEST(Install, InstalledProgramRunsFromAnotherFolder) {
    const std::string prefix = testsupport::make_temp_dir("install") + "prefix/";
    std::string out;
    ASSERT_EQ(install(prefix, &out), 0) << out;
    childproc::private_home home("installed");
    const std::string log = home.dir + "log.txt";
    const std::string program = prefix + "bin/zintra";
    EXPECT_EQ(childproc::wait_exit(childproc::spawn({program, "--help"}, home.cwd, home.env(), log, log), 60s), 0);
    const std::string help = childproc::read_text(log);
    EXPECT_NE(help.find("Usage: zintra"), std::string::npos) << help;
    const std::string installed = fs::canonical(prefix).string() + "/share/doc/zintra/README.md";
    EXPECT_NE(help.find("\nKeys and buttons: see the README (" + installed + ")\n"), std::string::npos) << help;

    ASSERT_TRUE(testsupport::write_file(home.cwd + "one.mod", small_mod("one song")));
    EXPECT_EQ(childproc::wait_exit(
                  childproc::spawn({program, "one.mod", "-o", "one.wav"}, home.cwd, home.env(), log, log), 120s),
              0)
        << childproc::read_text(log);
    std::vector<uint8_t> wav = testsupport::read_file(home.cwd + "one.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
}

class InstalledWindow : public XvfbApp {};

// The desktop entry starts "zintra FILE": the installed program's window
// opens the song it is given.
TEST_F(InstalledWindow, OpensTheFileItIsGiven) {
    const std::string prefix = dir_ + "prefix/";
    std::string out;
    ASSERT_EQ(install(prefix, &out), 0) << out;
    program_path_ = prefix + "bin/zintra";
    ASSERT_TRUE(testsupport::write_file(work_dir() + "one.mod", small_mod("one song")));
    start_program({work_dir() + "one.mod"});
    std::string window = wait_window();
    ASSERT_NE(window, "") << "no window";
    frame shown;
    EXPECT_EQ(screen_against_frame(window, &shown), 0);
    std::string name;
    EXPECT_TRUE(wait_until([&] {
        testsupport::run_tool({"xdotool", "getwindowname", window}, &name);
        return name.find("one.mod") != std::string::npos;
    })) << "the window's title: " << name;
}

}  // namespace
