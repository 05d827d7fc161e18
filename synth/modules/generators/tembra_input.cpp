// Input: brings the network's audio input (microphone or line-in) into the
// module network, scaled by its Volume, as one or two channels.
#include <cmath>

#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/project/zintra.h"

namespace {

struct input_data {
    int32_t volume, channels;
};

const tembra_fx_type k_type = {
    "Input", "Audio input (from microphone or Line-in)", "Input транслирует сигнал с микрофона или line-in входа",
    "#009BFF", sizeof(input_data), 0, 2, TEMBRA_GENERATOR, 0,
};

const tembra_fx_ctl k_ctls[] = {
    {80, -1, "", 0, 1024, 256, 0, 256, 0, 0, 0},
    {98, 2, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
};

// A float sample already scaled to 4.12 fixed point: values beyond the
// 16-bit range (loud float input, infinities) clip; NaN is silence.
int16_t from_float(float v) {
    if (!(v == v)) return 0;
    return int16_t(std::fmax(std::fmin(v, 32767.0f), -32768.0f));
}

void sound_ctl(tembra_net* net, int op) {
    // The network's host is the project engine that owns it (or none).
    zintra_call_sound_ctl(static_cast<zintra_engine*>(net->host), op);
}

intptr_t render(int slot, const input_data* d, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    const int32_t volume = tembra_fx_ctl_value(k_ctls[0], d->volume);
    if (!net->input_data || volume == 0) return 0;
    const int want = tembra_fx_ctl_value(k_ctls[1], d->channels) ? 2 : 1;
    if (m->out_channels != want) tembra_set_output_channels(want, slot, net);
    const int C = m->out_channels;
    if (C < 1) return 1;
    const int O = m->span_pos, F = m->span_len, n = net->input_channels;
    for (int i = 0; i < C && i < 2; i++) {
        int16_t* out = m->out[i] + O;
        if (i > 0 && i >= n) {
            std::copy_n(m->out[i - 1] + O, F, out);
            continue;
        }
        const int stride = n > 0 ? n : 1;
        if (net->input_type == 1) {
            const int16_t* in = static_cast<const int16_t*>(net->input_data);
            for (int j = 0; j < F; j++) {
                int32_t s = in[size_t(O + j) * size_t(stride) + size_t(i)];
                out[j] = int16_t((volume == 256 ? s : volume * s / 256) >> 3);
            }
        } else if (net->input_type == 2) {
            const float* in = static_cast<const float*>(net->input_data);
            const float k = volume == 256 ? 4096.0f : float(volume) * 16.0f;
            for (int j = 0; j < F; j++) out[j] = from_float(in[size_t(O + j) * size_t(stride) + size_t(i)] * k);
        } else {
            // A format this module cannot read: silence, not what the
            // buffer held before.
            std::fill_n(out, F, int16_t(0));
        }
    }
    return 1;
}

}  // namespace

intptr_t tembra_input(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    input_data* d = static_cast<input_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, &d->volume);
        sound_ctl(net, ZINTRA_SOUND_INPUT_ON);
        return 1;
    case TEMBRA_CMD_CLEAN: return 1;
    case TEMBRA_CMD_RENDER: return render(slot, d, net);
    case TEMBRA_CMD_CLOSE: sound_ctl(net, ZINTRA_SOUND_INPUT_OFF); return 1;
    default: return 0;
    }
}
