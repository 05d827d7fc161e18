// PNG loading over libpng's classic read interface, with the conversion
// into the caller's pixel format.  libpng reports errors by long-jumping
// back to the point set in load_body; every block of the load is held in a
// record of the caller's frame, so the clean-up after a jump sees them all.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "engine/codecs/image/tfs_image.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttext.h"

namespace {

// Largest side accepted, and the largest pixel block or decoded image.
constexpr uint32_t kMaxSide = 65535;
constexpr uint64_t kMaxBytes = 1ull << 30;
// Largest chunk libpng may buffer whole (every chunk but IDAT, which it
// streams): a header of a few bytes must not make it take gigabytes.
constexpr png_alloc_size_t kMaxChunkBytes = 4u << 20;

struct png_load {
    png_structp png;
    png_infop info;
    int fd;
    uint8_t** rows;
    uint32_t row_count;
    uint8_t* palette;  // 256 entries of the target format, zero-filled
    uint8_t* pixels;
    tfs_image* image;
    char* why;  // what is wrong with the file, for the user (may be null)
    size_t why_size;
};

void say(png_load* ld, const char* text)
{
    if (ld->why && ld->why_size) std::snprintf(ld->why, ld->why_size, "%s", text);
}

// libpng's errors: the message kept for the user, then back to load_body.
void on_png_error(png_structp png, png_const_charp message)
{
    auto* ld = static_cast<png_load*>(png_get_error_ptr(png));
    tlog_printf("PNG load: %s\n", message);
    if (ld->why && ld->why_size) std::snprintf(ld->why, ld->why_size, ttext_tr("the file is damaged (%s)"), message);
    png_longjmp(png, 1);
}

const char kTag[] = "tfs_load_png";

}  // namespace

void tfs_load_png_read_cb(png_structp png, png_bytep buffer, size_t length)
{
    int* fd = static_cast<int*>(png_get_io_ptr(png));
    // A short read ends the load through libpng's error path.
    if (tfs_read(buffer, 1, length, *fd) != length) png_error(png, "unexpected end of data");
}

