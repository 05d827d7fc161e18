#include "xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

xvfb_server::~xvfb_server() { xvfb_stop(this); }

bool xvfb_start(xvfb_server* server, const std::string& screen, const std::vector<std::string>& extra) {
    xvfb_stop(server);
    // Xvfb picks a free display number and tells it through descriptor 3.
    int fds[2];
    if (pipe(fds) != 0) return false;
    // No reset when the last client leaves: a tool that looks in and goes
    // would otherwise make the program's connection fail during the reset.
    // No key auto-repeat: a key a test sends is pressed and released at
    // once, but when the server or the sending tool is held up on a busy
    // machine the release may come later than the repeat delay, and a
    // repeated key would step or toggle once more.
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen,
                                     "-nolisten", "tcp", "-noreset", "-r"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);  // before the dup: it may be descriptor 3
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&server->pid, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        server->pid = 0;
        close(fds[0]);
        return false;
    }
    std::string number;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    if (number.empty()) {
        xvfb_stop(server);
        return false;
    }
    server->display = ":" + number;
    return true;
}

void xvfb_stop(xvfb_server* server) {
    if (server->pid > 0) {
        kill(server->pid, SIGTERM);
        waitpid(server->pid, nullptr, 0);
    }
    server->pid = 0;
    server->display.clear();
}

namespace {

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

int shift_of(uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        s++;
    }
    return s;
}

// Header words of the dump format (version 7), 32-bit big-endian each.
enum : size_t {
    XWD_HEADER_SIZE = 0, XWD_VERSION = 1, XWD_FORMAT = 2, XWD_WIDTH = 4, XWD_HEIGHT = 5, XWD_BYTE_ORDER = 7,
    XWD_BITS_PER_PIXEL = 11, XWD_BYTES_PER_LINE = 12, XWD_VISUAL_CLASS = 13, XWD_RED_MASK = 14,
    XWD_GREEN_MASK = 15, XWD_BLUE_MASK = 16, XWD_NCOLORS = 19, XWD_WORDS = 25
};
constexpr uint32_t ZPIXMAP = 2, TRUE_COLOR = 4, DIRECT_COLOR = 5;
constexpr size_t COLOR_BYTES = 12;  // pixel (32), red, green, blue (16 each), flags, pad

}  // namespace

bool xwd_read(const std::vector<uint8_t>& x, xwd_picture* out) {
    if (x.size() < XWD_WORDS * 4) return false;
    auto word = [&](size_t i) { return be32(x, i * 4); };
    uint32_t header = word(XWD_HEADER_SIZE), width = word(XWD_WIDTH), height = word(XWD_HEIGHT);
    uint32_t bpl = word(XWD_BYTES_PER_LINE), visual = word(XWD_VISUAL_CLASS), ncolors = word(XWD_NCOLORS);
    if (word(XWD_VERSION) != 7 || word(XWD_FORMAT) != ZPIXMAP || word(XWD_BITS_PER_PIXEL) != 32) return false;
    if (visual != TRUE_COLOR && visual != DIRECT_COLOR) return false;
    if (header < XWD_WORDS * 4 || width > 16384 || height > 16384 || ncolors > 65536 || bpl < width * 4) return false;
    size_t data = size_t(header) + size_t(ncolors) * COLOR_BYTES;
    if (x.size() < data + size_t(bpl) * height) return false;

    const uint32_t masks[3] = {word(XWD_RED_MASK), word(XWD_GREEN_MASK), word(XWD_BLUE_MASK)};
    bool msb_first = word(XWD_BYTE_ORDER) != 0;
    out->width = int(width);
    out->height = int(height);
    out->rgb.assign(size_t(width) * height, 0);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t i = 0; i < width; i++) {
            const uint8_t* p = &x[data + size_t(y) * bpl + size_t(i) * 4];
            uint32_t v = msb_first ? (uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
                                   : (uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
            uint32_t rgb = 0;
            for (int c = 0; c < 3; c++) {
                uint32_t level = (v & masks[c]) >> shift_of(masks[c]);
                if (visual == DIRECT_COLOR) {
                    // Entry n of the map holds channel value n of every channel.
                    if (level >= ncolors) return false;
                    size_t at = size_t(header) + size_t(level) * COLOR_BYTES + 4 + size_t(c) * 2;
                    level = x[at];  // the high byte of the 16-bit intensity
                }
                rgb = rgb << 8 | (level & 0xFF);
            }
            out->rgb[size_t(y) * width + i] = rgb;
        }
    return true;
}

int xwd_mismatches(const xwd_picture& grab, const uint16_t* pixels, int width, int height, int stride, int zoom) {
    if (!pixels || zoom < 1 || grab.width != width * zoom || grab.height != height * zoom) return -1;
    int mismatches = 0;
    for (int y = 0; y < grab.height; y++)
        for (int x = 0; x < grab.width; x++) {
            uint32_t g = grab.rgb[size_t(y) * size_t(grab.width) + size_t(x)];
            uint16_t c = pixels[size_t(y / zoom) * size_t(stride) + size_t(x / zoom)];
            uint32_t want = uint32_t((c >> 10) & 31) << 16 | uint32_t((c >> 5) & 31) << 8 | (c & 31);
            if (((g >> 3) & 0x1F1F1F) != want) mismatches++;
        }
    return mismatches;
}

}  // namespace testsupport
