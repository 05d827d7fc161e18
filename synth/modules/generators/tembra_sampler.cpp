// Sampler module: type answers, controllers, the data block's life
// (init, setup and save of the instrument and its effect module, close),
// notes and voice events, and the preview voice of the sample editor.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttext.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/generators/tembra_gen.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

// The handler at the end receives network events and works on one sampler_data block, while the
// instrument, its samples, envelopes, options and saved effect live in numbered chunks of the
// module. INIT creates the chunks and mutexes, SETUP_FINISHED then reads what a project loaded
// into them, and CLOSE gives everything back. Notes pick a sample through the instrument's note
// map and fill a voice, which sampler_render plays later. The idle flag is cleared by a note or a
// preview and set when voices are stopped; while it is set, most voice events return early.
const tembra_fx_type k_type = {
    "Sampler",
    "Sampler.\nSupported file formats: WAV, XI, AIFF, OGG (Vorbis), MP3, FLAC, RAW.\nLocal controllers: Panning",
    "Сэмплер.\nПоддерживаемые форматы файлов: WAV, XI, AIFF, OGG (Vorbis), MP3, FLAC, RAW.\nЛокальные контроллеры: Панорама",
    "#FF9000", sizeof(sampler_data), 2, 2,
    TEMBRA_GENERATOR | TEMBRA_EFFECT | TEMBRA_WANTS_TEMPO | TEMBRA_OWN_MUTEX, 0,
};

const tembra_fx_ctl k_ctls[SAMPLER_CTLS] = {
    {80, -1, "", 0, 512, 256, 0, -1, 0, 0, 0},
    {85, -1, "", 0, 256, 128, 0, 128, 0, -128, 0},
    {283, 26, nullptr, 0, 2, 2, 1, -1, 1, 0, 0},
    {284, 27, nullptr, 0, 1, 1, 1, -1, 1, 0, 0},
    {90, 58, nullptr, 1, 32, 8, 1, -1, 2, 0, 0},
    {285, -1, "", 0, 10000, 4, 0, -1, 3, 0, 2},
    {483, -1, "", 0, 2048, 128, 0, 128, 4, 0, 2},
    {374, 56, nullptr, 0, 2, 0, 1, -1, 3, 0, 0},
};

constexpr uint32_t k_old_version = 0x01070000;

// Chunks can be resized, so their pointers are fetched again for each use. The answer can be null
// and has to be checked before reading.
uint8_t* chunk(int slot, int n, tembra_net* net) { return static_cast<uint8_t*>(tembra_get_chunk(slot, n, net)); }

int32_t ctl(const sampler_data* d, int n) { return tembra_fx_ctl_value(k_ctls[n], d->ctl[n]); }
int polyphony(const sampler_data* d) { return ctl(d, SAMPLER_CTL_POLYPHONY); }

bool volume_envelope_on(const sampler_data* d) {
    const uint8_t* e = d->inst.env[0];
    return e && (tbytes_get_le16(e + SE_FLAGS) & SAMPLER_ENV_ON);
}

// A voice whose key is already up is left as it is, so a second note off cannot restart the fade.
// With the volume envelope on only the key flag falls; without it fade_level is set to begin a
// fade.
void release(sampler_voice& v, const sampler_data* d) {
    if (!(v.p.flags & SAMPLER_VOICE_KEY)) return;
    v.p.flags &= ~SAMPLER_VOICE_KEY;
    if (!volume_envelope_on(d)) v.fade_level = 0x8000;
}

void stop(sampler_voice& v) {
    v.p.flags &= ~SAMPLER_VOICE_PLAYING;
    v.id = -1;
}

// The first of the first `count` voices with the event's id.
sampler_voice* find(sampler_data* d, int count, int32_t id) {
    return tembra_gen_find(d->voices, std::clamp(count, 0, SAMPLER_VOICES), id);
}

int sample_count(const uint8_t* in) { return tbytes_get_le16(in + SI_SAMPLE_COUNT); }

// -------------------------------------------------------------- effect

