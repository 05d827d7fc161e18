// Pitch2Ctl: the pitch of the latest held note as a controller value of
// every module on the output links, linear in semitones or as a frequency.
#include <algorithm>

#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/control/tembra_ctlout.h"
#include "synth/net/tembra_tables.h"

namespace {

// Turns incoming note events into controller events. The handler passes whatever it does not
// answer itself to the held-note tracker, and when the tracker asks for a report, send() works out
// a value for each linked module and sends it. Pitch values run downwards, 256 to a semitone, so a
// smaller number is a higher note. INIT must come first, because it sets up the sender that holds
// the notes, slot and network.
enum { MODE, ON_OFF, FIRST, RANGE, MIN, MAX, CTL };

struct pitch2ctl_data {
    int32_t ctl[7];
    tembra_held_sender s;
    void* window;
};

const tembra_fx_type k_type = {
    "Pitch2Ctl",
    "Pitch2Ctl converts the incoming notes to the controller values (in some another connected module).",
    "Pitch2Ctl преобразует ноты в значения контроллера. Например, чем выше нота, тем больше громкость.\nНоты "
    "подаются на вход модуля. На выход подключается другой модуль, в котором находится интересующий нас "
    "контроллер.",
    "#FFC2BB", sizeof(pitch2ctl_data), 0, 0, 0x1020008, 4,
};

const tembra_fx_ctl k_ctls[] = {
    {91, 34, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},    {437, 35, nullptr, 0, 2, 0, 1, -1, 0, 0, 0},
    {428, -1, "", 0, 256, 0, 1, -1, 1, 0, 0},      {442, -1, "", 0, 256, 120, 1, 120, 1, 0, 0},
    {388, -1, "", 0, 32768, 0, 0, -1, 2, 0, 0},    {389, -1, "", 0, 32768, 32768, 0, -1, 2, 0, 0},
    {391, -1, "", 0, 255, 0, 1, -1, 2, 0, 0},
};

int32_t value(const pitch2ctl_data* d, int c) { return tembra_fx_ctl_value(k_ctls[c], d->ctl[c]); }

void send(pitch2ctl_data* d, const tembra_event* in) {
    tembra_module* m = tembra_get_module(d->s.slot, d->s.net);
    const int code = value(d, CTL);
    if (!m || tembra_ctl_silenced(m) || code == 0) return;
    const int64_t lo = value(d, MIN), hi = value(d, MAX);
    const bool held = tembra_held_any(&d->s.held);
    const int32_t p = tembra_held_value(&d->s.held);
    // With no note held, ON_OFF picks the release value: 0 sends nothing, 1 sends MIN and 2 sends
    // MAX.
    if (!held && value(d, ON_OFF) == 0) return;
    for (uint32_t i = 0; i < m->out_link_count; i++) {
        const int dest = tembra_ctl_dest(m, i, d->s.net);
        if (dest < 0) continue;
        int64_t v;
        if (!held) {
            v = value(d, ON_OFF) == 1 ? lo : hi;
        } else if (value(d, MODE) == 1) {
            // With FIRST 0, RANGE 120, MIN 0 and MAX 32768, p 15360 gives a = 15360 and v = 32768
            // * 15360 / 30720 = 16384. A RANGE of 0 counts as one semitone, which keeps the
            // divisor off zero.
            const int64_t a = 30720 - int64_t(p) - int64_t(value(d, FIRST)) * 256;
            const int64_t range = value(d, RANGE);
            v = lo + (hi - lo) * a / (range > 0 ? range * 256 : 256);
        } else {
            const uint32_t f = pitch2ctl_freq(p);
            v = tembra_get_scaled_ctl_value(dest, code - 1, int(std::min<uint32_t>(f, INT32_MAX)), 0, d->s.net);
            if (lo != 0 || hi != 32768) v = lo + (hi - lo) * v / 32768;
        }
        // MIN may lie above MAX to reverse the slope, so the bounds are sorted first; notes
        // outside the range stop at the nearer end.
        tembra_ctl_send(dest, code, int(std::clamp(v, std::min(lo, hi), std::max(lo, hi))), in->offset, in->id,
                        &d->s.ev, d->s.net);
    }
}

}  // namespace

uint32_t pitch2ctl_freq(int32_t p) {
    // Every 3072 steps of p, one octave, halve the frequency. The limit works because -15363 / 4
    // truncates to -3840 and q becomes 0; one step lower would make the table index negative.
    if (p >= -15363) {
        const int32_t q = p / 4 + 3840, o = q / 768;
        return o >= 32 ? 0 : pitch_freq_table[q - 768 * o] >> o;
    }
    // Adding 40 more octaves keeps q positive and the left shift takes them out again: p -15364
    // gives q 30719, o 39 and entry 767 shifted by 1.
    if (p >= -46083) {
        const int32_t q = p / 4 + 34560, o = q / 768;
        return pitch_freq_table[q - 768 * o] << (40 - o);
    }
    return pitch_freq_table[0] << 10;
}

intptr_t tembra_pitch2ctl(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    auto* d = static_cast<pitch2ctl_data*>(m->data);
    if (e->command == TEMBRA_CMD_INIT) {
        tembra_fx_register(slot, net, k_ctls, d->ctl);
        tembra_held_sender_init(&d->s, slot, net);
        return 1;
    }
    if (e->command == TEMBRA_CMD_CLOSE) return 1;
    const int held = tembra_held_event(&d->s.held, e, TEMBRA_CMD_PITCH, e->pitch);
    if (held == TEMBRA_HELD_REPORT) send(d, e);
    return held > 0;
}
