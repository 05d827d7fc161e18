// XM and MOD readers into the song record, its operations, and the XI
// writer for one instrument of it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/project/zintra_xm.h"

namespace {

// Reads n bytes; what the file does not hold reads as zero.  The count read.
size_t read_some(void* buf, size_t n, int fd) {
    size_t got = n ? tfs_read(buf, 1, n, fd) : 0;
    if (got < n) std::memset(static_cast<uint8_t*>(buf) + got, 0, n - got);
    return got;
}

uint64_t bytes_left(int fd) {
    const int64_t size = tfs_get_fd_file_size(fd), pos = tfs_tell(fd);
    return size > pos && pos >= 0 ? uint64_t(size - pos) : 0;
}

void copy_text(char* dst, const uint8_t* src, size_t n) {
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

int bytes_per_frame(const xm_sample* s) { return ((s->type & 0x10) ? 2 : 1) * ((s->type & 0x40) ? 2 : 1); }

// ------------------------------------------------------------------- XM

// Files before version 0x0104 have an 8-byte pattern header holding the
// rows less one in a byte.
int read_xm_pattern(int fd, int num, xm_song* song) {
    uint8_t h[9];
    const bool old = song->version < 0x0104;
    if (read_some(h, old ? 8 : 9, fd) < (old ? 8u : 9u)) return -1;
    const int rows = old ? h[5] + 1 : std::min<int>(int(tbytes_get_le16(h + 5)), XM_MAX_ROWS);
    const uint32_t packed = old ? tbytes_get_le16(h + 6) : tbytes_get_le16(h + 7);
    std::vector<uint8_t> buf(packed);
    read_some(buf.data(), packed, fd);
    if (num >= XM_MAX_PATTERNS) return 0;  // past the table: skipped by its packed size
    // An empty pattern keeps its rows but holds no cells, so headers alone
    // size nothing.
    xm_new_pattern(num, packed ? rows : 0, song->channels, song);
    xm_pattern* p = song->patterns[num];
    if (!p) return 0;
    if (!packed) {
        p->rows = uint16_t(rows);
        return 0;
    }
    if (!p->cells) return 0;
    // The packed size bounds the decoding; cells of channels past the
    // kept ones are decoded and dropped.
    const int file_channels = song->channels;
    size_t at = 0;
    for (int r = 0; r < rows && at < packed; r++)
        for (int c = 0; c < file_channels && at < packed; c++) {
            uint8_t cell[5] = {};
            uint8_t b = buf[at++];
            if (b & 0x80) {
                for (int f = 0; f < 5; f++)
                    if ((b >> f) & 1) cell[f] = at < packed ? buf[at++] : 0;
            } else {
                cell[0] = b;
                for (int f = 1; f < 5; f++) cell[f] = at < packed ? buf[at++] : 0;
            }
            if (c < p->channels) std::memcpy(p->cells + (size_t(r) * p->channels + c) * 8, cell, 5);
        }
    return 0;
}

// One instrument's headers.  1 stop reading instruments (keeping what was
// read), 0 go on.
int read_xm_instrument(int fd, int num, xm_song* song) {
    uint8_t w[4];
    if (read_some(w, 4, fd) < 4) return 1;
    const uint32_t size = tbytes_get_le32(w);
    if (size > 0x100000) return 1;
    uint8_t h[25];
    read_some(h, 25, fd);
    const int count = int(tbytes_get_le16(h + 23));
    if (count > XM_MAX_SAMPLES) return 1;
    char name[23];
    copy_text(name, h, 22);
    xm_new_instrument(num, name, count, song);
    xm_instrument* in = song->instruments[num];
    if (!in) return 1;
    uint32_t sh = 40;
    if (size >= 30 && count > 0 && size > 242) {
        if (read_some(w, 4, fd) < 4) return 1;
        sh = tbytes_get_le32(w);
        if (sh > 0x100000) return 1;
        read_some(in->body, XM_INSTRUMENT_BODY, fd);
        if (size == 245 || size == 246) {
            read_some(in->extension, 2 + (size - 243), fd);
        } else {
            tfs_seek(fd, 2 + (size > 243 ? int64_t(size) - 243 : 0), 1);
        }
    } else {
        if (size > 29) tfs_seek(fd, int64_t(size) - 29, 1);
        return 0;
    }
    for (int s = 0; s < count; s++) {
        uint8_t sb[40] = {};
        read_some(sb, std::min<uint32_t>(sh, 40), fd);
        if (sh > 40) tfs_seek(fd, int64_t(sh) - 40, 1);
        char sname[23];
        copy_text(sname, sb + 18, 22);
        xm_new_sample(s, num, sh > 39 ? sname : "", 0, sb[14], song);
        xm_sample* x = in->samples[s];
        x->length = tbytes_get_le32(sb);
        x->loop_start = tbytes_get_le32(sb + 4);
        x->loop_length = tbytes_get_le32(sb + 8);
        x->volume = sb[12];
        x->finetune = int8_t(sb[13]);
        x->panning = sb[15];
        x->relative_note = int8_t(sb[16]);
        x->reserved = sh > 17 ? sb[17] : 0;
    }
    return 0;
}

// The sample data of one instrument: 0, or -1 when it is cut short.
int read_xm_sample_data(int fd, xm_instrument* in) {
    if (!in) return 0;
    for (int s = 0; s < in->sample_count; s++) {
        xm_sample* x = in->samples[s];
        if (!x || !x->length) continue;
        // The length must be there before anything is sized by it.
        if (x->length > bytes_left(fd)) return -1;
        x->data = static_cast<uint8_t*>(tmem_new(x->length, "xm_new_sample"));
        if (!x->data || tfs_read(x->data, 1, x->length, fd) != x->length) return -1;
        if (x->type & 0x10) {
            uint16_t acc = 0;
            for (uint32_t i = 0; i + 1 < x->length; i += 2) {
                acc = uint16_t(acc + tbytes_get_le16(x->data + i));
                tbytes_put_le16(x->data + i, acc);
            }
        } else {
            uint8_t acc = 0;
            for (uint32_t i = 0; i < x->length; i++) x->data[i] = acc = uint8_t(acc + x->data[i]);
        }
        xm_sample_bytes_to_frames(x);
    }
    return 0;
}

// ------------------------------------------------------------------ MOD

bool has31(const uint8_t* g) {
    return (g[0] == 'M' && g[2] == 'K') || std::memcmp(g, "FLT", 3) == 0 || std::memcmp(g + 1, "CHN", 3) == 0 ||
           std::memcmp(g, "CD81", 4) == 0 || std::memcmp(g, "OKTA", 4) == 0 || (g[2] == 'C' && g[3] == 'N') ||
           std::memcmp(g, "FEST", 4) == 0 || std::memcmp(g, "TDZ", 3) == 0 || (g[2] == 'C' && g[3] == 'H');
}

bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

int mod_channels(const uint8_t* g) {
    // Counts written out in the signature ("TDZ3", "10CH", "16CN").
    if (std::memcmp(g, "TDZ", 3) == 0 && digit(g[3])) return std::max(1, g[3] - '0');
    if (digit(g[0]) && digit(g[1]) && g[2] == 'C' && (g[3] == 'H' || g[3] == 'N'))
        return std::clamp((g[0] - '0') * 10 + g[1] - '0', 1, XM_MAX_CHANNELS);
    switch (g[0]) {
    case '6': return 6;
    case '8':
    case 'O': return 8;
    case 'C': return 12;
    case 'X': return 16;
    default: return 4;
    }
}

}  // namespace

int xm_mod_note(int period) {
    if (period <= 0) return 0;
    const int n = 1 + int(12.0 * std::log2(6848.0 / period) + 0.5);
    return std::clamp(n, 1, 96);
}

// ---------------------------------------------------------------- records

xm_song* xm_new_song() {
    auto* s = static_cast<xm_song*>(tmem_znew(sizeof(xm_song)));
    if (!s) return nullptr;
    std::memcpy(s->id, "Extended Module: ", 17);
    s->marker = 0x1A;
    std::memcpy(s->tracker, "Zintra              ", 20);
    s->version = 0x0104;
    s->header_size = 276;
    s->length = 1;
    s->pattern_count = 1;
    s->tempo = 6;
    s->bpm = 125;
    return s;
}

void xm_new_pattern(int num, int rows, int channels, xm_song* song) {
    if (!song || num < 0 || num >= XM_MAX_PATTERNS) return;
    xm_remove_pattern(num, song);
    auto* p = static_cast<xm_pattern*>(tmem_znew(sizeof(xm_pattern)));
    if (!p) return;
    p->rows = uint16_t(std::clamp(rows, 0, XM_MAX_ROWS));
    p->channels = uint16_t(std::clamp(channels, 0, XM_MAX_CHANNELS));
    p->data_size = uint32_t(p->rows) * p->channels * 8;
    if (p->data_size) {
        p->cells = static_cast<uint8_t*>(tmem_znew(p->data_size));
        if (!p->cells) p->rows = 0, p->data_size = 0;
    }
    song->patterns[num] = p;
}

void xm_remove_pattern(int num, xm_song* song) {
    if (!song || num < 0 || num >= XM_MAX_PATTERNS || !song->patterns[num]) return;
    tmem_free(song->patterns[num]->cells);
    tmem_free(song->patterns[num]);
    song->patterns[num] = nullptr;
}

void xm_new_instrument(int num, const char* name, int samples, xm_song* song) {
    if (!song || num < 0 || num >= XM_MAX_INSTRUMENTS) return;
    xm_remove_instrument(num, song);
    auto* in = static_cast<xm_instrument*>(tmem_znew(sizeof(xm_instrument)));
    if (!in) return;
    if (name) std::memcpy(in->name, name, std::min(std::strlen(name), sizeof in->name));
    in->sample_count = uint16_t(std::clamp(samples, 0, XM_MAX_SAMPLES));
    in->body[96 + 96] = 1;  // one volume point
    in->body[96 + 97] = 1;  // one panning point
    song->instruments[num] = in;
}

void xm_remove_instrument(int num, xm_song* song) {
    if (!song || num < 0 || num >= XM_MAX_INSTRUMENTS || !song->instruments[num]) return;
    for (int s = 0; s < XM_MAX_SAMPLES; s++) xm_remove_sample(s, num, song);
    tmem_free(song->instruments[num]);
    song->instruments[num] = nullptr;
}

void xm_new_sample(int sample, int instrument, const char* name, uint32_t bytes, int type, xm_song* song) {
    if (!song || sample < 0 || sample >= XM_MAX_SAMPLES || instrument < 0 || instrument >= XM_MAX_INSTRUMENTS) return;
    xm_instrument* in = song->instruments[instrument];
    if (!in) return;
    xm_remove_sample(sample, instrument, song);
    auto* s = static_cast<xm_sample*>(tmem_znew(sizeof(xm_sample)));
    if (!s) return;
    if (name) std::memcpy(s->name, name, std::min(std::strlen(name), sizeof s->name));
    s->length = bytes;
    s->type = uint8_t(type);
    s->volume = 64;
    s->panning = 128;
    if (bytes) {
        s->data = static_cast<uint8_t*>(tmem_znew(bytes));
        if (!s->data) s->length = 0;
    }
    in->samples[sample] = s;
}

void xm_remove_sample(int sample, int instrument, xm_song* song) {
    if (!song || sample < 0 || sample >= XM_MAX_SAMPLES || instrument < 0 || instrument >= XM_MAX_INSTRUMENTS) return;
    xm_instrument* in = song->instruments[instrument];
    if (!in || !in->samples[sample]) return;
    tmem_free(in->samples[sample]->data);
    tmem_free(in->samples[sample]);
    in->samples[sample] = nullptr;
}

void xm_remove_song(xm_song* song) {
    if (!song) return;
    for (int p = 0; p < XM_MAX_PATTERNS; p++) xm_remove_pattern(p, song);
    for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) xm_remove_instrument(i, song);
    tmem_free(song);
}

