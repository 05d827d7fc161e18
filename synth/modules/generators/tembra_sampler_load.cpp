// Loading files into a Sampler: XI instruments and every sound file the
// decoder layer reads.  A file is read onto a stage (see tembra_sampler.h)
// while the Sampler plays on, and only the exchange of the new chunks for
// the old ones happens under the module mutex.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/codecs/image/tfs_image.h"
#include "engine/codecs/sound/sound_codec.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tfs_format.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttext.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra_text.h"

namespace {

const char* base_name(const char* name) {
    if (!name) return "";
    const char* b = name;
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':') b = p + 1;
    return b;
}

// A chunk's data is at most 4 GiB; frames beyond that are not loaded.
constexpr uint64_t k_max_sample_bytes = 0xFFFFFFF0ull;
// Frames of a compressed stream asked for at first, and per read.
constexpr uint64_t k_first_frames = 1u << 16;
constexpr uint64_t k_min_first_frames = 1u << 12;
constexpr uint32_t k_read_frames = 1u << 16;

constexpr int k_text_cant_create = 293;       // "!Can't create a new sample"
constexpr int k_text_empty = 294;             // "!File is empty": also a sound file that yields no frames

// A failure: shown in an error dialog (with the file's name) when there is
// a user interface, which logs it; logged otherwise.
void tell(const char* text, const char* name, tembra_net* net) {
    if (!text) return;
    const char* plain = text[0] == '!' ? text + 1 : text;
    if (net && tembra_view_report(net, -1, plain, name ? base_name(name) : nullptr)) return;
    tlog_printf("%s%s%s\n", plain, name ? ": " : "", name ? name : "");
}

// The same for a text that names the file itself.
void tell_about(tembra_net* net, const char* format, ...) __attribute__((format(printf, 2, 3)));
void tell_about(tembra_net* net, const char* format, ...) {
    char text[768];  // room for a long name and a refusal in Cyrillic (two bytes a letter)
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    tell(text, nullptr, net);
}

// The file's name as a message starts with it.
const char* shown_name(const char* name) {
    const char* b = base_name(name);
    return *b ? b : ttext_tr("The file");
}

// The frames the decoder delivers, read in pieces into a block that grows
// by doubling.  The frame count of the header is a hint only (a damaged or
// crafted header may claim far more than the stream holds): it bounds the
// first size, which for plainly stored frames (WAV, AIFF) is also bounded
// by the file's bytes.  The block, cut to the frames read (*frames, 0 for
// none), or null when memory ran out.
uint8_t* read_frames(tfs_sound_decoder& d, int fd, uint32_t bpf, uint32_t* frames) {
    *frames = 0;
    const uint64_t most = k_max_sample_bytes / bpf;
    // No frame count at all (a FLAC written to a pipe): the stream decides.
    uint64_t room = std::min<uint64_t>(d.length ? d.length : most, most);
    const int64_t size = tfs_get_fd_file_size(fd);
    if (d.type == SOUND_FORMAT_WAV || d.type == SOUND_FORMAT_AIFF) {
        if (size > 0 && d.stream_bytes_per_frame > 0)
            room = std::min<uint64_t>(room, uint64_t(size) / uint64_t(d.stream_bytes_per_frame) + 1);
    } else {
        // Compressed frames: a first guess of four output bytes per byte
        // of the file, grown by doubling when the stream holds more.
        room = std::min(room, k_first_frames);
        if (size > 0) room = std::min(room, std::max<uint64_t>(k_min_first_frames, uint64_t(size) * 4 / bpf));
    }
    room = std::max<uint64_t>(room, 1);
    auto* data = static_cast<uint8_t*>(tmem_new(uint32_t(room * bpf), "sampler_load"));
    uint64_t got = 0;
    while (data) {
        if (got == room) {
            if (room >= most) break;
            const uint64_t more = std::min(room * 2, most);
            auto* grown = static_cast<uint8_t*>(tmem_resize(data, uint32_t(more * bpf)));
            if (!grown) {
                tmem_free(data);
                return nullptr;
            }
            data = grown;
            room = more;
        }
        const uint32_t n = tfs_sound_decoder_read(&d, data + got * bpf, uint32_t(std::min<uint64_t>(room - got, k_read_frames)));
        if (n == 0) break;
        got += n;
    }
    if (!data) return nullptr;
    if (got < room)
        if (auto* cut = static_cast<uint8_t*>(tmem_resize(data, uint32_t(std::max<uint64_t>(got, 1) * bpf)))) data = cut;
    *frames = uint32_t(got);
    return data;
}

}  // namespace

