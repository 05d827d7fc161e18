// Huffman decode tables of the JPEG decoder: an 8-bit lookup for short
// codes (with the symbol's extra bits folded in where they fit) and a small
// binary tree for codes of 9 to 16 bits.
#include <cstddef>
#include <cstring>

#include "engine/codecs/image/jpeg_decoder.h"

void jd_build_huff_lookup(int slot, jd_huff_table* t, jd_state* st)
{
    const uint8_t* counts = st->huff_counts[slot];
    const uint8_t* values = st->huff_values[slot];
    std::memset(t, 0, offsetof(jd_huff_table, fast));
    int next_node = -1;
    uint32_t code = 0;
    int p = 0;
    for (int len = 1; len <= 16; len++) {
        for (int i = 0; i < counts[len]; i++, p++, code++) {
            // Canonical codes that no longer fit their length break the
            // prefix property; such a table cannot be decoded.
            if (code >= (1u << len)) jd_fail(JD_ERR_UNDEFINED_HUFF, st);
            int s = values[p];
            t->code_length[s] = static_cast<uint8_t>(len);
            if (len <= 8) {
                int shift = 8 - len;
                uint32_t first = code << shift;
                int e = s & 15;
                for (uint32_t x = first; x < first + (1u << shift); x++) {
                    t->lookup[x] = s;
                    if (e > 0 && len + e <= 8) {
                        int v = static_cast<int>((x >> (8 - len - e)) & ((1u << e) - 1));
                        t->lookup_extra[x] = s | 0x8000 | ((len + e) << 8) | (v << 16);
                    } else {
                        t->lookup_extra[x] = s | (len << 8);
                    }
                }
                continue;
            }
            uint32_t x = code >> (len - 8);
            int node = t->lookup[x];
            if (node == 0) {
                if (next_node < -511) jd_fail(JD_ERR_UNDEFINED_HUFF, st);
                node = next_node;
                t->lookup[x] = node;
                t->lookup_extra[x] = node;
                next_node -= 2;
            }
            for (int bit = len - 9; bit >= 1; bit--) {
                int pos = -node - static_cast<int>((code >> bit) & 1);
                if (t->tree[pos] == 0) {
                    if (next_node < -511) jd_fail(JD_ERR_UNDEFINED_HUFF, st);
                    t->tree[pos] = next_node;
                    next_node -= 2;
                }
                node = t->tree[pos];
            }
            t->tree[-node - static_cast<int>(code & 1)] = s;
        }
        code <<= 1;
    }
    // The decode-and-extend table: what the readers above make of every
    // run of JD_FAST_BITS leading bits, where that is all they read.
    if (st->progressive) return;
    for (uint32_t x = 0; x < (1u << JD_FAST_BITS); x++) {
        int code_len;
        int sym = jd_huff_symbol(t, x << (32 - JD_FAST_BITS), &code_len);
        int n = sym & 15;
        int total = code_len + n;
        if (code_len > JD_FAST_BITS) {
            t->fast[x] = JD_FAST_LONG;
            continue;
        }
        if (total > JD_FAST_BITS) {
            t->fast[x] = code_len | JD_FAST_EXTRA | (sym << 8);
            continue;
        }
        int v = static_cast<int>((x >> (JD_FAST_BITS - total)) & ((1u << n) - 1));
        t->fast[x] = static_cast<int32_t>(static_cast<uint32_t>(total | (sym << 8)) |
                                          (static_cast<uint32_t>(jd_extend(v, n)) << 16));
    }
}

int jd_huff_walk_tree(const jd_state* st, const jd_huff_table* t, int node, int* len)
{
    return jd_huff_walk_bits(t, st->bit_buffer, node, len);
}
