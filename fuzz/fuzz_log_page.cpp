/* The event-log page 13h answers and their 16-byte entries on arbitrary
 * bytes: the three status decoders, and one entry decoded and printed (a
 * line always ends with a line feed, its fields at their columns). */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ses_enc/enc_mgr/ka_log_page.h"
#include "ses_enc/enc_mgr/ka_log_print.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *text = nullptr;
    size_t text_len = 0;
    FILE *out = open_memstream(&text, &text_len);
    if (!out)
        return 0;
    g_output_file = out;
    /* Exact-size copies, so a read past the answer is caught. */
    uint8_t *page = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (size)
        std::memcpy(page, data, size);
    const uint16_t before = g_curr_entry_num;
    if (s_decode_log_info_status(page, static_cast<uint32_t>(size)) != 0 && g_curr_entry_num != before)
        std::abort();
    s_decode_log_misc_status(page, static_cast<uint32_t>(size));
    s_decode_get_log_entry_status(page, static_cast<uint32_t>(size));
    std::fflush(out);
    const size_t listed = text_len;

    if (size >= sizeof(kaSeaLogEntry)) {
        kaSeaLogEntry e;
        std::memcpy(&e, page, sizeof e);
        kaSeaLogAssemble log{};
        const uint8_t flag = st_decode_nv_log(&e, &log) ? 1 : 0;
        st_log_info_print(flag, log);
        std::fflush(out);
        const size_t n = text_len - listed;
        if (n < 120 || text[text_len - 1] != '\n' || std::memchr(text + listed, '\n', n - 1))
            std::abort();
    }
    g_output_file = nullptr;
    std::fclose(out);
    std::free(text);
    std::free(page);
    return 0;
}
