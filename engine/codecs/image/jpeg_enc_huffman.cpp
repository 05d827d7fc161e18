// Encoder Huffman tables: canonical codes from BITS / HUFFVAL, and tables
// optimised for the symbol counts of the first pass.
#include <cstring>

#include "engine/codecs/image/jpeg_encoder.h"

void je_huffman_code_sizes(uint32_t* codes, uint8_t* sizes, const uint8_t* bits, const uint8_t* values)
{
    uint8_t size_list[257];
    uint32_t code_list[256];
    int m = 0;
    for (int len = 1; len <= 16; len++)
        for (int i = 0; i < bits[len] && m < 256; i++) size_list[m++] = static_cast<uint8_t>(len);
    size_list[m] = 0;

    // An empty table gives no codes (the first size is the terminator).
    if (m > 0) {
        uint32_t code = 0;
        int si = size_list[0];
        int p = 0;
        for (;;) {
            while (p < m && size_list[p] == si) code_list[p++] = code++;
            if (p >= m) break;
            code <<= 1;
            si++;
        }
    }
    std::memset(codes, 0, 256 * sizeof(uint32_t));
    std::memset(sizes, 0, 256);
    for (int p = 0; p < m; p++) {
        codes[values[p]] = code_list[p];
        sizes[values[p]] = size_list[p];
    }
}

namespace {

// Stable least-significant-digit radix sort of (count, index) pairs by
// count; returns the array that holds the result.
struct sym_entry {
    uint32_t count;
    uint32_t index;
};

sym_entry* radix_sort(sym_entry* a, sym_entry* tmp, int m)
{
    uint32_t hist[4][256] = {};
    for (int i = 0; i < m; i++)
        for (int b = 0; b < 4; b++) hist[b][(a[i].count >> (8 * b)) & 0xFF]++;
    int passes = 4;
    while (passes > 1 && hist[passes - 1][0] == static_cast<uint32_t>(m)) passes--;
    // A byte that is zero everywhere below a nonzero one still takes a pass.
    for (int b = 0; b < passes; b++) {
        uint32_t offset[256];
        uint32_t sum = 0;
        for (int i = 0; i < 256; i++) {
            offset[i] = sum;
            sum += hist[b][i];
        }
        for (int i = 0; i < m; i++) tmp[offset[(a[i].count >> (8 * b)) & 0xFF]++] = a[i];
        sym_entry* t = a;
        a = tmp;
        tmp = t;
    }
    return a;
}

// Minimum-redundancy code lengths, in place, over counts sorted ascending.
void code_lengths(uint32_t* A, int m)
{
    if (m == 1) {
        A[0] = 1;
        return;
    }
    A[0] += A[1];
    int root = 0, leaf = 2;
    for (int next = 1; next < m - 1; next++) {
        if (leaf >= m || A[root] < A[leaf]) {
            A[next] = A[root];
            A[root++] = static_cast<uint32_t>(next);
        } else {
            A[next] = A[leaf++];
        }
        if (leaf >= m || (root < next && A[root] < A[leaf])) {
            A[next] += A[root];
            A[root++] = static_cast<uint32_t>(next);
        } else {
            A[next] += A[leaf++];
        }
    }
    A[m - 2] = 0;
    for (int next = m - 3; next >= 0; next--) A[next] = A[A[next]] + 1;
    int avail = 1, used = 0, depth = 0;
    root = m - 2;
    int next = m - 1;
    while (avail > 0) {
        while (root >= 0 && A[root] == static_cast<uint32_t>(depth)) {
            used++;
            root--;
        }
        while (avail > used) {
            A[next--] = static_cast<uint32_t>(depth);
            avail--;
        }
        avail = 2 * used;
        depth++;
        used = 0;
    }
}

}  // namespace

void je_optimize_huffman(int table, int n, je_encoder* e)
{
    sym_entry list[257], tmp[257];
    int m = 0;
    list[m++] = {1, 0};  // placeholder: takes the all-ones code
    for (int s = 0; s < n && s < 256; s++)
        if (e->counts[table][s]) list[m++] = {e->counts[table][s], static_cast<uint32_t>(s + 1)};

    sym_entry* sorted = radix_sort(list, tmp, m);
    uint32_t A[257];
    for (int k = 0; k < m; k++) A[k] = sorted[k].count;
    code_lengths(A, m);

    // Lengths past 16 (also those past 32) are counted with 16 here, which
    // is where the limiting step would fold them.
    int hist[17] = {};
    for (int k = 0; k < m; k++) hist[A[k] > 16 ? 16 : A[k]]++;
    if (m > 1) {
        uint32_t total = 0;
        for (int len = 1; len <= 16; len++) total += static_cast<uint32_t>(hist[len]) << (16 - len);
        while (total != 65536u && hist[16] > 0) {
            hist[16]--;
            for (int len = 15; len >= 1; len--) {
                if (hist[len] > 0) {
                    hist[len]--;
                    hist[len + 1] += 2;
                    break;
                }
            }
            total--;
        }
    }
    uint8_t* bits = e->bits[table];
    std::memset(bits, 0, 17);
    for (int len = 1; len <= 16; len++) bits[len] = static_cast<uint8_t>(hist[len]);
    for (int len = 16; len >= 1; len--) {
        if (bits[len]) {
            bits[len]--;
            break;
        }
    }
    if (m > 1)
        for (int j = 0; j < m - 1; j++) e->huffval[table][j] = static_cast<uint8_t>(sorted[m - 1 - j].index - 1);
}
