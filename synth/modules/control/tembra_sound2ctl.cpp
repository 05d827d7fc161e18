// Sound2Ctl: the level of the audio input, at a control rate of its own,
// as a controller value of the first module on the output links.
#include <algorithm>
#include <cstdlib>

#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/control/tembra_ctlout.h"
#include "synth/project/zintra_record.h"

namespace {

// Measures the input once per control step and sends the result as a controller value. render()
// mixes the input to one channel and lets tembra_step_run() alternate between collecting samples
// and calling step(), which scales, smooths and sends the level. acc, count and take describe the
// current interval and carry over between blocks, while last holds the previous value for
// smoothing and for spotting changes. The two option bytes are shared with the main thread, so
// they are read and written atomically once running.
enum { RATE, CHANNELS, ABSOLUTE, GAIN, SMOOTH, MODE, MIN, MAX, CTL };
enum { OPT_RECORD = 0, OPT_CHANGED_ONLY = 1 };
constexpr int k_ctl_changed_only = 125, k_ctl_record = 126;
// Marks that there is no previous value yet; it lies above the controller range of 0 to 32768.
constexpr int32_t k_none = 0x10000;

struct sound2ctl_data {
    int32_t ctl[9];
    int32_t phase, acc, count;
    uint8_t take;
    tembra_event ev;
    int32_t last, silent, silence_limit;
    uint8_t* options;  // chunk 0: written by the main thread, read by the render
    void* window;
};

const tembra_fx_type k_type = {
    "Sound2Ctl",
    "Sound2Ctl converts the audio signal to the numeric value of any selected controller.\nWays to disable this "
    "module:\n 1) mute it;\n 2) set OUT Controller to 0.",
    "Sound2Ctl конвертирует звук в цифровое значение контроллера. Для временного отключения данного модуля нажмите "
    "кнопку Mute (M) или установите контроллер Вых.контроллер в ноль.",
    "#FFFFFF", sizeof(sound2ctl_data), 2, 0, 0x60010, 0,
};

const tembra_fx_ctl k_ctls[] = {
    {317, 61, nullptr, 1, 32768, 50, 0, 50, 0, 0, 2}, {98, 2, nullptr, 0, 1, 0, 1, -1, 0, 0, 0},
    {135, 0, nullptr, 0, 1, 1, 1, -1, 0, 0, 0},       {122, -1, "", 0, 1024, 256, 0, 256, 0, 0, 0},
    {79, -1, "", 0, 256, 128, 0, -1, 0, 0, 0},        {91, -1, "LQ;HQ", 0, 1, 1, 1, -1, 0, 0, 0},
    {388, -1, "", 0, 32768, 0, 0, -1, 1, 0, 0},       {389, -1, "", 0, 32768, 32768, 0, -1, 1, 0, 0},
    {391, -1, "", 0, 255, 0, 1, -1, 1, 0, 0},
};

int32_t value(const sound2ctl_data* d, int c) { return tembra_fx_ctl_value(k_ctls[c], d->ctl[c]); }

bool option(const sound2ctl_data* d, int i) {
    return d->options && tembra_shared(d->options[i]).load(std::memory_order_relaxed) != 0;
}

// Starts a new interval; take makes the LQ mode pick up the next sample it sees.
void restart(sound2ctl_data* d) {
    d->acc = d->count = 0;
    d->take = 1;
}

// The room is checked before the first byte, so a full ring drops the whole event and never holds
// part of one. The controller is stored counting from 0, hence code - 1.
void record(int dest, int code, int32_t k, int offset, tembra_net* net) {
    zintra_engine* e = tembra_recording_engine(net);
    // The render thread is the record ring's only writer: no lock.
    if (!e || !zintra_rec_has_room(e)) return;
    zintra_rec_write_header(ZINTRA_REC_SOUND2CTL, tembra_rec_position(net, offset, e), 0, e);
    zintra_rec_write_byte(ZINTRA_REC_SOUND2CTL * 8 + ZINTRA_REC_CTL, e);
    zintra_rec_write_varint(uint32_t(code - 1), e);
    zintra_rec_write_varint(uint32_t(k), e);
    zintra_rec_write_varint(uint32_t(dest), e);
}

void step(sound2ctl_data* d, tembra_module* m, int slot, tembra_net* net, int frame) {
    // HQ uses the mean of the interval, LQ its single sample. An empty interval gives 0 and avoids
    // dividing by zero.
    int64_t level = value(d, MODE) ? (d->count ? d->acc / d->count : 0) : d->acc;
    if (const int32_t gain = value(d, GAIN); gain != 256) level = level * gain / 256;
    // A level of 4096 already reaches the full 32768. Signed input is then shifted and halved, so
    // silence lands in the middle at 16384.
    int64_t j = std::min<int64_t>(level * 8, 32768);
    if (!value(d, ABSOLUTE)) j = (std::max<int64_t>(j, -32768) + 32768) >> 1;
    const int64_t lo = value(d, MIN), hi = value(d, MAX);
    int32_t k = int32_t(lo + (hi - lo) * j / 32768);
    // The first value is not smoothed, as there is nothing to smooth from. A first value of 0 is
    // noted as already sent, so with the changed-only option a silent start sends nothing.
    if (d->last == k_none) {
        if (k == 0) d->last = 0;
    } else {
        // The cap of 255 leaves the new value a weight of at least 1/256. At SMOOTH 128, last 1000
        // and k 2000 give 1500.
        const int32_t s = std::min(value(d, SMOOTH), 255);
        k = int32_t((int64_t(256 - s) * k + int64_t(d->last) * s) / 256);
    }
    if (!option(d, OPT_CHANGED_ONLY) || k != d->last) {
        // Each new value restarts the silence count, so a smoothed fall can run on after the sound
        // stops until the value no longer moves.
        d->silent = 0;
        d->last = k;
        const int code = value(d, CTL);
        if (const int dest = tembra_ctl_first_dest(m, net); dest >= 0) {
            tembra_ctl_send(dest, code, k, frame, 0, &d->ev, net);
            if (option(d, OPT_RECORD)) record(dest, code, k, frame, net);
        }
    }
    restart(d);
    (void)slot;
}

intptr_t render(sound2ctl_data* d, tembra_module* m, int slot, tembra_net* net) {
    if (value(d, CTL) == 0 || tembra_ctl_silenced(m)) return 0;
    const int stereo = value(d, CHANNELS) ? 2 : 1;
    if (m->in_channels != stereo) tembra_set_input_channels(stereo, slot, net);
    const int S = m->span_pos, N = m->span_len;
    if (!m->in[0] || (stereo == 2 && !m->in[1])) return 0;
    if (!tembra_fx_input_silent(m, stereo)) {
        int16_t* in0 = m->in[0] + S;
        if (stereo == 2) {
            const int16_t* in1 = m->in[1] + S;
            // Mixes in place: the module's first input buffer holds the mono signal from here on,
            // and the code below reads it from there. The sum is an int, so it cannot overflow
            // before it is halved.
            for (int i = 0; i < N; i++) in0[i] = int16_t((in1[i] + in0[i]) / 2);
        }
        d->silent = 0;
        // Also in place. The absolute value of -32768 does not fit 16 bits, so it becomes 32767.
        if (value(d, ABSOLUTE))
            for (int i = 0; i < N; i++) in0[i] = int16_t(std::min(std::abs(int32_t(in0[i])), 32767));
    } else if (d->silent < d->silence_limit) {
        d->silent += N;
    } else if (option(d, OPT_CHANGED_ONLY)) {
        return 0;
    }
    const bool hq = value(d, MODE) != 0;
    const int16_t* in0 = m->in[0];
    // phase keeps the position within the interval between calls, so the control rate does not
    // depend on the block size.
    tembra_step_run(
        &d->phase, tembra_step_interval(net->rate, value(d, RATE)), S, N,
        [&](int from, int a) {
            if (hq) {
                for (int i = 0; i < a; i++) d->acc += in0[from + i];
                d->count += a;
            } else if (d->take) {
                d->acc = in0[from];
            }
            d->take = 0;
        },
        [&](int frame) { step(d, m, slot, net, frame); });
    return 0;
}

}  // namespace

