/*
 * Finds the README by trying a short list of places in order and hands the first readable one to
 * the desktop's opener. If that fails, the reason and the places or path go to both the log and a
 * dialog.
 */
#include "app/core/zintra_readme.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/core/zintra_text.h"
#include "engine/controls/dialog.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tlog.h"
#include "platform/display.h"
#include "platform/platform.h"

// Both come from the build (app/core/CMakeLists.txt): the installed copy's
// folder relative to the program's folder (or absolute), and the source
// tree.
#ifndef ZINTRA_DOC_FROM_BIN
#error "ZINTRA_DOC_FROM_BIN not set by the build"
#endif
#ifndef ZINTRA_SOURCE_DIR
#error "ZINTRA_SOURCE_DIR not set by the build"
#endif

namespace {

constexpr int WT_CLOSE = 10;

// Borrowed, not copied: a list set here must outlive its use.
const std::vector<std::string>* g_places = nullptr;

std::vector<std::string> own_places() {
    std::vector<std::string> places;
    const std::string doc = ZINTRA_DOC_FROM_BIN;
    char dir[4096];
    // An absolute folder is used as it is. A relative one is appended to the program's folder and
    // its ".." parts are folded as text, so bin/../share becomes share. If the program's folder is
    // unknown, just the source tree's place remains.
    if (doc.starts_with("/"))
        places.push_back(doc + "/README.md");
    else if (plat_program_dir(dir, sizeof dir) == 0)
        places.push_back(std::filesystem::path(dir + doc + "/README.md").lexically_normal().string());
    places.push_back(std::string(ZINTRA_SOURCE_DIR) + "/README.md");
    return places;
}

bool readable_file(const std::string& path) {
    std::error_code ec;
    // The error code keeps a bad path from throwing, and opening the file shows that it can be
    // read, not merely that it exists.
    return std::filesystem::is_regular_file(path, ec) && std::ifstream(path).is_open();
}

}  // namespace

std::vector<std::string> zintra_readme_places() { return g_places ? *g_places : own_places(); }

void zintra_readme_set_places(const std::vector<std::string>* places) { g_places = places; }

std::string zintra_readme_path() {
    for (const std::string& p : zintra_readme_places())
        if (readable_file(p)) return p;
    return "";
}

void zintra_open_readme(window_manager* wm) {
    const std::string path = zintra_readme_path();
    const int opened = path.empty() ? -1 : plat_open_file(path.c_str());
    if (opened == 0) return;
    std::string text;
    if (path.empty()) {
        text = zintra_get_text(ZT_README_NOT_FOUND);
        for (const std::string& p : zintra_readme_places()) text += "\n" + p;
    } else if (opened == PLAT_OPEN_NO_OPENER) {
        // The path is appended after formatting, so this buffer's limit cannot cut it.
        char said[256];
        std::snprintf(said, sizeof said, zintra_get_text(ZT_README_NO_OPENER), PLAT_DESKTOP_OPENER);
        text = std::string(said) + "\n" + path;
    } else {
        text = std::string(zintra_get_text(ZT_README_CANT_OPEN)) + "\n" + path;
    }
    tlog_printf("%s\n", text.c_str());
    dialog_open(nullptr, text.c_str(), wm_get_text(WT_CLOSE), DIALOG_ONCE, wm);
}
