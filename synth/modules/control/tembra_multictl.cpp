// MultiCtl: one value drives up to 16 controllers of the modules on the
// output links, through a curve, a gain, a quantization, each entry's range
// and a common offset; sent at once or from a one-pole smoother at a
// control rate of its own.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/control/tembra_ctlout.h"

namespace {

// The order is that of k_ctls and of ctl[]. It also carries meaning: set_ctl treats everything up
// to OFFSET as affecting the sent values, so a new controller must go on the right side of OFFSET.
enum { VALUE, GAIN, QUANT, OFFSET, RESPONSE, RATE };
// Byte offsets of the four LE32 words of a table entry. Bit 0 of E_FLAGS makes an entry share the
// link of the entry before it.
enum { E_MIN = 0, E_MAX = 4, E_CODE = 8, E_FLAGS = 12 };
constexpr int k_table = 0, k_curve = 1;

struct multictl_data {
    int32_t ctl[6];
    tembra_event ev;
    uint8_t* table;  // chunk 0, from TEMBRA_CMD_SETUP_FINISHED to TEMBRA_CMD_CLOSE
    // State of the smoother in VALUE units. The fraction matters, since slow responses move it by
    // less than 1 per step.
    float smoothed;
    int32_t phase, interval;
    int32_t rate_changed;  // raised by controller changes, taken by the render
};

const tembra_fx_type k_type = {
    "MultiCtl",
    "With MultiCtl you can change the values of multiple controllers (in different modules) at once. Maximum number "
    "of connected controllers - 16.\nFormula: out=quant(curve(in))+offset",
    "MultiCtl позволяет управлять несколькими контроллерами (на разных модулях) одновременно, изменяя значение "
    "всего одного базового контроллера. Макс. кол-во управляемых контроллеров - 16.\nФормула: "
    "out=quant(curve(in))+offset",
    "#DEFF00", sizeof(multictl_data), 0, 0, 0x60010, 0,
};

const tembra_fx_ctl k_ctls[] = {
    {124, -1, "", 0, 32768, 0, 0, -1, 0, 0, 0},
    {122, -1, "", 0, 1024, 256, 0, 256, 0, 0, 0},
    {121, 64, nullptr, 0, 32768, 32768, 0, -1, 0, 0, 0},
    {390, -1, "", 0, 32768, 16384, 0, 16384, 0, -16384, 0},
    {140, -1, "", 0, 1000, 1000, 0, -1, 1, 0, 0},
    {317, 61, nullptr, 1, 32768, 150, 0, 50, 1, 0, 2},
};

int32_t value(const multictl_data* d, int c) { return tembra_fx_ctl_value(k_ctls[c], d->ctl[c]); }

int32_t get32(const uint8_t* p) { return int32_t(tbytes_get_le32(p)); }

// Relaxed order makes the increment atomic but doesn't publish the curve or table writes made
// before it.
void count_change(tembra_net* net) { tembra_shared(net->cmd_counter).fetch_add(1, std::memory_order_relaxed); }

multictl_data* data_of(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    return m && m->data ? static_cast<multictl_data*>(m->data) : nullptr;
}

// The curve when it has all its points (TEMBRA_CMD_SETUP_FINISHED sees to that).
uint8_t* curve_of(int slot, tembra_net* net) {
    uint32_t size = 0;
    // A chunk that is too short counts as no curve, so callers may read point 256 without a check
    // of their own.
    if (tembra_get_chunk_info(slot, k_curve, net, &size, nullptr, nullptr) || size < MULTICTL_CURVE_BYTES) return nullptr;
    return static_cast<uint8_t*>(tembra_get_chunk(slot, k_curve, net));
}

int32_t point(const uint8_t* curve, int i) { return int32_t(tbytes_get_le16(curve + 2 * i)); }
void set_point(uint8_t* curve, int i, int32_t v) { tbytes_put_le16(curve + 2 * i, uint32_t(std::clamp(v, 0, 32768))); }

// Curve at x in 0..32767: interpolated with 7 fraction bits.
int64_t interpolate(const uint8_t* curve, int64_t x) {
    // For x = 200 on the identity curve, i = 1 and f = 72, giving (56 * 128 + 72 * 256) >> 7 =
    // 200. At x = 32767 the right neighbour is point 256, the last one; 32768 would read past it,
    // so the callers handle that input themselves.
    const int i = int(x >> 7);
    const int64_t f = x & 127;
    return ((128 - f) * point(curve, i) + f * point(curve, i + 1)) >> 7;
}

// Full range, code 0 and no flags: multictl_send skips code 0, but the entry still takes a link of
// its own.
void reset_entry(uint8_t* e) {
    tbytes_put_le32(e + E_MIN, 0);
    tbytes_put_le32(e + E_MAX, 32768);
    tbytes_put_le32(e + E_CODE, 0);
    tbytes_put_le32(e + E_FLAGS, 0);
}

void identity(uint8_t* curve) {
    // Point 256 becomes 256 * 128 = 32768, so the identity reaches the top of the range exactly.
    for (int i = 0; i < MULTICTL_POINTS; i++) set_point(curve, i, i * 128);
}

void setup(multictl_data* d, int slot, tembra_net* net) {
    int created = 0;
    d->table = static_cast<uint8_t*>(tembra_resize_chunk(slot, k_table, MULTICTL_TABLE_BYTES, &created, 0, net));
    // Only a new table gets defaults; entries that came with a project stay as they are.
    if (d->table && created)
        for (int e = 0; e < MULTICTL_ENTRIES; e++) reset_entry(d->table + e * MULTICTL_ENTRY_SIZE);
    // A curve from a file may be short: grown here (zero-filled), so that
    // mapping and editing always have 257 points.
    uint8_t* curve = static_cast<uint8_t*>(tembra_resize_chunk(slot, k_curve, MULTICTL_CURVE_BYTES, &created, 0, net));
    if (curve && created) {
        identity(curve);
        count_change(net);
    }
    // Starting at the present VALUE leaves the first render no distance to glide, so loading alone
    // sends nothing from the smoother.
    d->smoothed = float(value(d, VALUE));
    d->interval = tembra_step_interval(net->rate, value(d, RATE));
}

void show_value(tembra_module* m, int32_t v) { tembra_fx_show_position(m, VALUE, v); }

void render(multictl_data* d, tembra_module* m, int slot, tembra_net* net) {
    // The exchange takes all pending changes at once, so several rate changes between two renders
    // cost one recalculation. It comes before the early returns so that the interval is current
    // when smoothing resumes.
    if (tembra_shared(d->rate_changed).exchange(0, std::memory_order_relaxed))
        d->interval = tembra_step_interval(net->rate, value(d, RATE));
    if (tembra_ctl_silenced(m)) return;
    const int32_t response = value(d, RESPONSE);
    // At 1000 there is no smoothing: set_ctl has already sent the value when it changed.
    if (response >= 1000) {
        show_value(m, k_ctls[VALUE].max);
        return;
    }
    const float r = float(response) / 1000.0f;
    // The share of the remaining distance covered per step: response 500 gives 0.25, so a quarter.
    // Response 0 would give k = 0 and never move, so it gets the same 0.000001 as response 1.
    const float k = response <= 0 ? 0.000001f : r * r;
    const float target = float(value(d, VALUE));
    tembra_step_run(&d->phase, d->interval, m->span_pos, m->span_len, [&](int frame) {
        const float old = d->smoothed;
        d->smoothed = (1.0f - k) * old + k * target;
        // Only a change of the whole part is sent: 99.6 to 99.9 sends nothing, 99.9 to 100.2 sends
        // 100 at that frame.
        if (int32_t(d->smoothed) != int32_t(old)) multictl_send(slot, net, int32_t(d->smoothed), frame);
    });
    show_value(m, int32_t(d->smoothed));
}

intptr_t set_ctl(multictl_data* d, tembra_module* m, int slot, const tembra_event* e, tembra_net* net) {
    if (tembra_ctl_silenced(m)) return 0;
    if (e->arg1 <= OFFSET) {
        // Stored before sending, because multictl_map_value reads gain, quantization and offset
        // back from the controller words.
        tembra_set_ctl_value(m, e);
        if (value(d, RESPONSE) >= 1000) {
            // Keeps the smoother in step with what was sent, so that lowering the response later
            // glides from here and not from an old value.
            d->smoothed = float(value(d, VALUE));
            multictl_send(slot, net, value(d, VALUE), e->offset);
        }
        return 1;
    }
    if (e->arg1 == RATE) tembra_shared(d->rate_changed).fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Commands 36 and 37: the curve as floats 0..1.
intptr_t transfer(int slot, const tembra_event* e, tembra_net* net) {
    if (e->id != 0) return 0;
    uint8_t* curve = curve_of(slot, net);
    auto* buf = static_cast<float*>(e->ptr);
    if (!curve || !buf) return 0;
    // The offset field carries the number of points. Anything outside 1..256 means all the points,
    // so the buffer must then hold MULTICTL_POINTS floats.
    const int n = e->offset >= 1 && e->offset <= 256 ? e->offset : MULTICTL_POINTS;
    for (int i = 0; i < n; i++) {
        if (e->command == TEMBRA_CMD_READ_CURVE) {
            buf[i] = float(point(curve, i)) / 32768.0f;
        } else {
            const float v = buf[i] * 32768.0f;
            set_point(curve, i, v > 0 ? int32_t(std::min(v, 32768.0f)) : 0);  // NaN fails v > 0
        }
    }
    return n;
}

}  // namespace

int32_t multictl_map_value(int32_t input, const uint8_t* curve, const uint8_t* entry, int slot, tembra_net* net) {
    const multictl_data* d = data_of(slot, net);
    if (!d || !entry) return 0;
    // Ranges and points from files may hold any value: 64-bit arithmetic.
    const int64_t lo = get32(entry + E_MIN), hi = get32(entry + E_MAX);
    const int64_t x = std::clamp(input, 0, 32768);
    int64_t v = x;
    if (curve) {
        if (lo < hi) {
            v = x >= 32768 ? point(curve, 256) : interpolate(curve, x);
        } else {
            // A reversed range reads the curve from its other end and flips the result, which
            // amounts to running the input backwards through the same curve. With lo = 32768, hi =
            // 0, the identity curve and x = 8192: y = 24576, v = 8192, and the output before the
            // offset is 24576.
            const int64_t y = 32768 - x;
            v = 32768 - (y >= 32768 ? point(curve, 256) : interpolate(curve, y));
        }
    }
    // Gain 256 is unity. At 512, v = 20000 becomes 40000 and is cut to 32768, so entries stay
    // within their range until the offset is added.
    v = std::min<int64_t>(v * value(d, GAIN) / 256, 32768);
    const int64_t r = hi - lo, q = value(d, QUANT);
    int64_t out;
    if (q >= 32768) {
        out = lo + v * r / 32768;
    } else {
        // q levels have q - 1 steps between them. With q = 3, s = 2 and v = 20000 falls to step 1,
        // so t = 16384, the middle of the range. The lower limit of 1 avoids a division by zero; q
        // of 0, 1 or 2 gives lo until v reaches 32768, then hi.
        const int64_t s = std::max<int64_t>(q - 1, 1);
        const int64_t t = ((v * s / 32768) * 32768) / s;
        out = lo + r * t / 32768;
    }
    // 16384 is the neutral offset. The clamp comes last, so neither the offset nor a wide range
    // can push the result outside 0..32768.
    return int32_t(std::clamp<int64_t>(out + value(d, OFFSET) - 16384, 0, 32768));
}

void multictl_send(int slot, tembra_net* net, int32_t input, int offset) {
    tembra_module* m = tembra_get_module(slot, net);
    multictl_data* d = data_of(slot, net);
    if (!d || !d->table) return;
    const uint8_t* curve = curve_of(slot, net);
    uint32_t link = 0;
    for (int i = 0; i < MULTICTL_ENTRIES; i++) {
        const uint8_t* e = d->table + i * MULTICTL_ENTRY_SIZE;
        // Entries walk the output links in order: flags 0, 1, 0 address links 0, 0, 1. An entry
        // that is off still advances the link, so the ones after it keep their targets.
        if (i > 0 && !(get32(e + E_FLAGS) & 1)) link++;
        if (link >= m->out_link_count) break;
        const int32_t code = get32(e + E_CODE);
        const int dest = tembra_ctl_dest(m, link, net);
        // Codes come from files: anything outside 1..255 is off.
        if (dest < 0 || code < 1 || code > 255) continue;
        tembra_ctl_send(dest, code, multictl_map_value(input, curve, e, slot, net), offset, 0, &d->ev, net);
    }
}

void multictl_toggle_entry(int slot, tembra_net* net, int entry) {
    multictl_data* d = data_of(slot, net);
    auto* host = static_cast<zintra_engine*>(net ? net->host : nullptr);
    if (!d || !d->table || !host || entry < 0 || entry >= MULTICTL_ENTRIES) return;
    uint8_t* t = d->table;
    uint8_t* e = t + entry * MULTICTL_ENTRY_SIZE;
    constexpr int last = MULTICTL_ENTRIES - 1;
    // multictl_send reads this table during rendering, and the moves below pass through
    // half-shifted states.
    zintra_call_sound_ctl(host, ZINTRA_SOUND_LOCK);
    if (get32(e + E_FLAGS) & 1) {
        // An entry that shares its link is removed: later entries move down one place and the last
        // is reset. For the last entry the move has size 0.
        std::memmove(e, e + MULTICTL_ENTRY_SIZE, size_t(last - entry) * MULTICTL_ENTRY_SIZE);
        reset_entry(t + last * MULTICTL_ENTRY_SIZE);
    } else if (entry < last) {
        // An entry with its own link is duplicated into the next place, and the copy is marked as
        // sharing that link. The final entry of the table drops out; toggling the final entry
        // itself inserts nothing.
        std::memmove(e + MULTICTL_ENTRY_SIZE, e, size_t(last - entry) * MULTICTL_ENTRY_SIZE);
        tbytes_put_le32(e + MULTICTL_ENTRY_SIZE + E_FLAGS, get32(e + E_FLAGS) | 1);
    }
    zintra_call_sound_ctl(host, ZINTRA_SOUND_UNLOCK);
    count_change(net);
}

void multictl_curve_reset(int slot, tembra_net* net) {
    if (uint8_t* c = curve_of(slot, net)) {
        identity(c);
        count_change(net);
    }
}

void multictl_curve_smooth(int slot, tembra_net* net) {
    uint8_t* c = curve_of(slot, net);
    if (!c) return;
    // Averages are collected here first, so each point sees its neighbours as they were before the
    // pass: 0, 300, 0 gives 100 in the middle. The two end points are never changed.
    int32_t t[MULTICTL_POINTS];
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 1; i < MULTICTL_POINTS - 1; i++) t[i] = (point(c, i - 1) + point(c, i) + point(c, i + 1)) / 3;
        for (int i = 1; i < MULTICTL_POINTS - 1; i++) set_point(c, i, t[i]);
    }
    count_change(net);
}

