// Loading files into a Sampler: XI instruments and every sound file the
// decoder layer reads.
#include <algorithm>
#include <cstring>

#include "engine/codecs/image/tfs_image.h"
#include "engine/codecs/sound/sound_codec.h"
#include "engine/controls/dialog.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tfs_format.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "synth/modules/common/tembra_app_services.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/modules/generators/tembra_sampler_gui.h"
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

constexpr unsigned k_app_text_loading = 126;  // "Loading..."

// A file read into the module, with "Loading..." in the status line while
// it is read (when there is a user interface).
int load_showing_status(const char* name, int fd, int slot, sampler_instrument_state* st, tembra_net* net, int n) {
    window_manager* wm = tembra_gui_wm(net);
    tembra_app_status(k_app_text_loading, 1, wm);
    const int res = fd ? sampler_load_fd(name, fd, slot, st, net, n) : sampler_load_file(name, slot, st, net, n);
    tembra_app_status_hide(wm);
    return res;
}

}  // namespace

int sampler_load_decoded(int fd, const char* name, int slot, sampler_instrument_state* st, tembra_net* net, int n) {
    const int format = tfs_get_file_format(nullptr, fd);
    if (format < SOUND_FORMAT_WAV || format > SOUND_FORMAT_FLAC) return -1;
    sampler_changed(slot, net);
    tfs_rewind(fd);
    tfs_sound_decoder d{};
    const int err = tfs_sound_decoder_init(nullptr, nullptr, fd, format, SOUND_CONVERT_ALL, &d);
    if (err != 0) {
        tlog_printf("tfs_sound_decoder_init() error %d\n", err);
        return -1;
    }
    const int bits = d.output_format == SOUND_SAMPLE_INT16 ? 16 : d.output_format == SOUND_SAMPLE_FLOAT32 ? 32 : 8;
    const uint64_t bpf = uint64_t(bits / 8) * uint64_t(std::max(d.channels, 0));
    uint64_t frames = d.length;
    if (bpf && frames * bpf > k_max_sample_bytes) frames = k_max_sample_bytes / bpf;
    uint8_t* data = bpf && d.output_bytes_per_frame == int(bpf)
                        ? sampler_new_sample(base_name(name), slot, uint32_t(frames * bpf), bits, d.channels, d.rate,
                                             st, net, n)
                        : nullptr;
    if (data) {
        const int target = n < 0 ? 0 : n;
        const uint32_t got = tfs_sound_decoder_read(&d, data, uint32_t(frames));
        uint8_t* h = static_cast<uint8_t*>(tembra_get_chunk(slot, sampler_info_chunk(target), net));
        // A stream shorter than its header said: the rest stays silent.
        (void)got;
        const uint32_t len = tbytes_get_le32(h + SS_LENGTH);
        if (d.loop_type != SOUND_LOOP_NONE && d.loop_start < len && uint64_t(d.loop_start) + d.loop_length <= len) {
            tbytes_put_le32(h + SS_LOOP_START, d.loop_start);
            tbytes_put_le32(h + SS_LOOP_LEN, d.loop_length);
            h[SS_FLAGS] = uint8_t((h[SS_FLAGS] & ~SAMPLER_LOOP_MASK) | (d.loop_type & SAMPLER_LOOP_MASK));
        } else {
            h[SS_FLAGS] &= uint8_t(~SAMPLER_LOOP_MASK);
        }
        sampler_changed(slot, net);
    }
    tfs_sound_decoder_deinit(&d);
    return data ? 0 : -1;
}

int sampler_load_fd(const char* name, int fd, int slot, sampler_instrument_state* st, tembra_net* net, int n) {
    if (!tembra_get_module(slot, net) || n >= SAMPLER_SLOTS) return -1;
    if (n >= 0) {
        tembra_remove_chunk(slot, sampler_info_chunk(n), net);
        tembra_remove_chunk(slot, sampler_data_chunk(n), net);
    }
    tfs_rewind(fd);
    uint8_t magic[12] = {};
    const size_t got = tfs_read(magic, 1, sizeof magic, fd);
    tfs_rewind(fd);
    const int res = got == sizeof magic && std::memcmp(magic, "Ext", 3) == 0 && magic[9] == 'I'
                        ? sampler_load_xi(fd, slot, st, net, n)
                        : sampler_load_decoded(fd, name, slot, st, net, n);
    // Voices never play on into samples that changed under them.
    if (sampler_data* d = sampler_get_data(slot, net)) sampler_stop_voices(d);
    return res;
}

int sampler_load_file(const char* name, int slot, sampler_instrument_state* st, tembra_net* net, int n) {
    const int fd = tfs_open(nullptr, name, "rb");
    if (!fd) return -1;
    const int res = sampler_load_fd(name, fd, slot, st, net, n);
    tfs_close(fd);
    return res;
}

// ------------------------------------------------------------ raw data

sampler_raw_ask_fn sampler_raw_ask = nullptr;

