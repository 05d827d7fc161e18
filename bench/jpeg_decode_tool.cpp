// The decoding process BM_JpegVsDjpeg times against `djpeg -outfile
// /dev/null`: decodes the JPEG file named by its last argument and throws
// the result away.  Plain, the decoder only delivers its lines; with --rgba
// the loader fills an RGBA picture, as the program does when it opens one.
// Kept apart from the benchmark program so that its start costs what a
// small decoder's does.
#include <cstdio>
#include <cstring>

#include "engine/codecs/image/jpeg_decoder.h"
#include "engine/codecs/image/tfs_image.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"

namespace {

jd_state state;

bool decode_lines(const char* path)
{
    const int fd = tfs_open(nullptr, path, "rb");
    if (!fd) return false;
    bool ok = jd_init(fd, &state) == 0 && jd_begin_decoding(&state) == 0;
    const void* line;
    int len;
    int r = 0;
    while (ok && (r = jd_decode(&line, &len, &state)) == 0) {
    }
    ok = ok && r == 1;
    jd_deinit(&state);
    tfs_close(fd);
    return ok;
}

bool load_rgba(const char* path)
{
    tfs_image img = {nullptr, TFS_PIXEL_RGBA32, 0, 0};
    const int r = tfs_load_jpeg(nullptr, path, 0, &img);
    tmem_free(img.pixels);
    return r == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool rgba = argc == 3 && std::strcmp(argv[1], "--rgba") == 0;
    if (argc != 2 && !rgba) {
        std::fprintf(stderr, "usage: jpeg_decode_tool [--rgba] FILE.jpg\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    return (rgba ? load_rgba(path) : decode_lines(path)) ? 0 : 1;
}
