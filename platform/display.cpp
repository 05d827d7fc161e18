// The display driver table and the PNG writer for looking at frames.
#include "platform/display.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The entries are copies taken during static initialisation, so lookups belong after start-up, not
// in another file's static initialiser.
const std::array<plat_driver, 3> builtin_drivers = {plat_display_sdl_driver, plat_display_fb_driver,
                                                    plat_display_offscreen_driver};
// Only a view: whoever sets a table must keep its storage alive while it stays set.
std::span<const plat_driver> current_drivers;

// Takes and returns the raw running CRC-32; put_chunk supplies the all-ones start and the final
// inversion. The table is built once, on the first call.
uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < n; i++) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// The length field counts the data alone, but the CRC covers type and data, hence start is taken
// after the length is written. type needs at least four characters.
void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put_be32(out, uint32_t(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uint32_t crc = crc32_update(0xFFFFFFFFu, out.data() + start, out.size() - start) ^ 0xFFFFFFFFu;
    put_be32(out, crc);
}

}  // namespace

std::span<const plat_driver> plat_display_drivers() {
    return current_drivers.empty() ? std::span<const plat_driver>(builtin_drivers) : current_drivers;
}

void plat_display_set_drivers(std::span<const plat_driver> table) { current_drivers = table; }

// The match is exact and case-sensitive, and the first of two equal names wins.
const plat_display_ops* plat_display_find(const char* name) {
    if (!name) return nullptr;
    for (const plat_driver& d : plat_display_drivers())
        if (std::strcmp(d.name, name) == 0) return static_cast<const plat_display_ops*>(d.ops);
    return nullptr;
}

int plat_display_write_png(const char* path, const uint16_t* pixels, int width, int height, int stride) {
    if (!path || !pixels || width <= 0 || height <= 0) return -1;
    // Raw scan lines: a filter byte 0 and three bytes a pixel.
    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (size_t(width) * 3 + 1));
    for (int y = 0; y < height; y++) {
        raw.push_back(0);
        for (int x = 0; x < width; x++) {
            // stride counts pixels, not bytes, and may exceed width; the padding at a row's end is
            // never read.
            uint16_t c = pixels[size_t(y) * size_t(stride) + size_t(x)];
            for (int shift : {10, 5, 0}) {
                int v = (c >> shift) & 31;
                // Widens 5 bits to 8 with both ends exact: 0 stays 0, 1 gives 15 and 31 gives 255.
                raw.push_back(uint8_t(v ? v * 8 + 7 : 0));
            }
        }
    }
    // zlib stream of stored blocks.
    std::vector<uint8_t> z{0x78, 0x01};
    size_t pos = 0;
    // A stored block's length has 16 bits, so the data is cut at 65535 bytes. Each block carries a
    // last-block flag, then the length and its complement, low byte first. A 320 x 240 image has
    // 240 * 961 = 230640 raw bytes: three full blocks and one of 34035.
    do {
        size_t n = std::min<size_t>(65535, raw.size() - pos);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + long(pos), raw.begin() + long(pos + n));
        pos += n;
    } while (pos < raw.size());
    // The Adler-32 that ends a zlib stream is taken over the raw scan lines, not over the block
    // headers, and is stored high byte first.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, (b << 16) | a);

    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, uint32_t(width));
    put_be32(ihdr, uint32_t(height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "IDAT", z);
    put_chunk(out, "IEND", {});
    FILE* f = std::fopen(path, "wb");
    if (!f) return -1;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // Closing flushes buffered bytes and can fail too, so its result counts. It stands before ok
    // so that the file is closed even after a short write.
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : -1;
}

std::string plat_file_url(const char* path) {
    if (!path || path[0] != '/') return "";
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char* p = path; *p; p++) {
        // Unsigned, so that bytes from 128 up give valid indexes into hex. A space (0x20) becomes
        // %20, and a multi-byte UTF-8 character is encoded byte by byte.
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("/-._~", c)) {
            url += char(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}