void effect_load(int slot, sampler_data* d, tembra_net* net) {
    uint32_t size = 0;
    if (tembra_get_chunk_info(slot, SAMPLER_CHUNK_EFFECT, net, &size, nullptr, nullptr) != 0) return;
    // Remembers whether the sub-engine was there before, because a failed load removes only one
    // that was created here.
    const bool had = d->fx != nullptr;
    if (!d->fx) d->fx = tembra_zintra_new(net, slot, 1, ZINTRA_NO_BUFFERS);
    const int fd = d->fx ? tfs_open_in_memory(nullptr, tembra_get_chunk(slot, SAMPLER_CHUNK_EFFECT, net), size) : 0;
    if (!fd) {
        tlog_printf("Sampler effect load failed (%d bytes)\n", int(size));
        return;
    }
    tembra_subengine_set_module(nullptr, nullptr, fd, SAMPLER_VOICES, d->fx);
    tfs_close(fd);  // the chunk keeps its data
    d->fx->refresh.store(0xFFFFFFFFu, std::memory_order_relaxed);
    // The saved module goes only once it lives in the sub-engine: a file
    // the engine could not read stays in its chunk and is saved again.
    if (tembra_subengine_module(d->fx)) {
        tembra_remove_chunk(slot, SAMPLER_CHUNK_EFFECT, net);
    } else {
        tlog_printf("Sampler effect load failed (%d bytes)\n", int(size));
        if (!had) {
            tembra_zintra_remove(d->fx);
            d->fx = nullptr;
        }
    }
}

// The effect module written to a new block; null when there is none or it
// cannot be written (said in the log, and in a dialog with a user
// interface).  No lock: the module's own save commands lock what they
// change, and the save reads it while the render plays, as a project save.
void* effect_block(int slot, sampler_data* d, tembra_net* net) {
    if (!tembra_subengine_module(d->fx)) return nullptr;
    // A small block is enough to start with, since the in-memory file grows while the module is
    // written.
    void* block = tmem_new(4, "tembra_sampler");
    const int fd = block ? tfs_open_in_memory(nullptr, block, 0) : 0;
    if (!fd) {
        tmem_free(block);
        tlog_printf("Sampler %x effect save error %d\n", unsigned(slot), -1);
        return nullptr;
    }
    const int err = zintra_save_submodule_to_fd(fd, d->fx);
    const uint32_t size = uint32_t(std::max<int64_t>(tfs_get_fd_file_size(fd), 0));
    // Writing may have moved the block, so the data is asked from the descriptor before it is
    // closed, and `block` is not used after this.
    void* data = tfs_get_data(fd);
    tfs_close(fd);
    if (err != 0 || !data) {
        char text[128];  // two bytes a Cyrillic letter
        std::snprintf(text, sizeof text, ttext_tr("Sampler %x effect save error %d"), unsigned(slot), err);
        tembra_view_report(net, slot, text, nullptr);
        tlog_printf("%s\n", text);
        tmem_free(data);
        return nullptr;
    }
    // Cuts the block to the written size. If the resize fails the larger block is still valid and
    // is returned instead.
    if (void* cut = tmem_resize(data, std::max<uint32_t>(size, 1))) data = cut;
    return data;
}

// The save commands come without the module mutex (see
// zintra_save_module_to_fd): the effect module is written out first, then
// the instrument's write-back (it resizes envelope chunks the render reads)
// and the effect's chunk go in under the mutex.
void before_save(int slot, sampler_data* d, tembra_net* net) {
    void* effect = effect_block(slot, d, net);
    tmutex* mm = tembra_get_module_mutex(slot, net);
    // If the lock cannot be taken, mm becomes null: the save goes on, and the unlock below is
    // skipped.
    if (mm && tmutex_lock(mm) != 0) mm = nullptr;
    sampler_before_save_instrument(slot, &d->inst, net);
    if (effect) {
        tembra_new_chunk(slot, SAMPLER_CHUNK_EFFECT, 1, 0, 0, net);
        if (tembra_get_chunk(slot, SAMPLER_CHUNK_EFFECT, net)) {
            tembra_set_chunk_data(slot, SAMPLER_CHUNK_EFFECT, effect, net);
            // The chunk owns the block now. Clearing the pointer keeps the free at the end from
            // releasing it; that free is for a chunk that could not be made.
            effect = nullptr;
        }
    }
    if (mm) tmutex_unlock(mm);
    tmem_free(effect);
}

