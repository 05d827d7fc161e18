// XI instruments: reading a whole instrument (or one of its samples) into a
// Sampler, the sample data reader, and the writer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "synth/modules/generators/tembra_sampler.h"

namespace {

// The text is 21 characters without its terminator. The writer copies just those 21 bytes, since
// the instrument name starts at offset 21 of the header.
constexpr char k_xi_text[] = "Extended Instrument: ";
constexpr uint32_t k_xi_header = 298;  // up to the first sample header
constexpr uint32_t k_xi_sample_header = 40;
// A tracker writes at most 16 samples; the slots end at 128.
constexpr int k_xi_max_samples = SAMPLER_SLOTS;

// A count of zero succeeds without touching the file, and a short read counts as failure though
// part of buf may already be overwritten.
bool read_all(void* buf, size_t n, int fd) { return n == 0 || tfs_read(buf, 1, n, fd) == n; }

// Bytes left in the file from the current position.
uint64_t bytes_left(int fd) {
    // A position at or past the end, or a failed tell that gives a negative one, yields 0, so the
    // unsigned result cannot wrap to a huge length.
    const int64_t size = tfs_get_fd_file_size(fd), pos = tfs_tell(fd);
    return size > pos && pos >= 0 ? uint64_t(size - pos) : 0;
}

// Turns differences into values in place with a running sum that wraps at the width of T. As
// int8_t, 100 then 50 gives 100 then -106. The stride is counted in elements, so one channel of
// interleaved data could be decoded alone.
template <class T>
void delta_decode(T* v, size_t n, size_t stride) {
    T acc = 0;
    for (size_t i = 0; i < n; i++) {
        acc = T(acc + v[i * stride]);
        v[i * stride] = acc;
    }
}

// Inverse of delta_decode at stride 1: 10, 13, 9 becomes 10, 3, -4. The original value is kept in
// cur because v[i] is overwritten before the next difference needs it.
template <class T>
void delta_encode(T* v, size_t n) {
    T prev = 0;
    for (size_t i = 0; i < n; i++) {
        T cur = v[i];
        v[i] = T(cur - prev);
        prev = cur;
    }
}

// Planar (all left, then all right) delta-coded data into interleaved frames.
template <class T>
void planar_to_interleaved(const uint8_t* in, uint8_t* out, size_t frames) {
    // Both channels are copied out before anything is written, so in and out may be the same
    // buffer, as the 8-bit caller has it. The sum starts again from 0 for the right channel:
    // deltas 1, 1 and 5, 1 come out as frames 1, 5, 2, 6.
    std::vector<T> l(frames), r(frames);
    std::memcpy(l.data(), in, frames * sizeof(T));
    std::memcpy(r.data(), in + frames * sizeof(T), frames * sizeof(T));
    delta_decode(l.data(), frames, 1);
    delta_decode(r.data(), frames, 1);
    std::vector<T> both(frames * 2);
    for (size_t i = 0; i < frames; i++) {
        both[2 * i] = l[i];
        both[2 * i + 1] = r[i];
    }
    std::memcpy(out, both.data(), frames * 2 * sizeof(T));
}

}  // namespace

