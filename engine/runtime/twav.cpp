/*
 * Builds a RIFF/WAVE header in memory and corrects its size fields once the data is in the file.
 * twav_make_header fills the caller's buffer and returns a layout recording where the
 * length-dependent fields lie; twav_patch_sizes needs that same layout and the header's file
 * position to rewrite them. The header builder clamps the data length to twav_max_data, but
 * patching does not, so its caller must stay within that bound.
 */
#include "engine/runtime/twav.h"

#include <cstdio>
#include <cstring>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"

twav_layout twav_make_header(uint8_t* h, const twav_format& f, uint64_t data_bytes) {
    std::memset(h, 0, TWAV_HEADER_MAX);
    const bool with_loop = f.loop_type != 0 && f.loop_length != 0;
    const uint32_t bps = uint32_t(f.bytes_per_sample);
    const uint32_t ch = uint32_t(f.channels);
    const uint32_t rate = f.rate > 0 ? uint32_t(f.rate) : 0;
    // IEEE float is no PCM: its "fmt " carries the extension size (0) and a
    // "fact" chunk follows with the frame count.
    const uint32_t fmt_size = f.is_float ? 18 : 16;
    twav_layout l{};
    l.frame_bytes = bps * ch;
    // Offset of the next chunk, past 12 bytes of RIFF head and the 8-byte "fmt " chunk head: 36
    // for PCM, 38 for float.
    uint32_t at = 20 + fmt_size;
    if (f.is_float) {
        // Points at the frame count itself, past the chunk's id and size; 0 means there is no
        // "fact" chunk.
        l.fact_at = at + 8;
        at += 12;
    }
    const uint32_t smpl_at = at;
    if (with_loop) at += 68;
    l.header_bytes = at + 8;
    l.overhead = l.header_bytes - 8;
    l.riff_size_at = 4;
    l.data_size_at = at + 4;
    const uint64_t max_data = twav_max_data(l);
    if (data_bytes > max_data) data_bytes = max_data;

    std::memcpy(h, "RIFF", 4);
    tbytes_put_le32(h + 4, l.overhead + uint32_t(data_bytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    tbytes_put_le32(h + 16, fmt_size);
    tbytes_put_le16(h + 20, f.is_float ? 3 : 1);
    tbytes_put_le16(h + 22, ch);
    tbytes_put_le32(h + 24, rate);
    tbytes_put_le32(h + 28, ch * rate * bps);
    tbytes_put_le16(h + 32, bps * ch);
    tbytes_put_le16(h + 34, bps * 8);
    // The extension size of a float "fmt " (h + 36) is already 0.
    if (l.fact_at) {
        std::memcpy(h + l.fact_at - 8, "fact", 4);
        tbytes_put_le32(h + l.fact_at - 4, 4);
        tbytes_put_le32(h + l.fact_at, l.frame_bytes ? uint32_t(data_bytes / l.frame_bytes) : 0);
    }
    if (with_loop) {
        std::memcpy(h + smpl_at, "smpl", 4);
        tbytes_put_le32(h + smpl_at + 4, 60);
        uint8_t* b = h + smpl_at + 8;  // 15 numbers; the zeros are already there
        // Sample period in nanoseconds, rounded down: 22675 at 44100 Hz.
        tbytes_put_le32(b + 8, rate > 0 ? 1000000000u / rate : 0);
        tbytes_put_le32(b + 12, 60);
        tbytes_put_le32(b + 28, 1);
        tbytes_put_le32(b + 40, f.loop_type == 2 ? 1 : 0);
        tbytes_put_le32(b + 44, f.loop_start);
        // The loop end is inclusive: start 100 and length 50 give 149.
        tbytes_put_le32(b + 48, f.loop_start + f.loop_length - 1);
    }
    std::memcpy(h + at, "data", 4);
    tbytes_put_le32(h + at + 4, uint32_t(data_bytes));
    return l;
}

uint32_t twav_max_data(const twav_layout& l) {
    // Even, so that the pad byte of an odd data chunk still fits.
    return (0xFFFFFFFFu - l.overhead) & ~1u;
}

int twav_patch_sizes(int fd, int64_t header_pos, const twav_layout& l, uint32_t data_bytes) {
    // The end is remembered so that writing can go on there after the patches; a failure midway
    // leaves the file position moved.
    const int64_t end = tfs_seek(fd, 0, SEEK_END) == 0 ? tfs_tell(fd) : -1;
    if (end < 0) return -1;
    uint8_t v[4];
    // The RIFF size counts the pad byte of odd data, while the data chunk's own size below leaves
    // it out.
    tbytes_put_le32(v, l.overhead + data_bytes + (data_bytes & 1));
    if (tfs_seek(fd, header_pos + l.riff_size_at, SEEK_SET) != 0 || tfs_write(v, 1, 4, fd) != 4) return -1;
    tbytes_put_le32(v, data_bytes);
    if (tfs_seek(fd, header_pos + l.data_size_at, SEEK_SET) != 0 || tfs_write(v, 1, 4, fd) != 4) return -1;
    if (l.fact_at) {
        tbytes_put_le32(v, l.frame_bytes ? data_bytes / l.frame_bytes : 0);
        if (tfs_seek(fd, header_pos + l.fact_at, SEEK_SET) != 0 || tfs_write(v, 1, 4, fd) != 4) return -1;
    }
    return tfs_seek(fd, end, SEEK_SET) == 0 ? 0 : -1;
}