// A network record of one bare module, outside any network: the chunk calls
// work on it as on a module, and nothing else (no render, no handler) ever
// sees it.  Only the thread that made the stage touches it.
struct sampler_stage {
    tembra_net net;
    tembra_module module;
    sampler_instrument_state st;
    int n;
};

sampler_stage* sampler_stage_new(int n) {
    void* block = tmem_new(sizeof(sampler_stage), "sampler_stage");
    if (!block) return nullptr;
    auto* s = new (block) sampler_stage{};
    s->net.modules = &s->module;
    s->net.slot_count = 1;
    s->net.rate = 44100;
    s->module.net = &s->net;
    s->module.flags = TEMBRA_USED;
    s->n = std::min(n, SAMPLER_SLOTS);
    // A sample is made only into an instrument: a blank one, never put in.
    if (n >= 0) tembra_new_chunk(0, SAMPLER_CHUNK_INSTRUMENT, SAMPLER_INSTRUMENT_SIZE, 0, 0, &s->net);
    return s;
}

void sampler_stage_free(sampler_stage* s) {
    if (!s) return;
    tembra_free_module_chunks(0, &s->net);
    sampler_free_state(&s->st);
    s->~sampler_stage();
    tmem_free(s);
}

tembra_net* sampler_stage_net(sampler_stage* s) { return s ? &s->net : nullptr; }
sampler_instrument_state* sampler_stage_state(sampler_stage* s) { return s ? &s->st : nullptr; }

namespace {

// A sound file through the decoders into the stage: 0 loaded, -1 no sound
// file the decoders know (the raw data may be offered), -2 a sound file
// that could not be loaded, and the user was told why.
int stage_decoded(sampler_stage* s, int fd, const char* name, tembra_net* ui) {
    const int format = tfs_get_file_format(nullptr, fd);
    if (format < SOUND_FORMAT_WAV || format > SOUND_FORMAT_FLAC) return -1;
    tfs_rewind(fd);
    tfs_sound_decoder d{};
    const int err = tfs_sound_decoder_init(nullptr, nullptr, fd, format, SOUND_CONVERT_ALL, &d);
    if (err != 0) {
        tlog_printf("tfs_sound_decoder_init() error %d\n", err);
        // A file of a kind the decoders know is no raw data: it is refused
        // with what is wrong with it.
        if (d.refusal[0]) {
            tell_about(ui, "%s %s", shown_name(name), d.refusal);
        } else {
            char kind[8] = {};
            const char* ext = tfs_get_file_format_ext(format);
            for (size_t i = 0; ext && ext[i] && i + 1 < sizeof kind; i++)
                kind[i] = char(std::toupper(static_cast<unsigned char>(ext[i])));
            tell_about(ui, ttext_tr("%s is a damaged %s file that can't be read"), shown_name(name), kind);
        }
        return -2;
    }
    if (d.channels > 2) {
        tell_about(ui, ttext_tr("%s has %d channels; a Sampler takes 1 or 2"), shown_name(name), d.channels);
        tfs_sound_decoder_deinit(&d);
        return -2;
    }
    const int bits = d.output_format == SOUND_SAMPLE_INT16 ? 16 : d.output_format == SOUND_SAMPLE_FLOAT32 ? 32 : 8;
    const uint32_t bpf = uint32_t(bits / 8) * uint32_t(std::max(d.channels, 0));
    if (!bpf || d.output_bytes_per_frame != int(bpf)) {
        tell_about(ui, ttext_tr("%s has samples a Sampler can't take"), shown_name(name));
        tfs_sound_decoder_deinit(&d);
        return -2;
    }
    uint32_t frames = 0;
    uint8_t* data = read_frames(d, fd, bpf, &frames);
    // A stream that changes its rate or channels part way was read up to
    // the change: the rest would play at the wrong speed or in the wrong
    // layout.
    char change[192];
    sound_decoder_change_text(&d, change, sizeof change);
    if (data && frames == 0 && change[0]) {
        tfs_sound_decoder_deinit(&d);
        tmem_free(data);
        tell_about(ui, ttext_tr("%s %s at its start; nothing was loaded"), shown_name(name), change);
        return -2;
    }
    if (!data || frames == 0) {
        tfs_sound_decoder_deinit(&d);
        tmem_free(data);
        tell(tembra_text(data ? k_text_empty : k_text_cant_create), name, ui);
        return -2;
    }
    const int target = s->n < 0 ? 0 : s->n;
    if (!sampler_put_sample(base_name(name), 0, data, bits, d.channels, d.rate, &s->st, &s->net, s->n)) {
        tfs_sound_decoder_deinit(&d);
        tell(tembra_text(k_text_cant_create), name, ui);
        return -2;
    }
    uint8_t* h = static_cast<uint8_t*>(tembra_get_chunk(0, sampler_info_chunk(target), &s->net));
    const uint32_t len = tbytes_get_le32(h + SS_LENGTH);
    if (d.loop_type != SOUND_LOOP_NONE && d.loop_start < len && uint64_t(d.loop_start) + d.loop_length <= len) {
        tbytes_put_le32(h + SS_LOOP_START, d.loop_start);
        tbytes_put_le32(h + SS_LOOP_LEN, d.loop_length);
        h[SS_FLAGS] = uint8_t((h[SS_FLAGS] & ~SAMPLER_LOOP_MASK) | (d.loop_type & SAMPLER_LOOP_MASK));
    }
    if (change[0])
        tell_about(ui, ttext_tr("%s %s after %u frames (%.2f s); only the part before the change was loaded"),
                   shown_name(name), change, frames, double(frames) / double(std::max(d.rate, 1)));
    tfs_sound_decoder_deinit(&d);
    return 0;
}

}  // namespace

