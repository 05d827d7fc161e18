/*
 * Carries out the sample editor's menu commands on the selected sample of a Sampler module, and
 * builds the menu and the view settings dialog. A command enters at sample_editor_do_menu_command,
 * which turns the stored selection into a frame range and hands it to the clipboard, range edit,
 * paste or effect code. Edits that change the number of frames build a new header and new frames
 * aside, correct the loop and start position in that header, and commit both together. Small
 * header changes are written in place under the module's mutex. The clipboard is a file with a
 * short header, so Cut must save it before any frame is removed.
 */
#include "app/sample_editor/sample_menu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/sample_editor/sample_wave.h"
#include "app/core/zintra_text.h"
#include "engine/controls/button.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/popup.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra_text.h"

namespace {

// The WT_ numbers are looked up with wm_get_text and the TT_ numbers below with tembra_text. The
// two tables are separate, so a number from one means something else in the other.
enum : int {
    WT_OK_CANCEL = 1,
    WT_YES_NO = 3,
    WT_LOAD = 13,
    WT_SAVE = 14,
    WT_NEW = 19,
    WT_DELETE = 20,
    WT_CUT = 25,
    WT_COPY = 27,
    WT_PASTE = 30,
};
enum : int {
    TT_SAMPLES = 75,
    TT_SECONDS = 76,
    TT_TICKS = 77,
    TT_LINES = 78,
    TT_DELETE_SAMPLE = 318,
    TT_EFFECTS = 329,
    TT_MISC = 342,
    TT_DELETE_ALL = 361,
    TT_CROP = 362,
    TT_SET_LOOP = 363,
    TT_SET_START = 364,
    TT_PAINT = 365,
    TT_SETTINGS = 366,
    TT_VIEW_SETTINGS = 367,
    TT_CURSOR_UNITS = 368,
    TT_SELECTION_UNITS = 369,
    TT_FX07 = 370,
    TT_FX09 = 371,
    TT_SET_SAVING_FORMAT = 480,
};

// The check boxes of the view settings in the order of the bits of "smped_opt".
constexpr const char SETTINGS_IDS[SAMPLE_VIEW_OPT_BITS][5] = {"fx07", "fx09", "smp1", "sec1", "tck1",
                                                               "lin1", "smp2", "sec2", "tck2", "lin2"};

// Zero marks an unsupported width. sample_clipboard_parse relies on that to refuse a file, which
// in turn keeps the frame size that sample_editor_paste_data divides by above zero.
int bytes_of_bits(int bits) { return bits == 8 ? 1 : bits == 16 ? 2 : bits == 32 ? 4 : 0; }

// Null when the module has no instrument chunk; callers use that as their test for a usable
// Sampler.
uint8_t* instrument(int module, tembra_net* net) {
    return static_cast<uint8_t*>(tembra_get_chunk(module, SAMPLER_CHUNK_INSTRUMENT, net));
}

uint32_t get32(const uint8_t* h, uint32_t off) { return tbytes_get_le32(h + off); }
void put32(uint8_t* h, uint32_t off, uint32_t v) { tbytes_put_le32(h + off, v); }

// One clipboard frame as a pair of 16-bit values and a pair of floats.
void clip_frame(const uint8_t* p, int bits, int channels, int16_t v16[2], float vf[2]) {
    // Both outputs are always filled: a mono clip gives its one value to both. mix_frame can then
    // serve a stereo sample from either kind of clip, while a mono sample takes output 0, the
    // first channel.
    for (int c = 0; c < 2; c++) {
        int src = channels == 2 ? c : 0;
        if (bits == 8) {
            // Scales 8 bits to the 16-bit range: -128 becomes -32768 and 127 becomes 32512.
            v16[c] = int16_t(int8_t(p[src]) * 256);
            vf[c] = float(v16[c]) / 32768.0f;
        } else if (bits == 16) {
            v16[c] = int16_t(tbytes_get_le16(p + 2 * src));
            vf[c] = float(v16[c]) / 32768.0f;
        } else {
            uint32_t u = tbytes_get_le32(p + 4 * src);
            float f;
            std::memcpy(&f, &u, 4);
            vf[c] = f;
            // NaN has to be caught first, as clamp would pass it on and its conversion to an
            // integer is undefined. A full-scale 1.0 gives 32768 and is held at 32767. The float
            // output above keeps its unclamped value.
            double v = std::isnan(f) ? 0.0 : std::clamp(double(f) * 32768.0, -32768.0, 32767.0);
            v16[c] = int16_t(v);
        }
    }
}

// Adds a converted frame into frame i of the sample.
void mix_frame(uint8_t* frames, const sample_descriptor& d, uint64_t i, const int16_t v16[2], const float vf[2]) {
    uint8_t* p = frames + i * uint64_t(d.frame_bytes);
    for (int c = 0; c < d.channels; c++) {
        if (d.format == 1) {
            // The sum is made in 32 bits and saturates instead of wrapping: 30000 + 10000 is
            // stored as 32767.
            int32_t v = std::clamp(int32_t(int16_t(tbytes_get_le16(p + 2 * c))) + v16[c], -32768, 32767);
            tbytes_put_le16(p + 2 * c, uint32_t(v));
        } else if (d.format == 2) {
            uint32_t u = tbytes_get_le32(p + 4 * c);
            float f;
            std::memcpy(&f, &u, 4);
            // Float samples are not clamped, so a mix may go past 1.0 and keeps its peaks.
            f += vf[c];
            std::memcpy(&u, &f, 4);
            tbytes_put_le32(p + 4 * c, u);
        } else {
            // The stored byte is widened to the 16-bit scale before adding, so the clip's low bits
            // count in the sum: 100 * 256 + 1000 = 26600, and the shift brings that back to 103.
            int32_t v = std::clamp(int32_t(int8_t(p[c])) * 256 + v16[c], -32768, 32767);
            p[c] = uint8_t(int8_t(v >> 8));
        }
    }
}

// Reads the whole clipboard file; empty when it cannot be read.
std::vector<uint8_t> read_clipboard() {
    std::vector<uint8_t> buf;
    int64_t size = tfs_get_file_size(SAMPLE_CLIPBOARD);
    // The limit allows INT32_MAX bytes of frames plus the header, the same ceiling
    // sample_editor_paste_data puts on the finished chunk, and it is checked before any memory is
    // taken.
    if (size <= 0 || size > int64_t(INT32_MAX) + SAMPLE_CLIPBOARD_HEADER) return buf;
    int fd = tfs_open(nullptr, SAMPLE_CLIPBOARD, "rb");
    if (!fd) return buf;
    buf.resize(size_t(size));
    size_t got = tfs_read(buf.data(), 1, buf.size(), fd);
    tfs_close(fd);
    // A short read leaves just the bytes that arrived; the parser then decides whether they are
    // enough.
    buf.resize(got);
    return buf;
}

enum class range_edit { cut, crop, clear };

// Frames s .. e of sample n taken out, kept alone or made silent: the new
// frames are built aside and go in whole.
bool edit_range(int module, int n, tembra_net* net, uint32_t s, uint32_t e, range_edit what) {
    sample_rebuild r(module, n, net);
    const sample_descriptor& d = r.old;
    if (!d.frames) return false;
    // e is limited first and s against it, which gives s <= e <= length. The unsigned subtractions
    // below depend on this order and would wrap without it.
    e = std::min(e, d.length);
    s = std::min(s, e);
    const uint64_t F = uint64_t(d.frame_bytes);
    switch (what) {
    case range_edit::cut: {
        // With 10 frames and a cut of 3 .. 6, 7 frames are left: 0 .. 2 stay in place and 6 .. 9
        // move down to 3. The end e itself is not part of the range.
        const uint32_t left = d.length - (e - s);
        if (!r.make(uint64_t(left) * F)) return false;
        std::memcpy(r.frames, d.frames, size_t(s * F));
        std::memcpy(r.frames + s * F, d.frames + e * F, size_t((uint64_t(d.length) - e) * F));
        // Takes the old length and works the shorter one out itself, so it must not be given the
        // new value.
        sample_editor_cut_adjust(r.header, d.length, s, e);
        put32(r.header, SS_LENGTH, left);
        break;
    }
    case range_edit::crop:
        if (!r.make(uint64_t(e - s) * F)) return false;
        std::memcpy(r.frames, d.frames + s * F, size_t(uint64_t(e - s) * F));
        sample_editor_crop_adjust(r.header, s, e);
        put32(r.header, SS_LENGTH, e - s);
        break;
    case range_edit::clear:
        if (!r.copy()) return false;
        // Zero bytes are silence in the signed 8-bit, 16-bit and float formats alike. The length
        // does not change, so the loop and the start position need no correction.
        std::memset(r.frames + s * F, 0, size_t(uint64_t(e - s) * F));
        break;
    }
    return r.commit();
}

void redraw_container(sample_editor_view* view) {
    window* w = view->win;
    if (!w || !w->wm) return;
    draw_window(w->parent ? w->parent : w, w->wm);
}

// Raises the network's record of a change.
void changed(sample_editor_view* view) { sample_editor_edited(view->module, view->net); }

// Compared before and after a command to learn whether it changed anything, since the dialogs may
// be cancelled. A missing module counts as 0.
uint16_t change_count(sample_editor_view* view) {
    tembra_module* m = tembra_get_module(view->module, view->net);
    return m ? tembra_change_counter(m) : 0;
}

window_manager* wm_of(sample_editor_view* view) { return view->win ? view->win->wm : nullptr; }

int selected(const sample_editor_view* view) { return view->left ? view->left->selected : 0; }

}  // namespace

