// Helpers shared by the module types.
#include "synth/modules/common/tembra_fx.h"

#include <cstring>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tmem.h"
#include "synth/net/tembra_text.h"

// A false return leaves *answer untouched. Text answers are the record's own pointers cast to an
// integer, not copies.
bool tembra_fx_meta(const tembra_fx_type& t, uint32_t command, intptr_t* answer) {
    switch (command) {
    case TEMBRA_CMD_DATA_SIZE: *answer = intptr_t(t.data_size); return true;
    case TEMBRA_CMD_NAME: *answer = reinterpret_cast<intptr_t>(t.name); return true;
    case TEMBRA_CMD_DESCRIPTION: {
        const char* lang = tlocale_get_lang();
        bool ru = lang && std::strstr(lang, "ru_");
        *answer = reinterpret_cast<intptr_t>(ru ? t.text_ru : t.text_en);
        return true;
    }
    case TEMBRA_CMD_COLOR: *answer = reinterpret_cast<intptr_t>(t.color); return true;
    case TEMBRA_CMD_INPUT_CHANNELS: *answer = t.in; return true;
    case TEMBRA_CMD_OUTPUT_CHANNELS: *answer = t.out; return true;
    case TEMBRA_CMD_FLAGS: *answer = intptr_t(t.flags); return true;
    case TEMBRA_CMD_FLAGS2: *answer = intptr_t(t.flags2); return true;
    default: return false;
    }
}

void tembra_fx_register(int slot, tembra_net* net, std::span<const tembra_fx_ctl> ctls, int32_t* words) {
    tembra_alloc_ctls(slot, int(ctls.size()), net);
    for (size_t i = 0; i < ctls.size(); i++) {
        const tembra_fx_ctl& c = ctls[i];
        const char* values = c.values >= 0 ? tembra_text(c.values) : c.unit;
        int n = tembra_register_ctl(slot, tembra_text(c.name), values, c.min, c.max, c.def, c.type, &words[i], c.normal,
                                    c.group, net);
        // A failed entry is skipped and the rest are still registered. Offset and flags go to the
        // number returned, not to i.
        if (n < 0) continue;
        if (c.show_offset) tembra_set_ctl_offset(slot, n, c.show_offset, net);
        if (c.flags) tembra_set_ctl_flags(slot, n, c.flags, net);
    }
}

int tembra_fx_channels(int slot, tembra_net* net, int want) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m) return want;
    if (m->out_channels != want) {
        tembra_set_output_channels(want, slot, net);
        tembra_set_input_channels(want, slot, net);
    }
    // Read back after the switch, so the caller gets the count the module really has, not the one
    // it asked for.
    return m->out_channels;
}

bool tembra_fx_input_silent(const tembra_module* m, int channels) {
    int end = m->span_pos + m->span_len;
    // Looks at two channels at most; one without an input buffer counts as silent.
    for (int c = 0; c < channels && c < 2; c++)
        if (m->in[c] && m->in_start[c] < end) return false;
    return true;
}

bool tembra_fx_tail(const tembra_module* m, int channels, int32_t* tail, int32_t len) {
    if (!tembra_fx_input_silent(m, channels)) {
        *tail = 0;
        return true;
    }
    // Tested before the span is added, so the span that crosses len is still rendered: with len
    // 1000 and spans of 256, the silent spans starting at counts 0, 256, 512 and 768 return true
    // and the one at 1024 returns false.
    if (*tail >= len) return false;
    *tail += m->span_len;
    return true;
}

