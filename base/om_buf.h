/*
 * Data buffers: the record in which pages, CLI answers and serial numbers
 * travel through the library.
 *
 * A record is {bytes, length}; an empty one has a null pointer and length 0.
 * Whoever holds a filled record owns its bytes and releases them with
 * kaSeaRelDataBuf(). Bytes of a filled record start out zero.
 */
#ifndef SESENC_BASE_OM_BUF_H
#define SESENC_BASE_OM_BUF_H

#include <cstdint>

struct kaSeaDataBuf {
    uint8_t *data;
    uint32_t len;
};

enum : int {
    KA_SEA_DATABUF_NO_MEMORY = 0x5001,
    KA_SEA_DATABUF_BAD_ARG = 0x5003,
};

/* Largest block a data buffer holds: the allocator takes a signed 32-bit size. */
inline constexpr uint32_t KA_SEA_DATABUF_MAX = 0x7FFFFFFFu;

/* Allocates len zero bytes into an empty record and sets its length.
 * 0; 0x5003 for a null record, a length of 0 or above KA_SEA_DATABUF_MAX;
 * 0x5001 when memory is short. A record that already holds bytes must be
 * released first: its bytes are not freed here. */
int kaSeaGetDataBuf(kaSeaDataBuf *buf, uint32_t len);

/* The same without touching the record's length field. */
int kaSeaGetDeBuf(kaSeaDataBuf *buf, uint32_t len);

/* Empties the record: length 0, bytes freed, pointer cleared.
 * 0; 0x5003 for a null record or one without bytes. */
int kaSeaRelDataBuf(kaSeaDataBuf *buf);

/* Frees one block from kaGetBuf(); 0, or 0x5003 for a null block. */
int kaSeaRelBuf(void *block);

/* Plain allocation of size bytes (not zeroed); null for a negative size or
 * when memory is short. */
void *kaGetBuf(int32_t size);

#endif