// The layout is one byte of bits, one byte of channels, four bytes of little-endian rate, then the
// frames. A file with no byte after the header is refused. The rate is passed on unchecked, so a
// caller that uses it must handle values below 1. After a false result the fields may still be
// partly filled.
bool sample_clipboard_parse(const uint8_t* file, size_t size, sample_clipboard_header* h) {
    *h = {};
    if (!file || size <= SAMPLE_CLIPBOARD_HEADER) return false;
    h->bits = file[0];
    h->channels = file[1];
    h->rate = int32_t(tbytes_get_le32(file + 2));
    h->data_size = uint32_t(std::min<size_t>(size - SAMPLE_CLIPBOARD_HEADER, UINT32_MAX));
    return bytes_of_bits(h->bits) != 0 && (h->channels == 1 || h->channels == 2);
}

// Writes frames s up to but not including e in the sample's own format, and returns 0 or -1. An
// empty range is accepted and yields a header alone, which sample_clipboard_parse later refuses.
int sample_clipboard_write(const char* name, const sample_descriptor& d, uint32_t s, uint32_t e) {
    if (!d.frames || s > e || e > d.length) return -1;
    uint8_t head[SAMPLE_CLIPBOARD_HEADER] = {};
    head[0] = uint8_t(d.bits);
    head[1] = uint8_t(d.channels);
    tbytes_put_le32(head + 2, uint32_t(d.rate));
    size_t bytes = size_t(uint64_t(e - s) * uint64_t(d.frame_bytes));
    // The callback reports any short write as a failure, so a clipboard that is only partly
    // written does not count as saved.
    int r = tfs_save_file_with(name, [&](int fd) {
        bool ok = tfs_write(head, 1, sizeof head, fd) == sizeof head;
        if (ok && bytes) ok = tfs_write(d.frames + uint64_t(s) * uint64_t(d.frame_bytes), 1, bytes, fd) == bytes;
        return ok ? 0 : 1;
    });
    return r == TFS_SAVE_OK ? 0 : -1;
}

