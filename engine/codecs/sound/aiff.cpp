// AIFF and AIFC reader.
#include "engine/codecs/sound/aiff.h"

#include <cstring>

#include "engine/codecs/sound/wav.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttext.h"

namespace {

// Walks the chunks of an AIFF or AIFC file to learn the sample layout and where the sound bytes
// lie, then hands out raw frames in little-endian order. aiff_decoder_init comes first: it puts a
// sound_pcm_reader into d->priv and fills in the data range and the stream fields that reading
// depends on. Reads, seeks and position queries go through the shared PCM helpers; reading adds
// only a byte swap, which "sowt" data skips. Set-up failures come back as negative codes, many
// with a text for the user through sound_decoder_refuse.
bool read_exact(void* buf, size_t n, int fd) { return tfs_read(buf, 1, n, fd) == n; }

// Four characters of the file as a printable text.
void id_text(const uint8_t* p, char out[5]) {
    // p is unsigned, so bytes from 127 up fail the test as well as control characters, and a
    // damaged id can't garble the log or the user's message.
    for (int i = 0; i < 4; i++) out[i] = p[i] >= 32 && p[i] < 127 ? char(p[i]) : '?';
    out[4] = 0;
}

// What the compression types of AIFF-C files we meet but do not read are
// called; null for one we have no name for.
const char* aifc_compression_name(const uint8_t* type) {
    static const struct {
        const char* id;
        const char* name;
    } names[] = {{"ulaw", "u-law"}, {"ULAW", "u-law"}, {"alaw", "A-law"}, {"ALAW", "A-law"},
                 {"ima4", "IMA ADPCM"}, {"MAC3", "MACE 3:1"}, {"MAC6", "MACE 6:1"}, {"GSM ", "GSM 6.10"}};
    // The type has no terminator, so exactly four bytes are compared. Case counts, hence the two
    // spellings of some ids.
    for (const auto& n : names)
        if (std::memcmp(type, n.id, 4) == 0) return n.name;
    return nullptr;
}

}  // namespace

// Example: 44100 Hz is stored as 40 0E AC 44 and six zero bytes. The exponent 16398 becomes e =
// 142, the fraction is 0x2C4400, and the float bits 0x472C4400 read as 44100.0.
int aiff_extended_to_rate(const uint8_t ext[10]) {
    const uint32_t sign = ext[0] >> 7;
    const int exponent = int(tbytes_get_be16(ext) & 0x7FFF);
    const uint32_t hi = tbytes_get_be32(ext + 2);  // integer bit and top fraction bits
    // A float implies its integer bit, so the mask drops it. The bits below these 23 are lost,
    // which leaves whole rates up to 2^24 exact.
    const uint32_t fraction = (hi >> 8) & 0x7FFFFF;  // the 23 bits after the integer bit
    // Rebased to the float bias; outside the float's range the value is no
    // usable rate (and converting an infinite float to int is undefined).
    const int e = exponent - 16383 + 127;
    // In a float, exponent 0 means zero or a subnormal and 255 means infinity or NaN.
    if (sign || e <= 0 || e >= 255) return 0;
    const uint32_t bits = uint32_t(e) << 23 | fraction;
    float f;
    std::memcpy(&f, &bits, 4);
    // Values below 1 would truncate to 0, and 2147483648 is the first float too large for an int.
    if (!(f >= 1.0f) || f >= 2147483648.0f) return 0;
    return int(f);
}

