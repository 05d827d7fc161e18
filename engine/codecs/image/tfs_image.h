// Decoded pictures and the image loaders and writer.
//
// A picture arrives as a tfs_image: a tracked memory block of pixels in the
// format the caller chose, rows from top to bottom without gaps.  The
// loaders convert whatever the file stores into that one format.
#pragma once

#include <cstddef>
#include <cstdint>

enum tfs_image_pixel_format {
    TFS_PIXEL_GRAY8 = 0,   // one byte gray level
    TFS_PIXEL_RGBA32 = 1,  // bytes red, green, blue, alpha
    TFS_PIXEL_RGB555 = 2,  // 16-bit machine-order word: R 10..14, G 5..9, B 0..4
};

struct tfs_image {
    void* pixels;    // tmem block, null until a load succeeds; the caller frees it
    int32_t format;  // tfs_image_pixel_format, set by the caller
    int32_t width;
    int32_t height;
};

// Bytes per pixel of formats 0..2.
inline constexpr int tfs_image_bytes_per_pixel[3] = {1, 4, 2};

// Bytes per pixel of a format, 0 for a code that does not exist.
inline int tfs_image_pixel_bytes(int format)
{
    return (format >= 0 && format <= 2) ? tfs_image_bytes_per_pixel[format] : 0;
}

// The shared conversions of one pixel into a format's bytes at dst.
inline void tfs_image_put_rgb(uint8_t* dst, int format, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    switch (format) {
    case TFS_PIXEL_GRAY8:
        dst[0] = static_cast<uint8_t>((r + g + b) / 3);
        break;
    case TFS_PIXEL_RGBA32:
        dst[0] = r;
        dst[1] = g;
        dst[2] = b;
        dst[3] = a;
        break;
    default: {
        uint16_t v = static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        __builtin_memcpy(dst, &v, 2);
        break;
    }
    }
}

inline void tfs_image_put_gray(uint8_t* dst, int format, uint8_t v)
{
    switch (format) {
    case TFS_PIXEL_GRAY8:
        dst[0] = v;
        break;
    case TFS_PIXEL_RGBA32:
        dst[0] = v;
        dst[1] = v;
        dst[2] = v;
        dst[3] = 255;
        break;
    default: {
        uint16_t w = static_cast<uint16_t>((v >> 3) * 1057);
        __builtin_memcpy(dst, &w, 2);
        break;
    }
    }
}

// Loaders: (user value for tfs_open, virtual name or null, descriptor or 0,
// record with format set).  With a name and no descriptor the file is
// opened "rb"; whenever a name is given the descriptor is closed before
// returning.  0 when loaded, -1 otherwise (pixels then stay null); the JPEG
// loader also answers TFS_IMAGE_CUT_SHORT.
int tfs_load_png(void* user, const char* name, int fd, tfs_image* image);
int tfs_load_jpeg(void* user, const char* name, int fd, tfs_image* image);

// A picture whose data ends before the picture does: the pixels hold what
// the data gave, the rows up to its end (the height says how many), or for
// a progressive picture every row with less detail or flat parts.  The
// caller owns the pixels as after a whole load, and tells the user.
constexpr int TFS_IMAGE_CUT_SHORT = 1;

// tfs_load_jpeg that also says, for any result but 0, what is wrong with
// the file in words for the user ("the file is cut short: it ends after 16
// of the picture's 16384 rows", "arithmetic coding is not supported") into
// why (why_size bytes, when given).
int tfs_load_jpeg_why(void* user, const char* name, int fd, tfs_image* image, char* why, size_t why_size);

// tfs_load_png that also says, when it fails, what is wrong with the file
// in words for the user ("its channels are 16 bits deep; ...", "the file
// is damaged (...)") into why (why_size bytes, when given).
int tfs_load_png_why(void* user, const char* name, int fd, tfs_image* image, char* why, size_t why_size);

// Parameters of tfs_save_jpeg.
struct tfs_jpeg_save_params {
    int quality;        // 1..100
    int subsampling;    // 0 gray, 1 H1V1, 2 H2V1, 3 H2V2; others keep 3
    uint8_t two_pass;   // non-zero: optimised Huffman tables
};

// Writes a baseline JPEG.  0 on success; -1 unsupported pixel format,
// -2 encoder set-up failed, -3 a row failed, -4 the end of a pass failed,
// -5 the final flush, close or rename failed (a full disk).
// With a name and no descriptor the picture is made beside the named file
// and replaces it only when complete (-2 when it cannot be made there); a
// failure leaves a file already there as it was.  With a name and a
// descriptor the descriptor is closed at the end; without a name it is
// flushed.
int tfs_save_jpeg(void* user, const char* name, int fd, const tfs_image* image,
                  const tfs_jpeg_save_params* params);
