// WAV reader and writer.
#include "engine/codecs/sound/wav.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tfs_format.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttext.h"
#include "engine/runtime/twav.h"

namespace {

struct wav_writer {
    int64_t header_pos;
    twav_layout layout;
    uint32_t data_bytes;
    bool failed;    // a write came back short
    bool too_long;  // frames were refused: they would have passed the size limit
};

// The test seam's limit of the data bytes; 0 for none.
std::atomic<uint32_t> g_data_limit{0};

// The most data bytes behind a header of this layout.
uint32_t data_limit(const twav_layout& l) {
    const uint32_t own = twav_max_data(l), seam = g_data_limit.load(std::memory_order_relaxed);
    return seam != 0 && seam < own ? seam : own;
}

bool is_id(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

bool read_exact(void* buf, size_t n, int fd) { return tfs_read(buf, 1, n, fd) == n; }

// What the encodings of WAV files we meet but do not read are called.
const char* wav_encoding_name(uint32_t tag) {
    switch (tag) {
    case 0x0002: return "Microsoft ADPCM";
    case 0x0006: return "A-law";
    case 0x0007: return "u-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0040: return "G.721 ADPCM";
    case 0x0050: return "MPEG audio";
    case 0x0055: return "MP3";
    case 0x00FF: return "AAC";
    case 0x0161: return "Windows Media Audio";
    case 0x2000: return "AC-3";
    default: return nullptr;
    }
}

}  // namespace

// ------------------------------------------------------ shared PCM reading

uint32_t sound_pcm_read_raw(tfs_sound_decoder* d, void* buffer, uint32_t frames) {
    auto* st = static_cast<sound_pcm_reader*>(d->priv);
    int bpf = d->stream_bytes_per_frame;
    if (!st || bpf <= 0) return 0;
    int64_t pos = tfs_tell(d->fd);
    if (pos < st->data_offset || pos >= st->data_end) return 0;
    int64_t avail = (st->data_end - pos) / bpf;
    uint32_t n = avail < int64_t(frames) ? uint32_t(avail) : frames;
    return uint32_t(tfs_read(buffer, size_t(bpf), n, d->fd));
}

int sound_pcm_seek(tfs_sound_decoder* d, uint32_t frame) {
    auto* st = static_cast<sound_pcm_reader*>(d->priv);
    if (!st) return -1;
    return tfs_seek(d->fd, st->data_offset + int64_t(frame) * d->stream_bytes_per_frame, 0);
}

int64_t sound_pcm_tell(tfs_sound_decoder* d) {
    auto* st = static_cast<sound_pcm_reader*>(d->priv);
    if (!st || d->stream_bytes_per_frame <= 0) return -1;
    return (tfs_tell(d->fd) - st->data_offset) / d->stream_bytes_per_frame;
}

// ------------------------------------------------------------------ reader

namespace {

// The three layouts of the same chunks: RIFF with 32-bit sizes; RF64 and
// BW64, whose "ds64" chunk holds the sizes that pass 32 bits; and Sony
// Wave64, whose chunks are named by 16-byte GUIDs, have 64-bit sizes that
// count their own header, and start on 8-byte boundaries.
enum class wav_layout { riff, rf64, wave64 };

uint64_t get_le64(const uint8_t* p) { return uint64_t(tbytes_get_le32(p)) | uint64_t(tbytes_get_le32(p + 4)) << 32; }

// The file's layout from its first bytes (read from the start; the
// descriptor is left after the file's header); false for a file shorter
// than a header.  A file of none of them is read as RIFF, as the format
// check sent it here.
bool read_layout(int fd, wav_layout* layout) {
    uint8_t h[40];
    const size_t got = tfs_read(h, 1, sizeof h, fd);
    *layout = wav_layout::riff;
    if (got == sizeof h && tfs_is_wave64_header(h)) {
        *layout = wav_layout::wave64;
        return true;
    }
    if (got < 12 || tfs_seek(fd, 12, 0) != 0) return false;
    if ((is_id(h, "RF64") || is_id(h, "BW64")) && is_id(h + 8, "WAVE")) *layout = wav_layout::rf64;
    return true;
}

struct wav_chunk {
    uint8_t id[4];     // the RIFF name (of a Wave64 GUID of the common tail; else zeros)
    uint64_t size;     // of the body
    int64_t body;      // where the body starts
    int64_t next;      // where the next chunk starts
};

bool read_chunk(int fd, wav_layout layout, wav_chunk* c) {
    const int64_t pos = tfs_tell(fd);
    uint8_t h[24];
    if (layout != wav_layout::wave64) {
        if (!read_exact(h, 8, fd)) return false;
        std::memcpy(c->id, h, 4);
        c->size = tbytes_get_le32(h + 4);
        c->body = pos + 8;
        c->next = c->body + int64_t(c->size) + int64_t(c->size & 1);
        return true;
    }
    if (!read_exact(h, 24, fd)) return false;
    const uint64_t whole = get_le64(h + 16);
    // The size counts the header; one beyond what a file can hold ends the walk.
    if (whole < 24 || whole > (uint64_t(1) << 62)) return false;
    if (std::memcmp(h + 4, tfs_w64_guid_tail, sizeof tfs_w64_guid_tail) == 0) std::memcpy(c->id, h, 4);
    else std::memset(c->id, 0, 4);
    c->size = whole - 24;
    c->body = pos + 24;
    c->next = pos + int64_t((whole + 7) & ~uint64_t(7));
    return true;
}

// The samples' format as the "fmt " chunk gives it.
struct wav_format {
    bool seen;
    uint32_t tag, channels, rate, bits;
};

// Reads and checks the "fmt " chunk whose body is at the descriptor: 0, or
// the refusal's code with the refusal set.
int read_format(tfs_sound_decoder* d, uint64_t size, wav_format* f) {
    uint8_t b[16];
    if (size < 16 || !read_exact(b, 16, d->fd)) {
        sound_decoder_refuse(d, ttext_tr("is a WAV file whose format chunk is damaged (%llu bytes long)"),
                             static_cast<unsigned long long>(size));
        return WAV_ERR_COMPRESSION;
    }
    uint32_t tag = tbytes_get_le16(b);
    const uint32_t channels = tbytes_get_le16(b + 2);
    const uint32_t rate = tbytes_get_le32(b + 4);
    const uint32_t bits = tbytes_get_le16(b + 14);
    if (tag == 0xFFFE) {
        uint8_t ext[24];
        if (size != 40 || !read_exact(ext, 24, d->fd)) {
            tlog_printf("WAV decoder: unsupported SubFormat size %llu\n", static_cast<unsigned long long>(size));
            sound_decoder_refuse(d, ttext_tr("is a WAV file whose format chunk is damaged (%llu bytes long)"),
                                 static_cast<unsigned long long>(size));
            return WAV_ERR_COMPRESSION;
        }
        tag = tbytes_get_le16(ext + 8);  // first two bytes of the sub-format
    }
    // The encoding first: compressed formats give bit widths (4 for ADPCM)
    // that would hide what the file really is.
    if (tag != 1 && tag != 3) {
        tlog_printf("WAV decoder: wrong compression format %d. Only uncompressed PCM files supported\n", int(tag));
        if (const char* name = wav_encoding_name(tag))
            sound_decoder_refuse(
                d, ttext_tr("is a WAV file of %s data; only PCM and floating-point WAV files are read"), name);
        else
            sound_decoder_refuse(
                d,
                ttext_tr("is a WAV file of an encoding that is not read (format 0x%04X); only PCM and floating-point "
                         "WAV files are read"),
                unsigned(tag));
        return WAV_ERR_COMPRESSION;
    }
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) {
        tlog_printf("WAV decoder: %d-bit sample width is not supported\n", int(bits));
        sound_decoder_refuse(
            d, ttext_tr("is a WAV file of %u-bit samples; samples of 8, 16, 24, 32 or 64 bits are read"), bits);
        return WAV_ERR_SAMPLE_WIDTH;
    }
    // Floats are 32 or 64 bits wide: anything else would be read as
    // integers.
    if (tag == 3 && bits != 32 && bits != 64) {
        sound_decoder_refuse(d, ttext_tr("is a WAV file of %u-bit floating-point samples; 32 and 64 bits are read"),
                             bits);
        return WAV_ERR_SAMPLE_WIDTH;
    }
    if (tag == 1 && bits == 64) {
        sound_decoder_refuse(
            d, ttext_tr("is a WAV file of 64-bit integer samples; integers of up to 32 bits are read"));
        return WAV_ERR_INT64;
    }
    if (channels == 0) {
        sound_decoder_refuse(d, ttext_tr("is a WAV file with no channels"));
        return WAV_ERR_NO_CHANNELS;
    }
    *f = wav_format{true, tag, channels, rate, bits};
    return 0;
}

// The first loop of a "smpl" chunk whose body is at the descriptor.
void read_loop(tfs_sound_decoder* d, uint64_t size) {
    uint8_t s[36];
    if (size < 36 || !read_exact(s, 36, d->fd)) return;
    // The loop count comes from the file: never more loops than the chunk
    // holds.  Only the first loop is used.
    uint64_t loops = tbytes_get_le32(s + 28);
    const uint64_t room = (size - 36) / 24;
    if (loops > room) loops = room;
    uint8_t l[24];
    if (loops == 0 || !read_exact(l, 24, d->fd)) return;
    const uint32_t type = tbytes_get_le32(l + 4);
    const uint32_t start = tbytes_get_le32(l + 8);
    const uint32_t end = tbytes_get_le32(l + 12);
    if (end >= start && end != 0xFFFFFFFFu) {
        d->loop_type = type == 1 ? SOUND_LOOP_PINGPONG : SOUND_LOOP_FORWARD;
        d->loop_start = start;
        d->loop_length = end + 1 - start;
    }
}

}  // namespace

