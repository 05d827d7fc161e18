// DC Blocker: a first-order high-pass near 5 Hz that rings out for half a
// second after its input stops.
#include <array>
#include <cstring>

#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/net/tembra_signal.h"

namespace {

// Passes each channel through the shared DC filter and stops working once the filter's decay is
// over. dcb_render settles the channel count, checks for silence and then filters channel by
// channel, writing zeros where the filter reports that it did nothing. The filter state carries
// over from span to span, so INIT must prepare it for the sample rate before rendering, and CLEAN
// resets it.
struct dcb_data {
    int32_t channels;  // controller 0: 0 stereo, 1 mono
    tembra_dc_filter_state filter;
};

constexpr std::array<tembra_fx_ctl, 1> k_ctls = {{
    {98, 1, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
}};

constexpr tembra_fx_type k_type = {
    "DC Blocker", "DC Blocking Filter",
    "Фильтр, убирающий DC смещение сигнала. Применяйте его, если на осциллографе видите, что центр сигнала явно "
    "смещен вверх или вниз.",
    "#FFC77F", sizeof(dcb_data), 2, 2, TEMBRA_EFFECT, 0};

intptr_t dcb_render(int slot, tembra_module* m, tembra_net* net) {
    dcb_data& d = *static_cast<dcb_data*>(m->data);
    int channels = tembra_fx_channels(slot, net, d.channels == 1 ? 1 : 2);
    bool silent = tembra_fx_input_silent(m, channels);
    // Silent input alone is not enough to stop, because the filter still rings until its silent
    // count reaches the tail.
    if (silent && d.filter.ch[0].silent >= d.filter.tail) return TEMBRA_NOTHING;
    const int p = m->span_pos, n = m->span_len;
    for (int c = 0; c < channels; c++) {
        if (!m->out[c]) continue;
        // Data that starts at or after the end of the span does not count as input, and the filter
        // gets a null source instead.
        const bool has = m->in[c] && m->in_start[c] < p + n;
        // A channel whose decay is over is not processed: it reads as zeros.
        if (tembra_dc_filter(&d.filter, c, has ? m->in[c] + p : nullptr, m->out[c] + p, n))
            std::memset(m->out[c] + p, 0, size_t(n) * 2);
    }
    return TEMBRA_WRITTEN;
}

}  // namespace

intptr_t tembra_dc_blocker(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    dcb_data& d = *static_cast<dcb_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, &d.channels);
        tembra_dc_filter_init(&d.filter, net->rate);
        return 1;
    case TEMBRA_CMD_CLEAN: tembra_dc_filter_reset(&d.filter); return 1;
    case TEMBRA_CMD_CLOSE: return 1;
    case TEMBRA_CMD_RENDER: return dcb_render(slot, m, net);
    default: return 0;
    }
}