// Turns a start and a signed length into ordered bounds inside the sample. Start 100 with length
// -30 gives 70 .. 100. An empty selection means the whole sample, except for a paste, where it is
// the insertion point. With 50 frames, start 80 therefore becomes 50 .. 50 for a paste and 0 .. 50
// for other commands.
void sample_editor_range(int32_t sel_start, int32_t sel_len, uint32_t length, bool paste, uint32_t* s,
                         uint32_t* e) {
    // Added in 64 bits because start plus length may not fit in 32.
    int64_t a = sel_start, b = int64_t(sel_start) + sel_len;
    if (a > b) std::swap(a, b);
    a = std::max<int64_t>(a, 0);
    if (a > int64_t(length)) a = b = length;
    b = std::clamp<int64_t>(b, 0, length);
    if (a == b && !paste) {
        a = 0;
        b = length;
    }
    *s = uint32_t(a);
    *e = uint32_t(b);
}

bool sample_editor_view_range(const sample_editor_view* view, const sample_descriptor& d, bool paste, uint32_t* s,
                              uint32_t* e) {
    int32_t start, len;
    // On failure s and e are left untouched, so callers must give them values beforehand.
    if (!instrument(view->module, view->net)) return false;
    sample_editor_get_selection(view->module, view->net, &start, &len);
    sample_editor_range(start, len, d.length, paste, s, e);
    return true;
}

void sample_editor_get_selection(int module, tembra_net* net, int32_t* start, int32_t* len) {
    const uint8_t* in = instrument(module, net);
    *start = in ? int32_t(get32(in, SI_SEL_START)) : 0;
    *len = in ? int32_t(get32(in, SI_SEL_LEN)) : 0;
}

