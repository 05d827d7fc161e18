// Display devices: a platform window (or screen) that shows frames of
// 16-bit pixels in the engine's colour layout (5-5-5 RGB, bit 15 unused)
// and turns the platform's input into plain display events.
//
// One table of drivers, as for audio: "sdl" (a desktop window, full screen
// on request), "fb" (the Linux frame-buffer device) and "offscreen" (memory
// only, for tests: frames can be read back and input can be injected).
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/platform.h"

struct plat_display;  // a driver's open display

// A window position the desktop chooses: centred on the screen.
constexpr int PLAT_DISPLAY_CENTRED = -0x7FFF;

struct plat_display_config {
    const char* title = nullptr;
    int width = 0, height = 0;  // device pixels of the window / screen (0: the whole screen)
    int fullscreen = 0;
    int zoom = 1;               // device pixels per frame pixel (integer zoom)
    int hide_cursor = 0;
    int resizable = 0;          // the user may resize the window (PLAT_DISPLAY_RESIZE follows)
    int x = PLAT_DISPLAY_CENTRED, y = PLAT_DISPLAY_CENTRED;  // the window's place on the desktop
};

enum plat_display_event_type {
    PLAT_DISPLAY_NONE = 0,
    PLAT_DISPLAY_CLOSE,        // the user asked to close the window
    PLAT_DISPLAY_FOCUS_IN,
    PLAT_DISPLAY_FOCUS_OUT,
    PLAT_DISPLAY_EXPOSE,       // the window must be drawn again
    PLAT_DISPLAY_KEY_DOWN,
    PLAT_DISPLAY_KEY_UP,
    PLAT_DISPLAY_POINTER_MOVE,
    PLAT_DISPLAY_POINTER_DOWN,
    PLAT_DISPLAY_POINTER_UP,
    PLAT_DISPLAY_WHEEL,
    PLAT_DISPLAY_DEVICE_ARRIVED,
    PLAT_DISPLAY_SUSPEND,      // the system sends the application to the background
    PLAT_DISPLAY_RESUME,       // and brings it back
    PLAT_DISPLAY_RESIZE,       // the window has a new size: x, y = width, height in device pixels
    PLAT_DISPLAY_MOVE,         // the window moved: x, y = its place on the desktop
    PLAT_DISPLAY_LOST,         // the connection to the display broke (last_error says which): nothing
                               // more is shown or read, and closing the display only frees it
};

// Pointer button bits.
constexpr int PLAT_BUTTON_LEFT = 1;
constexpr int PLAT_BUTTON_MIDDLE = 2;
constexpr int PLAT_BUTTON_RIGHT = 4;

struct plat_display_event {
    int type = PLAT_DISPLAY_NONE;
    int x = 0, y = 0;   // device pixels, signed
    int buttons = 0;    // move: buttons held; down/up: the button
    int wheel = 0;      // > 0 turned away from the user, < 0 towards
    int vk = 0;         // keys: the classic virtual-key code (letters 'A'..'Z', VK_F1 112 ...)
    int scancode = 0;   // keys: the platform scancode (9 bits)
};

struct plat_display_ops {
    // The size of the screen the display opens on; 0, or -1 when unknown.
    int (*screen_size)(int* width, int* height);
    // Opens the display; 0, or a negative error code (last_error has the text).
    int (*open)(const plat_display_config* config, plat_display** out);
    void (*close)(plat_display* d);
    // Shows a frame of width x height pixels (rows `stride` pixels apart),
    // each frame pixel covering zoom x zoom device pixels.
    void (*present)(plat_display* d, const uint16_t* pixels, int width, int height, int stride);
    // Takes the next input event; 1 when one was taken, 0 when none waits.
    int (*poll)(plat_display* d, plat_display_event* event);
    void (*set_title)(plat_display* d, const char* title);
    // Keeps the screen from blanking while the program runs.
    void (*keep_awake)(plat_display* d);
    const char* (*last_error)();
    // Brings the window to the front; null where the driver has no window.
    void (*raise)(plat_display* d) = nullptr;
    // Sleeps until an input event waits or timeout_ms have passed; 1 when
    // an event waits.  Null where the driver cannot wait for input.
    int (*wait)(plat_display* d, int timeout_ms) = nullptr;
    // The screen's pixel density in dots per inch; 0, or -1 when unknown.
    // Null where the driver never knows it.
    int (*screen_dpi)(float* dpi) = nullptr;
    // Ends a wait in progress (or the next one) early; any thread.  Null
    // where the driver cannot.
    void (*wake)(plat_display* d) = nullptr;
};

// "sdl", "fb", "offscreen".
std::span<const plat_driver> plat_display_drivers();
// Replaces the table (tests); an empty span restores the built-in one.
void plat_display_set_drivers(std::span<const plat_driver> table);
// The driver of that name in the current table, or null.
const plat_display_ops* plat_display_find(const char* name);

extern const plat_driver plat_display_sdl_driver;
extern const plat_driver plat_display_fb_driver;
extern const plat_driver plat_display_offscreen_driver;

// ---------------------------------------------------------- offscreen

// The screen size the offscreen driver reports (default 320 x 240).
void plat_display_offscreen_set_screen(int width, int height);
// The last frame presented (device pixels, zoom applied): its pixels, or
// null before the first; width and height are stored when asked for.
const uint16_t* plat_display_offscreen_frame(int* width, int* height);
// Number of frames presented since the display opened.
int plat_display_offscreen_frames();
// Queues an input event for the open offscreen display's poll.
void plat_display_offscreen_inject(const plat_display_event& event);
// The title last set.
std::string plat_display_offscreen_title();

// ------------------------------------------------------------ desktop

// The desktop's clipboard and web browser, through SDL while its video is
// up (a window open); with no desktop they do nothing.
// Puts UTF-8 text on the clipboard: 0, or -1 (no desktop, or refused).
int plat_clipboard_set_text(const char* text);
// The clipboard's UTF-8 text: true with some, false when it is empty or
// there is no desktop.
bool plat_clipboard_get_text(std::string* out);
// What plat_open_url and plat_open_file give when the desktop is there
// but its opener is not (PLAT_DESKTOP_OPENER on no folder of the PATH).
constexpr int PLAT_OPEN_NO_OPENER = -2;
constexpr const char* PLAT_DESKTOP_OPENER = "xdg-open";
// The desktop's opener as the system would start it: the first executable
// file of that name in a folder of $PATH (the system's default folders
// without one); "" when there is none.
std::string plat_desktop_opener();
// Opens an http or https address in the desktop's browser (the address is
// handed over whole, as one argument): 0, PLAT_OPEN_NO_OPENER, or -1 when
// it is not such an address (spaces and control characters included) or
// nothing opened it.
int plat_open_url(const char* address);
// Opens a local file with the desktop's opener, handed over as its file://
// address (plat_file_url), one argument and no shell: 0,
// PLAT_OPEN_NO_OPENER, or -1 when the path is not absolute or nothing
// opened it.
int plat_open_file(const char* path);
// The file:// address of an absolute path: every byte but letters, digits,
// "/" and "-._~" percent-encoded, so that the address holds no space,
// control character or character a shell or an opener would read;
// "" for a path that is not absolute.
std::string plat_file_url(const char* path);

// Writes 16-bit 5-5-5 pixels as an RGB PNG file (uncompressed deflate),
// for a person to look at.  0, or -1 when the file cannot be written.
int plat_display_write_png(const char* path, const uint16_t* pixels, int width, int height, int stride);
