// MP3 stream reader: input buffering, frame-by-frame decoding into the
// current frame's PCM, reads of any size, frame counting, seeking (from the
// start or through seek points), whole-stream readers, and the MP3 functions
// of the sound decoder object with gapless start and length.
#include "engine/codecs/sound/mp3.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttext.h"

namespace {

constexpr size_t kBufferStep = 65536;     // input buffer size and growth
constexpr size_t kRefillBelow = 16384;    // refill when fewer bytes are held
constexpr uint32_t kFlagInputEnded = 2;   // a read gave nothing; trailing tags removed

void* default_alloc(size_t size, void*) { return malloc(size); }
void* default_realloc(void* block, size_t size, void*) { return realloc(block, size); }
void default_free(void* block, void*) { free(block); }

const mp3_alloc_callbacks kDefaultAlloc = {nullptr, default_alloc, default_realloc, default_free};

void* stream_realloc(mp3_stream* s, void* block, size_t old_size, size_t size) {
    if (s->alloc.realloc) return s->alloc.realloc(block, size, s->alloc.user);
    void* fresh = s->alloc.alloc(size, s->alloc.user);
    if (!fresh) return nullptr;
    if (block) {
        memcpy(fresh, block, old_size < size ? old_size : size);
        s->alloc.free(block, s->alloc.user);
    }
    return fresh;
}

// Length of the tags (ID3v1, then APE) at the end of an input of
// `total_size` bytes whose last `tail_size` bytes are in tail.
uint64_t trailing_tag_bytes(const uint8_t* tail, size_t tail_size, uint64_t total_size) {
    uint64_t cut = 0;
    for (int round = 0; round < 2 && cut <= tail_size; round++) {
        const size_t end = tail_size - size_t(cut);
        if (end >= 128 && memcmp(tail + end - 128, "TAG", 3) == 0) {
            cut += 128;
            continue;
        }
        if (end >= 32 && memcmp(tail + end - 32, "APETAGEX", 8) == 0) {
            const uint8_t* f = tail + end - 32;
            const uint32_t tag_size = uint32_t(f[12]) | uint32_t(f[13]) << 8 | uint32_t(f[14]) << 16 |
                                      uint32_t(f[15]) << 24;
            const uint32_t tag_flags = uint32_t(f[20]) | uint32_t(f[21]) << 8 | uint32_t(f[22]) << 16 |
                                       uint32_t(f[23]) << 24;
            uint64_t total = uint64_t(tag_size) + ((tag_flags & 0x80000000u) ? 32 : 0);
            if (total < 32) total = 32;
            const uint64_t left = total_size - cut;
            cut += total <= left ? total : left;
            continue;
        }
        break;
    }
    return cut;
}

// The input has ended: the held bytes are its tail, which may carry tags
// that are no audio.  The cursor counts the audio bytes only, so that byte
// positions of held frames stay right.
void end_input(mp3_stream* s) {
    if (s->flags & kFlagInputEnded) return;
    s->flags |= kFlagInputEnded;
    const size_t cut = size_t(trailing_tag_bytes(s->data + s->data_consumed, s->data_size, s->data_size));
    s->data_size -= cut;
    s->stream_cursor -= cut;
}

// Moves the unconsumed bytes to the front, makes room (at least `min_capacity`
// bytes in all) and reads until the buffer is full or the input ends (a read
// of nothing).  Returns the bytes read.
size_t read_input(mp3_stream* s, size_t min_capacity) {
    if (s->data_consumed && s->data_size) memmove(s->data, s->data + s->data_consumed, s->data_size);
    s->data_consumed = 0;
    if (s->data_capacity < min_capacity) {
        void* grown = stream_realloc(s, s->data, s->data_capacity, min_capacity);
        if (!grown) return 0;
        s->data = static_cast<uint8_t*>(grown);
        s->data_capacity = min_capacity;
    }
    size_t total = 0;
    while (!(s->flags & kFlagInputEnded) && s->data_size < s->data_capacity) {
        const size_t want = s->data_capacity - s->data_size;
        const size_t got = s->on_read(s->user, s->data + s->data_size, want);
        const size_t used = got > want ? want : got;
        if (used == 0) {
            end_input(s);
            break;
        }
        s->data_size += used;
        s->stream_cursor += used;
        total += used;
    }
    return total;
}

// Decodes one step: 1 when an MP3 frame was accepted (*samples receives its
// samples per channel, possibly 0), 0 when the input is exhausted.  A frame
// of another sample rate than the stream's (two streams joined) ends the
// stream: its samples would play at the wrong speed.
int decode_step(mp3_stream* s, int16_t* pcm, int* samples) {
    *samples = 0;
    if (s->flags & MP3_FLAG_AT_END) return 0;
    for (;;) {
        const uint8_t* p;
        size_t avail;
        bool input_ends = true;
        if (s->memory) {
            if (s->memory_pos >= s->memory_size) return 0;
            p = s->memory + s->memory_pos;
            avail = s->memory_size - s->memory_pos;
        } else {
            if (s->data_size < kRefillBelow && !(s->flags & kFlagInputEnded))
                read_input(s, s->data_capacity > kBufferStep ? s->data_capacity : kBufferStep);
            if (s->data_size == 0) {
                s->flags |= MP3_FLAG_AT_END;
                return 0;
            }
            p = s->data + s->data_consumed;
            avail = s->data_size;
            input_ends = (s->flags & kFlagInputEnded) != 0;
        }
        const int size = avail > size_t(INT_MAX) ? INT_MAX : int(avail);
        if (size_t(size) < avail) input_ends = false;
        const uint64_t window_pos = s->memory ? uint64_t(s->memory_pos) : s->stream_cursor - s->data_size;
        mp3_frame_info info;
        const int n = mp3_frame_decode_window(&s->decoder, p, size, input_ends, pcm, &info);
        size_t used = info.frame_bytes > 0 ? size_t(info.frame_bytes) : 0;
        if (used > avail) used = avail;
        if (s->memory) {
            s->memory_pos += used;
        } else {
            s->data_consumed += used;
            s->data_size -= used;
        }
        if (info.hz) {
            if (s->sample_rate && info.hz != s->sample_rate) {
                s->flags |= MP3_FLAG_AT_END;
                s->frames_left = 0;
                s->next_rate = info.hz;
                return 0;
            }
            s->frame_pos = window_pos + uint64_t(info.skipped);
            *samples = n;
            if (!n && info.layer != 3) s->other_layer = info.layer;
            if (n) {
                if (info.channels > s->widest_channels) s->widest_channels = info.channels;
                s->frame_channels = info.channels;
                s->frame_rate = info.hz;
                // A measured frame (no PCM buffer) leaves nothing to read.
                s->frames_left = pcm ? mp3_header_frame_samples(s->decoder.header) : 0;
                s->frames_taken = 0;
            }
            return 1;
        }
        if (used > 0) continue;
        // Nothing consumed: the decoder wants more input.
        if (s->memory) return 0;
        if (input_ends) {
            s->flags |= MP3_FLAG_AT_END;
            return 0;
        }
        const size_t capacity = s->data_size == s->data_capacity ? s->data_capacity + kBufferStep : s->data_capacity;
        if (read_input(s, capacity) == 0 && !(s->flags & kFlagInputEnded)) {
            s->flags |= MP3_FLAG_AT_END;  // no room could be had
            return 0;
        }
    }
}

void reset_position(mp3_stream* s) {
    s->current_pcm_frame = 0;
    s->stream_cursor = 0;
    s->decoder.header[0] = 0;
    s->frames_taken = 0;
    s->frames_left = 0;
    s->data_size = 0;
    s->data_consumed = 0;
    s->flags &= ~(MP3_FLAG_AT_END | kFlagInputEnded);
}

// Seeks the input to an absolute byte position; positions beyond the
// signed 32-bit range are reached in steps.
bool seek_input(mp3_stream* s, uint64_t pos) {
    if (!s->on_seek) return false;
    if (pos <= uint64_t(INT_MAX)) return s->on_seek(s->user, int(pos), 0) != 0;
    if (!s->on_seek(s->user, INT_MAX, 0)) return false;
    pos -= uint64_t(INT_MAX);
    while (pos > 0) {
        const int step = pos > uint64_t(INT_MAX) ? INT_MAX : int(pos);
        if (!s->on_seek(s->user, step, 1)) return false;
        pos -= uint64_t(step);
    }
    return true;
}

// Byte position of the next unconsumed input byte.
uint64_t input_position(const mp3_stream* s) {
    return s->memory ? uint64_t(s->memory_pos) : s->stream_cursor - s->data_size;
}

// Copies frames of the current frame's PCM into out, converted to the
// stream's channel count (a frame may differ from the first one).
void copy_frames(const mp3_stream* s, int16_t* out, int frames) {
    const int fc = s->frame_channels;
    const int sc = s->channels;
    const int16_t* src = s->pcm + size_t(s->frames_taken) * size_t(fc);
    if (fc == sc) {
        memcpy(out, src, size_t(frames) * size_t(sc) * sizeof(int16_t));
        return;
    }
    for (int i = 0; i < frames; i++) {
        if (sc == 2) {
            out[2 * i] = out[2 * i + 1] = src[i];  // mono frame into a stereo stream
        } else {
            out[i] = src[2 * i];  // stereo frame into a mono stream: the first channel
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Allocation and memory input.

void* mp3_malloc(size_t size, const mp3_alloc_callbacks* alloc) {
    if (!alloc) return malloc(size);
    if (alloc->alloc) return alloc->alloc(size, alloc->user);
    if (alloc->realloc) return alloc->realloc(nullptr, size, alloc->user);
    return nullptr;
}

void mp3_free(void* block, const mp3_alloc_callbacks* alloc) {
    if (!block) return;
    if (!alloc) {
        free(block);
    } else if (alloc->free) {
        alloc->free(block, alloc->user);
    }
}

size_t mp3_memory_read(void* stream, void* buffer, size_t bytes) {
    mp3_stream* s = static_cast<mp3_stream*>(stream);
    const size_t left = s->memory_size - s->memory_pos;
    const size_t n = bytes < left ? bytes : left;
    if (n) memcpy(buffer, s->memory + s->memory_pos, n);
    s->memory_pos += n;
    return n;
}

int mp3_memory_seek(void* stream, int offset, int origin) {
    mp3_stream* s = static_cast<mp3_stream*>(stream);
    if (origin == 1) {
        if (offset >= 0) {
            const size_t left = s->memory_size - s->memory_pos;
            s->memory_pos += size_t(offset) < left ? size_t(offset) : left;
        } else {
            const size_t back = size_t(-int64_t(offset));
            s->memory_pos = back < s->memory_pos ? s->memory_pos - back : 0;
        }
    } else {
        const size_t to = offset > 0 ? size_t(offset) : 0;
        s->memory_pos = to < s->memory_size ? to : s->memory_size;
    }
    return 1;
}

void mp3_version(int* major, int* minor, int* revision) {
    if (major) *major = 0;
    if (minor) *minor = 6;
    if (revision) *revision = 37;
}

const char* mp3_version_string() { return "0.6.37"; }

// ---------------------------------------------------------------------------
// Stream life cycle.

int mp3_stream_init_internal(mp3_stream* s, mp3_read_fn on_read, mp3_seek_fn on_seek, void* user,
                             const mp3_alloc_callbacks* alloc) {
    if (!s || !on_read) return 0;
    if (alloc) {
        if (!alloc->free || (!alloc->alloc && !alloc->realloc)) return 0;
        s->alloc = *alloc;
    } else {
        s->alloc = kDefaultAlloc;
    }
    s->on_read = on_read;
    s->on_seek = on_seek;
    s->user = user;
    int samples = 0;
    for (;;) {
        if (!decode_step(s, s->pcm, &samples)) {
            mp3_stream_uninit(s);
            return 0;
        }
        if (samples) break;
    }
    s->channels = s->frame_channels;
    s->sample_rate = s->frame_rate;
    return 1;
}

int mp3_stream_init(mp3_stream* s, mp3_read_fn on_read, mp3_seek_fn on_seek, void* user,
                    const mp3_alloc_callbacks* alloc) {
    if (!s) return 0;
    memset(s, 0, sizeof(*s));
    return mp3_stream_init_internal(s, on_read, on_seek, user, alloc);
}

int mp3_stream_init_memory(mp3_stream* s, const void* data, size_t size, const mp3_alloc_callbacks* alloc) {
    if (!s || !data || size == 0) return 0;
    memset(s, 0, sizeof(*s));
    s->memory = static_cast<const uint8_t*>(data);
    s->memory_size = size - size_t(trailing_tag_bytes(s->memory, size, size));
    return mp3_stream_init_internal(s, mp3_memory_read, mp3_memory_seek, s, alloc);
}

void mp3_stream_uninit(mp3_stream* s) {
    if (!s) return;
    if (s->data && s->alloc.free) s->alloc.free(s->data, s->alloc.user);
    s->data = nullptr;
    s->data_capacity = 0;
    s->data_size = 0;
    s->data_consumed = 0;
}

uint32_t mp3_stream_decode_next_frame(mp3_stream* s, int16_t* pcm) {
    int samples = 0;
    while (decode_step(s, pcm, &samples))
        if (samples) return uint32_t(samples);
    return 0;
}

// ---------------------------------------------------------------------------
// Reading.

uint64_t mp3_stream_read_raw(mp3_stream* s, uint64_t frames, int16_t* out) {
    uint64_t done = 0;
    while (frames > done) {
        const uint64_t want = frames - done;
        const int take = uint64_t(s->frames_left) < want ? s->frames_left : int(want);
        if (take > 0) {
            if (out) copy_frames(s, out + done * uint64_t(s->channels), take);
            s->frames_taken += take;
            s->frames_left -= take;
            s->current_pcm_frame += uint64_t(take);
            done += uint64_t(take);
        }
        if (done == frames) break;
        if (!mp3_stream_decode_next_frame(s, s->pcm)) break;
    }
    return done;
}

uint64_t mp3_stream_read_s16(mp3_stream* s, uint64_t frames, int16_t* out) {
    if (!s || frames == 0 || s->channels <= 0) return 0;
    return mp3_stream_read_raw(s, frames, out);
}

uint64_t mp3_stream_read_f32(mp3_stream* s, uint64_t frames, float* out) {
    if (!s || frames == 0 || !out || s->channels <= 0) return 0;
    int16_t scratch[8192];
    const uint64_t step = uint64_t(8192 / s->channels);
    uint64_t done = 0;
    while (done < frames) {
        const uint64_t want = frames - done < step ? frames - done : step;
        const uint64_t got = mp3_stream_read_raw(s, want, scratch);
        const uint64_t samples = got * uint64_t(s->channels);
        float* dst = out + done * uint64_t(s->channels);
        for (uint64_t i = 0; i < samples; i++) dst[i] = float(scratch[i]) * (1.0f / 32768.0f);
        done += got;
        if (got < want) break;
    }
    return done;
}

// ---------------------------------------------------------------------------
// Seeking and counting.

int mp3_stream_seek_to_start(mp3_stream* s) {
    if (!s || !s->on_seek) return 0;
    if (!s->on_seek(s->user, 0, 0)) return 0;
    reset_position(s);
    return 1;
}

int mp3_stream_seek_to_frame(mp3_stream* s, uint64_t frame) {
    if (!s || !s->on_seek) return 0;
    if (frame == 0) return mp3_stream_seek_to_start(s);

    if (s->seek_points && s->seek_point_count) {
        const mp3_seek_point* best = nullptr;
        for (uint32_t i = 0; i < s->seek_point_count; i++) {
            if (s->seek_points[i].pcm_frame > frame) break;
            best = s->seek_points + i;
        }
        const mp3_seek_point zero = {0, 0, 0, 0};
        if (!best) best = &zero;
        if (!seek_input(s, best->byte_pos)) return 0;
        reset_position(s);
        s->stream_cursor = best->byte_pos;
        // The frames before the point refill the bit reservoir; the last two
        // run the transforms so that the overlap and synthesis history are
        // those of a decode from the start.
        for (int i = 0; i < best->mp3_frames_to_decode; i++) {
            int samples = 0;
            const bool with_pcm = i + 2 >= best->mp3_frames_to_decode;
            if (!decode_step(s, with_pcm ? s->pcm : nullptr, &samples)) break;
            if (samples == 0) s->frames_left = 0;
        }
        s->current_pcm_frame = best->pcm_frame - best->pcm_frames_to_drop;
        const uint64_t drop = frame - s->current_pcm_frame;
        return mp3_stream_read_raw(s, drop, nullptr) == drop;
    }

    if (frame == s->current_pcm_frame) return 1;
    if (frame < s->current_pcm_frame && !mp3_stream_seek_to_start(s)) return 0;
    const uint64_t drop = frame - s->current_pcm_frame;
    return mp3_stream_read_raw(s, drop, nullptr) == drop;
}

int mp3_stream_get_frame_counts(mp3_stream* s, uint64_t* mp3_frames, uint64_t* pcm_frames) {
    if (!s || !s->on_seek) return 0;
    const uint64_t remembered = s->current_pcm_frame;
    if (!mp3_stream_seek_to_start(s)) return 0;
    uint64_t frames = 0, pcm = 0;
    for (;;) {
        const uint32_t n = mp3_stream_decode_next_frame(s, nullptr);
        if (!n) break;
        frames++;
        pcm += n;
    }
    if (!mp3_stream_seek_to_start(s)) return 0;
    if (!mp3_stream_seek_to_frame(s, remembered)) return 0;
    if (mp3_frames) *mp3_frames = frames;
    if (pcm_frames) *pcm_frames = pcm;
    return 1;
}

uint64_t mp3_stream_get_mp3_frame_count(mp3_stream* s) {
    uint64_t n = 0;
    return mp3_stream_get_frame_counts(s, &n, nullptr) ? n : 0;
}

uint64_t mp3_stream_get_pcm_frame_count(mp3_stream* s) {
    uint64_t n = 0;
    return mp3_stream_get_frame_counts(s, nullptr, &n) ? n : 0;
}

int mp3_stream_calc_seek_points(mp3_stream* s, uint32_t* count, mp3_seek_point* points) {
    if (!s || !count || !points || *count == 0) return 0;
    const uint64_t remembered = s->current_pcm_frame;
    uint64_t total_mp3 = 0, total_pcm = 0;
    if (!mp3_stream_get_frame_counts(s, &total_mp3, &total_pcm)) return 0;
    if (total_mp3 <= 2) {
        points[0] = {0, 0, 0, 0};
        *count = 1;
        return 1;
    }
    uint32_t n_points = *count;
    if (uint64_t(n_points) > total_mp3 - 1) n_points = uint32_t(total_mp3 - 1);
    const uint64_t spacing = total_pcm / (uint64_t(n_points) + 1);
    if (!mp3_stream_seek_to_start(s)) return 0;

    // The last frames seen: byte position, PCM position at their start and
    // main-data bytes.  A point starts far enough back for the reservoir.
    constexpr int kKept = 16;
    struct kept_frame {
        uint64_t byte_pos;
        uint64_t pcm_pos;
        int bytes;
    } kept[kKept];
    int n_kept = 0;
    double running = 0.0;
    uint32_t made = 0;
    for (uint32_t i = 0; i < n_points; i++) {
        const uint64_t target = uint64_t(i + 1) * spacing;
        bool ended = false;
        while (n_kept == 0 || uint64_t(running) <= target) {
            const uint64_t pos = input_position(s);
            int samples = 0;
            if (!decode_step(s, nullptr, &samples)) {
                ended = true;
                break;
            }
            if (n_kept == kKept) {
                memmove(kept, kept + 1, sizeof(kept[0]) * (kKept - 1));
                n_kept--;
            }
            const uint64_t end_pos = input_position(s);
            kept[n_kept++] = {pos, uint64_t(running), int(end_pos - pos)};
            const double scale = s->frame_rate ? double(s->sample_rate) / double(s->frame_rate) : 1.0;
            running += double(samples) * scale;
        }
        if (ended) break;
        mp3_seek_point& p = points[made++];
        if (n_kept < 3) {
            // Close to the start: decode from the first byte.
            p = {0, target, 0, uint16_t(target)};
            continue;
        }
        // kept[n_kept - 1] holds the target.  The two frames before it run
        // with PCM; the frames before those refill the reservoir.
        const int second = n_kept - 2;
        int first = n_kept - 3;
        int main_bytes = 0;
        while (first > 0 && main_bytes < MP3_RESERVOIR_BYTES) {
            first--;
            main_bytes += kept[first].bytes - 36;
        }
        p.byte_pos = kept[first].byte_pos;
        p.pcm_frame = target;
        p.mp3_frames_to_decode = uint16_t(n_kept - 1 - first);
        p.pcm_frames_to_drop = uint16_t(target - kept[second].pcm_pos);
    }
    if (!mp3_stream_seek_to_start(s)) return 0;
    if (!mp3_stream_seek_to_frame(s, remembered)) return 0;
    if (made == 0) {
        points[0] = {0, 0, 0, 0};
        made = 1;
    }
    *count = made;
    return 1;
}

int mp3_stream_bind_seek_table(mp3_stream* s, uint32_t count, mp3_seek_point* points) {
    if (!s) return 0;
    if (count == 0 || !points) {
        s->seek_point_count = 0;
        s->seek_points = nullptr;
    } else {
        s->seek_point_count = count;
        s->seek_points = points;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Whole-stream readers.

namespace {

template <typename T>
T* full_read(mp3_stream* s, mp3_stream_format* format, uint64_t* total_frames) {
    const int ch = s->channels;
    T* block = nullptr;
    uint64_t cap_samples = 0, frames = 0;
    bool failed = ch <= 0;
    const uint64_t step_frames = ch > 0 ? uint64_t(4096 / ch) : 0;
    while (!failed) {
        if ((frames + step_frames) * uint64_t(ch) > cap_samples) {
            uint64_t want = cap_samples * 2;
            if (want < (frames + step_frames) * uint64_t(ch)) want = (frames + step_frames) * uint64_t(ch);
            if (want > SIZE_MAX / sizeof(T)) {
                failed = true;
                break;
            }
            void* grown = stream_realloc(s, block, size_t(cap_samples) * sizeof(T), size_t(want) * sizeof(T));
            if (!grown) {
                failed = true;
                break;
            }
            block = static_cast<T*>(grown);
            cap_samples = want;
        }
        uint64_t got;
        if constexpr (sizeof(T) == 2)
            got = mp3_stream_read_s16(s, step_frames, reinterpret_cast<int16_t*>(block) + frames * uint64_t(ch));
        else
            got = mp3_stream_read_f32(s, step_frames, reinterpret_cast<float*>(block) + frames * uint64_t(ch));
        frames += got;
        if (got < step_frames) break;
    }
    if (failed && block) {
        s->alloc.free(block, s->alloc.user);
        block = nullptr;
    }
    if (format) {
        format->channels = s->channels;
        format->sample_rate = s->sample_rate;
    }
    if (total_frames) *total_frames = block ? frames : 0;
    mp3_stream_uninit(s);
    return block;
}

}  // namespace

float* mp3_full_read_f32(mp3_stream* s, mp3_stream_format* format, uint64_t* total_frames) {
    return s ? full_read<float>(s, format, total_frames) : nullptr;
}

int16_t* mp3_full_read_s16(mp3_stream* s, mp3_stream_format* format, uint64_t* total_frames) {
    return s ? full_read<int16_t>(s, format, total_frames) : nullptr;
}

namespace {

// The one-call readers run a whole stream of their own on the heap (the
// record is too large for small stacks).
template <typename T>
T* open_and_read(mp3_read_fn on_read, mp3_seek_fn on_seek, void* user, const void* data, size_t size,
                 mp3_stream_format* format, uint64_t* total_frames, const mp3_alloc_callbacks* alloc) {
    if (total_frames) *total_frames = 0;
    mp3_stream* s = static_cast<mp3_stream*>(mp3_malloc(sizeof(mp3_stream), alloc));
    if (!s) return nullptr;
    const int ok = data ? mp3_stream_init_memory(s, data, size, alloc)
                        : mp3_stream_init(s, on_read, on_seek, user, alloc);
    T* result = nullptr;
    // Counting sees every frame: a stream that switches to two channels
    // later is read as two from its start.
    if (ok && mp3_stream_get_frame_counts(s, nullptr, nullptr) && s->widest_channels > s->channels)
        s->channels = s->widest_channels;
    if (ok) result = full_read<T>(s, format, total_frames);
    mp3_free(s, alloc);
    return result;
}

}  // namespace

float* mp3_open_and_read_f32(mp3_read_fn on_read, mp3_seek_fn on_seek, void* user, mp3_stream_format* format,
                             uint64_t* total_frames, const mp3_alloc_callbacks* alloc) {
    return open_and_read<float>(on_read, on_seek, user, nullptr, 0, format, total_frames, alloc);
}

int16_t* mp3_open_and_read_s16(mp3_read_fn on_read, mp3_seek_fn on_seek, void* user, mp3_stream_format* format,
                               uint64_t* total_frames, const mp3_alloc_callbacks* alloc) {
    return open_and_read<int16_t>(on_read, on_seek, user, nullptr, 0, format, total_frames, alloc);
}

float* mp3_open_memory_and_read_f32(const void* data, size_t size, mp3_stream_format* format,
                                    uint64_t* total_frames, const mp3_alloc_callbacks* alloc) {
    if (!data || !size) return nullptr;
    return open_and_read<float>(nullptr, nullptr, nullptr, data, size, format, total_frames, alloc);
}

int16_t* mp3_open_memory_and_read_s16(const void* data, size_t size, mp3_stream_format* format,
                                      uint64_t* total_frames, const mp3_alloc_callbacks* alloc) {
    if (!data || !size) return nullptr;
    return open_and_read<int16_t>(nullptr, nullptr, nullptr, data, size, format, total_frames, alloc);
}

// ---------------------------------------------------------------------------
// MP3 functions of the sound decoder object.

namespace {

constexpr int kScratchBytes = 2504;

struct mp3_decoder_state {
    mp3_stream stream;
    uint32_t start_skip;   // PCM frames before the first frame of the file's audio
    uint32_t end_padding;  // PCM frames after its last
    uint32_t preroll;      // frames dropped after every positioning
    int64_t audio_end;     // file bytes before the trailing tags; -1 unknown
    uint8_t scratch[kScratchBytes];
};

mp3_decoder_state* state_of(tfs_sound_decoder* d) { return static_cast<mp3_decoder_state*>(d->priv); }

bool read_exact(tfs_sound_decoder* d, void* buf, size_t n) { return mp3_decoder_io_read(d, buf, n) == n; }

// Looks for the encoder's gapless information in the first frame, whose
// first 10 bytes are in head: a Layer III frame of any MPEG version, with
// or without CRC, whose "Xing" or "Info" tag follows the header and the
// side information (lame leaves the CRC out of that count; a writer that
// counts it puts the tag two bytes later).  The frame itself decodes as a
// frame of silence, which the start skip covers.
void probe_info_frame(tfs_sound_decoder* d, mp3_decoder_state* st, const uint8_t* head) {
    static const uint16_t rates[3] = {44100, 48000, 32000};
    static const uint16_t kbps[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    if (head[0] != 0xFF || (head[1] & 0xE0) != 0xE0) return;
    const int version = (head[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = (head[1] >> 1) & 3;     // 1 Layer III
    const bool crc = !(head[1] & 1);
    const int bitrate_index = head[2] >> 4;
    const int rate_index = (head[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrate_index < 1 || bitrate_index > 14 || rate_index > 2) return;
    const bool mpeg1 = version == 3;
    const int rate = rates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const bool mono = (head[3] >> 6) == 3;
    const int length = (mpeg1 ? 144000 : 72000) * kbps[mpeg1 ? 0 : 1][bitrate_index] / rate + ((head[2] >> 1) & 1);
    const int side_info = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    if (length <= 10 || length > kScratchBytes) return;
    uint8_t* frame = st->scratch;
    memcpy(frame, head, 10);
    if (!read_exact(d, frame + 10, size_t(length - 10))) return;
    auto tag_at = [&](int at) {
        return at + 8 <= length && (memcmp(frame + at, "Xing", 4) == 0 || memcmp(frame + at, "Info", 4) == 0);
    };
    int tag = 4 + side_info;
    if (!tag_at(tag) && !(crc && tag_at(tag += 2))) return;
    const int flags = frame[tag + 7];
    int ext = tag + 8;
    if (flags & 1) ext += 4;
    if (flags & 2) ext += 4;
    if (flags & 4) ext += 100;
    if (flags & 8) ext += 4;
    if (ext + 24 > length) return;
    const uint32_t delay = uint32_t(frame[ext + 21]) << 4 | uint32_t(frame[ext + 22]) >> 4;
    const uint32_t padding = uint32_t(frame[ext + 22] & 15) << 8 | uint32_t(frame[ext + 23]);
    st->start_skip = delay + (mpeg1 ? 1152 : 576);
    st->end_padding = padding;
}

// Bytes of the file before its trailing tags (ID3v1, APE), or -1 when the
// file's size cannot be had.  Leaves the file position anywhere.
int64_t find_audio_end(tfs_sound_decoder* d, uint8_t* scratch) {
    if (tfs_seek(d->fd, 0, 2) != 0) return -1;
    const int64_t size = tfs_tell(d->fd);
    if (size < 0) return -1;
    // ID3v1 (128 bytes) after an APE footer (32) at most.
    const size_t tail = size < 160 ? size_t(size) : 160;
    if (tfs_seek(d->fd, size - int64_t(tail), 0) != 0) return -1;
    if (tfs_read(scratch, 1, tail, d->fd) != tail) return -1;
    return size - int64_t(trailing_tag_bytes(scratch, tail, uint64_t(size)));
}

}  // namespace

size_t mp3_decoder_io_read(void* decoder, void* buffer, size_t bytes) {
    tfs_sound_decoder* d = static_cast<tfs_sound_decoder*>(decoder);
    const mp3_decoder_state* st = state_of(d);
    if (st && st->audio_end >= 0) {
        // The trailing tags are no part of the stream.
        const int64_t pos = tfs_tell(d->fd);
        if (pos < 0 || pos >= st->audio_end) return 0;
        if (uint64_t(st->audio_end - pos) < bytes) bytes = size_t(st->audio_end - pos);
    }
    return tfs_read(buffer, 1, bytes, d->fd);
}

int mp3_decoder_io_seek(void* decoder, int offset, int origin) {
    tfs_sound_decoder* d = static_cast<tfs_sound_decoder*>(decoder);
    return tfs_seek(d->fd, offset, origin == 1 ? 1 : 0) == 0 ? 1 : 0;
}

int mp3_decoder_init(tfs_sound_decoder* decoder) {
    mp3_decoder_state* st = static_cast<mp3_decoder_state*>(tmem_znew(sizeof(mp3_decoder_state)));
    if (!st) return MP3_ERR_NO_FRAME;
    decoder->priv = st;
    st->preroll = MP3_PREROLL_FRAMES;
    st->audio_end = find_audio_end(decoder, st->scratch);
    mp3_decoder_io_seek(decoder, 0, 0);

    mp3_stream* s = &st->stream;
    if (!mp3_stream_init(s, mp3_decoder_io_read, mp3_decoder_io_seek, decoder, nullptr)) {
        const int layer = s->other_layer;
        mp3_stream_uninit(s);
        if (layer)
            sound_decoder_refuse(decoder, ttext_tr("is MPEG audio of Layer %d; only Layer III (MP3) is read"), layer);
        else
            sound_decoder_refuse(decoder, ttext_tr("holds no MP3 frames that can be read"));
        return MP3_ERR_NO_FRAME;
    }
    // Gapless information: the first frame, wherever the stream found it
    // (after an ID3v2 tag, a damaged tag or other bytes), may be a Layer
    // III frame with a Xing/Info header.
    uint8_t head[10];
    if (s->frame_pos <= uint64_t(INT_MAX) && mp3_decoder_io_seek(decoder, int(s->frame_pos), 0) &&
        read_exact(decoder, head, sizeof(head)))
        probe_info_frame(decoder, st, head);

    decoder->rate = s->sample_rate;
    uint64_t total = 0;
    if (!mp3_stream_get_frame_counts(s, nullptr, &total)) total = 0;
    // The count saw every frame: a stream that switches between one and
    // two channels is read as two, its single-channel frames on both.
    if (s->widest_channels > s->channels) s->channels = s->widest_channels;
    decoder->channels = s->channels;
    // The length is the frames the reads deliver: the stream after the
    // start skip and the pre-roll, and without the encoder's padding (which
    // covers the pre-roll at the end when an info frame gives it; without
    // one the pre-roll is what the stream is short of).  A failed count or
    // gapless values beyond the count (a damaged or crafted tag) give an
    // empty sound, never a wrapped-around length.
    const uint64_t cut = uint64_t(st->start_skip) + (st->end_padding > st->preroll ? st->end_padding : st->preroll);
    const uint64_t length = total > cut ? total - cut : 0;
    decoder->length = length > UINT32_MAX ? UINT32_MAX : uint32_t(length);
    decoder->stream_format = SOUND_SAMPLE_INT16;
    decoder->stream_bytes_per_sample = 2;
    decoder->stream_bytes_per_frame = 2 * s->channels;

    if (st->start_skip) mp3_stream_seek_to_frame(s, st->start_skip);
    mp3_stream_read_s16(s, st->preroll, reinterpret_cast<int16_t*>(st->scratch));
    return 0;
}

uint32_t mp3_decoder_read(tfs_sound_decoder* decoder, void* buffer, uint32_t frames) {
    mp3_decoder_state* st = state_of(decoder);
    if (!st) return 0;
    // Reads end at the stated length: the encoder's padding is no audio.
    const int64_t left = int64_t(decoder->length) - mp3_decoder_tell(decoder);
    const uint32_t want = left <= 0 ? 0 : uint64_t(left) < frames ? uint32_t(left) : frames;
    const uint32_t got =
        want ? uint32_t(mp3_stream_read_s16(&st->stream, want, static_cast<int16_t*>(buffer))) : 0;
    // A stream of another rate joined on (the count stopped there too):
    // the reads end at it.
    if (got < frames && st->stream.next_rate) sound_decoder_stop_at_change(decoder, st->stream.next_rate, 0, 0);
    return got;
}

int mp3_decoder_seek(tfs_sound_decoder* decoder, uint32_t frame) {
    mp3_decoder_state* st = state_of(decoder);
    if (!st || !mp3_stream_seek_to_frame(&st->stream, uint64_t(frame) + st->start_skip)) return 1;
    mp3_stream_read_s16(&st->stream, st->preroll, reinterpret_cast<int16_t*>(st->scratch));
    return 0;
}

int64_t mp3_decoder_tell(tfs_sound_decoder* decoder) {
    mp3_decoder_state* st = state_of(decoder);
    if (!st) return -1;
    return int64_t(st->stream.current_pcm_frame) - int64_t(st->start_skip) - int64_t(st->preroll);
}

void mp3_decoder_deinit(tfs_sound_decoder* decoder) {
    mp3_decoder_state* st = state_of(decoder);
    if (!st) return;
    mp3_stream_uninit(&st->stream);
    tmem_free(st);
    decoder->priv = nullptr;
}