void multictl_curve_set(int slot, tembra_net* net, int from, int to, int value, int period) {
    uint8_t* c = curve_of(slot, net);
    if (!c || from < 0 || to < 0) return;
    // Both ends are included and may come in either order.
    const int lo = std::min(from, to), width = std::max(from, to) - lo + 1;
    auto paint = [&](int start) {
        for (int i = start; i < start + width; i++) {
            if (i < 0 || i >= MULTICTL_POINTS) continue;
            set_point(c, i, value);
            count_change(net);
        }
    };
    if (period <= 0) {
        paint(lo);
    } else {
        // The highest start at or below -width, then every period up to 256.
        int start = lo - ((lo + width + period - 1) / period) * period;
        // Points 10 to 12 with period 8 start at -6, then 2, 10, 18 and so on. Starting left of
        // the curve catches stripes that only partly reach into it; paint skips the points
        // outside.
        for (; start <= 256; start += period) paint(start);
    }
    count_change(net);
}

void multictl_curve_line(int slot, tembra_net* net, int last, int32_t last_value, int index, int32_t value) {
    uint8_t* c = curve_of(slot, net);
    if (!c) return;
    // A line of no length would divide by zero below, so it sets its single point directly.
    if (index == last) {
        if (index >= 0 && index < MULTICTL_POINTS) set_point(c, index, value);
    } else {
        int a = last, b = index;
        int32_t va = last_value, vb = value;
        // Sorting keeps the divisor positive. From 0 (value 0) to 4 (value 100) points 0..3 become
        // 0, 25, 50, 75; the higher index is left alone in either drawing direction.
        if (b < a) {
            std::swap(a, b);
            std::swap(va, vb);
        }
        // From a (value va) up to but not including b, in 15-bit fixed point.
        const int64_t step = (int64_t(vb - va) << 15) / (b - a);
        int64_t y = int64_t(va) << 15;
        for (int i = a; i < b; i++, y += step)
            if (i >= 0 && i < MULTICTL_POINTS) set_point(c, i, int32_t(y >> 15));
    }
    count_change(net);
}

