// A virtual X server for the tests of the desktop window, and the reader
// of xwd's window dumps that they compare with what the program drew.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// An Xvfb server on a display number it picks itself.  The destructor
// stops it.
struct xvfb_server {
    pid_t pid = 0;
    std::string display;  // ":N" while it runs
    xvfb_server() = default;
    xvfb_server(const xvfb_server&) = delete;
    xvfb_server& operator=(const xvfb_server&) = delete;
    ~xvfb_server();
};

// Starts one screen of the given geometry ("1024x768x24"), no TCP, no
// reset when the last client leaves, with extra arguments after those.  True when the server answered with its
// display number.
bool xvfb_start(xvfb_server* server, const std::string& screen, const std::vector<std::string>& extra = {});
void xvfb_stop(xvfb_server* server);

// A picture read from an xwd dump: 0xRRGGBB a pixel, rows top to bottom.
struct xwd_picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
};

// Reads a dump of 32-bit pixels (ZPixmap, either byte order) of a
// TrueColor or DirectColor visual; a DirectColor pixel's channels go
// through the dump's colour map.  False for anything else or a short file.
bool xwd_read(const std::vector<uint8_t>& file, xwd_picture* out);

// Pixels of a grab whose top five bits per channel differ from a picture
// of 5-5-5 pixels shown at an integer zoom (picture pixel x, y covering
// grab pixels x * zoom .. x * zoom + zoom - 1, likewise y).  -1 when the
// grab is not the picture's size times the zoom.
int xwd_mismatches(const xwd_picture& grab, const uint16_t* pixels, int width, int height, int stride, int zoom = 1);

}  // namespace testsupport
