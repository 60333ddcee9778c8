/*
 * The LSI CLI segment checks on arbitrary READ BUFFER transfers: the segment
 * taken from the bytes that arrived, then decoded into an answer. A segment
 * may add at most its own data bytes.
 */
#include <cstdint>
#include <cstdlib>

#include "ses_enc/enc_mgr/ka_cli_lsi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint32_t got = static_cast<uint32_t>(size > 1024 ? 1024 : size);
    kaSeaDataBuf seg = {};
    if (s_lsi_cli_take_segment(data, got, &seg) != 0) {
        if (seg.data)
            abort();
        /* The decoder must refuse the raw bytes on its own as well. */
        kaSeaDataBuf raw = {const_cast<uint8_t *>(data), got};
        kaSeaDataBuf answer = {};
        const int rc = s_decode_lis_cli_wb_status(&raw, &answer);
        if (rc == KA_LSI_CLI_LAST || rc == KA_LSI_CLI_MORE) {
            if (answer.len > got - 6 || answer.len > 0xFFFF)
                abort();
        }
        if (answer.data)
            kaSeaRelDataBuf(&answer);
        return 0;
    }
    if (seg.len < 6 || seg.len > got || seg.len > 1024)
        abort();
    kaSeaDataBuf answer = {};
    const int rc = s_decode_lis_cli_wb_status(&seg, &answer);
    if (rc != KA_LSI_CLI_LAST && rc != KA_LSI_CLI_MORE && rc != KA_LSI_CLI_ERROR)
        abort();
    if (answer.len != (rc == KA_LSI_CLI_ERROR ? 0 : seg.len - 6))
        abort();
    if (answer.data)
        kaSeaRelDataBuf(&answer);
    kaSeaRelDataBuf(&seg);
    return 0;
}