void xm_sample_bytes_to_frames(xm_sample* s) {
    if (!s) return;
    const uint32_t b = uint32_t(bytes_per_frame(s));
    s->length /= b;
    s->loop_start /= b;
    s->loop_length /= b;
}

void xm_sample_frames_to_bytes(xm_sample* s) {
    if (!s) return;
    const uint32_t b = uint32_t(bytes_per_frame(s));
    s->length *= b;
    s->loop_start *= b;
    s->loop_length *= b;
}

// ---------------------------------------------------------------- readers

int xm_load_xm(int fd, xm_song* song) {
    if (!song) return -1;
    song->mod = 0;
    uint8_t h[64];
    read_some(h, 64, fd);
    std::memcpy(song->id, h, 17);
    copy_text(song->name, h + 17, 20);
    song->marker = h[37];
    copy_text(song->tracker, h + 38, 20);
    song->version = uint16_t(tbytes_get_le16(h + 58));
    const uint32_t hs = tbytes_get_le32(h + 60);
    song->header_size = hs;
    if (hs < 4) return -1;  // no room for its own size: not an XM header
    uint8_t f[272] = {};
    if (hs <= 276) {
        read_some(f, hs - 4, fd);
    } else {
        read_some(f, 272, fd);
        tfs_seek(fd, int64_t(hs) - 276, 1);
    }
    song->length = uint16_t(std::min<uint32_t>(tbytes_get_le16(f), XM_ORDERS));
    song->restart = uint16_t(tbytes_get_le16(f + 2));
    song->channels = uint16_t(tbytes_get_le16(f + 4));
    song->pattern_count = uint16_t(tbytes_get_le16(f + 6));
    song->instrument_count = uint16_t(tbytes_get_le16(f + 8));
    song->flags = uint16_t(tbytes_get_le16(f + 10));
    song->tempo = uint16_t(tbytes_get_le16(f + 12));
    song->bpm = uint16_t(tbytes_get_le16(f + 14));
    std::memcpy(song->order, f + 16, XM_ORDERS);
    // Patterns past the table are read over by their packed size.  Files
    // before version 0x0104 hold the instrument headers first, then the
    // patterns, then all sample data.
    const bool old = song->version < 0x0104;
    const int instruments = std::min<int>(song->instrument_count, XM_MAX_INSTRUMENTS);
    int read = 0;
    auto headers = [&] {
        for (; read < instruments; read++) {
            if (read_xm_instrument(fd, read, song) != 0) break;
            if (!old && read_xm_sample_data(fd, song->instruments[read]) != 0) return -1;
        }
        return 0;
    };
    if (old && headers() != 0) return -1;
    for (int p = 0; p < song->pattern_count; p++)
        if (read_xm_pattern(fd, p, song) != 0) break;
    if (!old) return headers();
    for (int i = 0; i < read; i++)
        if (read_xm_sample_data(fd, song->instruments[i]) != 0) return -1;
    return 0;
}