int wav_decoder_init(tfs_sound_decoder* d) {
    auto* st = static_cast<sound_pcm_reader*>(tmem_znew(sizeof(sound_pcm_reader)));
    if (!st) return WAV_ERR_NO_DATA;
    d->priv = st;
    const int fd = d->fd;
    int64_t file_size = tfs_get_fd_file_size(fd);
    if (file_size < 0) file_size = 0;

    wav_layout layout;
    if (!read_layout(fd, &layout)) return WAV_ERR_NO_DATA;
    // The size of the samples in "ds64" (RF64, BW64), for a "data" chunk
    // whose own size says -1.
    uint64_t ds64_data = 0;
    bool have_ds64 = false;
    wav_format format{};
    uint64_t data_size = 0;
    // The chunks may come in any order ("fmt " after "data" too): the whole
    // file is walked before the format is applied.
    wav_chunk c{};
    while (read_chunk(fd, layout, &c)) {
        if (is_id(c.id, "fmt ")) {
            if (!format.seen)
                if (const int r = read_format(d, c.size, &format); r != 0) return r;
        } else if (is_id(c.id, "smpl")) {
            read_loop(d, c.size);
        } else if (layout == wav_layout::rf64 && is_id(c.id, "ds64")) {
            uint8_t b[16];
            if (c.size >= 16 && read_exact(b, 16, fd)) {
                ds64_data = get_le64(b + 8);
                have_ds64 = true;
            }
        } else if (is_id(c.id, "data") && st->data_offset == 0) {
            data_size = layout == wav_layout::rf64 && have_ds64 && c.size == 0xFFFFFFFFu ? ds64_data : c.size;
            st->data_offset = c.body;
            if (data_size != c.size)
                c.next = c.body + int64_t(std::min<uint64_t>(data_size + (data_size & 1), uint64_t(INT64_MAX) / 2));
        }
        // Chunks behind the samples are read as well ("smpl", or "fmt ").
        if (file_size > 0 && c.next >= file_size) break;
        if (tfs_seek(fd, c.next, 0) != 0) break;
    }
    if (st->data_offset == 0) {
        sound_decoder_refuse(d, ttext_tr("is a WAV file without sound data (no 'data' chunk)"));
        return WAV_ERR_NO_DATA;
    }
    // Without its format the samples could be anything: never guessed.
    if (!format.seen) {
        sound_decoder_refuse(d, ttext_tr("is a WAV file without its sample format (no 'fmt ' chunk)"));
        return WAV_ERR_NO_FORMAT;
    }
    st->data_end = st->data_offset + int64_t(std::min<uint64_t>(data_size, uint64_t(INT64_MAX) / 2));
    // A file written to a pipe gives a size it could not know (0xFFFFFFFF,
    // 0x7FFFF000), a cut file one it does not hold: the samples are what
    // the file holds.
    if (file_size > 0 && st->data_end > file_size) {
        tlog_printf("WAV decoder: 'data' chunk of %llu bytes, %lld in the file: reading those\n",
                    static_cast<unsigned long long>(data_size), static_cast<long long>(file_size - st->data_offset));
        st->data_end = file_size > st->data_offset ? file_size : st->data_offset;
    }
    d->channels = int(format.channels);
    d->rate = int(format.rate);
    const int64_t frames = (st->data_end - st->data_offset) / (format.bits / 8) / format.channels;
    d->length = frames > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(frames);
    switch (format.bits) {
    case 8: d->stream_format = SOUND_SAMPLE_INT8; break;
    case 16: d->stream_format = SOUND_SAMPLE_INT16; break;
    case 24: d->stream_format = SOUND_SAMPLE_INT24; break;
    case 32: d->stream_format = format.tag == 3 ? SOUND_SAMPLE_FLOAT32 : SOUND_SAMPLE_INT32; break;
    default: d->stream_format = SOUND_SAMPLE_FLOAT64; break;
    }
    d->stream_bytes_per_sample = sound_sample_format_bytes(d->stream_format);
    d->stream_bytes_per_frame = d->stream_bytes_per_sample * d->channels;
    tfs_seek(fd, st->data_offset, 0);
    return 0;
}