int aiff_decoder_init(tfs_sound_decoder* d) {
    auto* st = static_cast<sound_pcm_reader*>(tmem_znew(sizeof(sound_pcm_reader)));
    if (!st) return AIFF_ERR_NO_DATA;
    // Stored at once, so that the early returns below leave the state reachable from the decoder.
    d->priv = st;
    const int fd = d->fd;
    int64_t file_size = tfs_get_fd_file_size(fd);
    // 0 stands for an unknown size and switches off the file size checks below.
    if (file_size < 0) file_size = 0;

    uint8_t form[12];
    if (!read_exact(form, 12, fd)) return AIFF_ERR_NO_DATA;
    const bool aifc = std::memcmp(form + 8, "AIFC", 4) == 0;
    if (!aifc && std::memcmp(form + 8, "AIFF", 4) != 0) {
        char t[5];
        id_text(form + 8, t);
        tlog_printf("AIFF decoder: unknown format id: %s\n", t);
        return AIFF_ERR_FORM_TYPE;
    }
    const uint32_t form_size = tbytes_get_be32(form + 4);
    // The form size includes the four-byte type already read, so 4 or less leaves no room for a
    // chunk.
    if (form_size <= 4) return AIFF_ERR_NO_DATA;
    const int64_t area = int64_t(form_size) - 4;

    // These values hold until a "COMM" replaces them; "SSND" uses whatever is set when it is met.
    uint32_t channels = 1, bits = 8;
    int rate = 44100;
    bool is_float = false;
    // Stays an error until an "SSND" is accepted, so a file without one fails after the loop.
    int result = AIFF_ERR_NO_DATA;
    int64_t seen = 0;
    while (seen < area) {
        const int64_t chunk_pos = tfs_tell(fd);
        uint8_t hdr[8];
        if (!read_exact(hdr, 8, fd)) break;
        const uint32_t size = tbytes_get_be32(hdr + 4);
        // Chunks are padded to an even length: a size of 5 takes 6 bytes. The sum is 64-bit so
        // that the largest size can't wrap.
        const int64_t padded = int64_t(size) + (size & 1);
        const int64_t next = chunk_pos + 8 + padded;

        if (std::memcmp(hdr, "COMM", 4) == 0) {
            uint8_t c[18];
            // Bytes 2 to 5 hold the frame count, which is not used: the length is worked out from
            // the "SSND" size instead.
            if (size < 18 || !read_exact(c, 18, fd)) return AIFF_ERR_COMM;
            channels = tbytes_get_be16(c);
            bits = tbytes_get_be16(c + 6);
            rate = aiff_extended_to_rate(c + 8);
            uint8_t comp[4];
            // An AIFC "COMM" without the compression type is taken as "NONE".
            if (aifc && size >= 22 && read_exact(comp, 4, fd)) {
                if (std::memcmp(comp, "sowt", 4) == 0) {
                    st->little_endian = 1;
                } else if (std::memcmp(comp, "fl32", 4) == 0 || std::memcmp(comp, "FL32", 4) == 0 ||
                           std::memcmp(comp, "fl64", 4) == 0) {
                    is_float = true;
                } else if (std::memcmp(comp, "NONE", 4) != 0) {
                    char t[5];
                    id_text(comp, t);
                    tlog_printf("AIFF decoder: wrong compression format %s. Only uncompressed PCM files supported\n",
                                t);
                    if (const char* name = aifc_compression_name(comp))
                        sound_decoder_refuse(
                            d, ttext_tr("is an AIFF-C file of %s data; only uncompressed AIFF files are read"), name);
                    else
                        sound_decoder_refuse(
                            d, ttext_tr("is an AIFF-C file compressed as '%s'; only uncompressed AIFF files are read"),
                            t);
                    return AIFF_ERR_COMPRESSION;
                }
                // The compression name (a counted string) is skipped with
                // the chunk.
            }
            if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) {
                tlog_printf("AIFF decoder: %d-bit sample width is not supported\n", int(bits));
                sound_decoder_refuse(
                    d, ttext_tr("is an AIFF file of %u-bit samples; samples of 8, 16, 24, 32 or 64 bits are read"),
                    bits);
                return AIFF_ERR_SAMPLE_WIDTH;
            }
            // The frame count below divides by the channels, so 0 must not get through.
            if (channels == 0 || rate <= 0) {
                if (channels)
                    sound_decoder_refuse(d, ttext_tr("is an AIFF file with no usable sample rate"));
                else
                    sound_decoder_refuse(d, ttext_tr("is an AIFF file with no channels"));
                return AIFF_ERR_COMM;
            }
        } else if (std::memcmp(hdr, "SSND", 4) == 0) {
            uint8_t s[8];
            // An accepted "SSND" gives a data_offset of at least 16, so 0 means none was taken yet
            // and later ones are ignored.
            if (st->data_offset == 0 && size >= 8 && read_exact(s, 8, fd)) {
                const uint32_t offset = tbytes_get_be32(s);
                // The offset field must lie inside the chunk: a larger one
                // would give a negative length.
                if (uint64_t(offset) + 8 > size) return AIFF_ERR_DATA_OFFSET;
                // The 16 bytes are the chunk header plus the offset and block size fields. A chunk
                // at 38 with offset 0 has its samples at 54.
                st->data_offset = chunk_pos + 16 + offset;
                int64_t bytes = int64_t(size) - 8 - offset;
                // In a file cut short the chunk claims more than is there, so the length is
                // clipped to the file's end.
                if (file_size > 0 && st->data_offset + bytes > file_size)
                    bytes = file_size > st->data_offset ? file_size - st->data_offset : 0;
                st->data_end = st->data_offset + bytes;
                d->channels = int(channels);
                d->rate = rate;
                // Both divisions round down, dropping an incomplete last frame: 1003 bytes of
                // 16-bit stereo give 501 samples and 250 frames.
                d->length = uint32_t(bytes / (bits / 8) / channels);
                switch (bits) {
                case 8: d->stream_format = SOUND_SAMPLE_INT8; break;
                case 16: d->stream_format = SOUND_SAMPLE_INT16; break;
                case 24: d->stream_format = SOUND_SAMPLE_INT24; break;
                case 32: d->stream_format = is_float ? SOUND_SAMPLE_FLOAT32 : SOUND_SAMPLE_INT32; break;
                default: d->stream_format = SOUND_SAMPLE_FLOAT64; break;
                }
                result = bits == 64 && !is_float ? AIFF_ERR_INT64 : 0;
                d->stream_bytes_per_sample = sound_sample_format_bytes(d->stream_format);
                d->stream_bytes_per_frame = d->stream_bytes_per_sample * d->channels;
            }
        }
        seen += padded;
        if (file_size > 0 && next >= file_size) break;
        // Seeking from the chunk's own start skips whatever part of its body was not read.
        if (tfs_seek(fd, next, 0) != 0) break;
    }
    if (result == AIFF_ERR_INT64)
        sound_decoder_refuse(
            d, ttext_tr("is an AIFF file of 64-bit integer samples; integers of up to 32 bits are read"));
    else if (result != 0)
        sound_decoder_refuse(d, ttext_tr("is an AIFF file without sound data (no 'SSND' chunk)"));
    if (result != 0) return result;
    if (st->data_offset == 0) return AIFF_ERR_DATA_OFFSET;
    // The walk may have gone past the samples, so the descriptor is put back at the first one.
    tfs_seek(fd, st->data_offset, 0);
    return 0;
}

