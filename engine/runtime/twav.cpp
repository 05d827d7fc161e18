#include "engine/runtime/twav.h"

#include <cstdio>
#include <cstring>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"

twav_layout twav_make_header(uint8_t* h, const twav_format& f, uint64_t data_bytes) {
    std::memset(h, 0, TWAV_HEADER_MAX);
    const bool with_loop = f.loop_type != 0 && f.loop_length != 0;
    twav_layout l{};
    l.overhead = with_loop ? 104 : 36;
    const uint64_t max_data = twav_max_data(l);
    if (data_bytes > max_data) data_bytes = max_data;
    const uint32_t bps = uint32_t(f.bytes_per_sample);
    const uint32_t ch = uint32_t(f.channels);
    const uint32_t rate = f.rate > 0 ? uint32_t(f.rate) : 0;

    std::memcpy(h, "RIFF", 4);
    tbytes_put_le32(h + 4, l.overhead + uint32_t(data_bytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    tbytes_put_le32(h + 16, 16);
    tbytes_put_le16(h + 20, f.is_float ? 3 : 1);
    tbytes_put_le16(h + 22, ch);
    tbytes_put_le32(h + 24, rate);
    tbytes_put_le32(h + 28, ch * rate * bps);
    tbytes_put_le16(h + 32, bps * ch);
    tbytes_put_le16(h + 34, bps * 8);
    uint32_t at = 36;
    if (with_loop) {
        std::memcpy(h + 36, "smpl", 4);
        tbytes_put_le32(h + 40, 60);
        uint8_t* b = h + 44;  // 15 numbers; the zeros are already there
        tbytes_put_le32(b + 8, rate > 0 ? 1000000000u / rate : 0);
        tbytes_put_le32(b + 12, 60);
        tbytes_put_le32(b + 28, 1);
        tbytes_put_le32(b + 40, f.loop_type == 2 ? 1 : 0);
        tbytes_put_le32(b + 44, f.loop_start);
        tbytes_put_le32(b + 48, f.loop_start + f.loop_length - 1);
        at = 104;
    }
    std::memcpy(h + at, "data", 4);
    tbytes_put_le32(h + at + 4, uint32_t(data_bytes));
    l.header_bytes = at + 8;
    l.riff_size_at = 4;
    l.data_size_at = at + 4;
    return l;
}

uint32_t twav_max_data(const twav_layout& l) {
    // Even, so that the pad byte of an odd data chunk still fits.
    return (0xFFFFFFFFu - l.overhead) & ~1u;
}

int twav_patch_sizes(int fd, int64_t header_pos, const twav_layout& l, uint32_t data_bytes) {
    const int64_t end = tfs_seek(fd, 0, SEEK_END) == 0 ? tfs_tell(fd) : -1;
    if (end < 0) return -1;
    uint8_t v[4];
    tbytes_put_le32(v, l.overhead + data_bytes + (data_bytes & 1));
    if (tfs_seek(fd, header_pos + l.riff_size_at, SEEK_SET) != 0 || tfs_write(v, 1, 4, fd) != 4) return -1;
    tbytes_put_le32(v, data_bytes);
    if (tfs_seek(fd, header_pos + l.data_size_at, SEEK_SET) != 0 || tfs_write(v, 1, 4, fd) != 4) return -1;
    return tfs_seek(fd, end, SEEK_SET) == 0 ? 0 : -1;
}