// ------------------------------------------------------------ commands

void init(int slot, sampler_data* d, tembra_net* net) {
    sampler_register_import();
    tembra_fx_register(slot, net, k_ctls, d->ctl);
    for (sampler_voice& v : d->voices) v.id = -1;
    d->preview.id = -1;
    d->next_voice = d->cur_voice = 0;
    d->tick_len = d->eff_tick = 1;
    d->idle = 1;
    d->min_tick = int32_t(int64_t(net->rate) * 16384 / 44100);
    // 32 frames at 44100 Hz and 34 at 48000 Hz, held between 1 and what 16 bits can store.
    d->anticlick = uint16_t(std::clamp(int64_t(net->rate) * 32 / 44100, int64_t(1), int64_t(0xFFFF)));
    for (int i = 0; i < SAMPLER_ENVELOPES; i++) tembra_resize_chunk(slot, SAMPLER_CHUNK_ENV + i, 24, nullptr, 0, net);
    // Has to follow the resizing above, which can move the envelope data these pointers refer to.
    sampler_refresh_envelope_ptrs(slot, &d->inst, net);
    tembra_get_temp_buf(slot, net, 0);
    tembra_get_temp_buf(slot, net, 1);
    d->rec.format = SAMPLER_REC_16BIT;
    d->rec.module = slot;
    d->rec.net = net;
    d->rec.mutex_ready = tmutex_init(&d->rec.mutex, 0) == 0;
    // The ready flags record which mutexes really exist, so nothing locks or destroys one that
    // failed to initialise.
    d->edit_ready = tmutex_init(&d->edit, 0) == 0;
    sampler_rec_init(d);
    tembra_new_chunk(slot, SAMPLER_CHUNK_INSTRUMENT, SAMPLER_INSTRUMENT_SIZE, 0, 0, net);
    sampler_reset("", slot, &d->inst, net);
    sampler_envelopes_to_tables(&d->inst, 255);
    d->rec.target = -1;
}

void close(int slot, sampler_data* d, tembra_net* net) {
    // The window (closed before this) stopped the recording thread before
    // it went; without one it stops here.
    sampler_rec_close(slot, d, net);
    // The recorder is closed first, because it works with this module's data; the instrument, the
    // edit mutex and the effect engine go after it.
    sampler_free_state(&d->inst);
    if (d->edit_ready) tmutex_destroy(&d->edit);
    d->edit_ready = 0;
    tembra_zintra_remove(d->fx);
    d->fx = nullptr;
}

