// The pattern editor's state file: the body's scale, the column mode and
// the piano height, read field by field when the frame opens and written
// when it closes.
#include <algorithm>
#include <cmath>

#include "app/pattern_editor/pat_frame.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"

int pat_min_piano_ysize(window_manager* wm) {
    if (!wm) return 1;
    int m = int(float(wm->ppi) * wm->scale * 0.19f);
    return std::max(1, m);
}

int pat_default_piano_ysize(window_manager* wm) { return wm ? int(double(wm->control_size) * 1.3) : 0; }

int pat_scale_from_percent(int v) {
    if (v >= 91 && v <= 109) return 256;
    return std::max(PAT_SCALE_MIN, int(int64_t(v) * 256 / 100));
}

int pat_state_apply(const uint8_t* b, size_t size, int zoom, int min_piano, pat_editor_state* st) {
    if (!st) return 1;
    if (!b || size < 4) return 1;
    int scale = int32_t(tbytes_get_le32(b));
    if (scale < PAT_SCALE_MIN) {
        tlog_printf("Wrong pattern editor scale %d!\n", scale);
        scale = PAT_SCALE_MIN;
    }
    st->scale = scale;
    if (size < 5) return 2;
    st->add_cols_hidden = b[4] == 1 ? 1 : 0;
    if (size < 9) return 3;
    int h = int32_t(tbytes_get_le32(b + 5));
    // INT_MIN / -1 would trap: a negative zoom never occurs, but the
    // division is done in 64 bits all the same.
    if (zoom != 0) h = int(std::clamp<int64_t>(int64_t(h) / zoom, INT32_MIN, INT32_MAX));
    if (h <= min_piano) {
        tlog_printf("Wrong piano ysize %d!\n", h);
        h = min_piano;
    }
    st->piano_ysize = h;
    return 0;  // the reserved byte is read and ignored
}

void pat_state_bytes(int scale, uint8_t add_cols_hidden, int piano_ysize, int zoom, uint8_t out[PAT_STATE_BYTES]) {
    tbytes_put_le32(out, uint32_t(scale));
    out[4] = add_cols_hidden ? 1 : 0;
    int64_t h = int64_t(piano_ysize) * (zoom ? zoom : 1);
    tbytes_put_le32(out + 5, uint32_t(int32_t(std::clamp<int64_t>(h, INT32_MIN, INT32_MAX))));
    out[9] = 0;
}

int pat_state_load(pat_body_data* b, int* piano_ysize, window_manager* wm) {
    if (!b || !wm) return -1;
    int fd = tfs_open(nullptr, PAT_STATE_FILE, "rb");
    if (!fd) return -1;
    uint8_t buf[PAT_STATE_BYTES];
    size_t n = tfs_read(buf, 1, sizeof buf, fd);
    tfs_close(fd);
    pat_editor_state st{b->scale, b->add_cols_hidden, piano_ysize ? *piano_ysize : 0};
    int err = pat_state_apply(buf, n, wm->screen_zoom, pat_min_piano_ysize(wm), &st);
    // The body takes what was read before a failure.
    b->scale = pat_clamp_scale(st.scale);
    b->add_cols_hidden = st.add_cols_hidden;
    if (err) {
        tlog_printf("Loading pattern editor settings: error %d\n", err);
        return err;
    }
    if (piano_ysize) *piano_ysize = st.piano_ysize;
    return 0;
}

int pat_state_save(const pat_body_data* b, int piano_ysize, window_manager* wm) {
    if (!b || !wm || wm->exit_request == WM_EXIT_NO_SAVE) return -1;
    uint8_t buf[PAT_STATE_BYTES];
    pat_state_bytes(b->scale, b->add_cols_hidden, piano_ysize, wm->screen_zoom, buf);
    return tfs_save_block_logged(PAT_STATE_FILE, buf, sizeof buf);
}