uint32_t wav_decoder_read(tfs_sound_decoder* d, void* buffer, uint32_t frames) {
    uint32_t n = sound_pcm_read_raw(d, buffer, frames);
    if (d->stream_format == SOUND_SAMPLE_INT8) {
        auto* p = static_cast<uint8_t*>(buffer);
        size_t count = size_t(n) * size_t(d->stream_bytes_per_frame);
        for (size_t i = 0; i < count; i++) p[i] = uint8_t(p[i] - 128);
    }
    return n;
}

int wav_decoder_seek(tfs_sound_decoder* d, uint32_t frame) { return sound_pcm_seek(d, frame); }

int64_t wav_decoder_tell(tfs_sound_decoder* d) { return sound_pcm_tell(d); }

void wav_decoder_deinit(tfs_sound_decoder* d) {
    tmem_free(d->priv);
    d->priv = nullptr;
}

// ------------------------------------------------------------------ writer

int wav_encoder_init(tfs_sound_encoder* e) {
    auto* w = static_cast<wav_writer*>(tmem_znew(sizeof(wav_writer)));
    if (!w) return -2;
    e->priv = w;
    twav_format f{};
    f.channels = e->channels;
    f.rate = e->rate;
    f.bytes_per_sample = e->bytes_per_sample;
    f.is_float = e->sample_format == SOUND_SAMPLE_FLOAT32 || e->sample_format == SOUND_SAMPLE_FLOAT64;
    f.loop_type = e->loop_type == SOUND_LOOP_PINGPONG ? 2 : e->loop_type != 0 ? 1 : 0;
    f.loop_start = e->loop_start;
    f.loop_length = e->loop_length;
    // The declared size only has to be a good guess (it is fixed at the
    // end); the header limits it so that it cannot wrap.
    uint8_t h[TWAV_HEADER_MAX];
    w->layout = twav_make_header(h, f, uint64_t(e->bytes_per_frame) * e->length);
    w->header_pos = tfs_tell(e->fd);
    if (tfs_write(h, 1, w->layout.header_bytes, e->fd) != w->layout.header_bytes) return -3;
    return 0;
}

