// Block decoders of progressive scans: first and refining scans of the DC
// coefficient and of AC bands.  They write quantised coefficients into the
// component's coefficient buffers; every store keeps the low 16 bits.
#include <cstddef>

#include "engine/codecs/image/jpeg_decoder.h"

namespace {

inline int16_t* coeff_block(const jd_coeff_buffer* b, int x, int y)
{
    return reinterpret_cast<int16_t*>(b->data + static_cast<size_t>(x) * b->block_size +
                                      static_cast<size_t>(y) * b->block_size * b->blocks_across);
}

inline int16_t low16(uint32_t v)
{
    return static_cast<int16_t>(v);
}

// Decodes one symbol through the bit reader in locals (the steps of
// jd_huff_decode).
inline int decode_symbol(jd_state* st, jd_bits* b, const jd_huff_table* t)
{
    int s = t->lookup[b->buffer >> 24];
    int len;
    if (s >= 0)
        len = t->code_length[s];
    else
        s = jd_huff_walk_bits(t, b->buffer, s, &len);
    jd_bits_take(st, b, len);
    return s;
}

// One correction bit for a coefficient that already has history.
inline void refine_coeff(jd_state* st, jd_bits* b, int16_t* z, int p1)
{
    if (jd_bits_take(st, b, 1) && (*z & p1) == 0) *z = low16(static_cast<uint32_t>(*z >= 0 ? *z + p1 : *z - p1));
}

}  // namespace

// Each decoder keeps the bit reader in locals for its block and hands it
// back before a failure could leave.

void jd_decode_block_dc_first(jd_state* st, int c, int bx, int by)
{
    // The category is used whole; a value above 16 asks the bit reader for
    // more bits than one read gives, which it handles in pieces.
    jd_bits b = jd_bits_load(st);
    int s = decode_symbol(st, &b, st->huff_tables[st->comp_dc_table[c]]);
    int diff = 0;
    if (s) diff = jd_extend(static_cast<int>(jd_bits_take(st, &b, s)), s);
    jd_bits_store(st, b);
    uint32_t pred = static_cast<uint32_t>(st->last_dc[c]) + static_cast<uint32_t>(diff);
    st->last_dc[c] = static_cast<int32_t>(pred);
    *coeff_block(st->dc_coeffs[c], bx, by) = low16(pred << st->approx_low);
}

void jd_decode_block_dc_refine(jd_state* st, int c, int bx, int by)
{
    if (jd_get_bits_fast(st, 1)) {
        int16_t* p = coeff_block(st->dc_coeffs[c], bx, by);
        *p = low16(static_cast<uint32_t>(static_cast<uint16_t>(*p)) | (1u << st->approx_low));
    }
}

void jd_decode_block_ac_first(jd_state* st, int c, int bx, int by)
{
    if (st->eob_run > 0) {
        st->eob_run--;
        return;
    }
    int16_t* blk = coeff_block(st->ac_coeffs[c], bx, by);
    const jd_huff_table* t = st->huff_tables[st->comp_ac_table[c]];
    const int al = st->approx_low, se = st->spectral_end;
    jd_bits b = jd_bits_load(st);
    for (int k = st->spectral_start; k <= se; k++) {
        int rs = decode_symbol(st, &b, t);
        int r = rs >> 4, s = rs & 15;
        if (s) {
            k += r;
            if (k > 63) {
                jd_bits_store(st, b);
                jd_fail(JD_ERR_DECODE, st);
            }
            int v = jd_extend(static_cast<int>(jd_bits_take(st, &b, s)), s);
            blk[jd_zigzag[k]] = low16(static_cast<uint32_t>(v) << al);
        } else if (r == 15) {
            k += 15;
            if (k > 63) {
                jd_bits_store(st, b);
                jd_fail(JD_ERR_DECODE, st);
            }
        } else {
            st->eob_run = (1 << r) + static_cast<int>(jd_bits_take(st, &b, r)) - 1;
            break;
        }
    }
    jd_bits_store(st, b);
}

void jd_decode_block_ac_refine(jd_state* st, int c, int bx, int by)
{
    int16_t* blk = coeff_block(st->ac_coeffs[c], bx, by);
    const jd_huff_table* t = st->huff_tables[st->comp_ac_table[c]];
    const int p1 = 1 << st->approx_low;
    const int se = st->spectral_end;
    int k = st->spectral_start;
    jd_bits b = jd_bits_load(st);
    if (st->eob_run == 0) {
        for (; k <= se; k++) {
            int rs = decode_symbol(st, &b, t);
            int r = rs >> 4, s = rs & 15;
            int nv = 0;
            if (s) {
                if (s != 1) {
                    jd_bits_store(st, b);
                    jd_fail(JD_ERR_DECODE, st);
                }
                nv = jd_bits_take(st, &b, 1) ? p1 : -p1;
            } else if (r < 15) {
                st->eob_run = (1 << r) + static_cast<int>(jd_bits_take(st, &b, r));
                break;
            }
            do {
                int16_t* z = &blk[jd_zigzag[k & 63]];
                if (*z) {
                    refine_coeff(st, &b, z, p1);
                } else {
                    if (r == 0) break;
                    r--;
                }
                k++;
            } while (k <= se);
            if (nv && k < 64) blk[jd_zigzag[k]] = low16(static_cast<uint32_t>(nv));
        }
    }
    if (st->eob_run > 0) {
        for (; k <= se; k++) {
            int16_t* z = &blk[jd_zigzag[k & 63]];
            if (*z) refine_coeff(st, &b, z, p1);
        }
        st->eob_run--;
    }
    jd_bits_store(st, b);
}