namespace {

bool is_picture(const uint8_t* m, size_t got) {
    if (got < 3) return false;
    return (m[0] == 0xFF && m[1] == 0xD8 && m[2] == 0xFF) || (m[0] == 'I' && m[1] == 'F') ||
           (m[0] == 'i' && m[1] == 'f');
}

// A failure: logged, and shown in an error dialog when there is a user
// interface.
void tell(const char* text, tembra_net* net) {
    if (!text) return;
    const char* plain = text[0] == '!' ? text + 1 : text;
    tlog_printf("%s\n", plain);
    if (window_manager* wm = tembra_gui_wm(net)) edialog_open(plain, nullptr, wm);
}

// A picture as an 8-bit sample at 44100 Hz, one frame per pixel.
int load_picture(int fd, const char* name, int slot, sampler_instrument_state* st, tembra_net* net, int n) {
    tfs_rewind(fd);
    tfs_image img{nullptr, TFS_PIXEL_GRAY8, 0, 0};
    tfs_load_jpeg(nullptr, nullptr, fd, &img);
    const uint64_t pixels = img.pixels && img.width > 0 && img.height > 0 ? uint64_t(img.width) * uint64_t(img.height) : 0;
    if (pixels == 0 || pixels > k_max_sample_bytes) {
        tmem_free(img.pixels);
        tell("JPEG loading error", net);
        return -1;
    }
    uint8_t* data = sampler_new_sample(base_name(name), slot, uint32_t(pixels), 8, 1, 44100, st, net, n);
    const uint8_t* px = static_cast<const uint8_t*>(img.pixels);
    if (data)
        for (uint64_t i = 0; i < pixels; i++) data[i] = uint8_t(px[i] ^ 0x80);  // pixel - 128
    tmem_free(img.pixels);
    return data ? 0 : -1;
}

// The questions (dialogs) come before the module mutex is taken: the
// Sampler plays on meanwhile.  -1 refused, 1 cancelled, 0 load (a picture
// asks nothing).
int ask_raw(const char* name, int slot, tembra_net* net, sampler_raw_format* f, bool* picture) {
    const int fd = name ? tfs_open(nullptr, name, "rb") : 0;
    uint8_t magic[4] = {};
    const size_t got = fd ? tfs_read(magic, 1, sizeof magic, fd) : 0;
    if (fd) tfs_close(fd);
    *picture = fd && is_picture(magic, got);
    if (*picture) return 0;
    *f = sampler_raw_format{2, 1, net->rate};
    return sampler_raw_ask ? sampler_raw_ask(slot, net, f) : sampler_raw_questions(slot, net, f);
}

// The raw data (or the picture) into sample n, under the module mutex.
int load_raw(const char* name, int slot, tembra_net* net, int n, const sampler_raw_format& f, bool picture) {
    sampler_data* d = sampler_get_data(slot, net);
    if (!d || n >= SAMPLER_SLOTS) return -1;
    sampler_changed(slot, net);
    if (picture) {
        const int fd = tfs_open(nullptr, name, "rb");
        const int res = fd ? load_picture(fd, name, slot, &d->inst, net, n) : -1;
        if (fd) tfs_close(fd);
        return res;
    }
    static constexpr int k_bits[4] = {32, 16, 8, 8};
    const int type = std::clamp(f.type, 0, 3);
    const int64_t size = tfs_get_file_size(name);
    if (size <= 0) {
        tell(tembra_text(294), net);
        return -1;
    }
    const uint32_t bytes = uint32_t(std::min<int64_t>(size, int64_t(k_max_sample_bytes)));
    uint8_t* data = sampler_new_sample(base_name(name), slot, bytes, k_bits[type], std::clamp(f.channels, 1, 2),
                                       std::clamp(f.rate, 1, 500000), &d->inst, net, n);
    const int in = data ? tfs_open(nullptr, name, "rb") : 0;
    if (!in) {
        tell(tembra_text(293), net);
        return -1;
    }
    const size_t read = tfs_read(data, 1, bytes, in);
    tfs_close(in);
    if (type == 3)
        for (size_t i = 0; i < read; i++) data[i] = uint8_t(data[i] + 128);
    return 0;
}

}  // namespace

int sampler_load(const char* name, int fd, int slot, tembra_net* net, int n, int raw) {
    sampler_data* d = sampler_get_data(slot, net);
    if (!d) return -1;
    tmutex* mm = tembra_get_module_mutex(slot, net);
    if (const int err = tmutex_lock(mm); err != 0) {
        tlog_printf("sampler_load: mutex lock error %d\n", err);
        return -1;
    }
    int res = load_showing_status(name, fd, slot, &d->inst, net, n);
    if (res != 0 && raw) {
        // No dialog while the mutex is held: the Sampler would be silent,
        // and a module deleted meanwhile would free a locked mutex.
        tmutex_unlock(mm);
        sampler_raw_format f{};
        bool picture = false;
        const int answer = n < SAMPLER_SLOTS ? ask_raw(name, slot, net, &f, &picture) : -1;
        if (sampler_get_data(slot, net) != d) return -1;  // deleted while the questions were open
        mm = tembra_get_module_mutex(slot, net);
        if (tmutex_lock(mm) != 0) return -1;
        res = answer < 0 ? -1 : answer > 0 ? 0 : load_raw(name, slot, net, n, f, picture);
    }
    if ((d = sampler_get_data(slot, net))) sampler_stop_voices(d);
    tmutex_unlock(mm);
    return res;
}

int sampler_load_copy(const char* name, int slot, tembra_net* net, int n) { return sampler_load(name, 0, slot, net, n, 1); }

int sampler_load_nolock(const char* name, int slot, tembra_net* net, int n) {
    sampler_data* d = sampler_get_data(slot, net);
    return d ? load_showing_status(name, 0, slot, &d->inst, net, n) : -1;
}
