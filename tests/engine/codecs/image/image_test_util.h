// Helpers shared by the image codec tests: PNM files from the outside
// tools, loading through the codecs, comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/codecs/image/tfs_image.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "tests/support/testsupport.h"

namespace imgtest {

// A decoded picture with 1 (gray) or 3/4 channels per pixel.
struct picture {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> data;
    uint8_t at(int x, int y, int c) const { return data[(static_cast<size_t>(y) * width + x) * channels + c]; }
};

// Parses a binary PGM (P5), PPM (P6) or PAM (P7) with maxval 255.
inline bool parse_pnm(const std::vector<uint8_t>& f, picture* out)
{
    size_t pos = 0;
    auto token = [&]() {
        std::string t;
        while (pos < f.size()) {
            char ch = static_cast<char>(f[pos]);
            if (ch == '#') {
                while (pos < f.size() && f[pos] != '\n') pos++;
            } else if (isspace(static_cast<unsigned char>(ch))) {
                if (!t.empty()) break;
                pos++;
            } else {
                t += ch;
                pos++;
            }
        }
        return t;
    };
    std::string magic = token();
    if (magic == "P7") {
        int maxval = 0;
        for (;;) {
            std::string k = token();
            if (k.empty()) return false;
            if (k == "ENDHDR") break;
            if (k == "WIDTH") out->width = std::stoi(token());
            else if (k == "HEIGHT") out->height = std::stoi(token());
            else if (k == "DEPTH") out->channels = std::stoi(token());
            else if (k == "MAXVAL") maxval = std::stoi(token());
            else if (k == "TUPLTYPE") token();
        }
        if (maxval != 255) return false;
    } else if (magic == "P5" || magic == "P6") {
        out->width = std::stoi(token());
        out->height = std::stoi(token());
        if (std::stoi(token()) != 255) return false;
        out->channels = magic == "P5" ? 1 : 3;
    } else {
        return false;
    }
    pos++;  // the single white-space byte after the header
    size_t n = static_cast<size_t>(out->width) * out->height * out->channels;
    if (f.size() < pos + n) return false;
    out->data.assign(f.begin() + static_cast<long>(pos), f.begin() + static_cast<long>(pos + n));
    return true;
}

// Runs a tool that writes a PNM to its standard output.
inline bool tool_pnm(const std::vector<std::string>& argv, picture* out)
{
    std::string text;
    if (testsupport::run_tool(argv, &text) != 0) return false;
    return parse_pnm(std::vector<uint8_t>(text.begin(), text.end()), out);
}

// Loads a platform file through a loader, with a name and no descriptor.
using loader_fn = int (*)(void*, const char*, int, tfs_image*);
inline int load_file(loader_fn load, const std::string& path, int format, tfs_image* img)
{
    std::memset(img, 0, sizeof *img);
    img->format = format;
    return load(nullptr, path.c_str(), 0, img);
}

// Calls f(descriptor) on an in-memory file holding the bytes.
template <class F>
inline int with_memory_file(const std::vector<uint8_t>& bytes, F&& f)
{
    void* block = tmem_new(static_cast<uint32_t>(bytes.size() ? bytes.size() : 1), "test");
    if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    int fd = tfs_open_in_memory(nullptr, block, static_cast<uint32_t>(bytes.size()));
    int r = f(fd);
    tfs_close(fd);
    tmem_free(block);
    return r;
}

// Loads bytes held in memory through an in-memory descriptor.
inline int load_bytes(loader_fn load, const std::vector<uint8_t>& bytes, int format, tfs_image* img)
{
    std::memset(img, 0, sizeof *img);
    img->format = format;
    return with_memory_file(bytes, [&](int fd) { return load(nullptr, nullptr, fd, img); });
}

// The same through the JPEG loader that says what is wrong.
inline int load_jpeg_why(const std::vector<uint8_t>& bytes, int format, tfs_image* img, std::string* why)
{
    std::memset(img, 0, sizeof *img);
    img->format = format;
    char text[200];
    int r = with_memory_file(bytes, [&](int fd) { return tfs_load_jpeg_why(nullptr, nullptr, fd, img, text, sizeof text); });
    *why = text;
    return r;
}

// Turns a loaded RGBA or gray image into a picture.
inline picture to_picture(const tfs_image& img)
{
    picture p;
    p.width = img.width;
    p.height = img.height;
    p.channels = tfs_image_pixel_bytes(img.format);
    const auto* px = static_cast<const uint8_t*>(img.pixels);
    p.data.assign(px, px + static_cast<size_t>(img.width) * img.height * p.channels);
    return p;
}

// PSNR in dB of channel ca of a against channel cb of b (same size).
inline double psnr(const picture& a, int ca, const picture& b, int cb)
{
    double se = 0;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) {
            double d = double(a.at(x, y, ca)) - double(b.at(x, y, cb));
            se += d * d;
        }
    double mse = se / (double(a.width) * a.height);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Largest absolute difference between channel ca of a and cb of b.
inline int max_diff(const picture& a, int ca, const picture& b, int cb)
{
    int m = 0;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) m = std::max(m, std::abs(int(a.at(x, y, ca)) - int(b.at(x, y, cb))));
    return m;
}

// Luma of an RGB pixel by the JFIF formula (to compare colour pictures).
inline picture luma_of(const picture& p)
{
    picture l;
    l.width = p.width;
    l.height = p.height;
    l.channels = 1;
    l.data.resize(static_cast<size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            double v = 0.299 * p.at(x, y, 0) + 0.587 * p.at(x, y, 1) + 0.114 * p.at(x, y, 2);
            l.data[static_cast<size_t>(y) * p.width + x] = static_cast<uint8_t>(std::lround(v));
        }
    return l;
}

// Writes a PPM (3 channels) or PGM (1 channel).
inline bool write_pnm(const std::string& path, const picture& p)
{
    std::string hdr = (p.channels == 1 ? "P5\n" : "P6\n") + std::to_string(p.width) + " " +
                      std::to_string(p.height) + "\n255\n";
    std::vector<uint8_t> f(hdr.begin(), hdr.end());
    f.insert(f.end(), p.data.begin(), p.data.end());
    return testsupport::write_file(path, f);
}

// A smooth colourful test picture with some detail.
inline picture make_test_picture(int w, int h, int channels, uint32_t seed = 1)
{
    picture p;
    p.width = w;
    p.height = h;
    p.channels = channels;
    p.data.resize(static_cast<size_t>(w) * h * channels);
    uint32_t s = seed;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < channels; c++) {
                s = s * 1103515245u + 12345u;
                double v = 128 + 90 * std::sin((x * (c + 1) + y * 2) * 0.05) * std::cos(y * 0.03 + c) +
                           double((s >> 16) % 9) - 4;
                p.data[(static_cast<size_t>(y) * w + x) * channels + c] =
                    static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
    return p;
}

}  // namespace imgtest
