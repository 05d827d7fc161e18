// The engine clipboard: the desktop's clipboard text (through the platform
// while a window is open).  A copy hands over the text of a file, a paste
// writes the clipboard's text to a file and names it.
#include <string>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "platform/display.h"

namespace {

constexpr const char* PASTE_FILE = "3:/clipboard_paste";

}  // namespace

int tclipboard_copy(void*, const char* name, int) {
    int fd = tfs_open(nullptr, name, "rb");
    if (!fd) return -1;
    int64_t size = tfs_get_fd_file_size(fd);
    int result = -1;
    if (size >= 0 && size < int64_t(UINT32_MAX) - 64) {
        std::string text(size_t(size), '\0');
        if (tfs_read(text.data(), 1, size_t(size), fd) == size_t(size))
            result = plat_clipboard_set_text(text.c_str());
    }
    tfs_close(fd);
    return result;
}

char* tclipboard_paste(void*, int, int) {
    std::string text;
    if (!plat_clipboard_get_text(&text)) return nullptr;
    if (tfs_save_block(PASTE_FILE, text.data(), text.size()) != TFS_SAVE_OK) return nullptr;
    const size_t len = std::char_traits<char>::length(PASTE_FILE);
    auto* name = static_cast<char*>(tmem_new(uint32_t(len + 1), "tclipboard_paste"));
    if (name) std::char_traits<char>::copy(name, PASTE_FILE, len + 1);
    return name;
}
