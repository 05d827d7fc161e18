// JPEG decoder: memory pool, failure exit, input buffer, bit readers,
// marker segments, frame header and restart markers.
#include <cstring>

#include "engine/codecs/image/jpeg_decoder.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"

// ------------------------------------------------------------ memory pool

namespace {

// Payload starts 16 bytes into each block, a multiple of 8, so the 8-byte size rounding in
// jd_pool_alloc keeps every returned pointer as aligned as the block itself. The assertion stops a
// larger jd_pool_block from overlapping its payload.
constexpr uint32_t kPoolHeader = 16;
static_assert(sizeof(jd_pool_block) <= kPoolHeader);

inline uint8_t* pool_data(jd_pool_block* b)
{
    return reinterpret_cast<uint8_t*>(b) + kPoolHeader;
}

}  // namespace

void* jpgd_malloc(uint32_t size)
{
    return tmem_new(size, "jpgd_malloc");
}

// Frees all pool memory at once; single allocations are never returned. The link is read before
// its block is freed, and the null pool afterwards makes a second call do nothing, as when
// jd_deinit follows a failure.
void jd_pool_release(jd_state* st)
{
    jd_pool_block* b = st->pool;
    while (b) {
        jd_pool_block* next = b->next;
        tmem_free(b);
        b = next;
    }
    st->pool = nullptr;
}

// Never returns: control resumes at the setjmp that filled jump_point, whose function must still
// be running. Every pool pointer is dead by then. The status is also stored in st because jd_init
// returns it from there.
[[noreturn]] void jd_fail(int status, jd_state* st)
{
    st->status = status;
    st->descriptor = 0;
    jd_pool_release(st);
    longjmp(st->jump_point, status);
}

// First-fit allocation from the block list, with a new block put at the front when none has room.
// It never returns null, since failures leave through jd_fail, so callers don't test the result.
void* jd_pool_alloc(jd_state* st, uint32_t size, bool zero)
{
    // Sizes are kept to multiples of 8 so that records holding pointers
    // stay aligned.
    if (size > 0x7FFF0000u) jd_fail(JD_ERR_MEMORY, st);
    // 20 becomes 24, and a request for 0 still takes 8 bytes, so each call gets a distinct
    // address.
    size = size ? (size + 7u) & ~7u : 8u;
    for (jd_pool_block* b = st->pool; b; b = b->next) {
        if (static_cast<uint64_t>(b->used) + size <= static_cast<uint64_t>(b->capacity)) {
            uint8_t* p = pool_data(b) + b->used;
            b->used += static_cast<int>(size);
            if (zero) std::memset(p, 0, size);
            return p;
        }
    }
    // Large requests round up to a multiple of 2048, so 40000 gives 40960; small ones get 32512
    // bytes, which later requests share. The size limit above keeps the capacity within an int.
    uint32_t capacity = (size + 2047u) & ~2047u;
    if (capacity < 32512u) capacity = 32512u;
    auto* b = static_cast<jd_pool_block*>(jpgd_malloc(capacity + kPoolHeader));
    if (!b) jd_fail(JD_ERR_MEMORY, st);
    b->next = st->pool;
    b->used = static_cast<int>(size);
    b->capacity = static_cast<int>(capacity);
    st->pool = b;
    if (zero) std::memset(pool_data(b), 0, size);
    return pool_data(b);
}

// ------------------------------------------------------------------ input

void jd_refill_input(jd_state* st)
{
    // Data starts after a margin so that bytes can be pushed back even when the reader stands at
    // the start of a fresh buffer. Any unread input is dropped, so callers refill only when
    // input_left is 0.
    uint8_t* buf = st->input_area + JD_INPUT_MARGIN;
    st->input_left = 0;
    st->input_pos = buf;
    if (!st->input_ended) {
        do {
            if (!st->descriptor) jd_fail(JD_ERR_INPUT, st);
            size_t want = static_cast<size_t>(JD_INPUT_SIZE - st->input_left);
            size_t got = tfs_read(buf + st->input_left, 1, want, st->descriptor);
            if (got > want) jd_fail(JD_ERR_INPUT, st);
            // A short read counts as the end of the data. Later refills then skip reading and
            // leave input_left at 0, which is how the readers recognise the end.
            if (got < want) st->input_ended = 1;
            st->input_left += static_cast<int>(got);
        } while (st->input_left < JD_INPUT_SIZE && !st->input_ended);
    }
    // A reader running past the data meets end-of-image markers.
    for (int i = 0; i < 64; i++) {
        // These 128 bytes are not counted in input_left, and input_area must have room for them
        // after a full buffer.
        buf[st->input_left + 2 * i] = 0xFF;
        buf[st->input_left + 2 * i + 1] = 0xD9;
    }
}

