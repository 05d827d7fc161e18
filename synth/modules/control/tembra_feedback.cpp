// Feedback: closes a loop through two modules.  The writer stores its
// input in a ring; the reader (fed by the writer) plays what the writer
// stored during the previous block, so the loop carries one block of delay.
#include <algorithm>
#include <cstring>

#include "engine/runtime/tmem.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/control/tembra_control.h"

namespace {

// volume and channels must stay adjacent and in this order, because INIT registers k_ctls against
// &d->volume and the two entries land on them in turn.
struct feedback_data {
    int32_t volume, channels;
    int16_t* ring;  // 2 channels x len
    int32_t len;
    // write_pos is the next frame to be stored; block_start is its value when the block began,
    // which the reader needs because write_pos moves with each span rendered.
    int32_t write_pos, block_start;
    // 1 while the ring holds only zeros; the first sounding span clears it, and only CLEAN or INIT
    // set it again.
    uint8_t ring_silent;
};

const tembra_fx_type k_type = {
    "Feedback",
    "Feedback.\nGenerally the feedback is not allowed in Zintra - you can't create an endless loop between the "
    "modules. But you can do it by placing two Feedback modules inside of the loop (see examples).\nInternal "
    "Feedback delay = 20 ms",
    "Feedback - модуль обратной связи.\nZintra запрещает подключение модулей в бесконечную петлю (выход идет на "
    "вход), но это можно сделать, если пропустить петлю через два последовательных модуля Feedback (см.примеры)."
    "\nЗадержка внутри Feedback = 20 мс",
    "#FF0000", sizeof(feedback_data), 2, 2, 0x600010, 0,
};

const tembra_fx_ctl k_ctls[] = {
    {80, -1, "", 0, 10000, 1000, 0, -1, 0, 0, 0},
    {98, 1, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
};

bool mono(const feedback_data* d) { return tembra_fx_ctl_value(k_ctls[1], d->channels) != 0; }
int32_t volume(const feedback_data* d) { return tembra_fx_ctl_value(k_ctls[0], d->volume); }

// The first Feedback module among the inputs, or null.
const tembra_module* source(const tembra_module* m, tembra_net* net) {
    for (uint32_t i = 0; i < m->in_link_count; i++) {
        const tembra_module* s = tembra_get_module(m->in_links[i], net);
        // The handler comparison shows that s->data is a feedback_data, which the later casts rely
        // on.
        if (s && s->handler == tembra_feedback && s->data) return s;
    }
    return nullptr;
}

intptr_t read(const feedback_data* d, const tembra_module* src, tembra_module* m, tembra_net* net) {
    const auto* w = static_cast<const feedback_data*>(src->data);
    // Both modules' volumes multiply, with 10000 as unity. At 5000 and 5000, g is 2500 and mul is
    // 8192, so a sample of 1000 comes out as 250.
    const int64_t g = int64_t(volume(d)) * volume(w) / 10000;
    const int32_t mul = int32_t(g * 32768 / 10000);
    const int o = m->span_pos, f = m->span_len;
    const uint32_t mask = uint32_t(w->len - 1);
    const int n = std::min(src->out_channels, 2);
    bool any = false;
    if (g == 0 || !w->ring) return 0;
    for (int c = 0; c < n; c++) {
        if (!m->out[c]) continue;
        const int16_t* ring = w->ring + size_t(c) * size_t(w->len);
        // Starts one block before the writer's block_start; the unsigned wrap and the mask turn a
        // negative position into one near the end. With len 1024, block_len 256, block_start 0 and
        // o 0 this gives 768.
        uint32_t idx = uint32_t(o + w->block_start - net->block_len) & mask;
        int16_t* out = m->out[c] + o;
        for (int i = 0; i < f; i++, idx = (idx + 1) & mask)
            out[i] = g == 10000 ? ring[idx] : int16_t((int32_t(ring[idx]) * mul) >> 15);
        any = true;
    }
    return any ? TEMBRA_CHECK : TEMBRA_NOTHING;
}

intptr_t write(feedback_data* d, tembra_module* m) {
    const int o = m->span_pos, f = m->span_len;
    const uint32_t mask = uint32_t(d->len - 1);
    uint32_t end = uint32_t(d->write_pos);
    if (!d->ring) return 0;
    for (int c = 0; c < std::min(m->in_channels, 2); c++) {
        // Both channels start from the same write_pos, which is stored back only after the loop,
        // so they stay aligned.
        uint32_t p = uint32_t(d->write_pos);
        int16_t* ring = d->ring + size_t(c) * size_t(d->len);
        const bool sound = m->in[c] && m->in_start[c] < o + f;
        if (sound) d->ring_silent = 0;
        // Silent input still has to overwrite old sound with zeros, or the reader would play it
        // again when the ring comes round. With the ring all zeros, moving the position is enough.
        if (sound || !d->ring_silent) {
            for (int i = 0; i < f; i++, p = (p + 1) & mask) ring[p] = m->in[c] ? m->in[c][o + i] : 0;
        } else {
            p = (p + uint32_t(f)) & mask;
        }
        end = p;
    }
    d->write_pos = int32_t(end);
    return 0;
}

}  // namespace

intptr_t tembra_feedback(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    auto* d = static_cast<feedback_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT: {
        tembra_fx_register(slot, net, k_ctls, &d->volume);
        // A power of two for the masks, and at least two blocks long so that the block being
        // written does not overlap the one being read: a block of 1000 gives 2048.
        int32_t len = 1;
        while (len < 2 * std::max(net->max_block, net->block_len)) len *= 2;
        d->len = len;
        d->ring = static_cast<int16_t*>(tmem_new(uint32_t(len) * 4, "tembra_feedback"));
        if (d->ring) std::memset(d->ring, 0, size_t(len) * 4);
        d->write_pos = d->block_start = 0;
        d->ring_silent = 1;
        return 1;
    }
    case TEMBRA_CMD_CLEAN:
        if (!d->ring_silent && d->ring) std::memset(d->ring, 0, size_t(d->len) * 4);
        d->ring_silent = 1;
        return 1;
    case TEMBRA_CMD_BEFORE_RENDER: d->block_start = d->write_pos; return 1;
    case TEMBRA_CMD_RENDER: {
        // A Feedback among the inputs makes this module the reader; without one it is the writer.
        const tembra_module* src = source(m, net);
        const bool is_mono = mono(d) || (src && mono(static_cast<const feedback_data*>(src->data)));
        if (tembra_fx_channels(slot, net, is_mono ? 1 : 2) < 1) return 0;
        return src ? read(d, src, m, net) : write(d, m);
    }
    case TEMBRA_CMD_CLOSE:
        tmem_free(d->ring);
        d->ring = nullptr;
        return 1;
    default: return 0;
    }
}
