// The Linux frame-buffer display (/dev/fb0, or $FRAMEBUFFER): frames are
// converted into the device's pixel format (15, 16 or 32 bits) on present.
// It has no input of its own.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/display.h"

// One open frame buffer: the descriptor, its mapping and the mode read at opening. fb_present
// relies on that stored mode, so a later mode change goes unnoticed until the display is opened
// again.
struct plat_display {
    plat_display_config config;
    int fd = -1;
    uint8_t* memory = nullptr;
    size_t length = 0;
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
};

namespace {

std::string last_error_text;

// A variable that is set but empty counts as unset.
const char* device_path() {
    const char* p = std::getenv("FRAMEBUFFER");
    return p && *p ? p : "/dev/fb0";
}

// Reads errno, so it must run before any clean-up call that could overwrite it.
int fail(const char* what) {
    last_error_text = std::string(what) + ": " + std::strerror(errno);
    return -1;
}

// On failure the descriptor is already closed, though *fd may still hold its number; callers must
// not close it again.
int open_device(int* fd, fb_var_screeninfo* var, fb_fix_screeninfo* fix) {
    *fd = ::open(device_path(), O_RDWR | O_CLOEXEC);
    if (*fd < 0) return fail(device_path());
    if (ioctl(*fd, FBIOGET_VSCREENINFO, var) != 0 || ioctl(*fd, FBIOGET_FSCREENINFO, fix) != 0) {
        int r = fail("frame-buffer info");
        ::close(*fd);
        return r;
    }
    return 0;
}

// Needs no open display: it opens the device briefly and reports the visible size, not the virtual
// one.
int fb_screen_size(int* w, int* h) {
    int fd;
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    if (open_device(&fd, &var, &fix) != 0) return -1;
    ::close(fd);
    *w = int(var.xres);
    *h = int(var.yres);
    return 0;
}

int fb_open(const plat_display_config* config, plat_display** out) {
    auto* d = new plat_display{};
    d->config = *config;
    // fb_present divides by zoom, so zero or less must not get through.
    if (d->config.zoom < 1) d->config.zoom = 1;
    if (open_device(&d->fd, &d->var, &d->fix) != 0) {
        delete d;
        return -1;
    }
    int bpp = int(d->var.bits_per_pixel);
    if (bpp != 15 && bpp != 16 && bpp != 32) {
        last_error_text = "unsupported frame-buffer depth " + std::to_string(bpp);
        ::close(d->fd);
        delete d;
        return -2;
    }
    // Covers the virtual rows as well as the visible ones, since fb_present starts yoffset rows
    // down. With 5120 bytes a line and 1440 virtual rows this maps 7372800 bytes.
    d->length = size_t(d->fix.line_length) * d->var.yres_virtual;
    void* m = mmap(nullptr, d->length, PROT_READ | PROT_WRITE, MAP_SHARED, d->fd, 0);
    if (m == MAP_FAILED) {
        int r = fail("mmap");
        ::close(d->fd);
        delete d;
        return r;
    }
    d->memory = static_cast<uint8_t*>(m);
    *out = d;
    return 0;
}

// Accepts null. Closing the descriptor would not end the mapping, so it is unmapped separately,
// with the length used to create it.
void fb_close(plat_display* d) {
    if (!d) return;
    if (d->memory) munmap(d->memory, d->length);
    if (d->fd >= 0) ::close(d->fd);
    delete d;
}

void fb_present(plat_display* d, const uint16_t* pixels, int width, int height, int stride) {
    if (!d || !d->memory || !pixels) return;
    int z = d->config.zoom;
    // Clips to the visible screen: 640 pixels at zoom 3 would take 1920 columns, but a 1280-column
    // screen shows frame pixels 0 to 426. Device pixels outside the frame keep their old contents.
    int w = std::min<int>(width * z, int(d->var.xres)), h = std::min<int>(height * z, int(d->var.yres));
    int bpp = int(d->var.bits_per_pixel);
    // Depth 16 alone does not settle the layout; six green bits do. Otherwise the 15 and 16 bit
    // modes take the source value unchanged.
    bool rgb565 = bpp == 16 && d->var.green.length == 6;
    for (int y = 0; y < h; y++) {
        uint8_t* row = d->memory + size_t(y + int(d->var.yoffset)) * d->fix.line_length;
        const uint16_t* src = pixels + size_t(y / z) * size_t(stride);
        for (int x = 0; x < w; x++) {
            uint16_t c = src[x / z];
            int r = (c >> 10) & 31, g = (c >> 5) & 31, b = c & 31;
            if (bpp == 32) {
                // Repeating the top bits at the bottom stretches 0..31 over 0..255: 16 gives 132
                // and 31 gives 255. The device's offsets then decide the channel order.
                uint32_t v = (uint32_t(r * 8 + (r >> 2)) << d->var.red.offset) |
                             (uint32_t(g * 8 + (g >> 2)) << d->var.green.offset) |
                             (uint32_t(b * 8 + (b >> 2)) << d->var.blue.offset);
                std::memcpy(row + size_t(x) * 4, &v, 4);
            } else {
                // Green grows to six bits by repeating its top bit at the bottom: 16 becomes 33
                // and 31 becomes 63.
                uint16_t v = rgb565 ? uint16_t((r << 11) | (g << 6) | ((g >> 4) << 5) | b) : c;
                std::memcpy(row + size_t(x) * 2, &v, 2);
            }
        }
    }
}

int fb_poll(plat_display*, plat_display_event*) { return 0; }
void fb_set_title(plat_display*, const char*) {}
void fb_keep_awake(plat_display*) {}
// The pointer holds only until the next failure replaces the text; success does not clear it.
const char* fb_last_error() { return last_error_text.c_str(); }

// Positional, so the order must follow plat_display_ops. The optional members after last_error
// stay null.
const plat_display_ops fb_ops = {fb_screen_size, fb_open,      fb_close,      fb_present,
                                 fb_poll,        fb_set_title, fb_keep_awake, fb_last_error};

}  // namespace

const plat_driver plat_display_fb_driver = {"fb", "Linux frame buffer", &fb_ops};
