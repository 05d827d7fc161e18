#include "engine/runtime/tfs_format.h"

#include <cstring>
#include <initializer_list>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"

const uint8_t tfs_w64_riff_guid[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11,
                                       0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const uint8_t tfs_w64_guid_tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

bool tfs_is_wave64_header(const uint8_t* b) {
    return std::memcmp(b, tfs_w64_riff_guid, sizeof tfs_w64_riff_guid) == 0 && std::memcmp(b + 24, "wave", 4) == 0 &&
           std::memcmp(b + 28, tfs_w64_guid_tail, sizeof tfs_w64_guid_tail) == 0;
}

namespace {

struct format_names {
    const char* ext;
    const char* mime;
};

constexpr const char* OCTET_STREAM = "application/octet-stream";

constexpr format_names k_names[] = {
    {nullptr, OCTET_STREAM},            // 0 unknown
    {"wav", "audio/vnd.wave"},          // 1
    {"aiff", "audio/x-aiff"},           // 2
    {"ogg", "audio/ogg"},               // 3
    {"mp3", "audio/mpeg"},              // 4
    {"flac", "audio/flac"},             // 5
    {"mid", "audio/midi"},              // 6
    {"zintra", "audio/zintra"},         // 7
    {"zinsynth", "audio/zintramodule"}, // 8
    {"xm", "audio/xm"},                 // 9
    {"mod", "audio/mod"},               // 10
    {"jpg", "image/jpeg"},              // 11
    {"png", "image/png"},               // 12
    {"gif", "image/gif"},               // 13
    {"avi", "video/avi"},               // 14
    {"mp4", "video/mp4"},               // 15
    {"zip", "application/zip"},         // 16
};

constexpr int HEAD = 40;
constexpr int MOD_TAG_OFFSET = 1080;
constexpr int MAX_LEADING_ZEROS = 2048;

constexpr const char* k_mod_tags[] = {"M.K.", "M!K!", "FLT4", "FLT6", "FLT8", "4CHN", "6CHN",
                                      "8CHN", "4FLT", "6FLT", "8FLT", "OCTA", "CD81"};

bool at(const uint8_t* b, int offset, const char* text) {
    return std::memcmp(b + offset, text, std::strlen(text)) == 0;
}

bool bytes(const uint8_t* b, std::initializer_list<uint8_t> want) {
    int i = 0;
    for (uint8_t w : want)
        if (b[i++] != w) return false;
    return true;
}

// Frame sync of an MPEG audio Layer III frame: FF FB / FF FA (MPEG-1),
// FF F3 / FF F2 (MPEG-2) and FF E3 / FF E2 (MPEG-2.5), with and without
// CRC protection.
bool is_mp3_start(const uint8_t* b) {
    if (at(b, 0, "ID3")) return true;
    if (b[0] != 0xFF) return false;
    return b[1] == 0xFB || b[1] == 0xFA || b[1] == 0xF3 || b[1] == 0xF2 || b[1] == 0xE3 || b[1] == 0xE2;
}

bool is_mp4_box(const uint8_t* b) { return b[0] == 0 && b[1] == 0 && b[2] == 0 && at(b, 4, "ftyp"); }

// The signatures of the first bytes (they exclude one another).
// *mp4_candidate is set for an "ftyp" box of an unlisted brand.
int match_head(const uint8_t* b, bool* mp4_candidate) {
    *mp4_candidate = false;
    static const uint8_t zeros4[4] = {0, 0, 0, 0};
    if (at(b, 0, "ZNTR") && std::memcmp(b + 4, zeros4, 4) == 0) return TFS_FORMAT_PROJECT;
    if (at(b, 0, "ZSYN") && std::memcmp(b + 4, zeros4, 4) == 0) return TFS_FORMAT_MODULE;
    if (at(b, 0, "qorvCONT")) return TFS_FORMAT_CONTAINER;
    if (bytes(b, {0xFF, 0xD8, 0xFF}) || at(b, 0, "IF.") || at(b, 0, "if.") || at(b, 0, "IFF."))
        return TFS_FORMAT_JPEG;
    if (bytes(b, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return TFS_FORMAT_PNG;
    if (at(b, 0, "GIF87a") || at(b, 0, "GIF89a")) return TFS_FORMAT_GIF;
    if ((at(b, 0, "RIFF") || at(b, 0, "RF64") || at(b, 0, "BW64")) && at(b, 8, "WAVE")) return TFS_FORMAT_WAV;
    if (tfs_is_wave64_header(b)) return TFS_FORMAT_WAV;
    if (at(b, 0, "RIFF") && at(b, 8, "AVI ")) return TFS_FORMAT_AVI;
    if (is_mp3_start(b)) return TFS_FORMAT_MP3;
    if (at(b, 0, "fLaC")) return TFS_FORMAT_FLAC;
    if (at(b, 0, "PK") && (bytes(b + 2, {3, 4}) || bytes(b + 2, {5, 6}) || bytes(b + 2, {7, 8})))
        return TFS_FORMAT_ZIP;
    if (at(b, 0, "FORM") && (at(b, 8, "AIFF") || at(b, 8, "AIFC"))) return TFS_FORMAT_AIFF;
    if (at(b, 0, "OggS")) return TFS_FORMAT_OGG;
    if (at(b, 0, "MThd")) return TFS_FORMAT_MIDI;
    if (at(b, 0, "Extended Module")) return TFS_FORMAT_XM;
    if (is_mp4_box(b)) {
        if (at(b, 8, "3gp") || at(b, 8, "isom") || at(b, 8, "mp42") || at(b, 8, "MSNV")) return TFS_FORMAT_MP4;
        *mp4_candidate = true;
    }
    return TFS_FORMAT_UNKNOWN;
}

bool has_mod_tag(int fd) {
    uint8_t tag[4];
    bool ok = tfs_seek(fd, MOD_TAG_OFFSET, 0) == 0 && tfs_read(tag, 1, 4, fd) == 4;
    tfs_rewind(fd);
    if (!ok) return false;
    for (const char* t : k_mod_tags)
        if (std::memcmp(tag, t, 4) == 0) return true;
    return false;
}

// An MPEG stream after a run of zero bytes (some rippers pad the start).
int mp3_after_zeros(int fd) {
    tfs_rewind(fd);
    int zeros = 0;
    int c;
    while ((c = tfs_getc(fd)) == 0)
        if (++zeros >= MAX_LEADING_ZEROS) break;
    int result = TFS_FORMAT_UNKNOWN;
    if (zeros > 0 && zeros < MAX_LEADING_ZEROS && c > 0) {
        uint8_t b[4] = {uint8_t(c), 0, 0, 0};
        for (int i = 1; i < 3; i++) {
            int d = tfs_getc(fd);
            b[i] = d < 0 ? 0 : uint8_t(d);
        }
        if (is_mp3_start(b)) result = TFS_FORMAT_MP3;
    }
    tfs_rewind(fd);
    return result;
}

// MPEG audio frames of any layer after bytes of another kind (a damaged or
// unknown tag, a few bytes of anything) or from the first byte (Layer I
// and II, whose frame sync alone is too weak a signature): a chain of
// frames whose headers agree, each where the one before it ends, found
// within the first bytes of the file.  A chain of four is as good as a
// signature.  Layers I and II are MPEG audio too: the MP3 reader refuses
// them with their layer.
constexpr int CHAIN_SEARCH_BYTES = 256 * 1024;
constexpr int CHAIN_FRAMES = 4;

// Bytes of the MPEG audio frame whose header is at h; 0 for no such header
// (free format included: it has no length of its own).
int mpeg_frame_bytes(const uint8_t* h) {
    // kbps by [MPEG-1, MPEG-2/2.5][layer I, II, III].
    static const int kbps[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int rates[3] = {44100, 48000, 32000};
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int version = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = 4 - ((h[1] >> 1) & 3);  // 4: reserved
    const int bitrate = h[2] >> 4, rate = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
    if (version == 1 || layer == 4 || bitrate == 0 || bitrate == 15 || rate == 3) return 0;
    const bool mpeg1 = version == 3;
    const int hz = rates[rate] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int k = kbps[mpeg1 ? 0 : 1][layer - 1][bitrate];
    if (layer == 1) return (12000 * k / hz + pad) * 4;
    return (layer == 3 && !mpeg1 ? 72000 : 144000) * k / hz + pad;
}

int mp3_frame_chain(int fd) {
    auto* buf = static_cast<uint8_t*>(tmem_new(CHAIN_SEARCH_BYTES, "tfs_get_file_format"));
    if (!buf) return TFS_FORMAT_UNKNOWN;
    tfs_rewind(fd);
    const int got = int(tfs_read(buf, 1, CHAIN_SEARCH_BYTES, fd));
    tfs_rewind(fd);
    int result = TFS_FORMAT_UNKNOWN;
    for (int i = 0; i + 4 <= got && result == TFS_FORMAT_UNKNOWN; i++) {
        int at = i, frames = 0;
        while (frames < CHAIN_FRAMES && at + 4 <= got) {
            const int bytes = mpeg_frame_bytes(buf + at);
            // Version, layer and sample rate stay the same along a stream.
            if (!bytes || (frames && ((buf[at + 1] ^ buf[i + 1]) & 0xFE) != 0) ||
                (frames && ((buf[at + 2] ^ buf[i + 2]) & 0x0C) != 0))
                break;
            frames++;
            at += bytes;
        }
        if (frames == CHAIN_FRAMES) result = TFS_FORMAT_MP3;
    }
    tmem_free(buf);
    return result;
}

// The bytes of the ID3v2 tag whose header is at b (header, body and
// footer); 0 when b holds no valid tag header.
int64_t id3v2_bytes(const uint8_t* b) {
    if (!at(b, 0, "ID3") || b[3] == 0xFF || b[4] == 0xFF || ((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0) return 0;
    const int64_t size = int64_t(b[6]) << 21 | int64_t(b[7]) << 14 | int64_t(b[8]) << 7 | int64_t(b[9]);
    return 10 + size + ((b[5] & 0x10) ? 10 : 0);
}

// A FLAC or Ogg stream behind ID3v2 tags (taggers put them there; the
// FLAC and Ogg readers skip them, as flac and oggdec do): the tags are
// passed, not taken for MP3's.  The format of what follows them, or
// TFS_FORMAT_UNKNOWN.
int stream_after_id3(int fd, const uint8_t* head) {
    int64_t pos = id3v2_bytes(head);
    uint8_t b[10] = {};
    int code = TFS_FORMAT_UNKNOWN;
    // A few tags in a row at most.
    for (int tags = 0; pos > 0 && tags < 4; tags++) {
        if (tfs_seek(fd, pos, 0) != 0 || tfs_read(b, 1, sizeof b, fd) < 4) break;
        if (at(b, 0, "fLaC") || at(b, 0, "OggS")) {
            code = at(b, 0, "fLaC") ? TFS_FORMAT_FLAC : TFS_FORMAT_OGG;
            break;
        }
        const int64_t next = id3v2_bytes(b);
        pos = next > 0 ? pos + next : 0;
    }
    tfs_rewind(fd);
    return code;
}

int detect(int fd) {
    uint8_t head[HEAD] = {};
    tfs_rewind(fd);
    size_t got = tfs_read(head, 1, HEAD, fd);
    tfs_rewind(fd);
    if (got >= 10) {
        const int behind = stream_after_id3(fd, head);
        if (behind != TFS_FORMAT_UNKNOWN) return behind;
    }
    if (got > 0) {
        bool mp4_candidate = false;
        int code = match_head(head, &mp4_candidate);
        if (code != TFS_FORMAT_UNKNOWN) return code;
        if (has_mod_tag(fd)) return TFS_FORMAT_MOD;
        if (mp4_candidate) return TFS_FORMAT_MP4;
    }
    const int code = mp3_after_zeros(fd);
    return code != TFS_FORMAT_UNKNOWN ? code : mp3_frame_chain(fd);
}

}  // namespace

int tfs_get_file_format(const char* name, int fd) {
    if (fd) return detect(fd);
    if (!name) return TFS_FORMAT_UNKNOWN;
    int own = tfs_open(nullptr, name, "rb");
    if (!own) return TFS_FORMAT_UNKNOWN;
    int code = detect(own);
    tfs_close(own);
    return code;
}

const char* tfs_get_file_format_ext(int code) {
    return code >= 1 && code <= TFS_FORMAT_ZIP ? k_names[code].ext : nullptr;
}

const char* tfs_get_file_format_mime(int code) {
    return code >= 1 && code <= TFS_FORMAT_ZIP ? k_names[code].mime : OCTET_STREAM;
}

int tfs_get_file_format_kind(int code) {
    if (code >= TFS_FORMAT_WAV && code <= TFS_FORMAT_MOD) return TFS_KIND_SOUND;
    if (code >= TFS_FORMAT_JPEG && code <= TFS_FORMAT_GIF) return TFS_KIND_IMAGE;
    if (code == TFS_FORMAT_AVI || code == TFS_FORMAT_MP4) return TFS_KIND_VIDEO;
    return -1;
}