int32_t wav_encoder_write(tfs_sound_encoder* e, const void* buffer, uint32_t frames) {
    auto* w = static_cast<wav_writer*>(e->priv);
    const uint32_t bpf = uint32_t(e->bytes_per_frame);
    // After a short write the data would no longer line up with the frames,
    // and after a refusal the file would miss the frames refused.
    if (!w || bpf == 0 || w->failed || w->too_long) return 0;
    // The RIFF and data sizes are 32-bit: the frames that would pass what
    // they can declare make the file fail instead of ending it cut short.
    if (w->data_bytes + uint64_t(frames) * bpf > data_limit(w->layout)) {
        w->too_long = true;
        tlog_printf("WAV encoder: more than %u bytes of sound; a WAV file can't hold them\n",
                    unsigned(data_limit(w->layout)));
        return 0;
    }
    if (frames > 0x7FFFFFFFu) frames = 0x7FFFFFFFu;

    size_t written = 0;
    if (e->sample_format != SOUND_SAMPLE_INT8) {
        written = tfs_write(buffer, bpf, frames, e->fd);
    } else {
        // 8-bit WAV data is unsigned: flip a copy, the caller's buffer stays.
        const auto* src = static_cast<const uint8_t*>(buffer);
        const size_t total = size_t(frames) * bpf;
        uint8_t tmp[4096];
        size_t bytes = 0;
        while (bytes < total) {
            const size_t n = total - bytes < sizeof(tmp) ? total - bytes : sizeof(tmp);
            for (size_t i = 0; i < n; i++) tmp[i] = uint8_t(src[bytes + i] + 128);
            const size_t got = tfs_write(tmp, 1, n, e->fd);
            bytes += got;
            if (got < n) break;
        }
        written = bytes / bpf;  // only whole frames count
    }
    if (written < frames) w->failed = true;
    w->data_bytes += uint32_t(written * bpf);
    return int32_t(written);
}

