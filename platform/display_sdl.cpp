// The SDL2 display: a desktop window (full screen on request, resizable)
// showing the frames through its window surface.  Only the rows and columns
// that changed since the last frame are converted and sent to the desktop,
// so a still picture costs nothing and a blinking cursor little.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display.h"
#include "platform/sdl_subsystems.h"

struct plat_display {
    plat_display_config config;
    SDL_Window* window = nullptr;
    // The frame last shown, to send only the pixels that changed since.
    std::vector<uint16_t> shown;
    int shown_w = 0, shown_h = 0;
    std::vector<SDL_Rect> rects, sent;  // a frame's changed and sent rectangles, kept for the next frame
    bool full = true;       // the window's whole surface must be sent again (new, resized, exposed)
    std::string dump_path;  // ZINTRA_DEBUG_FRAME_DUMP: where each shown frame goes, "" = nowhere
    // The place of the window's frame last reported by PLAT_DISPLAY_MOVE.
    int place_x = PLAT_DISPLAY_CENTRED, place_y = PLAT_DISPLAY_CENTRED;
    bool moved = false;  // the desktop has placed the window at least once
    bool loss_told = false;  // PLAT_DISPLAY_LOST has been reported
    // The window's X connection and its descriptor, where the wait sleeps
    // on it itself (see sdl_wait); null and -1 otherwise.
    void* x_display = nullptr;
    int x_fd = -1;
};