intptr_t tembra_sound2ctl(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    auto* d = static_cast<sound2ctl_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d->ctl);
        d->last = k_none;
        d->phase = 0;
        restart(d);
        tembra_ctl_event_init(&d->ev);
        d->silence_limit = 2 * net->rate;
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED: {
        int created = 0;
        d->options = static_cast<uint8_t*>(tembra_resize_chunk(slot, 0, 2, &created, 1, net));
        // Only a newly made chunk gets this default; one that was there before keeps its settings.
        // Networks with a base version up to 0x010905FF start without it.
        if (d->options && created && net->base_version > 0x010905FF) d->options[OPT_CHANGED_ONLY] = 1;
        return 1;
    }
    case TEMBRA_CMD_CLEAN:
        d->last = k_none;
        d->phase = 0;
        restart(d);
        return 1;
    case TEMBRA_CMD_RENDER: return render(d, m, slot, net);
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL:
        // Any controller change lets the steps run again during silence, so the new setting can
        // reach the output.
        d->silent = 0;
        // These two numbers lie outside the controller table and go to the option bytes, not to
        // ctl.
        if (e->arg1 == k_ctl_changed_only || e->arg1 == k_ctl_record) {
            if (d->options)
                tembra_shared(d->options[e->arg1 == k_ctl_record ? OPT_RECORD : OPT_CHANGED_ONLY])
                    .store(uint8_t(e->arg2 != 0), std::memory_order_relaxed);
            return 1;
        }
        // Samples collected so far were signed or absolute under the old setting, so the interval
        // starts again instead of mixing both.
        if (e->arg1 == ABSOLUTE) {
            d->ctl[ABSOLUTE] = e->arg2 != 0;
            restart(d);
            return 1;
        }
        return 0;
    case TEMBRA_CMD_CLOSE: return 1;
    default: return 0;
    }
}