intptr_t note_on(int slot, const tembra_event* e, sampler_data* d, tembra_net* net) {
    const uint8_t* in = chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net);
    if (!in) return 0;
    // Which sample first: a note whose slot is empty changes no voice.
    const bool old_project = net->base_version == k_old_version;
    // Pitch falls by 256 for each semitone up, with note 60 at 15360. 30848 is 120 * 256 plus 128,
    // so the division rounds to the nearest note: 15200 gives 15648 / 256, which is note 61.
    int note = old_project ? int(e->arg1 & 0xFF) : (30848 - e->pitch) / 256;
    note = std::clamp(note, 0, 127);
    // The map gives a sample number for each of the notes 0 to 127. It can point past the samples
    // in use, so the next check turns such a note away.
    const int n = sampler_shared_byte(in + SI_MAP + uint32_t(note));
    const uint8_t* h = chunk(slot, sampler_info_chunk(n), net);
    if (sample_count(in) == 0 || n >= sample_count(in) || n >= SAMPLER_SLOTS || !h) return 0;

    if (!d->idle)
        if (sampler_voice* old = find(d, SAMPLER_VOICES, e->id)) {
            release(*old, d);
            // release() leaves a voice with a volume envelope without a fade. When replaced notes
            // are to be cut, the fade is started here even so, unless it is already running.
            if (tembra_shared(net->cut_replaced_notes).load(std::memory_order_relaxed) && !old->fade_level)
                old->fade_level = 0x8000;
            old->id = -1;
        }
    int vi = 0;
    // With nothing sounding, the voice rotation starts again from voice 0.
    if (d->idle)
        d->next_voice = 0;
    else
        vi = tembra_gen_pick_voice(&d->next_voice, polyphony(d), [d](int i) {
            const sampler_voice& o = d->voices[i];
            // For the choice of a voice, one counts as released when its key is up, when it is
            // fading, or when a newer note has taken its id.
            return tembra_gen_state(o.p.flags & SAMPLER_VOICE_PLAYING, o.tick_pos == SAMPLER_NOT_STARTED,
                                    !(o.p.flags & SAMPLER_VOICE_KEY) || o.fade_level || o.id < 0);
        });
    d->cur_voice = vi;
    sampler_voice& v = d->voices[vi];

    // All four tuning bytes are signed; the sample's and the instrument's are added together.
    const int rel = int8_t(sampler_shared_byte(h + SS_RELNOTE)) + int8_t(in[SI_RELNOTE]);
    const int fine = int8_t(sampler_shared_byte(h + SS_FINETUNE)), ifine = int8_t(in[SI_FINETUNE]);
    int32_t p;
    if (old_project) {
        const int32_t diff = (120 - note) * 256 - e->pitch;
        p = (120 - std::max(0, note + rel)) * 64 - (fine >> 1) - (ifine >> 1) - (diff >> 2);
    } else {
        // p has 64 units a semitone, a quarter of the event's scale, and finetune has 128 a
        // semitone. Pitch 15360 with a relative note of 12 gives 3840 - 768 = 3072, so v.pitch
        // becomes 12288, an octave higher.
        p = -rel * 64 - (ifine >> 1) + (e->pitch >> 2) - (fine >> 1);
    }
    v.pitch = 4 * p;
    // Keeps the tuning apart from the played pitch, so a later pitch event only has to add its own
    // value. In the example above this is -3072.
    v.pitch_offset = 4 * p - e->pitch;
    // Makes sampler_voice_set_pitch compute the step below even if the total equals that of the
    // voice's previous note, which may have used another sample.
    v.last_total = SAMPLER_NOT_STARTED;
    v.ac_level = 0;
    v.fade_level = 0;
    // A voice taken while it still plays would jump to the new sample. Its last output is kept as
    // the starting point of a short fade, and this must be read before the flags are overwritten.
    if (v.p.flags & SAMPLER_VOICE_PLAYING) {
        v.ac_start[0] = v.last_out[0];
        v.ac_start[1] = v.last_out[1];
        if (v.ac_start[0] || v.ac_start[1]) v.ac_level = 0x8000;
    }
    v.p.flags = SAMPLER_VOICE_PLAYING | SAMPLER_VOICE_KEY | SAMPLER_VOICE_FIRST_TICK;
    v.velocity = int16_t(e->arg2);
    v.id = e->id;
    v.slot = int16_t(n);
    v.note = int16_t(note);
    v.pan = 128;
    std::fill(std::begin(v.env_pos), std::end(v.env_pos), 0);
    v.tick_pos = SAMPLER_NOT_STARTED;
    v.substep_pos = 0;
    v.p.pos = tbytes_get_le32(h + SS_START);
    v.p.frac = 0;
    v.restart_counter = 0;
    v.fade_vol = 0x10000;
    v.vib_attack = 0;
    v.vib_phase = 0;
    v.vib_offset = 0;
    v.penv_offset = 0;
    v.ramp_frames = 0;
    std::fill(std::begin(v.env_prev), std::end(v.env_prev), 0);
    std::fill(std::begin(v.env_cur), std::end(v.env_cur), 0);
    // The first two envelopes start at 0x4000, the others at 0.
    v.env_prev[0] = v.env_cur[0] = v.env_prev[1] = v.env_cur[1] = 0x4000;
    // Comes after the slot and both pitch offsets are set, since the step is computed from them.
    sampler_voice_set_pitch(&v, d, slot, net);
    d->idle = 0;
    return 1;
}

