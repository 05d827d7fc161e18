// XM and MOD readers into the song record, its operations, and the XI
// writer for one instrument of it.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttext.h"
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

// The 4-bit ADPCM packing: a table of 16 signed steps, then one nibble a
// sample (low nibble first), each adding its step to the last value.
// `packed` holds 16 + (frames + 1) / 2 bytes.
void adpcm_decode(const uint8_t* packed, uint32_t frames, uint8_t* out) {
    const uint8_t* table = packed;
    const uint8_t* nibbles = packed + 16;
    uint8_t acc = 0;
    for (uint32_t i = 0; i < frames; i++) {
        const uint8_t b = nibbles[i / 2];
        acc = uint8_t(acc + table[(i & 1) ? b >> 4 : b & 0x0F]);
        out[i] = acc;
    }
}

uint32_t adpcm_bytes(uint32_t frames) { return 16 + (frames + 1) / 2; }

// Reads one 8-bit sample of `bytes` frames into data: as raw bytes, or
// unpacked when "ADPCM" marks the data or *adpcm says so (*adpcm tells
// which was read).  False when the file ends first (what was there is
// kept, the rest silent).
bool read_sample_bytes(int fd, uint8_t* data, uint32_t bytes, bool* adpcm) {
    uint8_t mark[5] = {};
    const int64_t at = tfs_tell(fd);
    if (read_some(mark, 5, fd) == 5 && std::memcmp(mark, "ADPCM", 5) == 0) *adpcm = true;
    else tfs_seek(fd, at, 0);
    if (!*adpcm) return read_some(data, bytes, fd) == bytes;
    std::vector<uint8_t> packed(adpcm_bytes(bytes));
    const bool whole = read_some(packed.data(), packed.size(), fd) == packed.size();
    adpcm_decode(packed.data(), bytes, data);
    return whole;
}

// What the reader found wrong, in the log and added to the song's problem
// (several are joined with "; ").
[[gnu::format(printf, 2, 3)]] void note_problem(xm_song* song, const char* format, ...) {
    char text[2 * sizeof song->problem];  // the join below cuts it between letters
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    tlog_printf("%s import: %s\n", song->mod ? "MOD" : "XM", text);
    std::string joined = song->problem;
    joined += (joined.empty() ? "" : "; ") + std::string(text);
    if (joined.size() >= sizeof song->problem) {  // cut, but never inside a letter
        size_t n = sizeof song->problem - 1;
        while (n > 0 && (static_cast<unsigned char>(joined[n]) & 0xC0) == 0x80) n--;
        joined.resize(n);
    }
    std::memcpy(song->problem, joined.c_str(), joined.size() + 1);
}

// ------------------------------------------------------------------- XM

