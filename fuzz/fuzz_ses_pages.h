/* Shared setup of the SES page fuzzers: a handle without a device. */
#ifndef SESENC_FUZZ_FUZZ_SES_PAGES_H
#define SESENC_FUZZ_FUZZ_SES_PAGES_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ses_enc/ses/ka_ses_enc.h"
#include "ses_enc/ses/ka_ses_page.h"

namespace fuzz_ses {

struct Enc {
    kaSeaEnc *enc = static_cast<kaSeaEnc *>(std::calloc(1, sizeof(kaSeaEnc)));
    Enc()
    {
        enc->fd = -1;
        list_init(&enc->hdd_list);
    }
    ~Enc()
    {
        ses_release_enc_model(enc);
        std::free(enc);
    }
};

/* A page buffer holding exactly the bytes given (a read past them is an
 * out-of-bounds access). */
struct Page {
    kaSeaPageBuf buf{};
    Page(const uint8_t *data, size_t len)
    {
        buf.data = static_cast<uint8_t *>(std::malloc(len ? len : 1));
        if (len)
            std::memcpy(buf.data, data, len);
        buf.len = buf.cap = len;
    }
    ~Page() { std::free(buf.data); }
};

/* Splits [2-byte length][page 01h][rest] and decodes the configuration into
 * the handle; false when the input holds no usable configuration. */
inline bool load_config(kaSeaEnc *enc, const uint8_t *data, size_t size, const uint8_t **rest,
                        size_t *rest_len)
{
    if (size < 2)
        return false;
    const size_t n = static_cast<size_t>(data[0]) << 8 | data[1];
    if (n > size - 2)
        return false;
    Page cfg(data + 2, n);
    if (ses_decode_configuration_page(&cfg.buf, enc) != 0)
        return false;
    *rest = data + 2 + n;
    *rest_len = size - 2 - n;
    return true;
}

} // namespace fuzz_ses

#endif