namespace {

// Alternates 0xFF and 0xD9 across calls, starting with 0xFF because jd_init clears the toggle.
inline int padding_byte(jd_state* st)
{
    int old = st->pad_toggle;
    st->pad_toggle ^= 1;
    return old ? 0xD9 : 0xFF;
}

}  // namespace

// Reads one raw byte, with no treatment of 0xFF; marker segments and the restart search use this
// reader, entropy-coded data uses jd_get_octet.
int jd_get_char(jd_state* st)
{
    if (!st->input_left) {
        jd_refill_input(st);
        if (!st->input_left) {
            jd_count_fill(st);
            return padding_byte(st);
        }
    }
    st->input_left--;
    return *st->input_pos++;
}

// Steps back and overwrites the byte in front of the read position, so several bytes must be
// pushed in reverse order. Running out of margin is a failure.
void jd_push_byte(jd_state* st, int b)
{
    if (st->input_pos <= st->input_area) jd_fail(JD_ERR_INPUT, st);
    *--st->input_pos = static_cast<uint8_t>(b);
    st->input_left++;
}

// Reads one byte of entropy-coded data: FF 00 yields a single 0xFF, while FF followed by another
// value is a marker, which yields 0xFF without being consumed.
int jd_get_octet(jd_state* st)
{
    if (!st->input_left) {
        jd_refill_input(st);
        // Past the end the padding stands for an end-of-image marker, which
        // entropy-coded data reads as 1-bits, like any other marker.
        if (!st->input_left) {
            padding_byte(st);
            jd_count_fill(st);
            return 0xFF;
        }
    }
    int c = *st->input_pos++;
    st->input_left--;
    if (c != 0xFF) return c;
    // The byte that decides what 0xFF means may lie in the next buffer. After that refill, pushing
    // both bytes back reaches one byte into the margin.
    if (!st->input_left) {
        jd_refill_input(st);
        if (!st->input_left) {
            st->pad_toggle ^= 1;
            jd_push_byte(st, 0xFF);
            jd_count_fill(st);
            return 0xFF;
        }
    }
    int next = *st->input_pos++;
    st->input_left--;
    if (next == 0) return 0xFF;
    // A marker: leave it in the input, so every further read meets it again.
    jd_push_byte(st, next);
    // Pushed last so that it is read first, restoring the order FF, marker code.
    jd_push_byte(st, 0xFF);
    jd_count_fill(st);
    return 0xFF;
}

namespace {

// Takes n bits off the top of the buffer and, when the count runs out,
// merges two more bytes below the remaining bits.
template <bool NoMarkers>
inline uint32_t take_bits(jd_state* st, int n)
{
    // The top bit_count + 16 bits of the buffer are valid, and n must be from 1 to that number; n
    // = 0 would shift by 32, which is undefined.
    uint32_t r = st->bit_buffer >> (32 - n);
    st->bit_count -= n;
    if (st->bit_count > 0) {
        st->bit_buffer <<= n;
        return r;
    }
    // Shifts in two steps so the new bytes land directly below the old bits. With bit_count 3 and
    // n 5, the count becomes -2: shift by 3, merge 16 bits, shift by the other 2, and the count
    // ends at 14 with 30 valid bits.
    st->bit_buffer <<= (n + st->bit_count);
    uint32_t c1, c2;
    // The short path needs both bytes to differ from 0xFF, since either one could begin a stuffed
    // pair or a marker; jd_get_octet sorts those cases out.
    if (NoMarkers && st->input_left >= 2 && st->input_pos[0] != 0xFF && st->input_pos[1] != 0xFF) {
        c1 = st->input_pos[0];
        c2 = st->input_pos[1];
        st->input_pos += 2;
        st->input_left -= 2;
    } else if (NoMarkers) {
        c1 = static_cast<uint32_t>(jd_get_octet(st));
        c2 = static_cast<uint32_t>(jd_get_octet(st));
    } else {
        c1 = static_cast<uint32_t>(jd_get_char(st));
        c2 = static_cast<uint32_t>(jd_get_char(st));
        st->bit_buffer &= 0xFFFF0000u;
    }
    st->bit_buffer |= (c1 << 8) | c2;
    st->bit_buffer <<= -st->bit_count;
    st->bit_count += 16;
    return r;
}

}  // namespace