int xm_load_mod(int fd, xm_song* song) {
    if (!song) return -1;
    song->mod = 1;
    uint8_t g[4];
    tfs_seek(fd, 1080, 0);
    read_some(g, 4, fd);
    const int samples = has31(g) ? 31 : 15;
    tfs_rewind(fd);
    uint8_t name[20];
    read_some(name, 20, fd);
    copy_text(song->name, name, 20);
    for (int i = 0; i < samples; i++) {
        uint8_t h[30];
        read_some(h, 30, fd);
        char iname[23];
        copy_text(iname, h, 22);
        const uint32_t length = tbytes_get_be16(h + 22) * 2;
        xm_new_instrument(i, iname, length ? 1 : 0, song);
        xm_instrument* in = song->instruments[i];
        if (!in) continue;
        const uint8_t ext[5] = {64, 0, 80, 0, 0};
        std::memcpy(in->extension, ext, 5);
        if (!length) continue;
        const uint32_t loop_length = tbytes_get_be16(h + 28) * 2;
        const bool loop = loop_length > 2;
        xm_new_sample(0, i, "", 0, loop ? 1 : 0, song);
        xm_sample* s = in->samples[0];
        if (!s) continue;
        s->length = length;  // the data is read after the patterns
        s->loop_start = tbytes_get_be16(h + 26) * 2;
        s->loop_length = loop ? loop_length : 0;
        s->finetune = int8_t(uint8_t(h[24] << 4));
        s->volume = h[25];
    }
    uint8_t lb[2];
    read_some(lb, 2, fd);
    song->length = std::min<uint16_t>(lb[0], 128);
    read_some(song->order, 128, fd);
    song->channels = 4;
    if (samples == 31) {
        read_some(g, 4, fd);
        song->channels = uint16_t(mod_channels(g));
    }
    int count = 0;
    for (int o = 0; o < 128; o++) count = std::max(count, song->order[o] + 1);
    song->pattern_count = uint16_t(count);
    for (int p = 0; p < count; p++) {
        xm_new_pattern(p, 64, song->channels, song);
        xm_pattern* pat = song->patterns[p];
        std::vector<uint8_t> raw(size_t(64) * song->channels * 4);
        read_some(raw.data(), raw.size(), fd);
        if (!pat || !pat->cells) continue;
        for (int r = 0; r < 64; r++)
            for (int c = 0; c < song->channels; c++) {
                const uint8_t* b = &raw[(size_t(r) * song->channels + c) * 4];
                uint8_t* cell = pat->cells + (size_t(r) * pat->channels + c) * 8;
                const int period = (b[0] & 0x0F) * 256 + b[1];
                uint8_t effect = b[2] & 0x0F, param = b[3];
                if ((effect == 1 || effect == 2 || effect == 0xA) && param == 0) effect = 0;
                cell[0] = uint8_t(xm_mod_note(period));
                cell[1] = uint8_t((b[0] & 0xF0) + (b[2] >> 4));
                cell[3] = effect;
                cell[4] = param;
            }
    }
    for (int i = 0; i < samples; i++) {
        xm_instrument* in = song->instruments[i];
        xm_sample* s = in ? in->samples[0] : nullptr;
        if (!s || !s->length) continue;
        s->data = static_cast<uint8_t*>(tmem_znew(s->length));
        if (!s->data) {
            s->length = 0;
            continue;
        }
        read_some(s->data, s->length, fd);
    }
    return 0;
}

