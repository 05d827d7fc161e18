// The rounding rescale shared by the pattern editor and the timeline.  It
// stands in a file of its own so that the timeline links only this.
#include <algorithm>
#include <cstdint>

#include "app/pattern_editor/pat_editor.h"

int rescale_rounded(int a, int b, int c) {
    if (b == 0) return 0;
    int64_t num = int64_t(a) * c;
    int64_t den = b;
    bool neg = (num < 0) != (den < 0);
    if (num < 0) num = -num;
    if (den < 0) den = -den;
    int64_t r = (2 * num + den) / (2 * den);  // halves away from zero
    if (neg) r = -r;
    if (b < c && int64_t(b) * r / c < a) r++;
    return int(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}
