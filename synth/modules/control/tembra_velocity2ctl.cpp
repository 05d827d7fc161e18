// Velocity2Ctl: the velocity of the latest held note as a controller value
// of every module on the output links.
#include <algorithm>

#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/control/tembra_ctlout.h"

namespace {

// Turns the value of the held note into a controller value and sends it along the output links.
// The handler answers type queries first, sets itself up on INIT, and hands later commands except
// CLOSE to the held-note tracker. When the tracker reports, send scales the value into the output
// range and delivers it. The integer fields stand in the order of k_ctls, because registration
// gets only the address of the first one.
struct velocity2ctl_data {
    int32_t on_note_off, out_min, out_max, out_offset, out_ctl;
    tembra_held_sender s;
    void* window;
};

const tembra_fx_type k_type = {
    "Velocity2Ctl",
    "Velocity2Ctl converts the velocity parameter of the incoming notes to the controller values (in some another "
    "connected module).",
    "Velocity2Ctl преобразует параметр динамики нот в значения контроллера. Например, чем выше динамика, тем больше "
    "громкость.\nНоты подаются на вход модуля. На выход подключается другой модуль, в котором находится "
    "интересующий нас контроллер.",
    "#FF977F", sizeof(velocity2ctl_data), 0, 0, 0x1020008, 4,
};

const tembra_fx_ctl k_ctls[] = {
    {437, 36, nullptr, 0, 2, 0, 1, -1, 0, 0, 0},
    {388, -1, "", 0, 32768, 0, 0, -1, 1, 0, 0},
    {389, -1, "", 0, 32768, 32768, 0, -1, 1, 0, 0},
    {390, -1, "", 0, 32768, 16384, 0, 16384, 1, -16384, 0},
    {391, -1, "", 0, 255, 0, 1, -1, 1, 0, 0},
};

void send(velocity2ctl_data* d, const tembra_event* in) {
    tembra_module* m = tembra_get_module(d->s.slot, d->s.net);
    const int code = tembra_fx_ctl_value(k_ctls[4], d->out_ctl);
    // A controller number of 0 turns the output off.
    if (!m || tembra_ctl_silenced(m) || code == 0) return;
    const int32_t lo = tembra_fx_ctl_value(k_ctls[1], d->out_min), hi = tembra_fx_ctl_value(k_ctls[2], d->out_max);
    // A raw offset of 16384 means no shift, so off runs from -16384 to 16384.
    const int32_t off = tembra_fx_ctl_value(k_ctls[3], d->out_offset) - 16384;
    int32_t v;
    if (tembra_held_any(&d->s.held)) {
        // With range 0 to 32768, no offset and a held value of 128, this gives 128 * 32768 / 256 =
        // 16384. A minimum above the maximum makes hi - lo negative and so reverses the response.
        v = lo + off + tembra_held_value(&d->s.held) * (hi - lo) / 256;
    } else {
        const int mode = tembra_fx_ctl_value(k_ctls[0], d->on_note_off);
        // Mode 0 sends nothing once no note is held; mode 1 sends the minimum and mode 2 the
        // maximum.
        if (mode == 0) return;
        v = (mode == 1 ? lo : hi) + off;
    }
    // The bounds are sorted first because std::clamp needs them in order, and out_min may be set
    // above out_max.
    v = std::clamp(v, std::min(lo, hi), std::max(lo, hi));
    for (uint32_t i = 0; i < m->out_link_count; i++)
        if (int dest = tembra_ctl_dest(m, i, d->s.net); dest >= 0)
            tembra_ctl_send(dest, code, v, in->offset, in->id, &d->s.ev, d->s.net);
}

}  // namespace

intptr_t tembra_velocity2ctl(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    auto* d = static_cast<velocity2ctl_data*>(m->data);
    if (e->command == TEMBRA_CMD_INIT) {
        tembra_fx_register(slot, net, k_ctls, &d->on_note_off);
        tembra_held_sender_init(&d->s, slot, net);
        return 1;
    }
    if (e->command == TEMBRA_CMD_CLOSE) return 1;
    const int held = tembra_held_event(&d->s.held, e, TEMBRA_CMD_VELOCITY, int16_t(e->arg2));
    if (held == TEMBRA_HELD_REPORT) send(d, e);
    return held > 0;
}