// Stores the pair without checking it. The length may be negative or reach past the end;
// sample_editor_range puts that right when the selection is used.
void sample_editor_set_selection(int module, tembra_net* net, int32_t start, int32_t len) {
    uint8_t* in = instrument(module, net);
    if (!in) return;
    put32(in, SI_SEL_START, uint32_t(start));
    put32(in, SI_SEL_LEN, uint32_t(len));
}

// Corrects only the loop and the start position in the header, for the removal of frames s .. e.
// The caller moves the frames and stores the new length.
void sample_editor_cut_adjust(uint8_t* h, uint32_t length, uint32_t s, uint32_t e) {
    const int64_t cut = int64_t(e) - s;
    int64_t ls = get32(h, SS_LOOP_START), ll = get32(h, SS_LOOP_LEN);
    int64_t le = ls + ll;
    uint8_t type = h[SS_FLAGS] & SAMPLER_LOOP_MASK;
    // A loop the cut empties is turned off; an empty loop the cut does not
    // reach keeps its type.
    if (ls < s && s <= le) {
        // With a loop of 10 .. 30, a cut of 15 .. 20 lies inside and shortens it from 20 to 15. A
        // cut of 15 .. 40 runs over its end and leaves 10 .. 15. A cut starting exactly at the
        // loop's end changes nothing.
        if (e <= le) ll -= cut;
        else if (s < le) ll = s - ls;
        if (ll <= 0) {
            ll = 0;
            type = 0;
        }
    } else if (s <= ls && ls < e) {
        // The cut covers the loop's start, so what remains begins at s. For a loop of 10 .. 30 and
        // a cut of 5 .. 15 that is start 5 and length 15. If the whole loop is covered, nothing is
        // left to repeat.
        if (e < le) {
            ls = s;
            ll = le - e;
        } else {
            ls = s;
            ll = 0;
            type = 0;
        }
    } else if (ls >= e) {
        // The whole loop lies behind the cut and only moves down.
        ls -= cut;
    }
    // Loaded loops may lie past the end: keep what is stored inside the
    // shortened sample.
    int64_t left = int64_t(length) - cut;
    // Remembered so that a loop which the clamp itself reduces to nothing is turned off, while one
    // that was already empty keeps its type.
    const int64_t before_clamp = ll;
    ls = std::clamp<int64_t>(ls, 0, left);
    ll = std::clamp<int64_t>(ll, 0, left - ls);
    if (ll == 0 && before_clamp > 0) type = 0;
    put32(h, SS_LOOP_START, uint32_t(ls));
    put32(h, SS_LOOP_LEN, uint32_t(ll));
    h[SS_FLAGS] = uint8_t((h[SS_FLAGS] & ~SAMPLER_LOOP_MASK) | type);
    int64_t sp = get32(h, SS_START);
    // A start position inside the cut falls to the cut's first frame; one behind it moves down
    // with its frame.
    if (s <= sp && sp < e) sp = s;
    else if (sp >= e) sp -= cut;
    put32(h, SS_START, uint32_t(sp));
}

// Intersects the loop with s .. e and makes it relative to s. A loop of 10 .. 30 cropped to 15 ..
// 25 becomes start 0, length 10. The loop type in the flags is left as it is.
void sample_editor_crop_adjust(uint8_t* h, uint32_t s, uint32_t e) {
    int64_t ls = get32(h, SS_LOOP_START), le = ls + int64_t(get32(h, SS_LOOP_LEN));
    if (ls < s) ls = s;
    if (le > e) le = e;
    int64_t len = le - ls, start = ls - s;
    // The loop had nothing in common with the kept range. Its start goes to the nearer edge: for a
    // crop to 15 .. 25, a loop at 40 ends up at 10, the new end, and one that lay before 15 ends
    // up at 0.
    if (len < 1) {
        len = 0;
        start = std::min<int64_t>(ls, e) - s;
    }
    put32(h, SS_LOOP_START, uint32_t(start));
    put32(h, SS_LOOP_LEN, uint32_t(len));
    int64_t sp = get32(h, SS_START);
    // A start position outside the kept range goes back to the first frame.
    put32(h, SS_START, s < sp && sp <= e ? uint32_t(sp - s) : 0);
}

