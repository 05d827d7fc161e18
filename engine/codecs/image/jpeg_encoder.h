// The JPEG encoder: baseline JFIF, one interleaved scan, Huffman tables
// either the standard's examples or optimised in a first counting pass.
#pragma once

#include <cstdint>

// Converts one source row into interleaved Y, Cb, Cr bytes (colour) or Y
// bytes (gray).
using je_row_converter = void (*)(uint8_t* dst, const uint8_t* src, int width);

struct je_params {
    int quality;              // 1..100
    int subsampling;          // 0 gray, 1 H1V1, 2 H2V1, 3 H2V2
    uint8_t same_tables;      // chroma uses the luminance quantisation table
    uint8_t two_pass;         // optimise the Huffman tables first
    je_row_converter color_converter;
    je_row_converter gray_converter;
};

struct je_encoder {
    je_params params;
    uint8_t components;
    uint8_t h_samp[3];
    uint8_t v_samp[3];
    int width, height;
    int rounded_width;
    int converted_line_bytes;
    int mcu_line_bytes;
    int mcus_per_row;
    int mcu_width, mcu_height;
    uint8_t* mcu_lines[16];
    uint8_t mcu_line_fill;
    int32_t sample[64];
    int16_t coeffs[64];
    int32_t quant[2][64];
    uint32_t huff_codes[4][256];
    uint8_t huff_sizes[4][256];
    uint8_t bits[4][17];
    uint8_t huffval[4][256];
    uint32_t counts[4][256];
    int last_dc[3];
    uint8_t out_buf[2048];
    uint8_t* out_pos;
    int out_left;
    uint32_t bit_buffer;
    int bit_count;
    uint8_t pass;          // 0 closed, 1 counting, 2 output, 3 finished
    uint8_t write_ok;
    int descriptor;
};

void je_params_init(je_params* p);
void je_encoder_clear(je_encoder* e);
// 1 on success, 0 on failure.
int je_init(int descriptor, int width, int height, int source_channels, const je_params* p, je_encoder* e);
int je_jpg_open(int width, int height, int source_channels, je_encoder* e);
// One source row, or null to end the pass; 1 or 0.
int je_process_scanline(const void* row, je_encoder* e);
void je_deinit(je_encoder* e);

void je_process_mcu_row(je_encoder* e);
void je_load_block_2x2(je_encoder* e, int x, int comp);
void je_code_block(int component, je_encoder* e);
void je_begin_pass(je_encoder* e);
void je_emit_dht(const uint8_t* bits, const uint8_t* values, int index, int ac, je_encoder* e);

// Table computations: codes and lengths from BITS / HUFFVAL, and tables
// optimised for the counts of the first pass.
void je_huffman_code_sizes(uint32_t* codes, uint8_t* sizes, const uint8_t* bits, const uint8_t* values);
void je_optimize_huffman(int table, int n, je_encoder* e);

// Row converters for 5-5-5 colour words.
void je_rgb555_to_ycc(uint8_t* dst, const uint8_t* src, int width);
void je_rgb555_to_gray(uint8_t* dst, const uint8_t* src, int width);
// Row converters for RGBA and gray bytes.
void je_rgba_to_ycc(uint8_t* dst, const uint8_t* src, int width);
void je_rgba_to_gray(uint8_t* dst, const uint8_t* src, int width);
void je_gray_to_ycc(uint8_t* dst, const uint8_t* src, int width);
void je_gray_to_gray(uint8_t* dst, const uint8_t* src, int width);