uint32_t jd_get_bits(jd_state* st, int n)
{
    if (n <= 0) return 0;
    return take_bits<false>(st, n);
}

uint32_t jd_get_bits_no_markers(jd_state* st, int n)
{
    if (n <= 0) return 0;
    // With bit_count 3 only 19 bits are valid, so a read of 20 becomes one of 4 and one of 16.
    // Reads of up to 16 bits always fit.
    if (n > 16 && n > st->bit_count + 16) {
        // More than the buffer holds: read in pieces, keeping the low bits.
        uint32_t hi = jd_get_bits_no_markers(st, n - 16);
        uint32_t lo = jd_get_bits_no_markers(st, 16);
        return (hi << 16) | lo;
    }
    return take_bits<true>(st, n);
}

// Starts bit reading at input_pos and discards whatever was buffered. The two 16-bit reads return
// only the zeros set here; their effect is to load four input bytes, leaving 32 valid bits and
// bit_count 16.
void jd_prime_bits(jd_state* st, bool no_markers)
{
    st->bit_count = 16;
    st->bit_buffer = 0;
    st->fill_octets = 0;
    if (no_markers) {
        jd_get_bits_no_markers(st, 16);
        jd_get_bits_no_markers(st, 16);
    } else {
        jd_get_bits(st, 16);
        jd_get_bits(st, 16);
    }
}

// ---------------------------------------------------------------- markers

namespace {

// One segment may carry several tables: a length of 132 leaves 130 bytes, two 8-bit tables of 65
// each. Values are stored in stream order.
void read_dqt(jd_state* st)
{
    int len = static_cast<int>(jd_get_bits(st, 16));
    if (len < 2) jd_fail(JD_ERR_DQT_LENGTH, st);
    int left = len - 2;
    while (left > 0) {
        int n = static_cast<int>(jd_get_bits(st, 8));
        int t = n & 15;
        if (t > 3) jd_fail(JD_ERR_DQT_TABLE_NUM, st);
        bool wide = (n >> 4) != 0;
        // One byte of precision and table number, then 64 values of one or two bytes.
        int need = wide ? 129 : 65;
        if (left < need) jd_fail(JD_ERR_DQT_SHORT, st);
        // A redefined table overwrites the old one in place, so pointers to it stay valid but see
        // the new values.
        if (!st->quant[t]) st->quant[t] = static_cast<uint16_t*>(jd_pool_alloc(st, 128, false));
        for (int i = 0; i < 64; i++)
            st->quant[t][i] = static_cast<uint16_t>(jd_get_bits(st, wide ? 16 : 8));
        left -= need;
    }
}

// Skips a segment, keeping its first bytes (up to `keep`) in `head`;
// returns how many were kept.
int skip_segment(jd_state* st, uint8_t* head = nullptr, int keep = 0)
{
    // The length includes its own two bytes, hence the loop from 2. Bytes beyond `keep` are still
    // consumed, which leaves the reader at the next marker.
    int len = static_cast<int>(jd_get_bits(st, 16));
    if (len < 2) jd_fail(JD_ERR_SEGMENT_LENGTH, st);
    int kept = 0;
    for (int i = 2; i < len; i++) {
        auto b = static_cast<uint8_t>(jd_get_bits(st, 8));
        if (kept < keep) head[kept++] = b;
    }
    return kept;
}

// APP0 and APP14 tell the colour model: a JFIF picture is Y, Cb, Cr; the
// Adobe segment's last byte says whether the components were transformed
// (1 Y, Cb, Cr; 2 Y, Cb, Cr, K) or not (0).
void read_app_segment(jd_state* st, int marker)
{
    uint8_t head[12];
    int n = skip_segment(st, head, static_cast<int>(sizeof head));
    // The five compared bytes include the zero after "JFIF". The count is tested first because a
    // short segment leaves the rest of head unset.
    if (marker == 0xE0 && n >= 5 && std::memcmp(head, "JFIF", 5) == 0) st->saw_jfif = 1;
    if (marker == 0xEE && n >= 12 && std::memcmp(head, "Adobe", 5) == 0) st->adobe_transform = head[11];
}

}  // namespace

