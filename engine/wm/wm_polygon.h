// Filled convex polygons with per-vertex colour and opacity, and the two
// opacity gradients, drawn into the locked window's buffer.
#pragma once

#include "engine/wm/wm.h"

constexpr int POLY_ONE_COLOR = 0x2;
constexpr int POLY_ONE_OPACITY = 0x4;

struct wm_polygon {
    int count;
    wm_vertex* vertices;
};

void draw_polygon(const wm_polygon* polygon, window_manager* wm);
void draw_hgradient(int x, int y, int xsize, int ysize, uint16_t color, int left_opacity, int right_opacity,
                    window_manager* wm);
void draw_vgradient(int x, int y, int xsize, int ysize, uint16_t color, int top_opacity, int bottom_opacity,
                    window_manager* wm);
// The rasteriser: three clipped vertices in screen coordinates.
void draw_triangle(const wm_vertex& a, const wm_vertex& b, const wm_vertex& c, window_manager* wm);
