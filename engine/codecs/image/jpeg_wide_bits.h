// The decoder's 64-bit bit register, shared by the baseline MCU decoder and
// the AC scans of progressive frames (internal linkage: each file keeps its
// own copy).
//
// The register takes up to eight bytes at a time, and baseline symbols
// decode code and extra bits with one lookup where they end within
// JD_FAST_BITS bits.  The record's reader (32 bits, two bytes per refill,
// see jpeg_input.cpp) stays the reference: its state after T bits is a
// function of T alone, and wide_store gives it back exactly, handing back
// the bytes read ahead.  The register reads ahead only within the input
// buffer: plain bytes, FF 00 pairs (one FF byte), and at a marker 1-bits
// that leave the input in front of the marker, as the record's reader does;
// whatever else (the end of the buffer) goes through the record's reader.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/codecs/image/jpeg_decoder.h"

namespace {

struct wide_bits {
    uint64_t acc;  // valid bits from the top; below them zeros or the stream's next bits
    int nbits;     // valid bits
    uint8_t* pos;
    int left;
    uint32_t loaded;  // bits taken in since wide_load, its valid bits included (modulo 2^32)
    int phase;        // bits the record's reader had used of its 16-bit step at wide_load
    int marker_ffs;  // 1-bytes read in front of a marker (the input did not move)
};

inline void wide_load(const jd_state* st, wide_bits* w)
{
    // The record holds bit_count + 16 (17..32) valid bits.
    w->acc = static_cast<uint64_t>(st->bit_buffer) << 32;
    w->nbits = st->bit_count + 16;
    w->pos = st->input_pos;
    w->left = st->input_left;
    w->loaded = static_cast<uint32_t>(w->nbits);
    w->phase = 32 - w->nbits;
    w->marker_ffs = 0;
}

inline void wide_append(wide_bits* w, uint32_t byte)
{
    w->acc |= static_cast<uint64_t>(byte) << (56 - w->nbits);
    w->nbits += 8;
    w->loaded += 8;
}

inline void wide_clear_below(wide_bits* w)
{
    w->acc &= w->nbits ? ~(~uint64_t(0) >> w->nbits) : 0;
}

// Refills byte by byte; true when 32 bits or more are held.
[[gnu::noinline]] bool wide_refill_bytes(wide_bits* w)
{
    wide_clear_below(w);
    while (w->nbits <= 56) {
        if (w->marker_ffs) {
            wide_append(w, 0xFF);
            // Never more than the register holds are handed back.
            if (w->marker_ffs < 16) w->marker_ffs++;
            continue;
        }
        if (w->left <= 0) break;
        uint32_t c = w->pos[0];
        if (c != 0xFF) {
            wide_append(w, c);
            w->pos++;
            w->left--;
            continue;
        }
        if (w->left < 2) break;
        if (w->pos[1] == 0) {
            wide_append(w, 0xFF);
            w->pos += 2;
            w->left -= 2;
            continue;
        }
        wide_append(w, 0xFF);
        w->marker_ffs = 1;
    }
    return w->nbits >= 32;
}

// The register's fields stay in the processor's registers in the decoding
// loop: the calls that are not inlined get a copy.
inline bool wide_refill(wide_bits& w)
{
    if (w.left >= 8) {
        uint64_t v;
        std::memcpy(&v, w.pos, 8);
        // No byte 0xFF among the eight: all plain data.
        if ((((~v) - 0x0101010101010101ull) & v & 0x8080808080808080ull) == 0) {
            if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
            w.acc |= v >> w.nbits;
            int bytes = (63 - w.nbits) >> 3;
            w.pos += bytes;
            w.left -= bytes;
            w.nbits += bytes * 8;
            w.loaded += static_cast<uint32_t>(bytes) * 8;
            return true;
        }
    }
    wide_bits copy = w;
    bool ok = wide_refill_bytes(&copy);
    w = copy;
    return ok;
}

// Writes the record's reader as it would stand after the bits used so far.
[[gnu::noinline]] void wide_store(jd_state* st, wide_bits* w)
{
    // Only the bits used modulo 16 matter, so a long scan may wrap `loaded`.
    uint32_t used = static_cast<uint32_t>(w->phase) + w->loaded - static_cast<uint32_t>(w->nbits);
    int valid = 32 - static_cast<int>(used & 15u);
    // The 1-bytes the register made up at a marker and keeps count as the
    // record's fill (from 16 on the count stops, which is more than the
    // record holds, so the tests on it still hold).
    int kept_ffs = w->marker_ffs;
    if (w->nbits >= valid) {
        // Hand back whole bytes read ahead: 1-bytes at a marker first, then
        // input bytes, an FF 00 pair counting as one.
        int back = (w->nbits - valid) >> 3;
        int ffs = back < w->marker_ffs ? back : w->marker_ffs;
        kept_ffs -= ffs;
        for (back -= ffs; back > 0; back--) {
            int step = (w->pos[-1] == 0 && w->pos[-2] == 0xFF) ? 2 : 1;
            w->pos -= step;
            w->left += step;
        }
    } else {
        // The record's reader would have read further: the same reads
        // (which count their own fill).
        wide_clear_below(w);
        st->input_pos = w->pos;
        st->input_left = w->left;
        while (w->nbits < valid) wide_append(w, static_cast<uint32_t>(jd_get_octet(st)));
        w->pos = st->input_pos;
        w->left = st->input_left;
    }
    for (; kept_ffs > 0; kept_ffs--) jd_count_fill(st);
    w->marker_ffs = 0;
    uint32_t keep = valid == 32 ? ~0u : ~(~0u >> valid);
    st->bit_buffer = static_cast<uint32_t>(w->acc >> 32) & keep;
    st->bit_count = valid - 16;
    st->input_pos = w->pos;
    st->input_left = w->left;
}

// A symbol through the record's reader, for when the register cannot be
// refilled from the input buffer.
[[gnu::noinline]] int wide_decode_by_record(jd_state* st, wide_bits* w, const jd_huff_table* t, int* value)
{
    wide_store(st, w);
    jd_bits b = jd_bits_load(st);
    int v;
    int sym = jd_bits_decode_extra(st, &b, t, &v);
    jd_bits_store(st, b);
    wide_load(st, w);
    *value = jd_extend(v, sym & 15);
    return sym;
}

// A code or code and extra bits longer than the table's reach (32 bits or
// more held): the steps of jd_bits_decode_extra on the register.
[[gnu::noinline]] int wide_decode_long(wide_bits* w, const jd_huff_table* t, int* value)
{
    int len;
    int sym = jd_huff_symbol(t, static_cast<uint32_t>(w->acc >> 32), &len);
    int n = sym & 15;
    int v = n ? static_cast<int>((w->acc << len) >> (64 - n)) : 0;
    w->acc <<= len + n;
    w->nbits -= len + n;
    *value = jd_extend(v, n);
    return sym;
}

// Decodes one symbol; value receives its extra bits extended to a signed
// value.
inline int wide_decode(jd_state* st, wide_bits& w, const jd_huff_table* t, int& value)
{
    if (w.nbits < 32 && !wide_refill(w)) {
        wide_bits copy = w;
        int v;
        int sym = wide_decode_by_record(st, &copy, t, &v);
        w = copy;
        value = v;
        return sym;
    }
    int32_t e = t->fast[w.acc >> (64 - JD_FAST_BITS)];
    if (e & JD_FAST_EXTRA) {
        // The code in the table, its extra bits from the register (at most
        // 16 + 15 bits in all, and 32 or more are held).
        int sym = (e >> 8) & 0xFF, n = sym & 15;
        w.acc <<= (e & 63);
        int v = static_cast<int>(w.acc >> (64 - n));
        w.acc <<= n;
        w.nbits -= (e & 63) + n;
        value = jd_extend(v, n);
        return sym;
    }
    if (e & JD_FAST_LONG) {
        wide_bits copy = w;
        int v;
        int sym = wide_decode_long(&copy, t, &v);
        w = copy;
        value = v;
        return sym;
    }
    // The bits used stand lowest, below the clear flag, so that the entry
    // itself can serve as the shift count.
    w.acc <<= (e & 63);
    w.nbits -= e & 63;
    value = e >> 16;
    return (e >> 8) & 0xFF;
}

// The steps of a progressive symbol read (the code's symbol from the 8-bit
// lookup, its length from the symbol, longer codes from the tree) on the
// register.
[[gnu::noinline]] int wide_symbol_by_record(jd_state* st, wide_bits* w, const jd_huff_table* t)
{
    wide_store(st, w);
    jd_bits b = jd_bits_load(st);
    int s = t->lookup[b.buffer >> 24];
    int len;
    if (s >= 0)
        len = t->code_length[s];
    else
        s = jd_huff_walk_bits(t, b.buffer, s, &len);
    jd_bits_take(st, &b, len);
    jd_bits_store(st, b);
    wide_load(st, w);
    return s;
}

inline int wide_symbol(jd_state* st, wide_bits& w, const jd_huff_table* t)
{
    if (w.nbits < 32 && !wide_refill(w)) {
        wide_bits copy = w;
        int s = wide_symbol_by_record(st, &copy, t);
        w = copy;
        return s;
    }
    uint32_t top = static_cast<uint32_t>(w.acc >> 32);
    int s = t->lookup[top >> 24];
    int len;
    if (s >= 0)
        len = t->code_length[s];
    else
        s = jd_huff_walk_bits(t, top, s, &len);
    w.acc <<= len;
    w.nbits -= len;
    return s;
}

[[gnu::noinline]] uint32_t wide_take_by_record(jd_state* st, wide_bits* w, int n)
{
    wide_store(st, w);
    jd_bits b = jd_bits_load(st);
    uint32_t v = jd_bits_take(st, &b, n);
    jd_bits_store(st, b);
    wide_load(st, w);
    return v;
}

// n (0..16) bits.
inline uint32_t wide_take(jd_state* st, wide_bits& w, int n)
{
    if (w.nbits < 32 && !wide_refill(w)) {
        wide_bits copy = w;
        uint32_t v = wide_take_by_record(st, &copy, n);
        w = copy;
        return v;
    }
    uint32_t v = n ? static_cast<uint32_t>(w.acc >> (64 - n)) : 0u;
    w.acc <<= n;
    w.nbits -= n;
    return v;
}

}  // namespace