uint64_t tembra_fx_lfo_increment(int unit, int64_t freq, int rate, const tembra_fx_tempo& tempo) {
    auto guard = [](uint64_t d) { return d ? d : 1; };
    // Negative inputs are clamped before the cast; as unsigned values they would become huge.
    const uint64_t f = uint64_t(std::max<int64_t>(freq, 0));
    const uint64_t r = uint64_t(std::max(rate, 1));
    const uint64_t tick = uint64_t(std::max(tempo.tick_len, 0));
    const uint64_t speed = uint64_t(std::max(tempo.speed, 0));
    switch (unit) {
    // freq counts 1/64 Hz here: 64 gives (1024 << 32) / rate, one cycle a second.
    case TEMBRA_LFO_HZ64: return ((f * 16) << 32) / r;
    // freq is the period in ms: 1000 at rate 48000 gives (1024 << 32) / 48000, again one cycle a
    // second.
    case TEMBRA_LFO_MS: return (uint64_t(1024000) << 32) / guard(r * f);
    case TEMBRA_LFO_HZ: return ((f * 1024) << 32) / r;
    // 262144 is 1024 * 256; the 256 cancels the scale of tick_len, so the period is freq ticks.
    case TEMBRA_LFO_TICK: return (uint64_t(262144) << 32) / guard(tick * f);
    case TEMBRA_LFO_LINE:
    case TEMBRA_LFO_LINE2:
    case TEMBRA_LFO_LINE3: {
        // k is 1, 2 or 3 and shortens the period: with 1000-frame ticks, speed 6 and freq 1, a
        // cycle takes 6000, 3000 or 2000 frames.
        uint64_t k = uint64_t(unit - TEMBRA_LFO_LINE + 1);
        return (uint64_t(262144) << 32) / guard(tick * f * speed / k);
    }
    default: return 0;
    }
}

void tembra_fx_take_tempo(const tembra_event* e, tembra_fx_tempo* tempo) {
    tempo->tick_len = int32_t(tembra_event_word(*e));
    // The speed sits in bits 16 to 23 of the pitch field, so it is 0 to 255.
    tempo->speed = (uint32_t(e->pitch) >> 16) & 0xFF;
}

int64_t tembra_fx_clfo_scale(int unit, const tembra_fx_tempo& tempo) {
    int64_t d;
    switch (unit) {
    case TEMBRA_LFO_HZ64: d = 16; break;
    case TEMBRA_LFO_MS:
    case TEMBRA_LFO_HZ: d = 1000; break;
    case TEMBRA_LFO_TICK: d = tempo.tick_len; break;
    default: d = int64_t(tempo.tick_len) * tempo.speed / 8; break;
    }
    return std::max<int64_t>(d, 1);
}

int64_t tembra_fx_clfo_advance(int unit, int64_t phase, int freq, int32_t step, const tembra_fx_tempo& tempo) {
    const int64_t f = freq;
    switch (unit) {
    // The cycle is 512 * 16 = 8192, so the mask does the wrapping.
    case TEMBRA_LFO_HZ64: return (phase + f) & 8191;
    // Steps are 1 ms here: freq 250 adds 2048 a step and fills 512000 in 250 steps, or 250 ms.
    // Freq 0 holds the phase instead of dividing by it.
    case TEMBRA_LFO_MS: return f > 0 ? (phase + 512000 / f) % 512000 : phase;
    case TEMBRA_LFO_HZ: return (phase + f * 512) % 512000;
    case TEMBRA_LFO_TICK:
        if (f == 0) return phase;
        // step and tick_len are both in 1/256 frames, so a cycle lasts freq ticks.
        return (phase + int64_t(step) * 512 / f) % (tembra_fx_clfo_scale(unit, tempo) * 512);
    default: {
        if (f == 0) return phase;
        const int64_t k = unit - TEMBRA_LFO_TICK;
        // step is divided by 8 because the line scale is too; k (1 to 3) speeds the phase up as it
        // does in tembra_fx_lfo_increment.
        return (phase + k * ((int64_t(step) / 8) * 512 / f)) % (tembra_fx_clfo_scale(unit, tempo) * 512);
    }
    }
}

int64_t tembra_fx_clfo_set(int unit, int value, const tembra_fx_tempo& tempo) {
    // v runs 0 to 1024, with 1024 a full cycle. In ms or Hz, value 16384 gives v 512 and phase
    // 256000, which is position 256, the start of the second half. A full cycle is not wrapped
    // here; the position helpers mask it to 0.
    const int64_t v = std::clamp(value, 0, 32768) >> 5;
    switch (unit) {
    case TEMBRA_LFO_HZ64: return (int64_t(std::clamp(value, 0, 32768)) >> 2) & 8191;
    case TEMBRA_LFO_MS:
    case TEMBRA_LFO_HZ: return v * 500;
    case TEMBRA_LFO_TICK: return v * std::max<int64_t>(tempo.tick_len, 0) / 1024 * 512;
    default: return std::max<int64_t>(int64_t(tempo.tick_len) * tempo.speed / 8, 0) * v / 1024 * 512;
    }
}

