/*
 * Allocates and releases the library's byte blocks in layers: kaSeaGetDataBuf sets the length on
 * top of kaSeaGetDeBuf, which zeroes a block from kaGetBuf, and kaSeaRelDataBuf undoes both
 * through kaSeaRelBuf. The blocks come from malloc, so they must go back through free.
 */
#include "base/om_buf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/om_log.h"

void *kaGetBuf(int32_t size)
{
    if (size < 0)
        return nullptr;
    return std::malloc(static_cast<size_t>(size));
}

int kaSeaRelBuf(void *block)
{
    if (!block) {
        KA_LOG_WARN("%s(%d) - Invalid input parameters!\n", __func__, __LINE__);
        return KA_SEA_DATABUF_BAD_ARG;
    }
    std::free(block);
    return 0;
}

int kaSeaGetDeBuf(kaSeaDataBuf *buf, uint32_t len)
{
    if (!buf || len == 0 || len > KA_SEA_DATABUF_MAX) {
        KA_LOG_CRIT("%s(%d) - Invalid input parameters!\n", __func__, __LINE__);
        return KA_SEA_DATABUF_BAD_ARG;
    }
    // The range check above keeps this cast from going negative; 80000000h would become a negative
    // size and be refused.
    void *block = kaGetBuf(static_cast<int32_t>(len));
    if (!block) {
        /* The one failure of the data buffers that the user sees. */
        std::printf("%s(%d) - Failed to allocate memory!\n", __func__, __LINE__);
        return KA_SEA_DATABUF_NO_MEMORY;
    }
    std::memset(block, 0, len);
    buf->data = static_cast<uint8_t *>(block);
    return 0;
}

int kaSeaGetDataBuf(kaSeaDataBuf *buf, uint32_t len)
{
    if (!buf || len == 0 || len > KA_SEA_DATABUF_MAX) {
        KA_LOG_CRIT("%s(%d) - Invalid input parameters!\n", __func__, __LINE__);
        return KA_SEA_DATABUF_BAD_ARG;
    }
    if (kaSeaGetDeBuf(buf, len) != 0) {
        KA_LOG_CRIT("%s(%d) - Failed to allocate memory!\n", __func__, __LINE__);
        return KA_SEA_DATABUF_NO_MEMORY;
    }
    // Set only after success, so a failed call leaves the record as it was.
    buf->len = len;
    return 0;
}

int kaSeaRelDataBuf(kaSeaDataBuf *buf)
{
    if (!buf) {
        KA_LOG_CRIT("%s(%d) - Invalid input parameters!\n", __func__, __LINE__);
        return KA_SEA_DATABUF_BAD_ARG;
    }
    buf->len = 0;
    const int rc = kaSeaRelBuf(buf->data);
    // Cleared even when the release failed, so a second release returns 5003h instead of freeing
    // the block twice.
    buf->data = nullptr;
    return rc;
}
