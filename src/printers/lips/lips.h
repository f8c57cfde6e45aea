// The number and data encodings of the LIPS IV page language, shared by its
// writers: signed LIPS numbers, the two row compressors and the choice of a
// paper code for a page size.
#pragma once

#include <cstdint>

// A signed number as 1 to 4 bytes: the magnitude shifted right by 4 in
// 6-bit groups (0x40 | bits, most significant first), then a last byte
// 0x20 | (0x10 when non-negative) | the low 4 bits. Magnitudes of 2^22 and
// above lose their high bits. Returns the number of bytes written to out.
int lips_int_encode(int value, uint8_t out[4]);

// PackBits: a run of 2 to 128 equal bytes as 1 - n and the byte, a literal
// run of n bytes as n - 1 and the bytes. out holds 3 * length / 2 + 1 bytes.
// Returns the encoded length.
int lips_packbits_encode(const uint8_t *data, uint8_t *out, int length);

// Run-length pairs (n - 1, byte) for runs of 1 to 256 equal bytes. out holds
// 2 * length bytes. Returns the encoded length.
int lips_rle_encode(const uint8_t *data, uint8_t *out, int length);

// The paper code of a page of width x height whole points: a row of the
// paper table whose sides match, else the custom size 80; plus 1 when the
// page is wider than high.
int lips_media_selection(int width, int height);