intptr_t sample_offset(int slot, const tembra_event* e, sampler_data* d, tembra_net* net) {
    sampler_voice* v = find(d, polyphony(d), e->id);
    const uint8_t* in = chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net);
    // The instrument may have changed since the note began, so the voice's slot is checked again
    // against the present sample count.
    if (!v || !in || v->slot < 0 || v->slot >= sample_count(in) || v->slot >= SAMPLER_SLOTS) return 0;
    const uint8_t* h = chunk(slot, sampler_info_chunk(v->slot), net);
    if (!h) return 0;
    const int64_t len = tbytes_get_le32(h + SS_LENGTH), start = tbytes_get_le32(h + SS_START);
    const uint32_t value = tembra_event_word(*e);
    // One command gives frames after the start point, the other a share of what follows it in
    // 1/32768ths. With length 10000 and start 2000, 16384 gives 2000 + 4000 = 6000.
    int64_t pos = e->command == TEMBRA_CMD_SAMPLE_OFFSET ? int64_t(value) + start
                                                         : start + ((int64_t(value) * (len - start)) >> 15);
    // Keeps the position on the last frame at most. An empty sample would give -1, which the next
    // line raises to 0.
    if (pos >= len) pos = len - 1;
    v->p.pos = std::max<int64_t>(pos, 0);
    v->p.frac = 0;
    return 1;
}

intptr_t set_ctl(int slot, const tembra_event* e, sampler_data* d, tembra_net* net) {
    // Without a voice of that id this falls through to the final answer of 0.
    if (e->command == TEMBRA_CMD_VOICE_CTL && e->arg1 == SAMPLER_CTL_PANNING && polyphony(d) >= 1)
        if (sampler_voice* v = find(d, polyphony(d), e->id)) {
            v->pan = e->arg2 >> 7;
            return 1;
        }
    if (e->arg1 == SAMPLER_CTL_RECORD) {
        sampler_rec_request(d, std::clamp<int>(e->arg2, 0, 2));
        return 0;
    }
    if (e->arg1 >= SAMPLER_CTL_OPTION_FIRST && e->arg1 <= SAMPLER_CTL_OPTION_LAST) {
        // The option controllers run opposite to the bytes: the last controller is byte 0.
        const int byte = SAMPLER_CTL_OPTION_LAST - e->arg1;
        uint8_t* o = static_cast<uint8_t*>(
            tembra_resize_chunk(slot, SAMPLER_CHUNK_REC_OPTIONS, SAMPLER_REC_OPTIONS_SIZE, nullptr, 0, net));
        // The resize can move the chunk, so the recorder's pointer is renewed each time, and
        // becomes null if the resize fails.
        d->rec.options = o;
        // Options are stored as 0 or 1, except the restart lines, which keep the low byte of the
        // value.
        if (o) o[byte] = byte == SAMPLER_OPT_RESTART_LINES ? uint8_t(e->arg2) : uint8_t(e->arg2 != 0);
        return 1;
    }
    return 0;
}

// A chunk that is missing or too short to hold the byte reads as 0, so the option counts as off.
uint8_t option(int slot, tembra_net* net, int byte) {
    uint32_t size = 0;
    const uint8_t* o = chunk(slot, SAMPLER_CHUNK_REC_OPTIONS, net);
    if (!o || tembra_get_chunk_info(slot, SAMPLER_CHUNK_REC_OPTIONS, net, &size, nullptr, nullptr) != 0 ||
        size <= uint32_t(byte))
        return 0;
    return o[byte];
}

}  // namespace

sampler_data* sampler_get_data(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    // The handler check keeps a slot holding another module type from being read as sampler data.
    if (!m || m->handler != tembra_sampler || !m->data) return nullptr;
    return static_cast<sampler_data*>(m->data);
}