int sampler_stage_load(sampler_stage* s, const char* name, int fd, tembra_net* ui) {
    if (!s || s->n >= SAMPLER_SLOTS) return -1;
    const int own = fd ? 0 : (name ? tfs_open(nullptr, name, "rb") : 0);
    if (!fd) fd = own;
    if (!fd) return -1;
    tfs_rewind(fd);
    uint8_t magic[12] = {};
    const size_t got = tfs_read(magic, 1, sizeof magic, fd);
    tfs_rewind(fd);
    const int res = got == sizeof magic && std::memcmp(magic, "Ext", 3) == 0 && magic[9] == 'I'
                        ? sampler_load_xi(fd, 0, &s->st, &s->net, s->n)
                        : stage_decoded(s, fd, name, ui);
    if (own) tfs_close(own);
    return res;
}

bool sampler_stage_commit(sampler_stage* s, int slot, sampler_instrument_state* st, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!s || !m || !st) return false;
    if (s->n >= 0 && !tembra_get_chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net)) return false;
    sampler_changed(slot, net);
    if (s->n < 0) {
        for (int c = 0; c <= 256; c++) tembra_swap_chunk(m, &s->module, c);
        for (int i = 0; i < SAMPLER_ENVELOPES; i++) tembra_swap_chunk(m, &s->module, SAMPLER_CHUNK_ENV + i);
        for (int i = 0; i < SAMPLER_ENVELOPES; i++) std::swap(st->env_table[i], s->st.env_table[i]);
        std::copy(std::begin(s->st.base_pitch), std::end(s->st.base_pitch), st->base_pitch);
        std::copy(std::begin(s->st.sample_rate), std::end(s->st.sample_rate), st->sample_rate);
        sampler_refresh_envelope_ptrs(slot, st, net);
        sampler_update_envelope_flags(st);
    } else {
        tembra_swap_chunk(m, &s->module, sampler_info_chunk(s->n));
        tembra_swap_chunk(m, &s->module, sampler_data_chunk(s->n));
        st->base_pitch[s->n] = s->st.base_pitch[s->n];
        st->sample_rate[s->n] = s->st.sample_rate[s->n];
        sampler_update_sample_count(slot, net);
    }
    sampler_changed(slot, net);
    return true;
}

int sampler_load_fd(const char* name, int fd, int slot, sampler_instrument_state* st, tembra_net* net, int n) {
    if (!tembra_get_module(slot, net) || n >= SAMPLER_SLOTS || !fd) return -1;
    sampler_stage* s = sampler_stage_new(n);
    int res = s ? sampler_stage_load(s, name, fd, net) : -1;
    if (res == 0) {
        tmutex* mm = tembra_get_module_mutex(slot, net);
        if (mm && tmutex_lock(mm) == 0) {
            res = sampler_stage_commit(s, slot, st, net) ? 0 : -1;
            // Voices never play on into samples that a load replaced.
            if (sampler_data* d = sampler_get_data(slot, net)) sampler_stop_voices(d);
            tmutex_unlock(mm);
        } else {
            res = -1;
        }
    }
    sampler_stage_free(s);
    return res == 0 ? 0 : -1;
}

