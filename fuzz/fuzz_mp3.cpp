// Fuzz target: the MP3 stream reader (and through it the frame decoder)
// over arbitrary bytes, from memory and through read/seek callbacks that
// deliver the bytes in odd-sized pieces.
#include <cstdint>
#include <cstring>

#include "engine/codecs/sound/mp3.h"

namespace {

struct source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

size_t piecewise_read(void* user, void* buf, size_t n) {
    source* s = static_cast<source*>(user);
    size_t take = n < 777 ? n : 777;
    if (take > s->size - s->pos) take = s->size - s->pos;
    if (take) std::memcpy(buf, s->data + s->pos, take);
    s->pos += take;
    return take;
}

int seek(void* user, int offset, int origin) {
    source* s = static_cast<source*>(user);
    const long long to = origin == 1 ? (long long)s->pos + offset : offset;
    if (to < 0 || (unsigned long long)to > s->size) return 0;
    s->pos = size_t(to);
    return 1;
}

void run(mp3_stream* s) {
    static int16_t buf[2048 * 2];
    uint64_t total = 0;
    for (int i = 0; i < 4096; i++) {
        const uint64_t got = mp3_stream_read_s16(s, 2048, buf);
        total += got;
        if (got < 2048) break;
    }
    mp3_seek_point points[4];
    uint32_t count = 4;
    if (mp3_stream_calc_seek_points(s, &count, points)) {
        mp3_stream_bind_seek_table(s, count, points);
        mp3_stream_seek_to_frame(s, total / 2);
        mp3_stream_read_s16(s, 100, buf);
        mp3_stream_seek_to_frame(s, 1);
    }
    mp3_stream_uninit(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static mp3_stream s;
    if (size && mp3_stream_init_memory(&s, data, size, nullptr)) run(&s);
    source src{data, size, 0};
    if (mp3_stream_init(&s, piecewise_read, seek, &src, nullptr)) run(&s);
    return 0;
}