// Inserts the clip at s, or adds it over the existing frames when mix is set. Returns the number
// of frames pasted, 0 when the clip holds less than one whole frame, and -1 on failure. Bits and
// channels are converted to the sample's format, but frames go in one for one and the clip's rate
// is not used.
int64_t sample_editor_paste_data(int module, int n, tembra_net* net, const uint8_t* file, size_t size, uint32_t s,
                                 bool mix) {
    sample_clipboard_header c;
    if (!sample_clipboard_parse(file, size, &c)) return -1;
    sample_rebuild r(module, n, net);
    const sample_descriptor& d = r.old;
    if (!d.header || !d.frames || d.frame_bytes <= 0) return -1;
    const uint64_t cf = uint64_t(c.channels) * uint64_t(bytes_of_bits(c.bits));
    // The division drops an incomplete frame at the end of the file, so the loop below never reads
    // past the buffer.
    const uint64_t count = c.data_size / cf;
    const uint64_t F = uint64_t(d.frame_bytes);
    if (count == 0) return 0;
    s = std::min(s, d.length);
    uint64_t old_bytes = uint64_t(d.length) * F;
    // With 10 frames, a clip of 5 and s = 8, mixing needs 13 frames because the clip runs 3 past
    // the end, while inserting needs 15.
    uint64_t new_bytes = mix ? std::max<uint64_t>(old_bytes, (uint64_t(s) + count) * F) : old_bytes + count * F;
    // A chunk's size is a signed 32-bit number in the files.
    if (new_bytes > uint64_t(INT32_MAX)) return -1;
    uint8_t* frames = r.make(new_bytes);
    if (!frames) return -1;
    if (!mix) {
        std::memcpy(frames, d.frames, size_t(s * F));
        // The gap must be silent because the loop below adds to what is there. That lets inserting
        // and mixing share one conversion path.
        std::memset(frames + s * F, 0, size_t(count * F));
        std::memcpy(frames + (s + count) * F, d.frames + s * F, size_t(old_bytes - s * F));
    } else {
        std::memcpy(frames, d.frames, size_t(old_bytes));
        // The part past the old end is cleared for the same reason; it is empty when the clip fits
        // inside the sample.
        std::memset(frames + old_bytes, 0, size_t(new_bytes - old_bytes));
    }
    const sample_descriptor to = r.made();
    const uint8_t* src = file + SAMPLE_CLIPBOARD_HEADER;
    for (uint64_t i = 0; i < count; i++) {
        int16_t v16[2];
        float vf[2];
        clip_frame(src + i * cf, c.bits, c.channels, v16, vf);
        mix_frame(frames, to, s + i, v16, vf);
    }
    uint8_t* h = r.header;
    uint32_t length = uint32_t(new_bytes / F);
    put32(h, SS_LENGTH, length);
    // Only an insertion moves frames; mixing leaves every old frame at its index, so loop and
    // start stay valid.
    if (!mix) {
        uint64_t ls = get32(h, SS_LOOP_START), ll = get32(h, SS_LOOP_LEN);
        // For a loop of 10 .. 30, 5 frames inserted at 4 move its start to 15. Inserted at 12, or
        // exactly at 10, they become part of the loop and its length grows to 25. In that second
        // case the start is at most s, so length - ls cannot wrap.
        if (s < ls) put32(h, SS_LOOP_START, uint32_t(std::min<uint64_t>(ls + count, length)));
        else if (s < ls + ll) put32(h, SS_LOOP_LEN, uint32_t(std::min<uint64_t>(ll + count, length - ls)));
        uint64_t sp = get32(h, SS_START);
        if (s < sp) put32(h, SS_START, uint32_t(std::min<uint64_t>(sp + count, length)));
    }
    if (!r.commit()) return -1;
    // Selects what was pasted, and only once the commit has succeeded, so a failed paste keeps the
    // old selection.
    sample_editor_set_selection(module, net, int32_t(s), int32_t(std::min<uint64_t>(count, INT32_MAX)));
    return int64_t(count);
}