namespace {

std::string last_error_text;

int fail(const char* what) {
    last_error_text = std::string(what) + ": " + SDL_GetError();
    return -1;
}

// ------------------------------------------------------ a lost X server
//
// When the connection to the X server breaks (the server ended, the
// session was closed), Xlib calls its I/O error handler from whichever call
// met the break and then the connection's exit handler, by default exit():
// static destructors and all, beneath the program's feet.  Where the X
// library lets a connection's exit be replaced (XSetIOErrorExitHandler,
// libX11 1.8), both handlers here only note the loss and return for the
// window's connection: the call fails, the next poll reports
// PLAT_DISPLAY_LOST and the program ends its own way.  From then on nothing
// here calls SDL's video (any such call may reach X again): the window and
// the connection are left as they are for the process's end.  An older X
// library still ends the process itself.  Wayland and the other drivers are
// not watched.
//
// SDL keeps a second connection to the same server, only to wake a thread
// waiting in SDL_WaitEventTimeout when an event comes from another thread
// (or, dispatching what woke it, the waiting thread itself).  That one has
// Xlib's exit and no way to reach it from here, so on X the program never
// waits inside SDL: sdl_wait sleeps on the window's connection and on a
// descriptor of its own that sdl_wake writes to, and SDL's second
// connection is left untouched from its opening to its closing.

std::atomic<bool> g_display_lost{false};
std::atomic<void*> g_watched{nullptr};  // the Display of SDL's video, while watched
std::string g_watched_name;             // its name, ":0"

bool display_lost() { return g_display_lost.load(std::memory_order_relaxed); }

// Written by sdl_wake (from any thread) to end a wait on the X connection.
// Made once and never closed: a late wake never writes to a reused
// descriptor.
std::atomic<int> g_wake_fd{-1};

int wake_fd() {
    int fd = g_wake_fd.load();
    if (fd >= 0) return fd;
    fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return -1;
    int none = -1;
    if (!g_wake_fd.compare_exchange_strong(none, fd)) {
        close(fd);
        return none;
    }
    return fd;
}

void drain_wakes() {
    const int fd = g_wake_fd.load();
    uint64_t n;
    if (fd >= 0) while (read(fd, &n, sizeof n) == ssize_t(sizeof n)) {}
}

#if defined(SDL_VIDEO_DRIVER_X11)
// A write to a connection the server has already closed raises SIGPIPE,
// whose default ends the process before Xlib sees the failed write.  With
// a window on X the signal is taken and does nothing: the write fails, Xlib
// reports the broken connection as above.  A handler and not SIG_IGN, so
// that programs started from here (the desktop's opener) begin with the
// default again.  One the program or its starter set stays.
void on_broken_pipe(int) {}

void take_broken_pipe() {
    struct sigaction old{};
    if (sigaction(SIGPIPE, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
    struct sigaction sa{};
    sa.sa_handler = on_broken_pipe;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &sa, nullptr);
}

using x_io_handler = int (*)(Display*);
using x_pending_fn = int (*)(Display*);
std::atomic<x_io_handler> g_previous_io_handler{nullptr};
bool g_io_handler_set = false;
x_pending_fn g_x_pending = nullptr;  // XPending, found in SDL's X library

int on_x_io_error(Display* dpy) {
    if (dpy != g_watched.load()) {
        const x_io_handler previous = g_previous_io_handler.load();
        return previous ? previous(dpy) : 0;
    }
    g_display_lost.store(true);
    return 0;
}

void on_x_io_exit(Display* dpy, void*) {
    if (dpy == g_watched.load()) g_display_lost.store(true);
}

// Watches the X connection of the window and takes over the waiting on it
// (nothing for another back end; no watch with an X library without the
// exit handler).  SDL has loaded the library: its functions are looked up
// there, never loaded anew.
void watch_connection(plat_display* d) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(d->window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return;
    using set_exit_fn = void (*)(Display*, void (*)(Display*, void*), void*);
    using set_io_fn = x_io_handler (*)(x_io_handler);
    auto set_exit = reinterpret_cast<set_exit_fn>(dlsym(x11, "XSetIOErrorExitHandler"));
    auto set_io = reinterpret_cast<set_io_fn>(dlsym(x11, "XSetIOErrorHandler"));
    g_x_pending = reinterpret_cast<x_pending_fn>(dlsym(x11, "XPending"));
    dlclose(x11);  // the library stays: SDL holds it
    Display* dpy = info.info.x11.display;
    take_broken_pipe();
    if (g_x_pending && wake_fd() >= 0) {
        d->x_display = dpy;
        d->x_fd = ConnectionNumber(dpy);
    }
    if (!set_exit || !set_io) return;
    g_watched.store(dpy);
    g_watched_name = DisplayString(dpy);
    set_exit(dpy, on_x_io_exit, nullptr);
    // The I/O error handler is the whole process's: set once, the one
    // before it kept for other connections.
    if (!g_io_handler_set) {
        g_previous_io_handler.store(set_io(on_x_io_error));
        g_io_handler_set = true;
    }
}

// Whether Xlib holds events not yet taken or the server has sent some;
// what the program asked of the server goes out first.
bool x_events_waiting(plat_display* d) { return g_x_pending(static_cast<Display*>(d->x_display)) > 0; }
#else
void watch_connection(plat_display*) {}
bool x_events_waiting(plat_display*) { return false; }
#endif

// The loss reported once by the poll; then nothing more comes.
int report_loss(plat_display* d, plat_display_event* ev) {
    if (d->loss_told) return 0;
    d->loss_told = true;
    last_error_text = "the connection to the X server " + g_watched_name + " broke";
    *ev = plat_display_event{};
    ev->type = PLAT_DISPLAY_LOST;
    return 1;
}

bool video_up() {
    if (display_lost()) {
        SDL_SetError("the display was lost");
        return false;
    }
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    // The frames go to the desktop as pixels (shared memory where the
    // display offers it), not through a 3D renderer that would redraw the
    // whole window for every changed pixel.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The ending signals are the program's own (they end it with the
    // session saved); until its handlers are in place they end it as they
    // would any program, not as a close request that asks first.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL's audio may start or stop on another thread meanwhile.
    std::lock_guard<std::mutex> one_at_a_time(plat_sdl_subsystem_lock());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    // With no display SDL falls back on windows nobody sees; a program
    // waiting for input there would never end.  Only on request.
    const char* chosen = SDL_GetCurrentVideoDriver();
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (chosen && (!asked || !*asked) && (std::strcmp(chosen, "offscreen") == 0 || std::strcmp(chosen, "dummy") == 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetError("no display (SDL offered only its \"%s\" driver)", chosen);
        return false;
    }
    return true;
}

// SDL key -> classic virtual-key code; 0 for keys without one.
int vk_from_sdl(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return 'A' + (k - SDLK_a);
    if (k >= SDLK_0 && k <= SDLK_9) return '0' + (k - SDLK_0);
    if (k >= SDLK_F1 && k <= SDLK_F12) return 112 + (k - SDLK_F1);
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return 97 + (k - SDLK_KP_1);
    switch (k) {
        case SDLK_BACKSPACE: return 8;
        case SDLK_TAB: return 9;
        case SDLK_RETURN: case SDLK_KP_ENTER: return 13;
        case SDLK_ESCAPE: return 27;
        case SDLK_SPACE: return 32;
        case SDLK_LSHIFT: case SDLK_RSHIFT: return 16;
        case SDLK_LCTRL: case SDLK_RCTRL: return 17;
        case SDLK_LALT: case SDLK_RALT: return 18;
        case SDLK_PAUSE: return 19;
        case SDLK_CAPSLOCK: return 20;
        case SDLK_PAGEUP: return 33;
        case SDLK_PAGEDOWN: return 34;
        case SDLK_END: return 35;
        case SDLK_HOME: return 36;
        case SDLK_LEFT: return 37;
        case SDLK_UP: return 38;
        case SDLK_RIGHT: return 39;
        case SDLK_DOWN: return 40;
        case SDLK_PRINTSCREEN: return 44;
        case SDLK_INSERT: return 45;
        case SDLK_DELETE: return 46;
        case SDLK_LGUI: return 91;
        case SDLK_RGUI: return 92;
        case SDLK_APPLICATION: return 93;
        case SDLK_KP_0: return 96;
        case SDLK_KP_MULTIPLY: return 106;
        case SDLK_KP_PLUS: return 107;
        case SDLK_KP_MINUS: return 109;
        case SDLK_KP_PERIOD: return 110;
        case SDLK_KP_DIVIDE: return 111;
        case SDLK_NUMLOCKCLEAR: return 144;
        case SDLK_SCROLLLOCK: return 145;
        case SDLK_SEMICOLON: return 186;
        case SDLK_EQUALS: return 187;
        case SDLK_COMMA: return 188;
        case SDLK_MINUS: return 189;
        case SDLK_PERIOD: return 190;
        case SDLK_SLASH: return 191;
        case SDLK_BACKQUOTE: return 192;
        case SDLK_LEFTBRACKET: return 219;
        case SDLK_BACKSLASH: return 220;
        case SDLK_RIGHTBRACKET: return 221;
        case SDLK_QUOTE: return 222;
        default: return 0;
    }
}

int buttons_from_state(uint32_t s) {
    int b = 0;
    if (s & SDL_BUTTON_LMASK) b |= PLAT_BUTTON_LEFT;
    if (s & SDL_BUTTON_MMASK) b |= PLAT_BUTTON_MIDDLE;
    if (s & SDL_BUTTON_RMASK) b |= PLAT_BUTTON_RIGHT;
    return b;
}

int button_bit(uint8_t b) {
    switch (b) {
        case SDL_BUTTON_LEFT: return PLAT_BUTTON_LEFT;
        case SDL_BUTTON_MIDDLE: return PLAT_BUTTON_MIDDLE;
        case SDL_BUTTON_RIGHT: return PLAT_BUTTON_RIGHT;
        default: return 0;
    }
}

// Debugging aid: the frame just shown, unzoomed, as a PNG that only its
// user may read.  Written aside and renamed, so a reader never sees half a
// frame.
void dump_frame(const std::string& path, const uint16_t* pixels, int width, int height, int stride) {
    std::string part = path + ".part";
    if (plat_display_write_png(part.c_str(), pixels, width, height, stride) != 0 ||
        chmod(part.c_str(), S_IRUSR) != 0 || std::rename(part.c_str(), path.c_str()) != 0)
        std::remove(part.c_str());
}

int sdl_screen_size(int* w, int* h) {
    if (!video_up()) return fail("SDL video");
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return fail("SDL_GetDesktopDisplayMode");
    *w = mode.w;
    *h = mode.h;
    return 0;
}

int sdl_screen_dpi(float* dpi) {
    if (!video_up()) return fail("SDL video");
    float d = 0;
    if (SDL_GetDisplayDPI(0, &d, nullptr, nullptr) != 0 || !(d > 0)) return fail("SDL_GetDisplayDPI");
    *dpi = d;
    return 0;
}

int sdl_open(const plat_display_config* config, plat_display** out) {
    if (!video_up()) return fail("SDL video");
    auto* d = new plat_display{};
    d->config = *config;
    if (d->config.zoom < 1) d->config.zoom = 1;
    int w = config->width, h = config->height;
    if (w <= 0 || h <= 0) sdl_screen_size(&w, &h);
    uint32_t wflags = SDL_WINDOW_SHOWN;
    if (config->fullscreen) wflags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (config->resizable) wflags |= SDL_WINDOW_RESIZABLE;
    int x = config->x == PLAT_DISPLAY_CENTRED ? int(SDL_WINDOWPOS_CENTERED) : config->x;
    int y = config->y == PLAT_DISPLAY_CENTRED ? int(SDL_WINDOWPOS_CENTERED) : config->y;
    d->window = SDL_CreateWindow(config->title ? config->title : "", x, y, w, h, wflags);
    if (!d->window) {
        delete d;
        return fail("SDL_CreateWindow");
    }
    if (!SDL_GetWindowSurface(d->window)) {
        SDL_DestroyWindow(d->window);
        delete d;
        return fail("SDL_GetWindowSurface");
    }
    SDL_GetWindowSize(d->window, &w, &h);
    d->config.width = w;
    d->config.height = h;
    if (config->hide_cursor) SDL_ShowCursor(SDL_DISABLE);
    watch_connection(d);
    if (const char* dump = std::getenv("ZINTRA_DEBUG_FRAME_DUMP")) d->dump_path = dump;
    *out = d;
    return 0;
}

void sdl_close(plat_display* d) {
    if (!d) return;
    if (!display_lost()) {
        if (d->window) SDL_DestroyWindow(d->window);
        SDL_EnableScreenSaver();
        std::lock_guard<std::mutex> one_at_a_time(plat_sdl_subsystem_lock());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        g_watched.store(nullptr);
    }
    drain_wakes();
    delete d;
}

// The bands of rows where the frame differs from the one shown, each as
// the rectangle of its changed columns (frame pixels).  Bands closer than
// a few rows are merged: one rectangle costs less than many thin ones.
void changed_rects(const plat_display* d, const uint16_t* pixels, int width, int height, int stride,
                   std::vector<SDL_Rect>* out) {
    constexpr int MERGE_GAP = 8;
    out->clear();
    int band_top = -1, band_bottom = -1, x0 = width, x1 = -1;
    auto flush = [&] {
        if (band_top >= 0) out->push_back({x0, band_top, x1 - x0 + 1, band_bottom - band_top + 1});
        band_top = -1;
        x0 = width;
        x1 = -1;
    };
    for (int y = 0; y < height; y++) {
        const uint16_t* now = pixels + size_t(y) * size_t(stride);
        const uint16_t* was = d->shown.data() + size_t(y) * size_t(width);
        if (std::memcmp(now, was, size_t(width) * 2) == 0) continue;
        int l = 0, r = width - 1;
        while (now[l] == was[l]) l++;
        while (now[r] == was[r]) r--;
        if (band_top >= 0 && y - band_bottom > MERGE_GAP) flush();
        if (band_top < 0) band_top = y;
        band_bottom = y;
        x0 = std::min(x0, l);
        x1 = std::max(x1, r);
    }
    flush();
}

void sdl_present(plat_display* d, const uint16_t* pixels, int width, int height, int stride) {
    if (!d || !pixels || width <= 0 || height <= 0 || display_lost()) return;
    SDL_Surface* target = SDL_GetWindowSurface(d->window);
    if (!target) return;
    if (d->shown_w != width || d->shown_h != height) d->full = true;
    std::vector<SDL_Rect>& rects = d->rects;
    if (d->full) {
        SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
        rects.assign(1, SDL_Rect{0, 0, width, height});
    } else {
        changed_rects(d, pixels, width, height, stride, &rects);
        if (rects.empty()) return;
    }
    SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint16_t*>(pixels), width, height, 16,
                                                            stride * 2, SDL_PIXELFORMAT_RGB555);
    if (!frame) return;
    int z = d->config.zoom;
    std::vector<SDL_Rect>& sent = d->sent;
    sent.clear();
    for (SDL_Rect r : rects) {
        SDL_Rect dst{r.x * z, r.y * z, r.w * z, r.h * z};
        if (z == 1) SDL_BlitSurface(frame, &r, target, &dst);
        else SDL_BlitScaled(frame, &r, target, &dst);
        SDL_Rect whole{0, 0, target->w, target->h}, inside;
        if (SDL_IntersectRect(&dst, &whole, &inside)) sent.push_back(inside);
    }
    SDL_FreeSurface(frame);
    if (d->full) SDL_UpdateWindowSurface(d->window);
    else if (!sent.empty()) SDL_UpdateWindowSurfaceRects(d->window, sent.data(), int(sent.size()));
    d->full = false;
    d->shown_w = width;
    d->shown_h = height;
    d->shown.resize(size_t(width) * size_t(height));
    // Outside the rectangles sent the frame is what was shown already.
    for (const SDL_Rect& r : rects)
        for (int y = r.y; y < r.y + r.h; y++)
            std::memcpy(d->shown.data() + size_t(y) * size_t(width) + size_t(r.x),
                        pixels + size_t(y) * size_t(stride) + size_t(r.x), size_t(r.w) * 2);
    if (!d->dump_path.empty()) dump_frame(d->dump_path, pixels, width, height, stride);
}

// The window's place as a window opens there: the top left corner of its
// frame (a window manager puts the frame, its title bar and borders
// included, where the window asks to open, while SDL reports where the
// window's inside is).  Without a window manager the frame is the window.
void frame_place(plat_display* d, int* x, int* y) {
    SDL_GetWindowPosition(d->window, x, y);
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(d->window, &top, &left, &bottom, &right) == 0) {
        *x -= left;
        *y -= top;
    }
}

// A PLAT_DISPLAY_MOVE when the frame stands elsewhere than last reported:
// after a move of the window, and when the window manager's decoration
// comes or changes (its sizes may come after the move).
bool place_changed(plat_display* d, plat_display_event* ev) {
    if (!d->window) return false;
    int x = 0, y = 0;
    frame_place(d, &x, &y);
    if (x == d->place_x && y == d->place_y) return false;
    d->place_x = x;
    d->place_y = y;
    *ev = plat_display_event{};
    ev->type = PLAT_DISPLAY_MOVE;
    ev->x = x;
    ev->y = y;
    return true;
}

int sdl_poll(plat_display* d, plat_display_event* ev) {
    SDL_Event e;
    // A loss met while SDL takes the events ends the taking: what came with
    // it is of no use any more.
    while (!display_lost() && SDL_PollEvent(&e) && !display_lost()) {
        *ev = plat_display_event{};
        switch (e.type) {
            case SDL_QUIT:
                ev->type = PLAT_DISPLAY_CLOSE;
                return 1;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: ev->type = PLAT_DISPLAY_CLOSE; return 1;
                    case SDL_WINDOWEVENT_FOCUS_GAINED: ev->type = PLAT_DISPLAY_FOCUS_IN; return 1;
                    case SDL_WINDOWEVENT_FOCUS_LOST: ev->type = PLAT_DISPLAY_FOCUS_OUT; return 1;
                    case SDL_WINDOWEVENT_EXPOSED:
                        d->full = true;
                        ev->type = PLAT_DISPLAY_EXPOSE;
                        return 1;
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        // The surface of the old size is gone: the next frame goes out whole.
                        d->full = true;
                        ev->type = PLAT_DISPLAY_RESIZE;
                        ev->x = e.window.data1;
                        ev->y = e.window.data2;
                        d->config.width = ev->x;
                        d->config.height = ev->y;
                        return 1;
                    case SDL_WINDOWEVENT_MOVED:
                        d->moved = true;
                        if (place_changed(d, ev)) return 1;
                        continue;
                    default: continue;
                }
            case SDL_APP_WILLENTERBACKGROUND: ev->type = PLAT_DISPLAY_SUSPEND; return 1;
            case SDL_APP_DIDENTERFOREGROUND: ev->type = PLAT_DISPLAY_RESUME; return 1;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                ev->type = e.type == SDL_KEYDOWN ? PLAT_DISPLAY_KEY_DOWN : PLAT_DISPLAY_KEY_UP;
                ev->vk = vk_from_sdl(e.key.keysym.sym);
                ev->scancode = int(e.key.keysym.scancode) & 0x1FF;
                if (ev->vk == 0) continue;
                return 1;
            case SDL_MOUSEMOTION:
                ev->type = PLAT_DISPLAY_POINTER_MOVE;
                ev->x = e.motion.x;
                ev->y = e.motion.y;
                ev->buttons = buttons_from_state(e.motion.state);
                return 1;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                ev->type = e.type == SDL_MOUSEBUTTONDOWN ? PLAT_DISPLAY_POINTER_DOWN : PLAT_DISPLAY_POINTER_UP;
                ev->x = e.button.x;
                ev->y = e.button.y;
                ev->buttons = button_bit(e.button.button);
                if (!ev->buttons) continue;
                return 1;
            case SDL_MOUSEWHEEL: {
                ev->type = PLAT_DISPLAY_WHEEL;
                SDL_GetMouseState(&ev->x, &ev->y);
                int dy = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                if (dy == 0) continue;
                ev->wheel = dy;
                return 1;
            }
            case SDL_AUDIODEVICEADDED:
                ev->type = PLAT_DISPLAY_DEVICE_ARRIVED;
                return 1;
            default:
                continue;
        }
    }
    if (display_lost()) return report_loss(d, ev);
    return d->moved && place_changed(d, ev) ? 1 : 0;
}