// Files before version 0x0104 have an 8-byte pattern header holding the
// rows less one in a byte.  0, 1 when the file ends inside the pattern
// data (the cells it holds are kept), -1 when it ends before the header.
// Packed data that does not fill the header's rows and channels cell by
// cell, or runs past them, is read as far as it goes (the rest of the
// pattern is empty) and *damage says how it is off.
int read_xm_pattern(int fd, int num, xm_song* song, std::string* damage) {
    uint8_t h[9];
    const bool old = song->version < 0x0104;
    if (read_some(h, old ? 8 : 9, fd) < (old ? 8u : 9u)) return -1;
    const int rows = old ? h[5] + 1 : std::min<int>(int(tbytes_get_le16(h + 5)), XM_MAX_ROWS);
    uint32_t packed = old ? tbytes_get_le16(h + 6) : tbytes_get_le16(h + 7);
    std::vector<uint8_t> buf(packed);
    const uint32_t held = uint32_t(read_some(buf.data(), packed, fd));
    const int result = held < packed ? 1 : 0;
    packed = held;
    if (num >= XM_MAX_PATTERNS) return result;  // past the table: skipped by its packed size
    // Cells are held only for the rows the packed data can reach (each
    // cell takes a byte at least); the rows after them are empty, so
    // headers alone size nothing.
    const int file_channels = song->channels;
    const int cell_rows =
        file_channels && packed ? std::min<int>(rows, int(packed / uint32_t(file_channels)) + 1) : 0;
    xm_new_pattern(num, cell_rows, file_channels, song);
    xm_pattern* p = song->patterns[num];
    if (!p) return result;
    // A pattern the file ends in before its first cell has no rows.
    p->rows = uint16_t(result && !p->cells ? 0 : rows);
    if (!p->cells) return result;
    // The packed size bounds the decoding; cells of channels past the
    // kept ones are decoded and dropped.
    size_t at = 0;
    int whole = 0;  // rows whose every cell the data holds
    for (int r = 0; r < cell_rows && at < packed; r++) {
        bool ran_out = false;
        for (int c = 0; c < file_channels; c++) {
            if (at >= packed) {
                ran_out = true;
                break;
            }
            uint8_t cell[5] = {};
            uint8_t b = buf[at++];
            auto next = [&]() -> uint8_t {
                ran_out |= at >= packed;
                return at < packed ? buf[at++] : 0;
            };
            if (b & 0x80) {
                for (int f = 0; f < 5; f++)
                    if ((b >> f) & 1) cell[f] = next();
            } else {
                cell[0] = b;
                for (int f = 1; f < 5; f++) cell[f] = next();
            }
            if (c < p->channels) std::memcpy(p->cells + (size_t(r) * p->channels + c) * 8, cell, 5);
        }
        if (!ran_out) whole = r + 1;
    }
    if (!result && (whole < rows || at < packed)) {
        *damage = whole < rows
                      ? string_printf(ttext_tr("the packed data of pattern %d fills %d of its %d rows of %d channels"),
                                    num, int(whole), int(rows), int(file_channels))
                      : string_printf(ttext_tr("the packed data of pattern %d runs %lld bytes past its %d rows of %d "
                                             "channels"),
                                    num, static_cast<long long>(packed - at), int(rows), int(file_channels));
    }
    // A file that ends inside the pattern plays its rows up to where the
    // cells end, not the silence the header's row count would add.
    if (result) p->rows = uint16_t(std::min(rows, whole));
    return result;
}