int sample_editor_do_menu_command(int command, sample_editor_view* view) {
    if (!view) return 0;
    const int module = view->module, n = selected(view);
    tembra_net* net = view->net;
    window_manager* wm = wm_of(view);
    // These commands do their own checks and questions. The range test depends on their numbers
    // being consecutive, from SMC_DELETE_ALL to SMC_SAVE_FORMAT.
    if (command >= SMC_DELETE_ALL && command <= SMC_SAVE_FORMAT) {
        uint16_t before = change_count(view);
        switch (command) {
        case SMC_DELETE_ALL: sample_editor_delete_sample(module, n, net, wm); break;
        case SMC_NEW: sample_editor_new_sample(module, n, net, view->left); break;
        case SMC_LOAD:
            // The zoom is reset only after a successful load, as the old value belonged to the
            // previous sample.
            if (load_sample(module, n, net, wm) == 0) view->zoom = -1;
            break;
        case SMC_SAVE: save_sample(module, n, net, wm); break;
        default: save_sample_format_dialog(module, n, net, wm); break;
        }
        if (change_count(view) != before) view->peaks_columns = 0;
        redraw_container(view);
        return 0;
    }
    if (command < 0) return 0;

    sample_descriptor d;
    sample_get_info(module, n, net, &d);
    std::vector<uint8_t> clip;
    sample_clipboard_header ch{};
    const bool pasting = command == SMC_PASTE || command == SMC_PASTE_MIX;
    if (pasting) {
        // The file is read before any lock is taken, so slow storage does not hold up the Sampler.
        clip = read_clipboard();
        // Pasting into an empty slot first creates a sample in the clip's own format, because
        // sample_editor_paste_data needs an existing header and frames. A clip that does not parse
        // creates nothing.
        if (sample_clipboard_parse(clip.data(), clip.size(), &ch) && !d.header && instrument(module, net) && view->data) {
            // A new sample changes chunks the render reads: under the
            // module's mutex, as every other change of the sample.
            tmutex* mx = tembra_get_module_mutex(module, net);
            if (mx && tmutex_lock(mx) == 0) {
                sampler_new_sample("sample", module, 1, ch.bits, ch.channels, ch.rate < 1 ? 44100 : ch.rate,
                                   &view->data->inst, net, n);
                tmutex_unlock(mx);
            }
            // The descriptor points into the chunks, so it is read again after they have been
            // created.
            sample_get_info(module, n, net, &d);
        }
    }
    const bool ready = instrument(module, net) && d.header && d.frames;
    if (!ready && (command == SMC_SETTINGS || command == SMC_SET_START)) {
        // Without a sample neither changes anything.
        redraw_container(view);
        return 0;
    }
    bool locked = false, clip_failed = false;
    tmutex* mutex = nullptr;
    if (ready && command == SMC_EFFECTS) {
        sample_editor_effects_menu(view);
    } else if (ready && command == SMC_MISC) {
        sample_editor_misc_menu(view);
    } else if (ready && command == SMC_PAINT) {
        view->paint ^= 1;
    } else if (ready && command == SMC_SETTINGS) {
        sample_editor_settings_dialog(view);
        redraw_container(view);
        return 0;
    } else if (ready && command == SMC_SET_START) {
        int32_t start, len;
        sample_editor_get_selection(module, net, &start, &len);
        // A negative start counts as 0. A position at or past the end is ignored and leaves the
        // old start as it was.
        uint32_t p = uint32_t(std::max(start, 0));
        if (p < d.length) {
            mutex = tembra_get_module_mutex(module, net);
            if (tmutex_lock(mutex) == 0) {
                put32(d.header, SS_START, p);
                tmutex_unlock(mutex);
                changed(view);
            }
        }
        redraw_container(view);
        return 0;
    } else if (ready) {
        // The whole-sample commands build the new frames aside and hold the
        // Sampler's mutex only to put them in; Copy and Cut write the
        // clipboard first (the file's flush would otherwise silence the
        // Sampler).  Without the clipboard the cut frames would be lost, so
        // a failure ends here.  The writers' lock keeps the frames read
        // here from a take of the recording worker.
        sample_edit_guard edit(view->data);
        // Read again now that the guard is held: the pointers and length taken before it may
        // belong to frames that a recording has since replaced.
        sample_get_info(module, n, net, &d);
        uint32_t s = 0, e = 0;
        if (command == SMC_COPY || command == SMC_CUT) {
            // Asked for as a non-paste range, so Copy and Cut with nothing selected take the whole
            // sample.
            sample_editor_view_range(view, d, false, &s, &e);
            clip_failed = !d.frames || sample_clipboard_write(SAMPLE_CLIPBOARD, d, s, e) != 0;
        }
        if (!clip_failed && command != SMC_COPY) {
            // Both selection commands act before the range is worked out, so the call below
            // already sees the new selection.
            if (command == SMC_SELECT_ALL) sample_editor_set_selection(module, net, 0, int32_t(d.length));
            if (command == SMC_SELECTION) sample_editor_toggle_kbd_select(view);
            // For a paste an empty selection stays empty and s is the insertion point; only s is
            // used there, so selected frames are not replaced.
            sample_editor_view_range(view, d, pasting, &s, &e);
            switch (command) {
            case SMC_CUT:
            case SMC_DELETE:
                if (edit_range(module, n, net, s, e, range_edit::cut)) {
                    int32_t start, len;
                    sample_editor_get_selection(module, net, &start, &len);
                    // The selected frames no longer exist, so just the position is kept.
                    sample_editor_set_selection(module, net, start, 0);
                }
                break;
            case SMC_PASTE:
            case SMC_PASTE_MIX:
                sample_editor_paste_data(module, n, net, clip.data(), clip.size(), s, command == SMC_PASTE_MIX);
                break;
            case SMC_CROP:
                // Everything that is left was the selection, so the whole new sample becomes
                // selected.
                if (edit_range(module, n, net, s, e, range_edit::crop)) sample_editor_set_selection(module, net, 0, int32_t(e - s));
                break;
            case SMC_CLEAR: edit_range(module, n, net, s, e, range_edit::clear); break;
            case SMC_SET_LOOP:
                if (!d.header) break;
                mutex = tembra_get_module_mutex(module, net);
                if (int r = tmutex_lock(mutex); r != 0) {
                    tlog_printf("sample_editor menu command: mutex lock error %d\n", r);
                    break;
                }
                // The mutex stays held past the switch and is released below, before the redraw.
                locked = true;
                put32(d.header, SS_LOOP_START, s);
                put32(d.header, SS_LOOP_LEN, e - s);
                // A loop type already chosen is kept; only a sample without one gets the forward
                // loop, as the new bounds would otherwise have no effect.
                if ((d.header[SS_FLAGS] & SAMPLER_LOOP_MASK) == 0)
                    d.header[SS_FLAGS] = uint8_t(d.header[SS_FLAGS] | SAMPLER_LOOP_FORWARD);
                break;
            default:
                if (command >= SMC_EFFECT_FIRST) sample_editor_effect(view, command - SMC_EFFECT_FIRST);
                break;
            }
        }
    }
    if (locked) tmutex_unlock(mutex);
    // Neither the frames nor the header were altered on this path, so no change is recorded.
    if (clip_failed) {
        edialog_open(zintra_get_text(ZT_COPY_ERROR), nullptr, wm_of(view));
        return 0;
    }
    changed(view);
    view->peaks_columns = 0;
    // The menu's selection entry depends on kbd_select, which this command toggles, so its text is
    // built anew.
    if (command == SMC_SELECTION) sample_editor_make_menu(view);
    redraw_container(view);
    return 0;
}