uint8_t sampler_option(int slot, tembra_net* net, int byte) { return option(slot, net, byte); }

// Gives 0 when the lock is held and -1 when there is no data or no mutex. Unlock only after a 0.
int sampler_edit_lock(sampler_data* d) { return d && d->edit_ready ? tmutex_lock(&d->edit) : -1; }
int sampler_edit_trylock(sampler_data* d) { return d && d->edit_ready ? tmutex_trylock(&d->edit) : -1; }
void sampler_edit_unlock(sampler_data* d) {
    if (d && d->edit_ready) tmutex_unlock(&d->edit);
}

void sampler_stop_voices(sampler_data* d) {
    for (sampler_voice& v : d->voices) stop(v);
    stop(d->preview);
    d->preview_on = 0;
    d->idle = 1;
}

void sampler_voice_set_pitch(sampler_voice* v, sampler_data* d, int slot, tembra_net* net) {
    const int32_t total = v->pitch + v->vib_offset + v->penv_offset;
    // The step depends on the slot as well as on this total, so code that changes the slot has to
    // reset last_total first.
    if (total == v->last_total) return;
    v->last_total = total;
    const int R = net->rate > 0 ? net->rate : 44100;
    const int n = std::clamp<int>(v->slot, 0, SAMPLER_SLOTS - 1);
    const int32_t rel = d->inst.base_pitch[n] - total;
    uint64_t step;
    // 3072 is twelve semitones of 256. At whole octaves from the base pitch the step comes from
    // the sample rate by shifting alone, with no rounding from a frequency lookup: 44100 Hz one
    // octave up on a 44100 Hz network gives exactly 2.0.
    if (option(slot, net, SAMPLER_OPT_ACCURATE_PITCH) && rel % 3072 == 0) {
        const int q = rel / 3072;
        const uint64_t rate = uint64_t(std::max(d->inst.sample_rate[n], 0));
        // Shifts past the word's width give 0 (down) or the largest step (up).
        const uint64_t f = q >= 0 ? std::min(q < 24 ? rate << q : ~0ull, 1ull << 44) : (-q < 64 ? rate >> -q : 0);
        step = (f << 16) / uint64_t(R);
    } else {
        step = ((uint64_t(tembra_gen_freq(total)) << 16) / uint64_t(R)) & ~uint64_t(3);
    }
    // The step is 16.16 fixed point in 64 bits; this limit keeps its whole part within 31 bits.
    step = std::min<uint64_t>(step, 0x7FFFFFFFFFFFull);
    v->step_int = uint32_t(std::min<uint64_t>(step >> 16, 0x7FFFFFFF));
    v->step_frac = uint32_t(step & 0xFFFF);
}

void sampler_voice_start(tembra_net* net, int slot, int n, int play, int32_t start) {
    sampler_data* d = sampler_get_data(slot, net);
    if (!d) return;
    sampler_voice& v = d->preview;
    // Stopping ignores the sample number and start, so callers may pass zeros for them.
    if (!play) {
        d->preview_on = 0;
        v.p.flags &= ~SAMPLER_VOICE_PLAYING;
        return;
    }
    const uint8_t* in = chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net);
    const uint8_t* h = n >= 0 && n < SAMPLER_SLOTS ? chunk(slot, sampler_info_chunk(n), net) : nullptr;
    // An empty or out of range slot leaves a preview that is already playing untouched.
    if (!in || !h) return;
    v = sampler_voice{};
    v.slot = int16_t(n);
    // 3840 is (120 - 60) * 64, so the sample sounds as note 60 with its own and the instrument's
    // tuning applied.
    const int32_t p = 3840 - (int8_t(h[SS_RELNOTE]) + int8_t(in[SI_RELNOTE])) * 64 - (int8_t(h[SS_FINETUNE]) >> 1) -
                      (int8_t(in[SI_FINETUNE]) >> 1);
    v.pitch = 4 * p;
    v.note = 60;
    v.last_total = SAMPLER_NOT_STARTED;
    sampler_voice_set_pitch(&v, d, slot, net);
    v.velocity = 256;
    v.id = 0x12345678;
    v.p.flags = SAMPLER_VOICE_PLAYING | SAMPLER_VOICE_KEY | SAMPLER_VOICE_FIRST_TICK;
    v.pan = 128;
    v.fade_vol = 0x10000;
    v.env_prev[0] = v.env_cur[0] = v.env_prev[1] = v.env_cur[1] = 0x4000;
    // A start outside the sample, negative ones included, plays from the first frame.
    v.p.pos = start >= 0 && uint32_t(start) < tbytes_get_le32(h + SS_LENGTH) ? start : 0;
    d->idle = 0;
    d->preview_on = 1;
}