int wav_encoder_deinit(tfs_sound_encoder* e) {
    auto* w = static_cast<wav_writer*>(e->priv);
    if (!w) return 0;
    const int fd = e->fd;
    bool ok = !w->failed;
    if ((w->data_bytes & 1) && tfs_putc(0, fd) < 0) ok = false;
    if (twav_patch_sizes(fd, w->header_pos, w->layout, w->data_bytes) != 0) ok = false;
    const bool too_long = w->too_long;
    tmem_free(w);
    e->priv = nullptr;
    return too_long ? SOUND_ERR_TOO_LONG : ok ? 0 : SOUND_ERR_WRITE;
}

uint64_t wav_max_frames(uint32_t bytes_per_frame, bool with_loop, bool is_float) {
    twav_format f{};
    f.channels = 1;
    f.bytes_per_sample = int(bytes_per_frame);
    f.is_float = is_float;
    f.loop_type = with_loop ? 1 : 0;
    f.loop_length = with_loop ? 1 : 0;
    uint8_t h[TWAV_HEADER_MAX];
    const twav_layout l = twav_make_header(h, f, 0);
    return bytes_per_frame ? data_limit(l) / bytes_per_frame : 0;
}

void wav_set_data_limit(uint32_t bytes) { g_data_limit.store(bytes, std::memory_order_relaxed); }
