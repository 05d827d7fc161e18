// The RIFF/WAVE header shared by every WAV writer of the system (the sound
// encoder and the capture of the mixed output): "RIFF", "fmt " (PCM, or
// IEEE float with the 18-byte "fmt " and the "fact" chunk that format
// asks for), an optional "smpl" chunk with one loop, then "data".
#pragma once
#include <cstdint>

// The longest header twav_make_header writes.
constexpr uint32_t TWAV_HEADER_MAX = 128;

struct twav_format {
    int channels;
    int rate;
    int bytes_per_sample;   // 1, 2, 3, 4 or 8
    bool is_float;          // IEEE float (format tag 3) instead of PCM (1)
    // One sustain loop in a "smpl" chunk, when loop_length is not 0.
    int loop_type;          // 0 none, 1 forward, 2 ping-pong
    uint32_t loop_start;
    uint32_t loop_length;
};

// Where the two size fields sit, counted from the first byte of the header.
struct twav_layout {
    uint32_t header_bytes;   // what to write before the sound data
    uint32_t riff_size_at;   // the RIFF size (everything after the first 8 bytes)
    uint32_t data_size_at;   // the data chunk's size
    uint32_t overhead;       // RIFF size minus the data bytes
    uint32_t fact_at;        // the "fact" chunk's frame count; 0 without the chunk
    uint32_t frame_bytes;    // bytes per frame, for that count
};

// Writes the header into out (TWAV_HEADER_MAX bytes of room) for data_bytes
// of sound; data_bytes is limited so that the RIFF size cannot wrap.
twav_layout twav_make_header(uint8_t* out, const twav_format& f, uint64_t data_bytes);

// The largest data size a WAV file can declare with this header.
uint32_t twav_max_data(const twav_layout& l);

// Rewrites the size fields (and the frame count of "fact") of a header
// that starts at header_pos of the descriptor fd, for data_bytes of data,
// then puts the position back at the end of the file.  Returns 0, or -1
// when a seek or write failed.
int twav_patch_sizes(int fd, int64_t header_pos, const twav_layout& l, uint32_t data_bytes);