// Asks first when there is a window manager; with a null wm it deletes without a question. The
// question comes before the mutex is locked, so the Sampler does not wait for the user's answer.
void sample_editor_delete_sample(int module, int n, tembra_net* net, window_manager* wm) {
    sampler_data* data = sampler_get_data(module, net);
    tembra_module* m = tembra_get_module(module, net);
    if (!data || !m || !instrument(module, net) || !tembra_get_chunk(module, sampler_info_chunk(n), net)) return;
    if (wm && dialog_run(nullptr, tembra_text(TT_DELETE_SAMPLE), wm_get_text(WT_YES_NO), wm) != 0) return;
    tmutex* mutex = tembra_get_module_mutex(module, net);
    int r = tmutex_lock(mutex);
    if (r != 0) {
        tlog_printf("delete sample: mutex lock error %d\n", r);
        return;
    }
    // The chunks go to a record of their own and are freed after the mutex.
    tembra_module gone{};
    // Swapping with an empty record takes the chunks out of the module without freeing memory
    // while the mutex is held.
    tembra_swap_chunk(m, &gone, sampler_info_chunk(n));
    tembra_swap_chunk(m, &gone, sampler_data_chunk(n));
    // Stops every voice of the module, not just those playing this sample. It has to happen under
    // the same lock as the swap, so that no voice goes on reading frames about to be freed.
    for (sampler_voice& v : data->voices) v.p.flags &= ~SAMPLER_VOICE_PLAYING;
    tmutex_unlock(mutex);
    tembra_free_chunks_of(&gone);
    sample_editor_edited(module, net);
}