void load_xi_sample_data(int fd, int slot, sampler_instrument_state* st, tembra_net* net, const uint8_t* header,
                         int n, int extended) {
    // Reads one sample body from the current file position into sample n. The caller must have
    // moved past the headers, and a successful read leaves the file at the next body.
    if (n < 0 || n >= SAMPLER_SLOTS) return;
    sampler_changed(slot, net);
    const int info = sampler_info_chunk(n), data_n = sampler_data_chunk(n);
    // The old data goes first, so an early return below cannot leave the previous sample's sound
    // under the new header.
    tembra_remove_chunk(slot, data_n, net);
    tembra_new_chunk(slot, info, SAMPLER_INFO_SIZE, 0, 0, net);
    auto* h = static_cast<uint8_t*>(tembra_get_chunk(slot, info, net));
    if (!h) return;
    if (header) std::memcpy(h, header, SAMPLER_INFO_SIZE);
    const uint8_t type = h[SS_FLAGS];
    int width;
    bool planar = false, stereo;
    if (extended) {
        // Extended files keep a two-bit width code in bits 4 and 5: 0 is 8-bit, 1 is 16-bit, 2 is
        // 32-bit. Code 3 is read as 8-bit. Stereo sits in bit 6 and its frames are already
        // interleaved.
        width = (type >> 4) & 3;
        if (width == 3) width = 0;
        stereo = type & 0x40;
    } else {
        // In the plain layout bit 4 means 16-bit and bit 5 means stereo, stored as two separate
        // channel blocks. That same bit 5 belongs to the width code in the extended layout, so the
        // two must not be mixed.
        width = (type & 0x10) ? 1 : 0;
        planar = stereo = type & 0x20;
    }
    // The low four bits pass through; the width and stereo bits are rewritten so that the chunk
    // has one flag layout whichever kind of file it came from.
    h[SS_FLAGS] = uint8_t((type & 0x0F) | width << SAMPLER_FORMAT_SHIFT | (stereo ? SAMPLER_STEREO : 0));
    const uint32_t bps = width == 0 ? 1 : width == 1 ? 2 : 4;
    const uint32_t bpf = bps * (stereo ? 2 : 1);
    // The data may claim more than the file holds, and must fill whole frames.
    uint64_t len = std::min<uint64_t>(tbytes_get_le32(h + SS_LENGTH), bytes_left(fd));
    // With 16-bit stereo a frame is 4 bytes, so a claimed 403 bytes becomes 400 and the frame
    // count below divides evenly.
    len -= len % bpf;
    if (len == 0) {
        // Clears the length, loop start and loop length together, so an empty sample keeps no loop
        // that points into missing data.
        std::memset(h + SS_LENGTH, 0, 12);
        return;
    }
    tembra_new_chunk(slot, data_n, uint32_t(len), bps | (stereo ? 8u : 0u), 44100, net);
    auto* d = static_cast<uint8_t*>(tembra_get_chunk(slot, data_n, net));
    if (!d) {
        tembra_remove_chunk(slot, info, net);
        return;
    }
    st->sample_rate[n] = 44100;
    st->base_pitch[n] = sampler_rate_to_base_pitch(44100);
    // A failed read silences the whole sample instead of decoding a partly filled buffer.
    if (!read_all(d, size_t(len), fd)) std::memset(d, 0, size_t(len));
    const size_t frames = size_t(len / bpf);
    if (width == 0) {
        if (planar)
            planar_to_interleaved<int8_t>(d, d, frames);
        else
            delta_decode(reinterpret_cast<int8_t*>(d), size_t(len), 1);
    } else if (width == 1) {
        // 16-bit values are little-endian in the file and in the chunk.
        std::vector<int16_t> v(size_t(len / 2));
        for (size_t i = 0; i < v.size(); i++) v[i] = int16_t(tbytes_get_le16(d + 2 * i));
        if (planar) {
            std::vector<uint8_t> tmp(static_cast<size_t>(len));
            std::memcpy(tmp.data(), v.data(), size_t(len));
            planar_to_interleaved<int16_t>(tmp.data(), reinterpret_cast<uint8_t*>(v.data()), frames);
        } else {
            delta_decode(v.data(), v.size(), 1);
        }
        for (size_t i = 0; i < v.size(); i++) tbytes_put_le16(d + 2 * i, uint16_t(v[i]));
    }
    tbytes_put_le32(h + SS_LENGTH, uint32_t(len));
    // The file counts length and loop points in bytes, the chunk in frames. For 16-bit stereo, 400
    // bytes becomes 100 frames and a loop start of 40 becomes 10. With one-byte frames the two
    // units agree.
    if (bpf > 1) {
        tbytes_put_le32(h + SS_LENGTH, uint32_t(len / bpf));
        tbytes_put_le32(h + SS_LOOP_START, tbytes_get_le32(h + SS_LOOP_START) / bpf);
        tbytes_put_le32(h + SS_LOOP_LEN, tbytes_get_le32(h + SS_LOOP_LEN) / bpf);
    }
    sampler_check_sample(slot, n, net);
}