int sampler_load_file(const char* name, int slot, sampler_instrument_state* st, tembra_net* net, int n) {
    const int fd = name ? tfs_open(nullptr, name, "rb") : 0;
    if (!fd) return -1;
    const int res = sampler_load_fd(name, fd, slot, st, net, n);
    tfs_close(fd);
    return res;
}

// ------------------------------------------------------------ raw data

sampler_raw_ask_fn sampler_raw_ask = nullptr;
sampler_raw_ask_fn sampler_raw_view = nullptr;

namespace {

// The kind of picture whose first bytes these are (TFS_FORMAT_JPEG or
// TFS_FORMAT_PNG), 0 for none.
int picture_kind(const uint8_t* m, size_t got) {
    static constexpr uint8_t k_png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (got >= sizeof k_png && std::memcmp(m, k_png, sizeof k_png) == 0) return TFS_FORMAT_PNG;
    if (got < 3) return 0;
    const bool jpeg = (m[0] == 0xFF && m[1] == 0xD8 && m[2] == 0xFF) || (m[0] == 'I' && m[1] == 'F') ||
                      (m[0] == 'i' && m[1] == 'f');
    return jpeg ? TFS_FORMAT_JPEG : 0;
}

// A picture as an 8-bit sample at 44100 Hz, one frame per pixel.  A
// picture that fails says why; one cut short loads what it holds, and says
// so.
int stage_picture(sampler_stage* s, int fd, int kind, const char* name, tembra_net* ui) {
    tfs_rewind(fd);
    tfs_image img{nullptr, TFS_PIXEL_GRAY8, 0, 0};
    char why[320];
    const int loaded = kind == TFS_FORMAT_PNG ? tfs_load_png_why(nullptr, nullptr, fd, &img, why, sizeof why)
                                              : tfs_load_jpeg_why(nullptr, nullptr, fd, &img, why, sizeof why);
    const char* kind_name = kind == TFS_FORMAT_PNG ? "PNG" : "JPEG";
    const uint64_t pixels = img.pixels && img.width > 0 && img.height > 0 ? uint64_t(img.width) * uint64_t(img.height) : 0;
    char text[512];
    if (pixels == 0 || pixels > k_max_sample_bytes) {
        tmem_free(img.pixels);
        std::snprintf(text, sizeof text, ttext_tr("%s loading error: %s"), kind_name,
                      pixels ? ttext_tr("the picture is too large for a sample") : why);
        tell(text, name, ui);
        return -2;
    }
    uint8_t* data = sampler_new_sample(base_name(name), 0, uint32_t(pixels), 8, 1, 44100, &s->st, &s->net, s->n);
    const uint8_t* px = static_cast<const uint8_t*>(img.pixels);
    if (data)
        for (uint64_t i = 0; i < pixels; i++) data[i] = uint8_t(px[i] ^ 0x80);  // pixel - 128
    tmem_free(img.pixels);
    if (data && loaded == TFS_IMAGE_CUT_SHORT) {
        std::snprintf(text, sizeof text, ttext_tr("%s picture loaded in part: %s"), kind_name, why);
        tell(text, name, ui);
    }
    return data ? 0 : -1;
}

// The questions (dialogs) come with no lock held: the Sampler plays on
// meanwhile.  -1 refused, 1 cancelled, 0 load (a picture asks nothing).
int ask_raw(const char* name, int slot, tembra_net* net, sampler_raw_format* f, int* picture) {
    const int fd = name ? tfs_open(nullptr, name, "rb") : 0;
    uint8_t magic[8] = {};
    const size_t got = fd ? tfs_read(magic, 1, sizeof magic, fd) : 0;
    if (fd) tfs_close(fd);
    *picture = fd ? picture_kind(magic, got) : 0;
    if (*picture) return 0;
    *f = sampler_raw_format{2, 1, net->rate};
    if (sampler_raw_ask) return sampler_raw_ask(slot, net, f);
    return sampler_raw_view ? sampler_raw_view(slot, net, f) : -1;
}

// The raw data (or the picture) onto the stage: 0, or -2 when the user was
// told why not (-1 for a picture without pixels to put in).
int stage_raw(sampler_stage* s, const char* name, tembra_net* ui, const sampler_raw_format& f, int picture) {
    if (picture) {
        const int fd = tfs_open(nullptr, name, "rb");
        const int res = fd ? stage_picture(s, fd, picture, name, ui) : -1;
        if (fd) tfs_close(fd);
        return res;
    }
    static constexpr int k_bits[4] = {32, 16, 8, 8};
    const int type = std::clamp(f.type, 0, 3);
    const int channels = std::clamp(f.channels, 1, 2);
    const uint32_t bpf = uint32_t(k_bits[type] / 8 * channels);
    const int64_t size = tfs_get_file_size(name);
    if (size <= 0) {
        tell(tembra_text(k_text_empty), nullptr, ui);
        return -2;
    }
    const uint32_t bytes = uint32_t(std::min<int64_t>(size, int64_t(k_max_sample_bytes)));
    uint8_t* data = sampler_new_sample(base_name(name), 0, bytes, k_bits[type], channels,
                                       std::clamp(f.rate, 1, 500000), &s->st, &s->net, s->n);
    const int in = data ? tfs_open(nullptr, name, "rb") : 0;
    if (!in) {
        tell(tembra_text(k_text_cant_create), nullptr, ui);
        return -2;
    }
    const size_t read = tfs_read(data, 1, bytes, in);
    tfs_close(in);
    if (read == 0) {
        tell(tembra_text(k_text_empty), nullptr, ui);
        return -2;
    }
    if (type == 3)
        for (size_t i = 0; i < read; i++) data[i] = uint8_t(data[i] + 128);
    // A file that shrank meanwhile: the sample ends with what was read.
    if (read < bytes) {
        const int target = s->n < 0 ? 0 : s->n;
        uint8_t* h = static_cast<uint8_t*>(tembra_get_chunk(0, sampler_info_chunk(target), &s->net));
        tbytes_put_le32(h + SS_LENGTH, uint32_t(read) / bpf);
        sampler_check_sample(0, target, &s->net);
    }
    return 0;
}

// A filled stage into the module under its mutex; the stage is freed after.
int commit_and_free(sampler_stage* s, int slot, tembra_net* net) {
    sampler_data* d = sampler_get_data(slot, net);
    tmutex* mm = d ? tembra_get_module_mutex(slot, net) : nullptr;
    bool done = false;
    if (mm) {
        if (const int err = tmutex_lock(mm); err != 0) {
            tlog_printf("sampler_load: mutex lock error %d\n", err);
        } else {
            done = sampler_stage_commit(s, slot, &d->inst, net);
            if (done) sampler_stop_voices(d);
            tmutex_unlock(mm);
        }
    }
    sampler_stage_free(s);
    return done ? 0 : -1;
}

}  // namespace

