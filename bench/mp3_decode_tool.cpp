// The decoding process BM_Mp3VsMpg123 times against mpg123: streams the MP3
// file named by its argument through the stream reader and writes the
// 16-bit samples to standard output, as `mpg123 -s` does.  Kept apart from
// the benchmark program so that its start costs what a small decoder's does.
#include <cstdint>
#include <cstdio>

#include "engine/codecs/sound/mp3.h"

namespace {

size_t read_file(void* user, void* buffer, size_t bytes) { return fread(buffer, 1, bytes, static_cast<FILE*>(user)); }

int seek_file(void* user, int offset, int origin) {
    return fseek(static_cast<FILE*>(user), offset, origin == 0 ? SEEK_SET : SEEK_CUR) == 0;
}

mp3_stream stream;
int16_t buf[4096 * 2];

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: mp3_decode_tool FILE.mp3 > samples\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f || !mp3_stream_init(&stream, read_file, seek_file, f, nullptr)) return 1;
    uint64_t total = 0;
    for (;;) {
        const uint64_t got = mp3_stream_read_s16(&stream, 4096, buf);
        total += got;
        fwrite(buf, sizeof(int16_t) * size_t(stream.channels), size_t(got), stdout);
        if (got < 4096) break;
    }
    mp3_stream_uninit(&stream);
    fclose(f);
    return total > 0 && fflush(stdout) == 0 ? 0 : 1;
}