void sdl_set_title(plat_display* d, const char* title) {
    if (d && d->window && !display_lost()) SDL_SetWindowTitle(d->window, title ? title : "");
}

void sdl_keep_awake(plat_display*) {
    if (!display_lost()) SDL_DisableScreenSaver();
}

const char* sdl_last_error() { return last_error_text.c_str(); }

void sdl_raise(plat_display* d) {
    if (d && d->window && !display_lost()) SDL_RaiseWindow(d->window);
}

// After a loss the poll has it to report at once; once it is reported
// there is nothing left to wait for but the time.  On X the wait sleeps on
// the window's connection and the wake descriptor (see above), after SDL
// has taken what the server sent and Xlib has sent what the program asked.
int sdl_wait(plat_display* d, int timeout_ms) {
    timeout_ms = std::max(0, timeout_ms);
    if (display_lost()) {
        if (!d->loss_told) return 1;
        SDL_Delay(uint32_t(timeout_ms));
        return 0;
    }
    if (d->x_fd < 0) {
        const int r = SDL_WaitEventTimeout(nullptr, timeout_ms);
        return display_lost() ? 1 : r;
    }
    SDL_PumpEvents();
    if (display_lost() || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || x_events_waiting(d) || display_lost())
        return 1;
    pollfd p[2] = {{d->x_fd, POLLIN, 0}, {g_wake_fd.load(), POLLIN, 0}};
    const int n = poll(p, 2, timeout_ms);
    if (p[1].revents) drain_wakes();
    return n > 0 || display_lost() ? 1 : 0;
}