int sampler_load(const char* name, int fd, int slot, tembra_net* net, int n, int raw) {
    sampler_data* d = sampler_get_data(slot, net);
    if (!d || n >= SAMPLER_SLOTS) return -1;
    sampler_stage* s = sampler_stage_new(n);
    if (!s) return -1;
    tembra_view_changed(net, slot, TEMBRA_VIEW_BUSY);
    // Without the raw fallback the load asks nothing and shows nothing (a
    // preview while the user browses): what went wrong goes to the log.
    int res = sampler_stage_load(s, name, fd, raw ? net : nullptr);
    tembra_view_changed(net, slot, TEMBRA_VIEW_IDLE);
    if (res == -1 && raw) {
        sampler_raw_format f{};
        int picture = 0;
        const int answer = ask_raw(name, slot, net, &f, &picture);
        // The questions ran the event loop: the module may have gone.
        if (answer != 0 || sampler_get_data(slot, net) != d) {
            sampler_stage_free(s);
            return answer > 0 && sampler_get_data(slot, net) == d ? 0 : -1;
        }
        res = stage_raw(s, name, net, f, picture);
    }
    if (res != 0) {
        sampler_stage_free(s);
        return res == -2 ? -2 : -1;
    }
    return commit_and_free(s, slot, net);
}

int sampler_load_copy(const char* name, int slot, tembra_net* net, int n) { return sampler_load(name, 0, slot, net, n, 1); }

int sampler_load_nolock(const char* name, int slot, tembra_net* net, int n) { return sampler_load(name, 0, slot, net, n, 0); }
