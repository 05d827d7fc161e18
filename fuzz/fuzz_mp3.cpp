// Fuzz target: the MP3 stream reader (and through it the frame decoder)
// over arbitrary bytes: from memory, through read/seek callbacks that
// deliver the bytes in odd-sized pieces, and through the sound decoder
// object.  Only the memory pass decodes every frame into PCM; the other
// two scan the frames (which measures them without synthesis) and read a
// little, so that one input costs about one full decode.
#include <cstdint>
#include <cstring>

#include "engine/codecs/sound/mp3.h"
#include "engine/codecs/sound/sound_codec.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"

namespace {

// Longer inputs add frames, not new paths.
constexpr size_t kMaxInput = 1 << 16;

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

int16_t buf[2048 * 2];

// Seek points are made at the start (their scan returns to frame 0 at no
// cost), then the stream is read (to its end or for 2048 frames), then
// sought through the table.
void run(mp3_stream* s, bool to_the_end) {
    mp3_seek_point points[4];
    uint32_t count = 4;
    const bool table = mp3_stream_calc_seek_points(s, &count, points) != 0;
    for (int i = 0; i < 4096; i++) {
        if (mp3_stream_read_s16(s, 2048, buf) < 2048 || !to_the_end) break;
    }
    if (table) {
        mp3_stream_bind_seek_table(s, count, points);
        mp3_stream_seek_to_frame(s, points[count / 2].pcm_frame + 7);
        mp3_stream_read_s16(s, 100, buf);
        mp3_stream_seek_to_frame(s, 1);
    }
    mp3_stream_uninit(s);
}

void run_object(const uint8_t* data, size_t size) {
    static const int ready = tfs_global_init();
    (void)ready;
    void* block = tmem_new(uint32_t(size), "fuzz");
    if (!block) return;
    std::memcpy(block, data, size);
    const int fd = tfs_open_in_memory(nullptr, block, uint32_t(size));
    if (fd) {
        tfs_sound_decoder d{};
        if (tfs_sound_decoder_init(nullptr, nullptr, fd, SOUND_FORMAT_MP3, SOUND_CONVERT_ALL, &d) == 0) {
            tfs_sound_decoder_read(&d, buf, 2048);
            // A seek to the last frames of a short stream reads up to the
            // length; a long one is sought near its start (seeking far
            // without a table decodes everything before the target).
            const uint32_t to = d.length < 8 * 1152 ? d.length - 1 : 4 * 1152;
            if (d.length > 0 && tfs_sound_decoder_seek(&d, to) == 0) tfs_sound_decoder_read(&d, buf, 2048);
            tfs_sound_decoder_tell(&d);
            tfs_sound_decoder_deinit(&d);
        }
        tfs_close(fd);
    }
    tmem_free(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    static mp3_stream s;
    if (mp3_stream_init_memory(&s, data, size, nullptr)) run(&s, true);
    source src{data, size, 0};
    if (mp3_stream_init(&s, piecewise_read, seek, &src, nullptr)) run(&s, false);
    run_object(data, size);
    return 0;
}