xm_song* xm_load_song(int fd) {
    xm_song* song = xm_new_song();
    if (!song) return nullptr;
    tfs_rewind(fd);
    char id[15] = {};
    read_some(id, 15, fd);
    tfs_rewind(fd);
    // Shorter than a 15-sample MOD header: not a song at all.
    constexpr int64_t k_min_mod = 20 + 15 * 30 + 2 + 128;
    const bool xm = std::memcmp(id, "Extended Module", 15) == 0;
    if (!xm && tfs_get_fd_file_size(fd) < k_min_mod) {
        xm_remove_song(song);
        return nullptr;
    }
    const int r = xm ? xm_load_xm(fd, song) : xm_load_mod(fd, song);
    if (r != 0) {
        xm_remove_song(song);
        return nullptr;
    }
    return song;
}

xm_song* xm_load_song_from_file(const char* name) {
    const int fd = name ? tfs_open(nullptr, name, "rb") : 0;
    if (!fd) return nullptr;
    xm_song* s = xm_load_song(fd);
    tfs_close(fd);
    return s;
}

// -------------------------------------------------------------------- XI

uint32_t xm_instrument_file_size(int num, const xm_song* song) {
    if (!song || num < 0 || num >= XM_MAX_INSTRUMENTS || !song->instruments[num]) return 0;
    const xm_instrument* in = song->instruments[num];
    uint32_t size = 298;
    for (int s = 0; s < in->sample_count; s++) {
        size += 40;
        if (const xm_sample* x = in->samples[s]; x && x->data) size += x->length * uint32_t(bytes_per_frame(x));
    }
    return size;
}