// Swaps the samples in place in the caller's buffer, touching only the n frames really read.
uint32_t aiff_decoder_read(tfs_sound_decoder* d, void* buffer, uint32_t frames) {
    uint32_t n = sound_pcm_read_raw(d, buffer, frames);
    const auto* st = static_cast<const sound_pcm_reader*>(d->priv);
    const int bps = d->stream_bytes_per_sample;
    // One-byte samples have no byte order.
    if (n == 0 || st->little_endian || bps < 2) return n;
    auto* p = static_cast<uint8_t*>(buffer);
    const size_t count = size_t(n) * size_t(d->channels);
    for (size_t i = 0; i < count; i++, p += bps) {
        // Swaps from both ends inwards: the 24-bit sample 12 34 56 becomes 56 34 12, its middle
        // byte staying put.
        for (int a = 0, b = bps - 1; a < b; a++, b--) {
            uint8_t t = p[a];
            p[a] = p[b];
            p[b] = t;
        }
    }
    return n;
}

int aiff_decoder_seek(tfs_sound_decoder* d, uint32_t frame) { return sound_pcm_seek(d, frame); }

int64_t aiff_decoder_tell(tfs_sound_decoder* d) { return sound_pcm_tell(d); }

// The state is the same sound_pcm_reader type, so the WAV clean-up serves here too.
void aiff_decoder_deinit(tfs_sound_decoder* d) { wav_decoder_deinit(d); }
