// Drawing into the window buffer.
//
// A window answering EV_DRAW locks itself (wbd_lock), draws with the
// primitives in coordinates relative to its top-left corner, copies its
// visible part to the screen (wbd_draw) and unlocks (wbd_unlock).  Every
// primitive clips to the locked window's region extents and the screen and
// blends by `opacity` (255 solid, 0 nothing).
#pragma once

#include "engine/wm/wm.h"

struct wm_image_draw {
    wm_image* image;
    int src_x, src_y, src_xsize, src_ysize;  // 1/2048 pixel of the image
    int dest_xsize, dest_ysize;              // pixels
};

struct wm_point {
    int16_t x, y;
};

void draw_window(window* win, window_manager* wm);
uint16_t* wbd_lock(window* win, window_manager* wm);
void wbd_draw(window_manager* wm);
void wbd_unlock(window_manager* wm);

void draw_box(int x, int y, int xsize, int ysize, uint16_t color, window_manager* wm);
void draw_frame(int x, int y, int xsize, int ysize, uint16_t color, window_manager* wm);
void draw_corners(int x, int y, int xsize, int ysize, int t, int l, uint16_t color, window_manager* wm);
void draw_points(const wm_point* points, uint16_t color, int count, window_manager* wm);
void draw_line(int x1, int y1, int x2, int y2, uint16_t color, window_manager* wm);
void draw_curve(int x1, int y1, int x2, int y2, int type, uint16_t color, window_manager* wm);
void draw_image(int x, int y, const wm_image_draw* d, window_manager* wm);

void draw_box_to_screen(window* win, int x, int y, int xsize, int ysize, uint16_t color, window_manager* wm);
void draw_line_to_screen(window* win, int x1, int y1, int x2, int y2, uint16_t color, window_manager* wm);
void draw_frame_to_screen(window* win, int x, int y, int xsize, int ysize, uint16_t color, window_manager* wm);
void draw_image_to_screen(window* win, int x, int y, wm_image* image, window_manager* wm);

// Clips the line in place to the rectangle (right and bottom exclusive);
// 1 when something is left.
int clip_line(int* x1, int* y1, int* x2, int* y2, int left, int top, int right, int bottom);

// Screen lock through the device (opacity back to 255 first).
window* screen_lock(window* win, window_manager* wm);
void screen_unlock(window* win, window_manager* wm);

// The clip rectangle of the locked window: false when nothing can be drawn
// (no window, skip, no buffer, or the rectangle lies off the screen).
struct wm_clip {
    int x1, y1, x2, y2;
};
bool wm_draw_clip(window_manager* wm, wm_clip* clip);
// One pixel of the window buffer blended by `opacity` (inside the screen).
void wm_blend_pixel(uint16_t* p, uint16_t color, int opacity);