namespace {

// Converts one decoded row.
void convert_row(const png_load* ld, const uint8_t* src, uint8_t* dst, int channels, int width)
{
    int format = ld->image->format;
    int bpp = tfs_image_bytes_per_pixel[format];
    for (int x = 0; x < width; x++, dst += bpp) {
        switch (channels) {
        case 1:
            if (ld->palette)
                std::memcpy(dst, ld->palette + src[x] * bpp, static_cast<size_t>(bpp));
            else
                tfs_image_put_gray(dst, format, src[x]);
            break;
        case 2:  // gray with alpha: the gray level, alpha kept in RGBA
            tfs_image_put_gray(dst, format, src[2 * x]);
            if (format == TFS_PIXEL_RGBA32) dst[3] = src[2 * x + 1];
            break;
        case 3:
            tfs_image_put_rgb(dst, format, src[3 * x], src[3 * x + 1], src[3 * x + 2], 255);
            break;
        default:
            tfs_image_put_rgb(dst, format, src[4 * x], src[4 * x + 1], src[4 * x + 2], src[4 * x + 3]);
            break;
        }
    }
}

// Everything between the creation of the libpng structures and the
// finished pixel block.  Returns 0 or -1; libpng errors return -1 through
// the jump.
int load_body(png_load* ld)
{
    if (setjmp(png_jmpbuf(ld->png))) return -1;
    png_set_read_fn(ld->png, &ld->fd, tfs_load_png_read_cb);
    png_set_user_limits(ld->png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(ld->png, kMaxChunkBytes);
    // Only the pixels and the palette are used: every ancillary chunk (text,
    // profiles, suggested palettes...) is skipped unread.
    png_set_keep_unknown_chunks(ld->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(ld->png, ld->info);
    uint32_t width = png_get_image_width(ld->png, ld->info);
    uint32_t height = png_get_image_height(ld->png, ld->info);
    ld->image->width = static_cast<int32_t>(width);
    ld->image->height = static_cast<int32_t>(height);
    int color_type = png_get_color_type(ld->png, ld->info);
    int depth = png_get_bit_depth(ld->png, ld->info);
    int channels = png_get_channels(ld->png, ld->info);
    if (depth != 8) {
        tlog_printf("PNG load: unsupported number of bits per channel %d\n", depth);
        if (ld->why && ld->why_size)
            std::snprintf(ld->why, ld->why_size,
                          ttext_tr("its channels are %d bits deep; pictures of 8 bits per channel are read"), depth);
        return -1;
    }
    png_set_interlace_handling(ld->png);
    png_read_update_info(ld->png, ld->info);

    int bpp = tfs_image_bytes_per_pixel[ld->image->format];
    size_t row_bytes = png_get_rowbytes(ld->png, ld->info);
    uint64_t pixel_bytes = static_cast<uint64_t>(width) * height * bpp;
    if (static_cast<uint64_t>(row_bytes) * height > kMaxBytes || pixel_bytes > kMaxBytes) {
        say(ld, ttext_tr("the picture is too large"));
        return -1;
    }

    ld->rows = static_cast<uint8_t**>(tmem_new(height * sizeof(uint8_t*), kTag));
    if (!ld->rows) return -1;
    for (; ld->row_count < height; ld->row_count++) {
        ld->rows[ld->row_count] = static_cast<uint8_t*>(tmem_new(static_cast<uint32_t>(row_bytes), kTag));
        if (!ld->rows[ld->row_count]) return -1;
    }
    png_read_image(ld->png, ld->rows);

    png_colorp plte;
    int plte_count;
    if (color_type == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(ld->png, ld->info, &plte, &plte_count)) {
        // 256 entries, so an index past the palette reads a zero entry.
        ld->palette = static_cast<uint8_t*>(tmem_new(256 * 4, kTag));
        if (!ld->palette) return -1;
        std::memset(ld->palette, 0, 256 * 4);
        for (int i = 0; i < plte_count && i < 256; i++)
            tfs_image_put_rgb(ld->palette + i * bpp, ld->image->format, plte[i].red, plte[i].green,
                              plte[i].blue, 255);
    }

    ld->pixels = static_cast<uint8_t*>(tmem_new(static_cast<uint32_t>(pixel_bytes ? pixel_bytes : 1), kTag));
    if (!ld->pixels) return -1;
    for (uint32_t y = 0; y < height; y++)
        convert_row(ld, ld->rows[y], ld->pixels + static_cast<size_t>(y) * width * bpp, channels,
                    static_cast<int>(width));
    return 0;
}

}  // namespace

int tfs_load_png(void* user, const char* name, int fd, tfs_image* image)
{
    return tfs_load_png_why(user, name, fd, image, nullptr, 0);
}

int tfs_load_png_why(void* user, const char* name, int fd, tfs_image* image, char* why, size_t why_size)
{
    if (why && why_size) std::snprintf(why, why_size, "%s", ttext_tr("the file can't be opened"));
    if (name && !fd) fd = tfs_open(user, name, "rb");
    if (!fd) return -1;
    png_load ld;
    std::memset(&ld, 0, sizeof ld);
    ld.fd = fd;
    ld.image = image;
    ld.why = why;
    ld.why_size = why_size;
    say(&ld, ttext_tr("there is not enough memory"));
    int result = -1;
    if (image && tfs_image_pixel_bytes(image->format)) {
        ld.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ld, on_png_error, nullptr);
        if (ld.png) ld.info = png_create_info_struct(ld.png);
        if (ld.info) result = load_body(&ld);
        png_destroy_read_struct(ld.png ? &ld.png : nullptr, ld.info ? &ld.info : nullptr, nullptr);
    }
    for (uint32_t i = 0; i < ld.row_count; i++) tmem_free(ld.rows[i]);
    tmem_free(ld.rows);
    tmem_free(ld.palette);
    if (result == 0) {
        image->pixels = ld.pixels;
    } else {
        tmem_free(ld.pixels);
    }
    if (name) tfs_close(fd);
    return result;
}