void tembra_fx_self_ctl(int slot, tembra_net* net, int ctl, int value) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->handler) return;
    tembra_event e{};
    e.command = TEMBRA_CMD_CTL;
    e.arg1 = uint16_t(ctl);
    // The clamp keeps the value within the 16-bit argument. The handler is called directly, so it
    // has run by the time this returns.
    e.arg2 = uint16_t(std::clamp(value, 0, 32768));
    m->handler(slot, &e, net);
}

int32_t tembra_fx_tick_frames(int64_t v, const tembra_fx_tempo& tempo) {
    // The shift removes the x256 of tick_len: 3 ticks of 256000 make 3000 frames.
    return int32_t(uint32_t(uint64_t(v * tempo.tick_len) >> 8));
}

int32_t tembra_fx_line_frames(int64_t v, int div, const tembra_fx_tempo& tempo) {
    // The cut to 32 bits comes before the division, so a wrapped length is divided as a signed
    // number. A div of 0 counts as 1.
    return int32_t(uint32_t(uint64_t((int64_t(tempo.tick_len) * tempo.speed * v) >> 8))) / (div ? div : 1);
}

// Both new lines are built before either old one is freed, so a failure leaves the caller's pair
// intact. len is passed by value: the caller must store the new length itself after a true return.
bool tembra_fx_grow_lines(int16_t* (&lines)[2], int32_t len, int32_t want) {
    if (want <= len) return true;
    int16_t* grown[2] = {nullptr, nullptr};
    for (int c = 0; c < 2; c++) {
        grown[c] = static_cast<int16_t*>(tmem_new(uint32_t(want) * 2, "tembra_fx_line"));
        if (!grown[c]) {
            // Only grown[0] can hold memory here, from the round before.
            tmem_free(grown[0]);
            return false;
        }
        // A null line has nothing to keep, so its whole replacement is zeroed.
        const int32_t kept = lines[c] ? len : 0;
        if (kept) std::memcpy(grown[c], lines[c], size_t(kept) * 2);
        std::memset(grown[c] + kept, 0, size_t(want - kept) * 2);
    }
    for (int c = 0; c < 2; c++) {
        tmem_free(lines[c]);
        lines[c] = grown[c];
    }
    return true;
}

void tembra_fx_set_ctl_max(int slot, tembra_module* m, int ctl, int32_t max, tembra_net* net) {
    // The unsigned cast also turns away negative controller numbers. An unchanged maximum returns
    // before the change counter is bumped.
    if (!m || uint32_t(ctl) >= m->ctl_count || m->ctls[ctl].max == max) return;
    tembra_set_ctl_range(slot, ctl, m->ctls[ctl].min, max, max, net);
    tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
}

void tembra_fx_show_position(tembra_module* m, int ctl, int32_t pos) {
    if (!m || uint32_t(ctl) >= m->ctl_count) return;
    // The controller pane reads the marker while the render moves it.
    auto shown = tembra_shared(m->ctls[ctl].normal_max);
    if (shown.load(std::memory_order_relaxed) == pos) return;
    // Relaxed order is enough: the marker is a lone number and no other data is published through
    // it.
    shown.store(pos, std::memory_order_relaxed);
    tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
}

int32_t tembra_fx_clfo_step(int unit, int rate) {
    int32_t c;
    // This unit divides first and so gets whole frames: rate 44100 gives 220 * 256 = 56320, where
    // the tick and line units get 56448.
    if (unit == TEMBRA_LFO_HZ64)
        c = rate / 200 * 256;
    else if (unit == TEMBRA_LFO_MS || unit == TEMBRA_LFO_HZ)
        c = int32_t(int64_t(rate) * 256 / 1000);
    else
        c = int32_t(int64_t(rate) * 256 / 200);
    return std::max(c, 256);
}

void tembra_fx_clear_lines(int16_t* const (&lines)[2], int32_t len) {
    for (int16_t* l : lines)
        if (l && len > 0) std::memset(l, 0, size_t(len) * 2);
}

void tembra_fx_free_lines(int16_t* (&lines)[2]) {
    // The loop variable is a reference so that the caller's own pointers become null and a second
    // call cannot free the same memory again.
    for (int16_t*& l : lines) {
        tmem_free(l);
        l = nullptr;
    }
}