int sampler_load_xi(int fd, int slot, sampler_instrument_state* st, tembra_net* net, int sample_slot) {
    // A negative sample_slot loads the whole instrument; 0 or above loads a single sample into
    // that slot and leaves the instrument's own settings alone.
    if (!tembra_get_module(slot, net) || sample_slot >= SAMPLER_SLOTS) return -1;
    uint8_t head[k_xi_header];
    tfs_seek(fd, 0, 0);
    if (!read_all(head, sizeof head, fd) || std::memcmp(head, "Extended Ins", 12) != 0) return -1;
    char name[23] = {};
    // Copies 22 bytes into a 23-byte zeroed buffer, so a name that fills its field still ends in a
    // zero. The tracker field below is handled the same way, 19 bytes in 20.
    std::memcpy(name, head + 21, 22);
    const uint8_t* version = head + 64;
    char tracker[20] = {};
    std::memcpy(tracker, head + 44, 19);
    const bool extended = (version[0] == 'P' && version[1] == 'P') || std::strstr(tracker, "amplicity") != nullptr;
    const int count = std::min<int>(int(tbytes_get_le16(head + 296)), k_xi_max_samples);
    sampler_changed(slot, net);
    // When a single sample is loaded, the instrument fields are parsed into this scratch copy,
    // which is dropped at the end.
    uint8_t temp[SAMPLER_INSTRUMENT_SIZE] = {};
    uint8_t* in = temp;
    if (sample_slot < 0) {
        // Old chunks are cleared before the new ones are made, otherwise samples the file does not
        // have would remain from the previous instrument.
        for (int c = 0; c <= 256; c++) tembra_remove_chunk(slot, c, net);
        tembra_new_chunk(slot, SAMPLER_CHUNK_INSTRUMENT, SAMPLER_INSTRUMENT_SIZE, 0, 0, net);
        in = static_cast<uint8_t*>(tembra_get_chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net));
        if (!in) return -1;
        sampler_reset(name, slot, st, net);
    }
    std::memcpy(in + SI_XI_BODY, head + 66, SI_XI_BODY_SIZE);
    const uint8_t* reserved = head + 274;
    if (extended) {
        in[SI_VOLUME] = reserved[0];
        in[SI_FINETUNE] = reserved[1];
        in[SI_RELNOTE] = reserved[3];
    } else {
        in[SI_FINETUNE] = 0;
        in[SI_RELNOTE] = 0;
    }
    tbytes_put_le16(in + SI_SAMPLE_COUNT, uint32_t(count));
    in[SI_VOLUME] = 64;
    // The file maps 96 notes and the sampler 128. The last entry of the file's map is repeated for
    // the 32 notes above it.
    std::memcpy(in + SI_MAP, in + SI_LEGACY_MAP, 96);
    std::memset(in + SI_MAP + 96, in[SI_LEGACY_MAP + 95], 32);
    if (sample_slot < 0) {
        sampler_xi_envelopes_to_chunks(slot, st, net);
        sampler_envelopes_to_tables(st, 255);
    }
    // The headers stand together ahead of the bodies, so they are all read before any data. A
    // header that cannot be read becomes zeros, which means length 0 and takes no bytes from the
    // file.
    std::vector<uint8_t> headers(size_t(count) * SAMPLER_INFO_SIZE, 0);
    for (int i = 0; i < count; i++) {
        uint8_t* h = headers.data() + size_t(i) * SAMPLER_INFO_SIZE;
        if (!read_all(h, k_xi_sample_header, fd)) std::memset(h, 0, k_xi_sample_header);
        h[SS_VOLUME] = 64;
    }
    for (int i = 0; i < count; i++) {
        const uint8_t* h = headers.data() + size_t(i) * SAMPLER_INFO_SIZE;
        if (sample_slot < 0) {
            load_xi_sample_data(fd, slot, st, net, h, i, extended);
            continue;
        }
        // For a single slot, the first sample with data is taken. Empty ones before it have no
        // body, so the file position is already at the right place.
        const uint32_t len = tbytes_get_le32(h + SS_LENGTH);
        if (len != 0) {
            load_xi_sample_data(fd, slot, st, net, h, sample_slot, extended);
            break;
        }
    }
    sampler_update_sample_count(slot, net);
    return 0;
}