intptr_t tembra_sampler(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    // Questions about the type are answered before the module is looked up, so they need no data
    // block.
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    sampler_data* d = static_cast<sampler_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT: init(slot, d, net); return 1;
    case TEMBRA_CMD_SETUP_FINISHED:
        // Runs after the project's chunks are in place: the instrument is set up from them, the
        // option pointer is taken, and the saved effect is loaded last.
        sampler_setup_instrument(slot, &d->inst, net);
        d->rec.options = chunk(slot, SAMPLER_CHUNK_REC_OPTIONS, net);
        effect_load(slot, d, net);
        return 1;
    case TEMBRA_CMD_BEFORE_SAVE: before_save(slot, d, net); return 1;
    case TEMBRA_CMD_CLEAN: sampler_stop_voices(d); return 1;
    case TEMBRA_CMD_RENDER: return sampler_render(slot, d, net);
    case TEMBRA_CMD_NOTE_ON: return note_on(slot, e, d, net);
    case TEMBRA_CMD_PITCH:
    case TEMBRA_CMD_VELOCITY: {
        if (d->idle) return 0;
        sampler_voice* v = find(d, polyphony(d), e->id);
        if (!v) return 1;
        // Both commands carry a velocity; only the pitch command also moves the pitch, using the
        // offset stored at note on.
        v->velocity = int16_t(e->arg2);
        if (e->command == TEMBRA_CMD_PITCH) {
            v->pitch = v->pitch_offset + e->pitch;
            sampler_voice_set_pitch(v, d, slot, net);
        }
        return 1;
    }
    case TEMBRA_CMD_SAMPLE_OFFSET:
    case TEMBRA_CMD_SAMPLE_OFFSET_FRACTION: return d->idle ? 0 : sample_offset(slot, e, d, net);
    case TEMBRA_CMD_NOTE_OFF:
        if (d->idle || !chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net)) return 0;
        // Looks through all voices, so lowering Polyphony cannot leave a held note without its
        // note off.
        if (sampler_voice* v = find(d, SAMPLER_VOICES, e->id)) release(*v, d);
        return 1;
    case TEMBRA_CMD_ALL_NOTES_OFF:
        if (!chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net)) return 0;
        for (sampler_voice& v : d->voices) {
            release(v, d);
            // Without an id the fading voices can no longer be reached by later note events.
            v.id = -1;
        }
        sampler_voice_start(net, slot, 0, 0, 0);
        return 1;
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL: return set_ctl(slot, e, d, net);
    case TEMBRA_CMD_TEMPO:
        d->tick_len = int32_t(tembra_event_word(*e));
        // The speed sits in the upper half of the pitch word: 0x00060000 gives 6.
        d->speed = uint8_t(uint32_t(e->pitch) >> 16);
        return 1;
    case TEMBRA_CMD_PLAY:
        if (option(slot, net, SAMPLER_OPT_REC_ON_PLAY))
            tembra_shared(d->rec.format).fetch_or(SAMPLER_REC_ARMED, std::memory_order_relaxed);
        return 1;
    case TEMBRA_CMD_STOP:
        if (option(slot, net, SAMPLER_OPT_REC_STOP_ON_STOP) && tembra_shared(d->rec.on).load(std::memory_order_relaxed))
            sampler_rec_request(d, 0);
        return 1;
    case TEMBRA_CMD_CLOSE: close(slot, d, net); return 1;
    default: return 0;
    }
}