// Stores the raw code counts and symbols of each table; jd_build_huff_lookup turns them into
// decode tables. A later definition of the same slot replaces the earlier one.
void jd_read_dht(jd_state* st)
{
    int len = static_cast<int>(jd_get_bits(st, 16));
    if (len < 2) jd_fail(JD_ERR_DHT_LENGTH, st);
    int left = len - 2;
    while (left > 0) {
        int index = static_cast<int>(jd_get_bits(st, 8));
        uint8_t counts[17];
        counts[0] = 0;
        int sum = 0;
        for (int i = 1; i <= 16; i++) {
            counts[i] = static_cast<uint8_t>(jd_get_bits(st, 8));
            sum += counts[i];
        }
        if (sum > 255) jd_fail(JD_ERR_HUFF_TOO_MANY, st);
        uint8_t values[256] = {};
        for (int i = 0; i < sum; i++) values[i] = static_cast<uint8_t>(jd_get_bits(st, 8));
        if (left < 17 + sum) jd_fail(JD_ERR_DHT_LENGTH, st);
        // Table numbers 0..3 for both classes; a DC number of 4..7 must not
        // land in an AC slot.
        int num = index & 15;
        if (num > 3) jd_fail(JD_ERR_HUFF_TABLE_NUM, st);
        // DC tables take slots 0..3 and AC tables 4..7: index 0x11 is AC table 1, slot 5.
        int slot = num + 4 * ((index >> 4) & 1);
        if (!st->huff_counts[slot]) {
            // Both arrays are allocated together, so testing huff_counts alone covers huff_values
            // too.
            st->huff_counts[slot] = static_cast<uint8_t*>(jd_pool_alloc(st, 20, false));
            st->huff_values[slot] = static_cast<uint8_t*>(jd_pool_alloc(st, 256, false));
        }
        std::memcpy(st->huff_counts[slot], counts, 17);
        std::memcpy(st->huff_values[slot], values, 256);
        left -= 17 + sum;
    }
}

// Applies table, restart-interval and application segments as it meets them, and returns at the
// first frame, scan, start or end marker. That marker's own segment is still unread, for the
// caller to parse.
int jd_read_markers(jd_state* st)
{
    for (;;) {
        int c;
        // Past the end of the data the padding always shows a marker soon;
        // a search that runs on there is reading out of step and stops.
        int padding_budget = 4096;
        auto next_byte = [st, &padding_budget]() {
            if (st->input_ended && st->input_left == 0 && --padding_budget < 0)
                jd_fail(JD_ERR_UNEXPECTED_MARKER, st);
            return static_cast<int>(jd_get_bits(st, 8));
        };
        // Finds 0xFF, then passes over repeated 0xFF fill bytes. A zero after them is a stuffed
        // data byte, so the search starts again.
        do {
            do {
                c = next_byte();
            } while (c != 0xFF);
            do {
                c = next_byte();
            } while (c == 0xFF);
        } while (c == 0);

        switch (c) {
        case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
        case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
        case 0xD8: case 0xD9: case 0xDA:
            return c;
        case 0xC4:
            jd_read_dht(st);
            break;
        case 0xCC:
            jd_fail(JD_ERR_ARITHMETIC, st);
        case 0xDB:
            read_dqt(st);
            break;
        case 0xDD:
            if (jd_get_bits(st, 16) != 4) jd_fail(JD_ERR_DRI_LENGTH, st);
            st->restart_interval = static_cast<int>(jd_get_bits(st, 16));
            break;
        case 0x01: case 0xC8:
        case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD7:
            jd_fail(JD_ERR_UNEXPECTED_MARKER, st);
        case 0xE0: case 0xEE:
            read_app_segment(st, c);
            break;
        default:
            skip_segment(st);
            break;
        }
    }
}

// Returns 0 when decoding can go on after the expected marker, 1 when the image ends here. It can
// search from input_pos because jd_get_octet never steps past a marker, even though the bit buffer
// reads ahead.
int jd_process_restart(jd_state* st)
{
    // One allowance shared by both loops, so damaged data cannot keep the search running.
    int budget = 1536;
    int c;
    do {
        if (budget-- <= 0) jd_fail(JD_ERR_RESTART, st);
        c = jd_get_char(st);
    } while (c != 0xFF);
    do {
        if (budget-- <= 0) jd_fail(JD_ERR_RESTART, st);
        c = jd_get_char(st);
    } while (c == 0xFF);
    // The end of the image (or of the data, whose padding reads as one)
    // where the marker was due: the data stops here.  The reader stays in
    // front of it and reads 1-bits.
    if (c == 0xD9) {
        jd_push_byte(st, 0xD9);
        jd_push_byte(st, 0xFF);
        jd_prime_bits(st, true);
        return 1;
    }
    // Restart markers count D0 to D7 and wrap, so a lost or repeated interval shows up as a
    // mismatch.
    if (c != 0xD0 + st->next_restart) jd_fail(JD_ERR_RESTART, st);
    // Each interval is coded independently: DC prediction starts again from 0, no end-of-band run
    // carries over, and priming drops the bits left before the marker.
    for (int i = 0; i < 4; i++) st->last_dc[i] = 0;
    st->eob_run = 0;
    st->restarts_left = st->restart_interval;
    st->next_restart = (st->next_restart + 1) & 7;
    jd_prime_bits(st, true);
    return 0;
}