int multictl_curve_load(int slot, tembra_net* net, const char* name) {
    uint8_t* c = curve_of(slot, net);
    if (!c || !name) return -1;
    const int fd = tfs_open(nullptr, name, "rb");
    if (!fd) return -1;
    uint8_t buf[MULTICTL_CURVE_BYTES];
    const size_t n = tfs_read(buf, 1, sizeof buf, fd);
    tfs_close(fd);
    // Points from a file are kept to the curve's range.
    for (size_t i = 0; i + 1 < n; i += 2) set_point(c, int(i / 2), int32_t(tbytes_get_le16(buf + i)));
    count_change(net);
    return 0;
}

int multictl_curve_save(int slot, tembra_net* net, const char* name) {
    const uint8_t* c = curve_of(slot, net);
    if (!c || !name) return -1;
    // The chunk is written as it is, in the 16-bit little-endian form that multictl_curve_load
    // reads.
    return tfs_save_block(name, c, MULTICTL_CURVE_BYTES) == TFS_SAVE_OK ? 0 : -1;
}

intptr_t tembra_multictl(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    // Type queries are answered before the module lookup, so they work without an instance.
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    auto* d = static_cast<multictl_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d->ctl);
        tembra_ctl_event_init(&d->ev);
        d->smoothed = float(value(d, VALUE));
        d->phase = 0;
        d->interval = tembra_step_interval(net->rate, value(d, RATE));
        d->rate_changed = 0;
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED: setup(d, slot, net); return 1;
    case TEMBRA_CMD_CLEAN:
        // Ends a glide at once without sending anything to the linked modules.
        d->smoothed = float(value(d, VALUE));
        d->phase = 0;
        show_value(m, k_ctls[VALUE].max);
        return 1;
    case TEMBRA_CMD_RENDER: render(d, m, slot, net); return 0;
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL: return set_ctl(d, m, slot, e, net);
    case TEMBRA_CMD_OUTPUT_LINKS:
        tembra_view_changed(net, slot, TEMBRA_VIEW_LINKS);
        tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
        return 1;
    case TEMBRA_CMD_CLOSE:
        // The table belongs to the chunk, so only the pointer is dropped; multictl_send and
        // multictl_toggle_entry then return early.
        d->table = nullptr;
        return 1;
    case TEMBRA_CMD_READ_CURVE:
    case TEMBRA_CMD_WRITE_CURVE: return transfer(slot, e, net);
    default: return 0;
    }
}
