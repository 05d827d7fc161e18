// Offline export: the song rendered from line 0 in blocks on a worker
// thread into one sound-file encoder per exported module.  Every file is
// written under a temporary name of its own and takes its final name by a
// rename only once it is complete, so a failed export leaves nothing
// half-written behind and never removes a file that was there before.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/codecs/sound/sound_codec.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tfs_format.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttext.h"
#include "engine/runtime/tthread.h"
#include "engine/runtime/ttime.h"
#include "synth/project/zintra_export.h"
#include "synth/project/zintra_private.h"
#include "synth/project/zintra_start.h"

namespace {

// The tail of a song that asks for one (ZINTRA_OPT_RELEASE_TAIL): blocks
// of 10 ms until every file's signal has peaked below -60 dBFS (33 steps
// of 16 bits) in five blocks running.
constexpr int k_tail_blocks_per_second = 100;
constexpr int k_tail_quiet_blocks = 5;
constexpr int32_t k_tail_quiet_peak = 33;

// Start of the file name inside a virtual or platform path.
size_t name_start(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::string without_extension(const std::string& path) {
    size_t dot = path.find_last_of('.');
    return (dot == std::string::npos || dot < name_start(path)) ? path : path.substr(0, dot);
}

bool links_to(const tembra_module& m, int target) {
    for (uint32_t i = 0; i < m.out_link_count; i++)
        if (m.out_links[i] == target) return true;
    return false;
}

bool exported(const tembra_net* net, int slot, int mode, int module) {
    const tembra_module& m = net->modules[slot];
    if (!(m.flags & TEMBRA_USED) || (m.flags & TEMBRA_MUTE)) return false;
    bool pass = mode == ZINTRA_EXPORT_PER_MODULE || (mode == ZINTRA_EXPORT_PER_EFFECT && (m.flags & TEMBRA_EFFECT)) ||
                (mode == ZINTRA_EXPORT_PER_OUTPUT_INPUT && links_to(m, 0)) ||
                (mode == ZINTRA_EXPORT_PER_MODULE_INPUT && links_to(m, module));
    return pass && ((m.flags & TEMBRA_OUTPUT) || (m.out_channels > 0 && m.out[0]));
}

void send_note(uint8_t note, uint16_t value, zintra_engine* e) {
    zintra_engine_event ev{};
    ev.event.note = note;
    ev.event.value = value;
    zintra_send_event(&ev, e);
}

void render_block(zintra_export_job* job, int frames, bool encoders) {
    zintra_render_request r{};
    r.out_type = job->sample_type;
    r.out = job->buffer;
    r.frames = frames;
    r.out_channels = job->channels;
    r.time = ttime_ticks();
    r.module_encoders = encoders ? job->encoders : nullptr;
    r.module_encoder_count = encoders ? job->encoder_count : 0;
    // The window stays live during an export (the progress step runs its
    // event loop, the autosave timer fires): its edits and saves take the
    // sound lock, so the worker renders each block under it too.
    zintra_sound_lock lock(job->engine);
    zintra_render(&r, job->engine);
}

// One file of the export, the sink the render writes the file's signal
// to: its encoder, its final name and the file being written beside it
// (put in place whole when the export succeeds), and the peak of what it
// was given since the tail last looked.  A dry run has sinks that write
// nothing.
struct export_file {
    tfs_sound_encoder enc;
    std::string name;
    tfs_part part;
    bool open;
    int sample_type;  // of the render: 1 int16, 2 float32
    int channels;
    bool float_clips; // float samples go to 24-bit integers (FLAC), cut at full scale
    int32_t peak;     // in 16-bit steps
    int64_t clipped;  // samples at the full scale of the file's integers
    bool failed;      // its encoder took fewer frames than it was given
};

// True once a file of the export has failed: the render has no use going on.
bool a_file_failed(const zintra_export_job* job) {
    for (uint32_t s = 0; s < job->encoder_count; s++)
        if (auto* f = static_cast<const export_file*>(job->encoders[s]); f && f->failed) return true;
    return false;
}

// The frames the render may go on for after the song.
int32_t tail_most_of(zintra_engine* e) {
    return (zintra_flags(e) & ZINTRA_OPT_RELEASE_TAIL) ? ZINTRA_EXPORT_TAIL_MOST_S * e->net->rate : 0;
}

// ZINTRA_EXPORT_OK when an export renders a song of `song` frames and a file
// of the format holds it with `tail` frames more; else why not.
int length_check(int64_t song, int32_t tail, int format, int sample_type) {
    if (song > ZINTRA_EXPORT_MOST_SONG_FRAMES) return ZINTRA_EXPORT_SONG_TOO_LONG;
    const int64_t frames = song + tail;
    const uint64_t most = tfs_sound_encoder_max_frames(
        format, sample_type == 1 ? SOUND_SAMPLE_INT16 : SOUND_SAMPLE_FLOAT32, 2, false);
    return most == 0 || frames <= 0 || uint64_t(frames) <= most ? ZINTRA_EXPORT_OK : ZINTRA_EXPORT_TOO_LONG;
}

// "18 h 3 min": frames at the rate, cut to the minute.
std::string hours_minutes(int64_t frames, int rate) {
    const int64_t minutes = frames / rate / 60;
    return string_printf(ttext_tr("%lld h %lld min"), static_cast<long long>(minutes / 60),
                         static_cast<long long>(minutes % 60));
}

// Adds the largest magnitude of `count` samples (in 16-bit steps) and the
// samples at full scale to the file's.
void measure(export_file* f, const void* buffer, size_t count) {
    int64_t clipped = 0;
    if (f->sample_type == 1) {
        const auto* s = static_cast<const int16_t*>(buffer);
        int32_t peak = 0;
        for (size_t i = 0; i < count; i++) {
            peak = std::max(peak, std::abs(int32_t(s[i])));
            clipped += s[i] == INT16_MAX || s[i] == INT16_MIN;
        }
        f->peak = std::max(f->peak, peak);
    } else {
        const auto* s = static_cast<const float*>(buffer);
        float peak = 0;
        for (size_t i = 0; i < count; i++) peak = std::max(peak, std::fabs(s[i]));
        if (f->float_clips && peak >= 1.0f)
            for (size_t i = 0; i < count; i++) clipped += std::fabs(s[i]) >= 1.0f;
        f->peak = std::max(f->peak, int32_t(std::min(peak, 1.0f) * 32768.0f));
    }
    f->clipped += clipped;
}

// After the song: its sequencer has stopped at the song's end, its notes
// released; the render goes on until every file has died away, or for
// tail_most frames.
void render_tail(zintra_export_job* job) {
    zintra_engine* e = job->engine;
    const int block = std::max(e->net->rate / k_tail_blocks_per_second, 1);
    int quiet = 0;
    for (int32_t tail = 0;
         tail < job->tail_most && quiet < k_tail_quiet_blocks && !e->export_stop.load() && !a_file_failed(job);) {
        for (uint32_t s = 0; s < job->encoder_count; s++)
            if (auto* f = static_cast<export_file*>(job->encoders[s])) f->peak = 0;
        const int n = std::min(block, job->tail_most - tail);
        render_block(job, n, true);
        bool loud = false;
        for (uint32_t s = 0; s < job->encoder_count; s++)
            if (auto* f = static_cast<export_file*>(job->encoders[s])) loud |= f->peak >= k_tail_quiet_peak;
        quiet = loud ? 0 : quiet + 1;
        tail += n;
        job->tail.store(tail, std::memory_order_release);
    }
}

}  // namespace

void zintra_export_write(void* sink, const void* buffer, int frames) {
    auto* f = static_cast<export_file*>(sink);
    if (!f || frames <= 0) return;
    measure(f, buffer, size_t(frames) * size_t(f->channels));
    if (f->open && f->enc.initialised && !f->failed)
        f->failed = tfs_sound_encoder_write(&f->enc, buffer, uint32_t(frames)) < frames;
}

std::string zintra_export_clip_text(const std::vector<zintra_export_clip>& clips, int format, int sample_type,
                                    const zintra_export_clip_phrases& phrases) {
    if (clips.empty()) return "";
    // A box holds a few names; the log has every one.
    constexpr size_t k_named = 8;
    std::string list;
    for (size_t i = 0; i < clips.size() && i < k_named; i++)
        list += (i ? ", " : "") + clips[i].name + " (" + digit_groups(clips[i].samples, phrases.group) + ")";
    if (clips.size() > k_named) {
        char more[64];
        std::snprintf(more, sizeof more, phrases.more, int(clips.size() - k_named));
        list += more;
    }
    const char* bits = format == SOUND_FORMAT_FLAC && sample_type == 2 ? "24" : "16";
    const char* sentence = clips.size() == 1 ? phrases.one : phrases.many;
    std::string text(std::strlen(sentence) + std::strlen(bits) + list.size(), '\0');
    text.resize(size_t(std::max(0, std::snprintf(text.data(), text.size() + 1, sentence, bits, list.c_str()))));
    return text;
}

std::string zintra_export_file_name(const char* name, int module, const char* module_name, int format) {
    std::string base = without_extension(name ? name : "");
    if (module != 0) {
        char num[8];
        std::snprintf(num, sizeof num, "_%02X_", unsigned(module) & 0xFF);
        base += num;
        bool lead = true;
        for (const char* p = module_name ? module_name : ""; *p; p++) {
            unsigned char ch = static_cast<unsigned char>(*p);
            bool bad = ch < 32 || ch == 127 || ch == '/' || ch == '\\' || ch == ':' || (lead && ch == '.');
            lead = lead && ch == '.';
            base += bad ? '_' : char(ch);
        }
    }
    const char* ext = tfs_get_file_format_ext(format);
    return base + "." + (ext ? ext : "");
}

bool zintra_export_is_dry_run(const char* name) {
    if (!name) return false;
    std::string path = name;
    std::string file = without_extension(path).substr(name_start(path));
    return file == "exporttest";
}

int zintra_export_progress_of(int64_t done, int64_t total) {
    if (total < 256) return 0;
    return int(std::clamp<int64_t>((done & ~int64_t(255)) / (total / 256), 0, ZINTRA_EXPORT_PROGRESS_MAX));
}

bool zintra_export_format_of(const char* text, int* format, int* sample_type) {
    struct row {
        const char* name;
        int format, type;
    };
    static constexpr row rows[] = {
        {"wav16", SOUND_FORMAT_WAV, 1}, {"wav32", SOUND_FORMAT_WAV, 2}, {"flac16", SOUND_FORMAT_FLAC, 1},
        {"flac24", SOUND_FORMAT_FLAC, 2}, {"ogg", SOUND_FORMAT_OGG, 1},
    };
    for (const row& r : rows)
        if (text && std::strcmp(text, r.name) == 0) {
            if (format) *format = r.format;
            if (sample_type) *sample_type = r.type;
            return true;
        }
    return false;
}

const char* zintra_export_error_text(int result) {
    switch (result) {
    case ZINTRA_EXPORT_OK: return ttext_tr("Export finished");
    case ZINTRA_EXPORT_NO_BUFFER: return ttext_tr("Not enough memory for the render buffer");
    case ZINTRA_EXPORT_NO_ENCODERS: return ttext_tr("Not enough memory for the encoders");
    case ZINTRA_EXPORT_MODULE_SILENT: return ttext_tr("The selected module is not in use or is muted");
    case ZINTRA_EXPORT_NO_THREAD: return ttext_tr("The export thread could not be started");
    case ZINTRA_EXPORT_FILE_ERROR: return ttext_tr("A file could not be written");
    case ZINTRA_EXPORT_ABANDONED: return ttext_tr("The export was stopped; nothing was written");
    case ZINTRA_EXPORT_TOO_LONG:
        return ttext_tr(
            "Too long for WAV: a WAV file holds at most 4 GiB of sound (its sizes are 32-bit); FLAC holds it");
    case ZINTRA_EXPORT_SONG_TOO_LONG: return ttext_tr("Too long: an export holds at most 2^31-1 frames");
    default: return ttext_tr("Bad export settings");
    }
}

std::string zintra_export_error_text_of(int result, zintra_engine* e) {
    if (result != ZINTRA_EXPORT_SONG_TOO_LONG || !e || !e->net || e->net->rate <= 0)
        return zintra_export_error_text(result);
    const int rate = e->net->rate;
    return string_printf(ttext_tr("Too long: the song lasts %s; an export holds at most %s (2^31-1 frames at %d Hz)"),
                         hours_minutes(zintra_get_proj_frames_uncapped(e), rate).c_str(),
                         hours_minutes(ZINTRA_EXPORT_MOST_SONG_FRAMES, rate).c_str(), rate);
}

int zintra_export_thread(void* data) {
    auto* job = static_cast<zintra_export_job*>(data);
    zintra_engine* e = job->engine;
    uint32_t start = ttime_ms();
    job->done.store(0);
    for (;;) {
        int done = job->done.load(std::memory_order_relaxed);
        int n = std::min(job->block, std::max(job->total - done, 0));
        render_block(job, n, true);
        job->done.store(done + n, std::memory_order_release);
        // The first block is always rendered, also for an empty song.  An
        // application that is asked to quit raises export_stop (its frame
        // hook runs from the progress callback), as do Cancel and a signal.
        if (done + n >= job->total || e->export_stop.load() || a_file_failed(job)) break;
    }
    if (job->tail_most > 0 && !e->export_stop.load() && !a_file_failed(job)) {
        // A play that goes on past the end (a jump back) stops here too.
        send_note(ZINTRA_NOTE_STOP, 0, e);
        render_tail(job);
        tlog_printf("Export tail: %d frames\n", job->tail.load());
    }
    tlog_printf("Export time: %f sec\n", double(ttime_ms() - start) * 0.001);
    return 0;
}

int zintra_export_length_check(zintra_engine* e, int format, int sample_type) {
    if (!e || !e->net) return ZINTRA_EXPORT_OK;
    return length_check(zintra_get_proj_frames_uncapped(e), tail_most_of(e), format, sample_type);
}

int zintra_export_to_wav(const char* name, int sample_type, int format, int quality, int mode, int module,
                         zintra_export_progress progress, void* user, zintra_engine* e,
                         std::vector<zintra_export_clip>* clipped) {
    if (clipped) clipped->clear();
    if (!e || !e->net || !name || (sample_type != 1 && sample_type != 2) || mode < ZINTRA_EXPORT_OUTPUT ||
        mode > ZINTRA_EXPORT_PER_MODULE_INPUT) {
        tlog_printf("zintra_export_to_wav() error %d\n", ZINTRA_EXPORT_BAD_ARGUMENT);
        return ZINTRA_EXPORT_BAD_ARGUMENT;
    }
    // The render starts from the project as the user left it (a play that
    // came to rest by itself has put back what it changed) and puts back
    // what it changes itself when it ends: every export, and the play
    // after it, starts as a fresh load of the project's file does.
    zintra_stop(e);
    zintra_start_state_settle(e);
    if (e->sound_ctl) zintra_call_sound_ctl(e, ZINTRA_SOUND_STOP);
    zintra_start_state_take(e);
    const int32_t kept_line = e->line.load();
    uint32_t kept_flags = zintra_flags(e);
    const uint8_t kept_stop_at_end = e->stop_at_end;
    // From here on the transport leaves the engine to the export: nothing
    // else sends it commands or renders it until the export has ended.
    e->flags.fetch_or(ZINTRA_NO_MIDI | ZINTRA_NO_CPU_MEASURE | ZINTRA_EXPORTING);
    bool dry = zintra_export_is_dry_run(name);

    const int64_t song = zintra_get_proj_frames_uncapped(e);
    tlog_printf("Project length (frames): %lld\n", static_cast<long long>(song));
    const int32_t total = int32_t(std::min(song, ZINTRA_EXPORT_MOST_SONG_FRAMES));

    tembra_net* net = e->net;
    // No one watches an export: the net fills no visualizer rings while it
    // renders (with many modules they cost more than the sound).
    const uint32_t kept_net_flags = net->flags;
    net->flags |= TEMBRA_NET_NO_VISUALIZER;
    zintra_export_job job{};
    job.engine = e;
    job.total = total;
    job.block = ZINTRA_EXPORT_BLOCK;
    job.sample_type = sample_type;
    job.channels = 2;
    job.tail_most = tail_most_of(e);
    // The sequencer stops where the song ends, releasing its notes, instead
    // of playing on from the start.
    if (job.tail_most > 0) e->stop_at_end = 1;
    // A song longer than the render counts, or than a file of the format
    // holds with its whole tail, is never begun: the render would end in a
    // file cut short, or in a failure after hours.
    int result = dry ? ZINTRA_EXPORT_OK : length_check(song, job.tail_most, format, sample_type);
    int bytes = sample_type == 1 ? 2 : 4;
    job.buffer = result == 0 ? tmem_new(uint32_t(bytes * ZINTRA_EXPORT_BLOCK * 2), "zintra_export_to_wav") : nullptr;
    std::vector<export_file> files;
    void** encoders = nullptr;
    uint32_t slots = net->slot_count;
    if (result == 0 && !job.buffer) result = ZINTRA_EXPORT_NO_BUFFER;

    if (result == 0) {
        // Reset: clean, one block without encoders, then play from line 0.
        send_note(ZINTRA_NOTE_CLEAN, 0, e);
        render_block(&job, ZINTRA_EXPORT_BLOCK, false);
        send_note(ZINTRA_NOTE_SET_LINE, 0, e);
        send_note(ZINTRA_NOTE_PLAY, 0, e);
        uint32_t now = ttime_ms();
        e->play_call_time[0].store(now);
        e->play_call_time[1].store(now);
        e->single_pattern.store(-1);
        e->queued_single.store(-1);
        e->export_stop.store(0);

        encoders = static_cast<void**>(tmem_new(std::max<uint32_t>(slots, 1) * sizeof(void*), "zintra_export_to_wav"));
        if (!encoders) result = ZINTRA_EXPORT_NO_ENCODERS;
    }
    if (result == 0) {
        std::fill(encoders, encoders + std::max<uint32_t>(slots, 1), nullptr);
        std::vector<int> chosen;
        if (mode == ZINTRA_EXPORT_OUTPUT) {
            chosen.push_back(0);
        } else if (mode == ZINTRA_EXPORT_MODULE) {
            tembra_module* m = tembra_get_module(module, net);
            if (!m || (m->flags & TEMBRA_MUTE))
                result = ZINTRA_EXPORT_MODULE_SILENT;
            else
                chosen.push_back(module);
        } else {
            for (uint32_t s = 0; s < slots; s++)
                if (exported(net, int(s), mode, module)) chosen.push_back(int(s));
        }
        files.resize(chosen.size());
        for (size_t i = 0; result == 0 && i < chosen.size(); i++) {
            export_file& f = files[i];
            const int s = chosen[i];
            f.sample_type = sample_type;
            f.channels = job.channels;
            f.float_clips = format == SOUND_FORMAT_FLAC;
            encoders[s] = &f;
            if (dry) continue;
            f.enc = tfs_sound_encoder{};
            f.enc.quality = uint8_t(quality);
            f.name = mode <= ZINTRA_EXPORT_MODULE ? std::string(name)
                                                   : zintra_export_file_name(name, s, net->modules[s].name, format);
            const int opened = tfs_part_open(f.name.c_str(), &f.part);
            int r = opened == TFS_SAVE_OK
                        ? tfs_sound_encoder_init(nullptr, nullptr, f.part.fd, format,
                                                 sample_type == 1 ? SOUND_SAMPLE_INT16 : SOUND_SAMPLE_FLOAT32,
                                                 net->rate, 2, uint32_t(std::max(total, 0)), 0, &f.enc)
                        : SOUND_ERR_NO_DESCRIPTOR;
            f.open = r == 0;
            if (!f.open) {
                tlog_printf("Can't create %s (%d)\n", f.name.c_str(), r);
                tfs_sound_encoder_deinit(&f.enc);
                tfs_part_discard(&f.part);
                result = ZINTRA_EXPORT_FILE_ERROR;
            }
        }
    }
    tthread thread;
    tthread_clear(&thread);
    if (result == 0) {
        job.encoders = encoders;
        job.encoder_count = slots;
        if (tthread_create(&thread, nullptr, zintra_export_thread, &job, 0) != 0) result = ZINTRA_EXPORT_NO_THREAD;
    }
    if (result == 0) {
        // Progress between waits for the render's end; each wait returns the
        // moment the render ends, so no time is lost after it.  The short
        // step keeps the caller's event loop (Cancel, a quit) answering; a
        // dry run leaves the processor to the render.
        const int32_t step_ms = !progress ? TTHREAD_INFINITE : dry ? 500 : 1;
        while (tthread_destroy(&thread, -step_ms) == 1)
            progress(user, zintra_export_progress_of(job.done.load(std::memory_order_acquire), total));
        if (progress) progress(user, zintra_export_progress_of(job.done.load(), total));
        if (e->export_stop.load() == ZINTRA_EXPORT_STOP_DISCARD) result = ZINTRA_EXPORT_ABANDONED;
    }
    if (job.buffer) {
        for (int i = 0; i < 2; i++) {
            send_note(ZINTRA_NOTE_STOP, 0, e);
            send_note(ZINTRA_NOTE_CLEAN, 0, e);
            render_block(&job, 8, false);
        }
    }
    tmem_free(job.buffer);
    // Every encoder finishes its file first: one that failed (or passed
    // what its format holds) fails the export, and then no file takes its
    // name.  Otherwise each file takes its name in one step; after a
    // failure or a discarding stop the files are removed, and what was
    // there stays as it was.
    for (export_file& f : files) {
        if (!f.open) continue;
        const int finished = tfs_sound_encoder_deinit(&f.enc);
        if (finished != 0 && result == 0) {
            tlog_printf("Can't write %s (%d)\n", f.name.c_str(), finished);
            result = finished == SOUND_ERR_TOO_LONG ? ZINTRA_EXPORT_TOO_LONG : ZINTRA_EXPORT_FILE_ERROR;
        }
    }
    for (export_file& f : files) {
        if (!f.open) continue;
        if (result != 0) {
            tfs_part_discard(&f.part);
        } else if (tfs_part_commit(&f.part) != TFS_SAVE_OK) {
            tlog_printf("Can't write %s\n", f.name.c_str());
            result = ZINTRA_EXPORT_FILE_ERROR;
        }
    }
    for (const export_file& f : files) {
        if (result != 0 || !f.open || f.clipped == 0) continue;
        tlog_printf("Export: %s clipped: %lld samples at full scale\n", f.name.c_str(),
                    static_cast<long long>(f.clipped));
        if (clipped) clipped->push_back({tfs_get_filename_without_dir(f.name.c_str()), f.clipped});
    }
    tmem_free(encoders);
    net->flags = kept_net_flags;
    e->flags.store(kept_flags);
    e->stop_at_end = kept_stop_at_end;
    zintra_start_state_settle(e);
    zintra_set_line(kept_line, e);
    if (e->sound_ctl) zintra_call_sound_ctl(e, ZINTRA_SOUND_PLAY);
    if (result != 0) tlog_printf("zintra_export_to_wav() error %d\n", result);
    return result;
}