// ------------------------------------------------------------------ start

namespace {

void find_soi(jd_state* st)
{
    int prev = static_cast<int>(jd_get_bits(st, 8));
    int cur = static_cast<int>(jd_get_bits(st, 8));
    if (prev == 0xFF && cur == 0xD8) return;
    // Otherwise the marker may follow up to 4095 further bytes of leading data, checked as
    // overlapping pairs.
    for (int i = 0; i < 4095; i++) {
        prev = cur;
        cur = static_cast<int>(jd_get_bits(st, 8));
        if (prev == 0xFF && cur == 0xD9) jd_fail(JD_ERR_NO_SOI, st);
        if (prev == 0xFF && cur == 0xD8) {
            // Peeks at the next byte without consuming it: a start marker found amid other data
            // counts only if another marker follows directly.
            if ((st->bit_buffer >> 24) != 0xFF) jd_fail(JD_ERR_NO_SOI, st);
            return;
        }
    }
    jd_fail(JD_ERR_NO_SOI, st);
}

void read_frame_header(jd_state* st)
{
    int len = static_cast<int>(jd_get_bits(st, 16));
    if (jd_get_bits(st, 8) != 8) jd_fail(JD_ERR_PRECISION, st);
    st->height = static_cast<int>(jd_get_bits(st, 16));
    if (st->height < 1 || st->height > 16384) jd_fail(JD_ERR_HEIGHT, st);
    st->width = static_cast<int>(jd_get_bits(st, 16));
    if (st->width < 1 || st->width > 16384) jd_fail(JD_ERR_WIDTH, st);
    st->frame_components = static_cast<int>(jd_get_bits(st, 8));
    // Must precede the loop below, which fills one array entry per component.
    if (st->frame_components > 4) jd_fail(JD_ERR_TOO_MANY_COMPS, st);
    // Eight fixed bytes, including the length itself, plus three per component: 17 for three
    // components.
    if (len != 8 + 3 * st->frame_components) jd_fail(JD_ERR_SOF_LENGTH, st);
    for (int i = 0; i < st->frame_components; i++) {
        st->comp_id[i] = static_cast<int>(jd_get_bits(st, 8));
        st->comp_h_samp[i] = static_cast<int>(jd_get_bits(st, 4));
        st->comp_v_samp[i] = static_cast<int>(jd_get_bits(st, 4));
        st->comp_quant[i] = static_cast<int>(jd_get_bits(st, 8));
    }
}

// The order matters: the buffer must be filled before the bit reader is primed, and both before
// any marker is read.
void init_body(jd_state* st)
{
    jd_refill_input(st);
    jd_prime_bits(st, false);
    for (int& z : st->block_zag) z = 64;
    find_soi(st);
    switch (jd_read_markers(st)) {
    case 0xC0:
    case 0xC1:
        break;
    case 0xC2:
        st->progressive = 1;
        break;
    case 0xC9:
        jd_fail(JD_ERR_ARITHMETIC, st);
    default:
        jd_fail(JD_ERR_UNSUPPORTED_FRAME, st);
    }
    read_frame_header(st);
}

}  // namespace

// Returns 0, or the status of the failure with the pool already released. Clearing st forgets its
// pool pointer, so a state in use has to go through jd_deinit first.
int jd_init(int descriptor, jd_state* st)
{
    std::memset(static_cast<void*>(st), 0, sizeof *st);
    st->descriptor = descriptor;
    // Means no Adobe segment was seen, as 0 is a real value there.
    st->adobe_transform = -1;
    st->input_pos = st->input_area + JD_INPUT_MARGIN;
    // Set here rather than in init_body so the frame is live for the whole header parse. Once
    // jd_init returns, jump_point is stale, and code that may reach jd_fail needs a setjmp of its
    // own.
    if (setjmp(st->jump_point)) return st->status;
    init_body(st);
    return 0;
}

// Forgets the descriptor without closing it; that remains the caller's job.
void jd_deinit(jd_state* st)
{
    st->descriptor = 0;
    // The buffers are gone: later calls must not decode into them.
    st->ready = 0;
    jd_pool_release(st);
}
