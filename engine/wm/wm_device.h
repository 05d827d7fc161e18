// Display device sets behind the window manager's eleven-slot table.
//
// The windowed set opens a platform display (platform/display.h): the SDL
// window, the Linux frame buffer for `videodriver` "raw", or the offscreen
// display for "offscreen".  Its drawing slots write 16-bit pixels into a
// back buffer in device orientation (rotation folded into two steps and an
// offset), which the redraw slot hands to the platform display.  The
// NOWINDOW set has a 128 x 128 screen and no output.
#pragma once

#include "engine/wm/wm.h"

struct plat_display_event;

// Fills wm->video_device from the flags (windowed, framebuffer, NOWINDOW).
void wm_fill_device_table(window_manager* wm);

// The window procedure: one platform display event into queued events.
void engine_window_proc(const plat_display_event& event, window_manager* wm);
uint32_t vk_to_key_code(int vk, window_manager* wm);
void rotate_pointer_coords(int* x, int* y, window_manager* wm);
void wm_set_vsync_flag(int on, window_manager* wm);
int scale_by_screen_zoom(int value, int multiply, window_manager* wm);

// The framebuffer slots (writes while the screen is locked).
void device_draw_line_fb(int x1, int y1, int x2, int y2, uint16_t color, window_manager* wm);
void device_draw_box_fb(int x, int y, int xsize, int ysize, uint16_t color, window_manager* wm);
void device_draw_image_fb(int x, int y, int xsize, int ysize, int src_x, int src_y, wm_image* image,
                          window_manager* wm);

// Screen-size helpers for callers that place platform-sized things.
void wm_divide_screen_by_zoom(window_manager* wm);
void wm_swap_screen_for_angle(window_manager* wm);

// 4 x 4 float matrices stored column by column.  The transforms multiply
// the given matrix by the new transform on the right.
void wm_matrix_identity(float* m);
void wm_matrix_multiply(float* result, const float* a, const float* b);
void wm_matrix_scale(float* m, float sx, float sy, float sz);
void wm_matrix_translate(float* m, float tx, float ty, float tz);
void wm_matrix_rotate(float* m, float degrees, float x, float y, float z);
void wm_matrix_ortho(float* m, float left, float right, float bottom, float top, float near_z, float far_z);