int xm_save_instrument(int fd, int num, const xm_song* song) {
    if (!song || num < 0 || num >= XM_MAX_INSTRUMENTS || !song->instruments[num]) return -1;
    const xm_instrument* in = song->instruments[num];
    std::vector<uint8_t> out(298, 0);
    std::memcpy(out.data(), "Extended Instrument: ", 21);
    std::memcpy(out.data() + 21, in->name, 22);
    out[43] = 0x1A;
    tbytes_put_le16(&out[64], 0x0102);
    std::memcpy(&out[66], in->body, XM_INSTRUMENT_BODY);
    tbytes_put_le16(&out[296], in->sample_count);
    for (int s = 0; s < in->sample_count; s++) {
        uint8_t h[40] = {};
        if (const xm_sample* x = in->samples[s]) {
            const uint32_t b = uint32_t(bytes_per_frame(x));
            tbytes_put_le32(h, x->data ? x->length * b : 0);
            tbytes_put_le32(h + 4, x->loop_start * b);
            tbytes_put_le32(h + 8, x->loop_length * b);
            h[12] = x->volume;
            h[13] = uint8_t(x->finetune);
            h[14] = x->type;
            h[15] = x->panning;
            h[16] = uint8_t(x->relative_note);
            h[17] = x->reserved;
            std::memcpy(h + 18, x->name, 22);
        }
        out.insert(out.end(), h, h + 40);
    }
    for (int s = 0; s < in->sample_count; s++) {
        const xm_sample* x = in->samples[s];
        if (!x || !x->data) continue;
        const size_t n = size_t(x->length) * size_t(bytes_per_frame(x));
        const size_t at = out.size();
        out.resize(at + n);
        if (x->type & 0x10) {
            uint16_t prev = 0;
            for (size_t i = 0; i + 1 < n; i += 2) {
                const uint16_t v = uint16_t(tbytes_get_le16(x->data + i));
                tbytes_put_le16(&out[at + i], uint16_t(v - prev));
                prev = v;
            }
        } else {
            uint8_t prev = 0;
            for (size_t i = 0; i < n; i++) {
                out[at + i] = uint8_t(x->data[i] - prev);
                prev = x->data[i];
            }
        }
    }
    return tfs_write(out.data(), 1, out.size(), fd) == out.size() ? 0 : -1;
}
