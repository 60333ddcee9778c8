/*
 * Byte-order helpers for page formats: integers read from and written to byte
 * arrays in either order, in-place byte reversal of buffers in groups, the
 * zero checksum and a plain text writer.
 *
 * Values are built and taken apart byte by byte, so every helper gives the
 * same result on any host. A null buffer reads as 0 and is never written.
 */
#ifndef SESENC_BASE_VORFW_UTIL_H
#define SESENC_BASE_VORFW_UTIL_H

#include <cstdint>

/* Array to integer; the first byte most (big) or least (little) significant. */
uint16_t big_convert_uint8_x2_to_uint16_vorex(const uint8_t *p);
uint32_t big_convert_uint8_x3_to_uint32_vorex(const uint8_t *p);
uint32_t big_convert_uint8_x4_to_uint32_vorex(const uint8_t *p);
uint64_t big_convert_uint8_x8_to_uint64_vorex(const uint8_t *p);
uint16_t little_convert_uint8_x2_to_uint16_vorex(const uint8_t *p);
uint32_t little_convert_uint8_x3_to_uint32_vorex(const uint8_t *p);
uint32_t little_convert_uint8_x4_to_uint32_vorex(const uint8_t *p);
uint64_t little_convert_uint8_x8_to_uint64_vorex(const uint8_t *p);

/* Integer to array; the x3 writers use the low 24 bits of the value. */
void big_convert_uint16_to_uint8_x2_vorex(uint16_t v, uint8_t *p);
void big_convert_uint32_to_uint8_x3_vorex(uint32_t v, uint8_t *p);
void big_convert_uint32_to_uint8_x4_vorex(uint32_t v, uint8_t *p);
void big_convert_uint64_to_uint8_x8_vorex(uint64_t v, uint8_t *p);
void little_convert_uint16_to_uint8_x2_vorex(uint16_t v, uint8_t *p);
void little_convert_uint32_to_uint8_x3_vorex(uint32_t v, uint8_t *p);
void little_convert_uint32_to_uint8_x4_vorex(uint32_t v, uint8_t *p);
void little_convert_uint64_to_uint8_x8_vorex(uint64_t v, uint8_t *p);

/* Reverses the bytes inside each whole group of `group` bytes of the len
 * bytes at buf; a shorter trailing part stays as it is, and so does the whole
 * buffer for a group size of 0. */
void byte_reverse_x_in_8_buffer_vorex(uint8_t *buf, uint32_t len, uint8_t group);
void byte_reverse_2_in_8_buffer_vorex(uint8_t *buf, uint32_t len);
void byte_reverse_4_in_8_buffer_vorex(uint8_t *buf, uint32_t len);
void byte_reverse_8_in_8_buffer_vorex(uint8_t *buf, uint32_t len);

/* Reverse each of the len / 2, len / 4 or len / 8 words of a buffer of 16-,
 * 32- or 64-bit words (len in bytes); return the number of words done. */
uint32_t byte_reverse_16_buffer_vorex(void *buf, uint32_t len);
uint32_t byte_reverse_32_buffer_vorex(void *buf, uint32_t len);
uint32_t byte_reverse_64_buffer_vorex(void *buf, uint32_t len);

/* Reverses the whole block in place; returns the number of exchanges,
 * len / 2. */
uint32_t byte_swap(uint8_t *buf, uint32_t len);

/* Minus the byte sum of the block: its low byte brings the sum of the block
 * and the checksum to 0 modulo 256. An empty block gives 0. */
uint32_t calc_zero_chksum(const uint8_t *buf, uint32_t len);

/* Writes the text to standard output, without a newline; 0. */
int vorfw_put_str(const char *text);

#endif
