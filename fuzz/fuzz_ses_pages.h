/* Shared setup of the SES page fuzzers: a handle without a device. */
#ifndef SESENC_FUZZ_FUZZ_SES_PAGES_H
#define SESENC_FUZZ_FUZZ_SES_PAGES_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ses_enc/ses/ka_ses_elem.h"
#include "ses_enc/ses/ka_ses_enc.h"
#include "ses_enc/ses/ka_ses_page.h"

namespace fuzz_ses {

/* The handle of one input. Its record is one static object, cleared to the
 * state of a fresh handle before each input and its model released after
 * it, so no input sees what an earlier one left and the loop spends nothing
 * on allocating the record. */
struct Enc {
    kaSeaEnc *enc;
    Enc() : enc(&record())
    {
        std::memset(enc, 0, sizeof *enc);
        enc->fd = -1;
        list_init(&enc->hdd_list);
    }
    ~Enc() { ses_release_enc_model(enc); }
    Enc(const Enc &) = delete;
    Enc &operator=(const Enc &) = delete;

private:
    static kaSeaEnc &record()
    {
        static kaSeaEnc r;
        return r;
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
    Page(const Page &) = delete;
    Page &operator=(const Page &) = delete;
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

/* Elements of all groups of the model. */
inline uint32_t elem_total(kaSeaEnc *enc)
{
    uint32_t n = 0;
    for (uint32_t t = 0; t < KA_SEA_ELEM_GROUP_NUM; t++)
        n += kaSeaGetElemCount(enc, t);
    return n;
}

/* A hash of the whole input (FNV-1a over 8-byte words). It is the
 * harness's, not the code under test: kept out of line and out of the
 * coverage instrumentation, which would trace every compare of its loop. */
__attribute__((noinline, no_sanitize("coverage"))) inline uint64_t
input_hash(const uint8_t *data, size_t size)
{
    uint64_t h = 0xcbf29ce484222325u ^ size;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        h = (h ^ w) * 0x100000001b3u;
    }
    for (; i < size; i++)
        h = (h ^ data[i]) * 0x100000001b3u;
    return h ^ (h >> 32);
}

/* The heavy pass: work that repeats itself over a large model (a failed
 * check with its report on every element a walk left without a view, a
 * whole-model dump) is done in full on every small model and on one input
 * in kHeavyShare of the others, chosen by the hash so that an input always
 * gets the same treatment and a finding replays. */
constexpr uint32_t kSmallModel = 16;
constexpr uint64_t kHeavyShare = 1024;

inline bool heavy_pass(kaSeaEnc *enc, const uint8_t *data, size_t size)
{
    return elem_total(enc) <= kSmallModel || input_hash(data, size) % kHeavyShare == 0;
}

} // namespace fuzz_ses

#endif
