// Screen-size helpers and 4 x 4 matrices (column by column).
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/wm/wm_device.h"

// Adjusts the screen size for zoom and rotation and builds 4 x 4 float matrices, where element
// column * 4 + row holds each value. Scale, translate, rotate and ortho build a matrix of their
// own and multiply it onto the right of m, so the step added last acts first on a column vector.
// Start m with wm_matrix_identity.
void wm_divide_screen_by_zoom(window_manager* wm) {
    if (wm->screen_zoom < 2) return;
    wm->screen_xsize /= wm->screen_zoom;
    wm->screen_ysize /= wm->screen_zoom;
}

void wm_swap_screen_for_angle(window_manager* wm) {
    // An odd angle exchanges width and height.
    if (wm->screen_angle & 1) std::swap(wm->screen_xsize, wm->screen_ysize);
}

void wm_matrix_identity(float* m) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void wm_matrix_multiply(float* result, const float* a, const float* b) {
    // Built in a local array because `result` may be one of the inputs, as it is in apply.
    float r[16];
    for (int col = 0; col < 4; col++)
        for (int row = 0; row < 4; row++) {
            float s = 0;
            for (int k = 0; k < 4; k++) s += a[k * 4 + row] * b[col * 4 + k];
            r[col * 4 + row] = s;
        }
    std::memcpy(result, r, sizeof r);
}

static void apply(float* m, const float* t) { wm_matrix_multiply(m, m, t); }

void wm_matrix_scale(float* m, float sx, float sy, float sz) {
    float t[16];
    wm_matrix_identity(t);
    t[0] = sx;
    t[5] = sy;
    t[10] = sz;
    apply(m, t);
}

void wm_matrix_translate(float* m, float tx, float ty, float tz) {
    float t[16];
    wm_matrix_identity(t);
    t[12] = tx;
    t[13] = ty;
    t[14] = tz;
    apply(m, t);
}

void wm_matrix_rotate(float* m, float degrees, float x, float y, float z) {
    float len = std::sqrt(x * x + y * y + z * z);
    // An axis of zero length has no direction; m is left unchanged.
    if (len == 0) return;
    x /= len;
    y /= len;
    z /= len;
    float a = degrees * float(M_PI) / 180.0f, c = std::cos(a), s = std::sin(a), k = 1 - c;
    float t[16] = {x * x * k + c,     y * x * k + z * s, x * z * k - y * s, 0,
                   x * y * k - z * s, y * y * k + c,     y * z * k + x * s, 0,
                   x * z * k + y * s, y * z * k - x * s, z * z * k + c,     0,
                   0,                 0,                 0,                 1};
    apply(m, t);
}

// Maps left..right to -1..1: with 0 and 640, x = 640 gives 2 - 1 = 1. Opposite bounds must differ,
// as their differences are divisors.
void wm_matrix_ortho(float* m, float left, float right, float bottom, float top, float near_z, float far_z) {
    float t[16];
    wm_matrix_identity(t);
    t[0] = 2 / (right - left);
    t[5] = 2 / (top - bottom);
    t[10] = -2 / (far_z - near_z);
    t[12] = -(right + left) / (right - left);
    t[13] = -(top + bottom) / (top - bottom);
    t[14] = -(far_z + near_z) / (far_z - near_z);
    apply(m, t);
}