// One instrument's headers.  1 stop reading instruments (keeping what was
// read; the file may end inside these headers), 0 go on.
int read_xm_instrument(int fd, int num, xm_song* song) {
    uint8_t w[4];
    if (read_some(w, 4, fd) < 4) return 1;
    const uint32_t size = tbytes_get_le32(w);
    if (size > 0x100000) return 1;
    uint8_t h[25];
    if (read_some(h, 25, fd) < 25) return 1;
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
        if (read_some(in->body, XM_INSTRUMENT_BODY, fd) < XM_INSTRUMENT_BODY) return 1;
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
        const uint32_t held = std::min<uint32_t>(sh, 40);
        if (read_some(sb, held, fd) < held) return 1;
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

// The sample data of one instrument: 0, or -1 when it is cut short (the
// sample cut keeps what the file holds; the samples after it stay empty).
int read_xm_sample_data(int fd, xm_instrument* in) {
    if (!in) return 0;
    for (int s = 0; s < in->sample_count; s++) {
        xm_sample* x = in->samples[s];
        if (!x || !x->length) continue;
        // Samples some editors packed as 4-bit ADPCM carry 0xAD in the
        // reserved byte; only 8-bit data is packed so.
        bool adpcm = x->reserved == 0xAD && !(x->type & 0x10);
        // Nothing is sized by a length the file cannot hold.
        const uint64_t left = bytes_left(fd);
        const uint64_t need = adpcm ? adpcm_bytes(x->length) : x->length;
        const bool cut = need > left;
        if (cut) x->length = uint32_t(adpcm ? (left > 16 ? (left - 16) * 2 : 0) : left);
        if (x->type & 0x10) x->length &= ~1u;
        if (!x->length) return -1;
        x->data = static_cast<uint8_t*>(tmem_znew(x->length));
        if (!x->data) return -1;
        if (x->type & 0x10) {
            read_some(x->data, x->length, fd);
            uint16_t acc = 0;
            for (uint32_t i = 0; i + 1 < x->length; i += 2) {
                acc = uint16_t(acc + tbytes_get_le16(x->data + i));
                tbytes_put_le16(x->data + i, acc);
            }
        } else if (read_sample_bytes(fd, x->data, x->length, &adpcm); !adpcm) {
            uint8_t acc = 0;
            for (uint32_t i = 0; i < x->length; i++) x->data[i] = acc = uint8_t(acc + x->data[i]);
        }
        if (adpcm) x->reserved = 0;
        xm_sample_bytes_to_frames(x);
        if (cut) return -1;
    }
    return 0;
}

// ------------------------------------------------------------------ MOD

bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Signatures that name their channels outright.  "FLT8" files store each
// 8-channel pattern as two 4-channel halves.
struct mod_signature {
    const char* id;
    int channels;
};
constexpr mod_signature k_mod_signatures[] = {
    {"M.K.", 4}, {"M!K!", 4}, {"M&K!", 4}, {"N.T.", 4}, {"FEST", 4}, {"FLT4", 4},
    {"FLT8", 8}, {"CD81", 8}, {"OKTA", 8}, {"OCTA", 8}, {"CD61", 6},
};

// The channels of a 31-sample file by its signature: those it names
// ("TDZ3", "6CHN", "10CH", "16CN", "FA08" write them out); 4 for the rest
// of those families ("M?K?", "FLT?", a count out of range or missing); 0
// for no signature (a 15-sample file).
int mod_signature_channels(const uint8_t* g) {
    for (const mod_signature& s : k_mod_signatures)
        if (std::memcmp(g, s.id, 4) == 0) return s.channels;
    auto two = [](const uint8_t* d) { return digit(d[0]) && digit(d[1]) ? (d[0] - '0') * 10 + d[1] - '0' : 0; };
    const bool tdz = std::memcmp(g, "TDZ", 3) == 0, chn = std::memcmp(g + 1, "CHN", 3) == 0;
    const bool ch = g[2] == 'C' && (g[3] == 'H' || g[3] == 'N');
    int n = 0;
    if (tdz && digit(g[3])) n = g[3] - '0';
    else if (chn && digit(g[0])) n = g[0] - '0';
    else if (ch) n = two(g);
    else if (g[0] == 'F' && g[1] == 'A') n = two(g + 2);
    if (n >= 1 && n <= XM_MAX_CHANNELS) return n;
    return (g[0] == 'M' && g[2] == 'K') || std::memcmp(g, "FLT", 3) == 0 || tdz || chn || ch ? 4 : 0;
}

// The layouts the MOD writers used.
enum class mod_kind { signed31, flt8, soundtracker, ice };

struct mod_layout {
    mod_kind kind;
    int samples, channels;
    int64_t patterns_at;  // where the pattern (or track) data starts
};

// The header of an 8-channel file that a converter saved under "M.K.":
// restart byte 0, no sample with a finetune, and every sample that has
// data at full volume.  ProTracker writes 0x7F as the restart byte and
// keeps the volumes and finetunes its user set.
bool converted_mk_header(const uint8_t* h) {
    if (h[20 + 31 * 30 + 1] != 0) return false;
    for (int i = 0; i < 31; i++) {
        const uint8_t* s = h + 20 + i * 30;
        if ((s[24] & 0x0F) != 0 || (tbytes_get_be16(s + 22) != 0 && s[25] != 64)) return false;
    }
    return true;
}

// Whether `bytes` bytes of the file from `at` read as pattern cells rather
// than sample data: nearly every cell has a sample number of 0..31 and a
// period of 0 or within the finetuned note range, and some hold a note.
// Sample data (8-bit signed, high bytes over every value) fails at once;
// silence has no note.
bool mod_bytes_read_as_cells(int fd, int64_t at, int64_t bytes) {
    if (bytes < 256) return false;
    std::vector<uint8_t> b(static_cast<size_t>(bytes));
    tfs_seek(fd, at, 0);
    if (read_some(b.data(), b.size(), fd) != b.size()) return false;
    int64_t cells = 0, valid = 0, notes = 0;
    for (size_t i = 0; i + 4 <= b.size(); i += 4) {
        cells++;
        const int period = (b[i] & 0x0F) * 256 + b[i + 1];
        if ((b[i] >> 4) > 1 || (period != 0 && (period < 108 || period > 907))) continue;
        valid++;
        notes += period != 0;
    }
    return valid * 100 >= cells * 98 && notes * 100 >= cells;
}

// A 15-sample file has no signature: what its header holds must make sense
// (Soundtracker volumes 0..64, finetune unused, 1..128 orders of at most
// 128 patterns), or it is no song.
bool soundtracker_header_valid(const uint8_t* h) {
    for (int i = 0; i < 15; i++) {
        const uint8_t* s = h + 20 + i * 30;
        if (s[25] > 64 || s[24] > 15) return false;
    }
    const int length = h[470];
    if (length < 1 || length > 128) return false;
    for (int o = 0; o < length; o++)
        if (h[472 + o] > 127) return false;
    return true;
}

// A MOD sample's tuning as an XM sample's relative note and finetune
// (1/128 semitones).  The Amiga plays period 428 at its PAL clock,
// 3546895 Hz / 428 = 8287 Hz, where an XM note 49 plays 8363 Hz: 0.156
// semitones (20 finetune steps) lower, on top of the file's finetune
// nibble (-8..7 eighths of a semitone).
void mod_tuning(uint8_t finetune_byte, xm_sample* s) {
    constexpr int k_pal = -20;
    const int fine = int8_t(uint8_t(finetune_byte << 4)) + k_pal;
    s->relative_note = int8_t(fine < -128 ? -1 : 0);
    s->finetune = int8_t(fine < -128 ? fine + 128 : fine);
}

// Soundtracker plays a looped sample from its loop start on: the frames
// before the loop are never heard, so they are dropped.
void play_from_loop_start(xm_sample* s) {
    if (!s || !s->data || !(s->type & 3) || s->loop_start == 0 || s->loop_start >= s->length) return;
    const uint32_t skip = s->loop_start;
    std::memmove(s->data, s->data + skip, s->length - skip);
    s->length -= skip;
    s->loop_start = 0;
    s->loop_length = std::min(s->loop_length, s->length);
}

// Soundtracker's tempo byte sets the timer that paces its ticks: the
// Amiga's CIA counts 709379 times a second, (240 - tempo) x 122 per tick,
// and 125 BPM is 50 ticks a second.  120, the default, is that 50 Hz.
int soundtracker_bpm(int tempo) {
    if (tempo == 0 || tempo == 120 || tempo >= 240) return 125;
    return std::clamp(int(709379.0 * 125.0 / 50.0 / ((240 - tempo) * 122.0) + 0.5), 32, 999);
}

// One MOD cell (4 bytes) as an XM cell.  A MOD's slides have no memory:
// a parameter 0 slides nothing (5xy then keeps its tone portamento alone,
// 3xx going on).  Soundtracker's pattern break goes to row 0 whatever its
// parameter.
void mod_cell(const uint8_t* b, uint8_t* cell, bool soundtracker) {
    const int period = (b[0] & 0x0F) * 256 + b[1];
    uint8_t effect = b[2] & 0x0F;
    uint8_t param = b[3];
    if ((effect == 1 || effect == 2 || effect == 6 || effect == 0xA) && param == 0) effect = 0;
    if (effect == 5 && param == 0) effect = 3;
    if (effect == 0xD && soundtracker) param = 0;
    cell[0] = uint8_t(xm_mod_note(period));
    cell[1] = uint8_t((b[0] & 0xF0) + (b[2] >> 4));
    cell[3] = effect;
    cell[4] = param;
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
    const size_t got = read_some(h, 64, fd);
    std::memcpy(song->id, h, 17);
    copy_text(song->name, h + 17, 20);
    song->marker = h[37];
    copy_text(song->tracker, h + 38, 20);
    song->version = uint16_t(tbytes_get_le16(h + 58));
    const uint32_t hs = tbytes_get_le32(h + 60);
    song->header_size = hs;
    if (got < 64) {
        note_problem(song, ttext_tr("the file is cut short in its header (%u of 64 bytes)"), unsigned(got));
        return -1;
    }
    if (hs < 4) {  // no room for its own size: not an XM header
        note_problem(song, ttext_tr("its header is damaged (a header of %u bytes)"), unsigned(hs));
        return -1;
    }
    uint8_t f[272] = {};
    if (hs <= 276) {
        read_some(f, hs - 4, fd);
    } else {
        read_some(f, 272, fd);
        tfs_seek(fd, int64_t(hs) - 276, 1);
    }
    // The song's length counts orders of the table the header holds (its
    // size counts 20 bytes of fields before it): a length past them plays
    // orders the file never gave.
    const uint32_t length = tbytes_get_le16(f);
    const uint32_t held = std::min<uint32_t>(hs > 20 ? hs - 20 : 0, XM_ORDERS);
    song->length = uint16_t(std::min(length, held));
    if (length > held)
        note_problem(song, ttext_tr("the song length %u is past the %u orders the header holds (cut to them)"),
                     unsigned(length), unsigned(held));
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
    // patterns, then all sample data.  A file that ends early keeps what
    // it holds, but one without a single pattern is no song.
    const bool old = song->version < 0x0104;
    const int instruments = std::min<int>(song->instrument_count, XM_MAX_INSTRUMENTS);
    int read = 0;
    bool cut = false;
    int partial = -1;  // the instrument whose sample data the end of the file cut
    auto headers = [&] {
        for (; read < instruments && !cut; read++) {
            if (read_xm_instrument(fd, read, song) != 0) {
                cut = bytes_left(fd) == 0;
                break;
            }
            if (!old && read_xm_sample_data(fd, song->instruments[read]) != 0) {
                cut = true;
                partial = read;
            }
        }
    };
    if (old) headers();
    int patterns = 0;
    std::string first_damaged;  // the first pattern whose packed data is off
    int damaged = 0;
    for (; patterns < song->pattern_count && !cut; patterns++) {
        std::string damage;
        const int r = read_xm_pattern(fd, patterns, song, &damage);
        if (r < 0) break;
        cut = r > 0;
        if (!damage.empty() && damaged++ == 0) first_damaged = damage;
    }
    if (damaged > 1)
        first_damaged = string_printf(ttext_tr("%s (and %d more likewise)"), first_damaged.c_str(), damaged - 1);
    if (damaged) note_problem(song, "%s", first_damaged.c_str());
    if (patterns == 0) {
        if (song->pattern_count == 0) note_problem(song, ttext_tr("the song has no pattern"));
        else note_problem(song, ttext_tr("the file is cut short before its first pattern"));
        return -1;
    }
    if (patterns < song->pattern_count) cut = true;
    if (!old) headers();
    // An instrument is kept with its samples, which an old file holds after
    // the patterns: one cut before them keeps its headers only.
    int kept = old ? 0 : read;
    for (; old && kept < read && !cut; kept++)
        if (read_xm_sample_data(fd, song->instruments[kept]) != 0) {
            cut = true;
            partial = kept;
        }
    if (cut && partial >= 0)
        note_problem(song,
                     ttext_tr("the file is cut short in the samples of instrument %d: %d of %d patterns and %d of %d "
                              "instruments kept, that one in part"),
                     partial + 1, patterns, int(song->pattern_count), kept, instruments);
    else if (cut)
        note_problem(song, ttext_tr("the file is cut short: %d of %d patterns and %d of %d instruments kept"),
                     patterns, int(song->pattern_count), kept, instruments);
    else if (read < instruments)
        note_problem(song, ttext_tr("instrument %d is damaged: %d of %d instruments kept"), read + 1, read,
                     instruments);
    return 0;
}

int xm_load_mod(int fd, xm_song* song) {
    if (!song) return -1;
    song->mod = 1;
    const int64_t size = tfs_get_fd_file_size(fd);
    // Room for every header layout: the Ice Tracker signature is the last.
    uint8_t h[1468];
    tfs_rewind(fd);
    read_some(h, sizeof h, fd);
    mod_layout L{mod_kind::signed31, 31, 4, 1084};
    if (std::memcmp(h + 1464, "MTN\0", 4) == 0 || std::memcmp(h + 1464, "IT10", 4) == 0) {
        L = {mod_kind::ice, 31, 4, 1468};
    } else if (const int n = mod_signature_channels(h + 1080)) {
        L.channels = n;
        if (std::memcmp(h + 1080, "FLT8", 4) == 0) L.kind = mod_kind::flt8;
    } else {
        if (!soundtracker_header_valid(h)) return -1;
        L = {mod_kind::soundtracker, 15, 4, 600};
    }
    // No pattern data at all: no song.
    if (size <= L.patterns_at) {
        note_problem(song, ttext_tr("the file is cut short before its patterns (%lld bytes)"),
                     static_cast<long long>(size));
        return -1;
    }
    copy_text(song->name, h, 20);
    uint64_t sample_bytes = 0;
    for (int i = 0; i < L.samples; i++) {
        const uint8_t* sh = h + 20 + i * 30;
        char iname[23];
        copy_text(iname, sh, 22);
        const uint32_t length = tbytes_get_be16(sh + 22) * 2;
        xm_new_instrument(i, iname, length ? 1 : 0, song);
        xm_instrument* in = song->instruments[i];
        if (!in) continue;
        const uint8_t ext[5] = {64, 0, 80, 0, 0};
        std::memcpy(in->extension, ext, 5);
        if (!length) continue;
        sample_bytes += length;
        const uint32_t loop_length = tbytes_get_be16(sh + 28) * 2;
        const bool loop = loop_length > 2;
        xm_new_sample(0, i, "", 0, loop ? 1 : 0, song);
        xm_sample* s = in->samples[0];
        if (!s) continue;
        s->length = length;  // the data is read after the patterns
        // Soundtracker gives the loop start in bytes, its successors in words.
        s->loop_start = tbytes_get_be16(sh + 26) * (L.kind == mod_kind::soundtracker ? 1 : 2);
        s->loop_length = loop ? loop_length : 0;
        mod_tuning(sh[24], s);
        s->volume = std::min<uint8_t>(sh[25], 64);
    }
    const uint8_t* after = h + 20 + L.samples * 30;  // song length, then tempo, restart or track count
    song->length = std::min<uint16_t>(after[0], 128);
    std::memcpy(song->order, after + 2, 128);
    song->channels = uint16_t(L.channels);
    if (L.kind == mod_kind::soundtracker) song->bpm = uint16_t(soundtracker_bpm(after[1]));

    // Patterns: `unit` bytes each (Ice Tracker: tracks of 64 cells that
    // each order position names four of).
    const int64_t data = size - L.patterns_at;
    const uint8_t* tracks = after + 2;
    int count = 0;
    int64_t unit = int64_t(64) * L.channels * 4, total = 0, named_bytes = 0;
    if (L.kind == mod_kind::ice) {
        count = song->length;
        for (int p = 0; p < XM_ORDERS; p++) song->order[p] = uint8_t(p < count ? p : 0);
        total = int64_t(after[1]) * 256;
        named_bytes = total;
    } else {
        // The file stores every pattern the 128 entries name, those past
        // the song's length too.  Some Soundtracker writers stored only
        // the patterns of the song's own orders and left other numbers in
        // the rest of the table: a Soundtracker file holds the count,
        // between those two, whose patterns and samples come nearest its
        // size (a file cut short or padded is off by a few bytes).
        if (L.kind == mod_kind::flt8)
            for (uint8_t& o : song->order) o = uint8_t(o / 2);
        auto patterns_named = [&](int entries) {
            int n = 0;
            for (int o = 0; o < entries; o++) n = std::max(n, song->order[o] + 1);
            return n;
        };
        count = patterns_named(128);
        if (L.kind == mod_kind::soundtracker) {
            const int64_t sized = (data - int64_t(sample_bytes) + unit / 2) / unit;
            count = int(std::clamp<int64_t>(sized, patterns_named(song->length), count));
        }
        std::fill(song->order + 128, song->order + XM_ORDERS, 0);
        // An "M.K." file whose size is that of 8-channel patterns and the
        // samples (less than a 4-channel pattern's bytes to spare) is an
        // 8-channel file when its header is as the converters that wrote
        // such files leave it.  A 4-channel file that stores unused
        // patterns after the ones its orders name can have the same size.
        // Such a file cut short is shorter than either layout wants; its
        // bytes past the 4-channel patterns then still read as cells where
        // a 4-channel file has its samples.
        const uint64_t eight = uint64_t(count) * 2048 + sample_bytes;
        if (std::memcmp(h + 1080, "M.K.", 4) == 0 && converted_mk_header(h) &&
            (uint64_t(data) >= eight ? uint64_t(data) - eight < 1024
                                     : mod_bytes_read_as_cells(fd, L.patterns_at + count * unit,
                                                               std::min<int64_t>(data, count * 2048) - count * unit))) {
            L.channels = 8;
            song->channels = 8;
            unit = 2048;
        }
        // Patterns the file cannot hold are not read.
        named_bytes = count * unit;
        count = int(std::min<int64_t>(count, (data + unit - 1) / unit));
        total = count * unit;
    }
    song->pattern_count = uint16_t(count);
    // Where the cell of pattern p, row r, channel c lies in the pattern data.
    auto cell_at = [&](int p, int r, int c) -> int64_t {
        switch (L.kind) {
        case mod_kind::ice: return int64_t(tracks[p * 4 + c]) * 256 + int64_t(r) * 4;
        case mod_kind::flt8: return p * unit + (c / 4) * 1024 + (int64_t(r) * 4 + c % 4) * 4;
        default: return p * unit + (int64_t(r) * L.channels + c) * 4;
        }
    };
    std::vector<uint8_t> raw(size_t(std::max<int64_t>(total, 0)));
    tfs_seek(fd, L.patterns_at, 0);
    const size_t got = read_some(raw.data(), raw.size(), fd);
    for (int p = 0; p < count; p++) {
        xm_new_pattern(p, 64, song->channels, song);
        xm_pattern* pat = song->patterns[p];
        if (!pat || !pat->cells) continue;
        int whole = 64;  // rows whose every cell the data holds
        for (int r = 0; r < 64; r++)
            for (int c = 0; c < song->channels; c++) {
                const int64_t at = cell_at(p, r, c);
                if (at >= 0 && at + 4 <= int64_t(got))
                    mod_cell(&raw[size_t(at)], pat->cells + (size_t(r) * pat->channels + c) * 8,
                             L.kind == mod_kind::soundtracker);
                else
                    whole = std::min(whole, r);
            }
        // A file cut inside its patterns plays up to where their cells end.
        if (got < raw.size()) pat->rows = uint16_t(whole);
    }
    if (got < raw.size()) {
        note_problem(song, ttext_tr("the file is cut short in its patterns (%lld of %lld bytes): no sample kept"),
                     static_cast<long long>(got), static_cast<long long>(named_bytes));
        return 0;
    }
    tfs_seek(fd, L.patterns_at + int64_t(raw.size()), 0);
    // Samples the file ends before get no data (and so no instrument).
    int samples = 0, kept = 0;
    bool cut = false, partial = false;
    for (int i = 0; i < L.samples; i++) {
        xm_instrument* in = song->instruments[i];
        xm_sample* s = in ? in->samples[0] : nullptr;
        if (!s || !s->length) continue;
        samples++;
        if (cut || bytes_left(fd) == 0) {
            cut = true;
            continue;
        }
        s->data = static_cast<uint8_t*>(tmem_znew(s->length));
        if (!s->data) {
            s->length = 0;
            continue;
        }
        kept++;
        bool adpcm = false;
        cut = !read_sample_bytes(fd, s->data, s->length, &adpcm);
        partial = cut;
    }
    if (cut)
        note_problem(song,
                     ttext_tr("the file is cut short in its samples (%lld of %lld bytes): %d of %d samples kept%s"),
                     static_cast<long long>(size - L.patterns_at - int64_t(raw.size())),
                     static_cast<long long>(sample_bytes), kept, samples,
                     partial ? ttext_tr(", the last in part") : "");
    if (L.kind == mod_kind::soundtracker)
        for (int i = 0; i < L.samples; i++)
            if (xm_instrument* in = song->instruments[i]) play_from_loop_start(in->samples[0]);
    return 0;
}

xm_song* xm_load_song(int fd, std::string* why) {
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
        if (why && song->problem[0]) *why = song->problem;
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

// ------------------------------------------------------------------ flow

namespace {

// What decides where the song goes after a row: each channel's loop start
// and count, and the row the next pattern (or a loop) starts at.  A row
// counts as played before when its position and row, the loop counts and
// that pending row agree.
struct flow_state {
    uint16_t loop_start[XM_MAX_CHANNELS];
    uint8_t loop_count[XM_MAX_CHANNELS];
    uint16_t break_row;
};

uint64_t flow_key(int pos, int row, const flow_state& s, int channels) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    };
    mix(uint32_t(pos) << 16 | uint32_t(row));
    mix(s.break_row);
    for (int c = 0; c < channels; c++) mix(s.loop_count[c]);
    return h;
}

// A break's row: its parameter as two decimal digits; past 63, row 0.
int break_row(int param) {
    const int row = (param >> 4) * 10 + (param & 0xF);
    return row > 63 ? 0 : row;
}

}  // namespace