// Ends a wait from another thread: through the wake descriptor where the
// wait sleeps on it, else with an event of no meaning (sdl_poll passes it
// over), as SDL wakes a waiting thread for every event added from another.
void sdl_wake(plat_display* d) {
    if (d && d->x_fd >= 0) {
        const uint64_t one = 1;
        if (write(g_wake_fd.load(), &one, sizeof one) < 0) {}  // full: a wake is pending already
        return;
    }
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
}

const plat_display_ops sdl_ops = {sdl_screen_size, sdl_open,      sdl_close,      sdl_present,
                                  sdl_poll,        sdl_set_title, sdl_keep_awake, sdl_last_error,
                                  sdl_raise,       sdl_wait,      sdl_screen_dpi, sdl_wake};

}  // namespace

const plat_driver plat_display_sdl_driver = {"sdl", "SDL2 window", &sdl_ops};

// ------------------------------------------------------------ desktop

int plat_clipboard_set_text(const char* text) {
    if (!text || display_lost() || !SDL_WasInit(SDL_INIT_VIDEO)) return -1;
    return SDL_SetClipboardText(text) == 0 ? 0 : -1;
}

bool plat_clipboard_get_text(std::string* out) {
    if (!out || display_lost() || !SDL_WasInit(SDL_INIT_VIDEO) || !SDL_HasClipboardText()) return false;
    char* text = SDL_GetClipboardText();
    if (!text) return false;
    *out = text;
    SDL_free(text);
    return !out->empty();
}