int sampler_save_xi(const char* file_name, int slot, tembra_net* net) {
    const auto* src = static_cast<const uint8_t*>(tembra_get_chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net));
    uint32_t src_size = 0;
    if (!src || tembra_get_chunk_info(slot, SAMPLER_CHUNK_INSTRUMENT, net, &src_size, nullptr, nullptr) != 0 ||
        src_size < SAMPLER_INSTRUMENT_SIZE)
        return -1;
    // The instrument as a save would leave it: legacy map and envelopes current.
    uint8_t in[SAMPLER_INSTRUMENT_SIZE];
    // Works on a copy, so bringing the legacy map and envelopes up to date does not alter the live
    // instrument.
    std::memcpy(in, src, sizeof in);
    std::memcpy(in + SI_LEGACY_MAP, in + SI_MAP, 96);
    sampler_envelope_to_legacy(in, slot, 0, net);
    sampler_envelope_to_legacy(in, slot, 1, net);
    int count = 0;
    // Finetune and relative note have a place only in the extended header, so a nonzero value in
    // either forces that layout.
    bool extended = in[SI_FINETUNE] != 0 || in[SI_RELNOTE] != 0;
    for (int n = 0; n < SAMPLER_SLOTS; n++) {
        const auto* h = static_cast<const uint8_t*>(tembra_get_chunk(slot, sampler_info_chunk(n), net));
        if (!h) continue;
        // The count is the highest used slot plus one. With slots 0 and 2 in use it is 3, and slot
        // 1 is written as a zeroed header so that slot 2 keeps its number.
        count = n + 1;
        // Stereo and float data need the extended layout.
        if (h[SS_FLAGS] & (SAMPLER_STEREO | 0x20)) extended = true;
    }
    uint8_t head[k_xi_header] = {};
    std::memcpy(head, k_xi_text, 21);
    std::memcpy(head + 21, in + SI_NAME, 22);
    head[43] = 0x1A;
    // The two letters are what sampler_load_xi tests to choose the extended layout; otherwise the
    // bytes are the little-endian version 0x0102.
    head[64] = extended ? 'P' : 0x02;
    head[65] = extended ? 'P' : 0x01;
    std::memcpy(head + 66, in + SI_XI_BODY, SI_XI_BODY_SIZE);
    if (extended) {
        head[274] = in[SI_VOLUME];
        head[275] = in[SI_FINETUNE];
        head[277] = in[SI_RELNOTE];
    }
    tbytes_put_le16(head + 296, uint32_t(count));
    // The sample headers and bodies are made first; the file is then
    // written whole, replacing an earlier one only once it is complete.
    std::vector<uint8_t> sample_heads(size_t(count) * k_xi_sample_header);
    std::vector<std::vector<uint8_t>> bodies(static_cast<size_t>(count));
    for (int n = 0; n < count; n++) {
        uint8_t* xh = sample_heads.data() + size_t(n) * k_xi_sample_header;
        const auto* h = static_cast<const uint8_t*>(tembra_get_chunk(slot, sampler_info_chunk(n), net));
        const auto* d = static_cast<const uint8_t*>(tembra_get_chunk(slot, sampler_data_chunk(n), net));
        uint32_t size = 0;
        if (h && d && tembra_get_chunk_info(slot, sampler_data_chunk(n), net, &size, nullptr, nullptr) == 0) {
            const int bps = sampler_format_bytes(h[SS_FLAGS]);
            const uint32_t bpf = uint32_t(bps) * ((h[SS_FLAGS] & SAMPLER_STEREO) ? 2 : 1);
            // The header is not trusted beyond the chunk: 100 frames claimed at 4 bytes each over
            // a 320-byte chunk gives 80. Length and loop points then go back to bytes, undoing the
            // division made on loading.
            const uint32_t frames = bpf ? std::min(tbytes_get_le32(h + SS_LENGTH), size / bpf) : 0;
            std::memcpy(xh, h, k_xi_sample_header);
            tbytes_put_le32(xh + SS_LENGTH, frames * bpf);
            tbytes_put_le32(xh + SS_LOOP_START, tbytes_get_le32(h + SS_LOOP_START) * bpf);
            tbytes_put_le32(xh + SS_LOOP_LEN, tbytes_get_le32(h + SS_LOOP_LEN) * bpf);
            if (!extended) xh[SS_FLAGS] = uint8_t(h[SS_FLAGS] & 0x1F);  // bit 4: 16-bit
            auto& b = bodies[size_t(n)];
            b.assign(d, d + frames * bpf);
            // 8-bit and 16-bit data are delta coded straight through, with interleaved stereo
            // treated as one run, which matches how the loader decodes it. 32-bit data is stored
            // as it is on both sides.
            if (bps == 1) {
                delta_encode(reinterpret_cast<int8_t*>(b.data()), b.size());
            } else if (bps == 2) {
                std::vector<int16_t> v(b.size() / 2);
                for (size_t i = 0; i < v.size(); i++) v[i] = int16_t(tbytes_get_le16(b.data() + 2 * i));
                delta_encode(v.data(), v.size());
                for (size_t i = 0; i < v.size(); i++) tbytes_put_le16(b.data() + 2 * i, uint16_t(v[i]));
            }
        }
    }
    const int saved = tfs_save_file_with(file_name, [&](int fd) {
        auto put = [fd](const std::vector<uint8_t>& b) {
            return b.empty() || tfs_write(b.data(), 1, b.size(), fd) == b.size();
        };
        bool ok = tfs_write(head, 1, sizeof head, fd) == sizeof head && put(sample_heads);
        // After the first failed write the remaining bodies are skipped, and the nonzero result
        // reports the failure to the saving call.
        for (const auto& b : bodies) ok = ok && put(b);
        return ok ? 0 : 1;
    });
    return saved == TFS_SAVE_OK ? 0 : -1;
}