// Builds the menu as one string with an entry per line, in the order shown to the user.
void sample_editor_make_menu(sample_editor_view* view) {
    auto Z = [](unsigned id) { return zintra_get_text(id); };
    auto T = [](int id) { return tembra_text(id); };
    auto W = [](int id) { return wm_get_text(id); };
    std::string m;
    auto item = [&m](const char* t, bool hl = false, bool dots = false) {
        m += t ? t : "";
        if (dots) m += " ...";
        if (hl) m += "@";
        m += "\n";
    };
    item(T(TT_DELETE_ALL), true);
    item(W(WT_NEW), true);
    item(W(WT_LOAD), true);
    item(W(WT_SAVE), true);
    item(T(TT_SET_SAVING_FORMAT), true);
    item(Z(ZT_SELECT_ALL));
    item(Z(view->kbd_select ? ZT_SELECTION_END : ZT_SELECTION_BEGIN));
    item(W(WT_CUT));
    item(W(WT_DELETE));
    item(W(WT_COPY));
    item(W(WT_PASTE));
    item(Z(ZT_PASTE_MIX));
    item(T(TT_CROP));
    item(Z(ZT_CLEAR));
    item(T(TT_SET_LOOP));
    item(T(TT_SET_START));
    item(T(TT_PAINT));
    item(T(TT_SETTINGS));
    item(T(TT_EFFECTS), true, true);
    item(T(TT_MISC), true, true);
    // Kept in the view so that the pointer given to the button outlives this function.
    view->menu_text = m;
    if (view->menu_btn) button_set_menu(view->menu_btn, view->menu_text.c_str());
}

// Builds one check box for each option bit. The item list belongs to this function until the
// dialog is open, and passes to the dialog when DIALOG_OWNS_ITEMS is set.
void sample_editor_settings_dialog(sample_editor_view* view) {
    window_manager* wm = wm_of(view);
    if (!wm) return;
    const int opt = sample_editor_view_options();
    dialog_item* items = nullptr;
    auto label = [&](int text) {
        if (dialog_item* it = dialog_item_add(&items)) {
            it->kind = DITEM_LABEL;
            it->text = tembra_text(text);
        }
    };
    // Must stay in the same bit order as SETTINGS_IDS, or a check box would carry the label of
    // another option.
    const int texts[SAMPLE_VIEW_OPT_BITS] = {TT_FX07,    TT_FX09,   TT_SAMPLES, TT_SECONDS, TT_TICKS,
                                             TT_LINES,   TT_SAMPLES, TT_SECONDS, TT_TICKS,  TT_LINES};
    for (int bit = 0; bit < SAMPLE_VIEW_OPT_BITS; bit++) {
        // Bits 0 to 5 come under the cursor heading and bits 6 to 9 under the selection heading,
        // which is why the four unit names occur twice.
        if (bit == 0) label(TT_CURSOR_UNITS);
        if (bit == 6) label(TT_SELECTION_UNITS);
        dialog_item* it = dialog_item_add(&items);
        if (!it) break;
        it->kind = DITEM_TOGGLE;
        it->text = tembra_text(texts[bit]);
        it->id = ditem_id(SETTINGS_IDS[bit]);
        it->value = (opt >> bit) & 1;
        // Two check boxes to a row.
        if (bit % 2 == 0) it->flags = ditem_row(2);
    }
    if (!items) return;
    wm->next.dialog_items = items;
    window* frame = dialog_open(tembra_text(TT_VIEW_SETTINGS), nullptr, wm_get_text(WT_OK_CANCEL), DIALOG_ONCE, wm);
    if (!frame || frame->children_count < 1) {
        // No dialog has taken the items over, so they are freed here.
        tmem_free(items);
        return;
    }
    // The items and the result belong to the dialog inside the frame, so the flag and the handler
    // are set on that child.
    window* dlg = frame->children[0];
    dialog_set_flags(dlg, DIALOG_OWNS_ITEMS);
    set_window_action_handler(dlg, sample_editor_settings_handler, view);
}

int sample_editor_settings_handler(void* user_data, window* dlg, window_manager*) {
    (void)user_data;
    // Any button closes the dialog; only "OK" keeps the choice.
    if (!dlg || dlg->result != 0) return 1;
    dialog_item* items = dialog_get_items(dlg);
    // The mask is built from zero, and a check box that is off or not found clears its bit. With
    // only "fx07" and "sec1" on, bits 0 and 3 give 9.
    int opt = 0;
    for (int bit = 0; bit < SAMPLE_VIEW_OPT_BITS; bit++) {
        dialog_item* it = dialog_item_find(items, ditem_id(SETTINGS_IDS[bit]));
        if (it && it->value) opt |= 1 << bit;
    }
    sample_editor_set_view_options(opt);
    return 1;
}
