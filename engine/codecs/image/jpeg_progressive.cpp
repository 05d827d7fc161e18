// Block decoders of progressive scans: first and refining scans of the DC
// coefficient and of AC bands.  They write quantised coefficients into the
// component's coefficient buffers; every store keeps the low 16 bits.
#include <cstddef>

#include "engine/codecs/image/jpeg_decoder.h"
#include "engine/codecs/image/jpeg_wide_bits.h"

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

// The block decoders below read through either reader: the record's
// reader in locals (the exported single-block decoders), or the 64-bit
// register (whole AC scans).
struct record_reader {
    jd_state* st;
    jd_bits b;
    int symbol(const jd_huff_table* t) { return decode_symbol(st, &b, t); }
    uint32_t take(int n) { return jd_bits_take(st, &b, n); }
    // Hands the reader back before the failure leaves.
    [[noreturn]] void fail(int status)
    {
        jd_bits_store(st, b);
        jd_fail(status, st);
    }
};

struct wide_reader {
    jd_state* st;
    wide_bits w;
    int symbol(const jd_huff_table* t) { return wide_symbol(st, w, t); }
    uint32_t take(int n) { return wide_take(st, w, n); }
    [[noreturn]] void fail(int status) { jd_fail(status, st); }
};

// One correction bit for a coefficient that already has history.
template <class R>
inline void refine_coeff(R& rd, int16_t* z, int p1)
{
    if (rd.take(1) && (*z & p1) == 0) *z = low16(static_cast<uint32_t>(*z >= 0 ? *z + p1 : *z - p1));
}

template <class R>
void ac_first(jd_state* st, R& rd, int c, int bx, int by)
{
    if (st->eob_run > 0) {
        st->eob_run--;
        return;
    }
    int16_t* blk = coeff_block(st->ac_coeffs[c], bx, by);
    const jd_huff_table* t = st->huff_tables[st->comp_ac_table[c]];
    const int al = st->approx_low, se = st->spectral_end;
    for (int k = st->spectral_start; k <= se; k++) {
        int rs = rd.symbol(t);
        int r = rs >> 4, s = rs & 15;
        if (s) {
            k += r;
            if (k > 63) rd.fail(JD_ERR_DECODE);
            int v = jd_extend(static_cast<int>(rd.take(s)), s);
            blk[jd_zigzag[k]] = low16(static_cast<uint32_t>(v) << al);
        } else if (r == 15) {
            k += 15;
            if (k > 63) rd.fail(JD_ERR_DECODE);
        } else {
            st->eob_run = (1 << r) + static_cast<int>(rd.take(r)) - 1;
            break;
        }
    }
}

template <class R>
void ac_refine(jd_state* st, R& rd, int c, int bx, int by)
{
    int16_t* blk = coeff_block(st->ac_coeffs[c], bx, by);
    const jd_huff_table* t = st->huff_tables[st->comp_ac_table[c]];
    const int p1 = 1 << st->approx_low;
    const int se = st->spectral_end;
    int k = st->spectral_start;
    if (st->eob_run == 0) {
        for (; k <= se; k++) {
            int rs = rd.symbol(t);
            int r = rs >> 4, s = rs & 15;
            int nv = 0;
            if (s) {
                if (s != 1) rd.fail(JD_ERR_DECODE);
                nv = rd.take(1) ? p1 : -p1;
            } else if (r < 15) {
                st->eob_run = (1 << r) + static_cast<int>(rd.take(r));
                break;
            }
            do {
                int16_t* z = &blk[jd_zigzag[k & 63]];
                if (*z) {
                    refine_coeff(rd, z, p1);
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
            if (*z) refine_coeff(rd, z, p1);
        }
        st->eob_run--;
    }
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
    record_reader rd{st, jd_bits_load(st)};
    ac_first(st, rd, c, bx, by);
    jd_bits_store(st, rd.b);
}

void jd_decode_block_ac_refine(jd_state* st, int c, int bx, int by)
{
    record_reader rd{st, jd_bits_load(st)};
    ac_refine(st, rd, c, bx, by);
    jd_bits_store(st, rd.b);
}

int jd_decode_ac_scan(jd_state* st)
{
    const int c = st->scan_comp_list[0];
    const bool refine = st->approx_high != 0;
    wide_reader rd{st, {}};
    wide_load(st, &rd.w);
    int ended = 0;
    for (int y = 0; y < st->scan_mcus_per_col && !ended; y++) {
        // A block may take no bit (an end-of-band run covers it), so only
        // a row after bits past the data's end were used ends the scan.
        if (y > 0 && (rd.w.marker_ffs | st->fill_octets) && !(st->restart_interval && st->restarts_left == 0)) {
            wide_store(st, &rd.w);
            ended = jd_fill_used(st);
            wide_load(st, &rd.w);
            if (ended) break;
        }
        for (int x = 0; x < st->scan_mcus_per_row; x++) {
            if (st->restart_interval && st->restarts_left == 0) {
                wide_store(st, &rd.w);
                ended = jd_process_restart(st);
                wide_load(st, &rd.w);
                if (ended) break;
            }
            if (refine)
                ac_refine(st, rd, c, x, y);
            else
                ac_first(st, rd, c, x, y);
            st->restarts_left--;
        }
    }
    wide_store(st, &rd.w);
    return ended;
}