namespace {

// SDL starts the desktop's opener (xdg-open) with the address as its only
// argument, without a shell, and does not wait for it: it cannot tell
// that there was none to start, so that is looked for first.
int open_address(const char* address) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return -1;
    if (plat_desktop_opener().empty()) return PLAT_OPEN_NO_OPENER;
    return SDL_OpenURL(address) == 0 ? 0 : -1;
}

}  // namespace

std::string plat_desktop_opener() {
    std::string path;
    if (const char* p = std::getenv("PATH")) {
        path = p;
    } else if (size_t n = confstr(_CS_PATH, nullptr, 0); n > 0) {
        path.resize(n);
        confstr(_CS_PATH, path.data(), n);
        path.resize(n - 1);
    }
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(at, end - at);
        at = end + 1;
        // An empty entry is the current folder, as for the system's search.
        const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + PLAT_DESKTOP_OPENER;
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0) return file;
    }
    return "";
}

int plat_open_url(const char* address) {
    if (!address) return -1;
    std::string_view a(address);
    if (!a.starts_with("http://") && !a.starts_with("https://")) return -1;
    for (unsigned char c : a)
        if (c <= ' ' || c == 0x7F) return -1;
    return open_address(address);
}

int plat_open_file(const char* path) {
    const std::string url = plat_file_url(path);
    return url.empty() ? -1 : open_address(url.c_str());
}