std::vector<xm_visit> xm_song_flow(const xm_song* song) {
    std::vector<xm_visit> out;
    const int length = song ? std::min<int>(song->length, XM_ORDERS) : 0;
    if (length <= 0) return out;
    const bool mod = song->mod != 0;
    // Past the last position the song goes on from its restart position
    // (a MOD from the start).
    const int restart = !mod && song->restart < length ? song->restart : 0;
    flow_state s{};
    // Rows played, with the loop counts they were played at: a row met
    // again with the same counts plays as before, for ever (the loop
    // starts follow from the rows played, and a song that loops for ever
    // comes back to one such row).
    std::unordered_set<uint64_t> played;
    int pos = 0, row = 0, skipped = 0, total = 0;
    bool entered = true;  // the next row starts a visit
    while (total < k_xm_flow_lines) {
        const xm_pattern* p = song->patterns[song->order[pos]];
        if (!p || !p->rows) {
            // A missing pattern plays nothing; an order list of nothing but those ends.
            if (++skipped > length) break;
            pos = pos + 1 < length ? pos + 1 : restart;
            row = 0;
            entered = true;
            continue;
        }
        skipped = 0;
        if (row >= p->rows) {
            // A MOD's break past the last row (a pattern delay's row after
            // a break to row 63) goes on at the position after it.
            if (mod) {
                pos = pos + 1 < length ? pos + 1 : restart;
                row = 0;
                entered = true;
                continue;
            }
            row = 0;
        }
        const int channels = std::min<int>(p->channels, XM_MAX_CHANNELS);
        if (!played.insert(flow_key(pos, row, s, channels)).second) break;
        int jump = -1, hold = 1;
        bool leave = false, loop = false;
        if (row < xm_cell_rows(p))
            for (int c = 0; c < channels; c++) {
                const uint8_t* x = p->cells + (size_t(row) * p->channels + size_t(c)) * 8;
                const int param = x[4], lo = param & 0xF;
                switch (x[3]) {
                case 0xB:
                    jump = param;
                    s.break_row = 0;
                    leave = true;
                    break;
                case 0xD:
                    s.break_row = uint16_t(break_row(param));
                    leave = true;
                    break;
                case 0xE:
                    if (param >> 4 == 0xE) {
                        hold = lo + 1;
                    } else if (param >> 4 == 0x6) {
                        if (!lo) {
                            s.loop_start[c] = uint16_t(row);
                        } else if (!s.loop_count[c] || --s.loop_count[c]) {
                            if (!s.loop_count[c]) s.loop_count[c] = uint8_t(lo);
                            s.break_row = s.loop_start[c];
                            loop = true;
                        }
                    }
                    break;
                default: break;
                }
            }
        if (entered) out.push_back({pos, song->order[pos], {}});
        entered = false;
        out.back().rows.push_back({int16_t(row), uint8_t(hold)});
        total += hold;
        row++;
        if (loop) {
            row = s.break_row;
            // ProTracker forgets the loop's row once it has jumped there;
            // FastTracker 2 keeps it as the row the next pattern starts at.
            if (mod) s.break_row = 0;
        }
        if (row >= p->rows || leave) {
            // ProTracker starts the next pattern a row after the break's
            // row when a pattern delay holds the row of the break or jump
            // (FastTracker 2 does not).
            row = s.break_row + (mod && leave && hold > 1 ? 1 : 0);
            s.break_row = 0;
            pos = jump >= 0 ? jump : pos + 1;
            if (pos >= length) pos = restart;
            entered = true;
        }
    }
    if (total >= k_xm_flow_lines) tlog_printf("XM import: the song is cut after %d lines\n", total);
    return out;
}
