/*
 * The supported-pages walk of platform detection on arbitrary answers, and
 * the shell's text handling on arbitrary input. A found platform code must
 * lie among the page codes that arrived; the filter and the conversion may
 * never write more than they read.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/utility/ka_cli_shell.h"
#include "tools/utility/ka_ses_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const kaSesPlatformScan scan = s_scan_supported_pages(om::ByteReader(data, size));
    if (scan.result != 0 && scan.result != 17)
        abort();
    if (scan.found) {
        if (scan.result != 0 || size < 4)
            abort();
        const size_t len = static_cast<size_t>(data[2]) << 8 | data[3];
        const uint8_t want = scan.platform == KA_SES_PLATFORM_LSI ? 0x3F : scan.cli_page;
        if (len > 256 || size < len + 4 || !std::count(data + 4, data + 4 + len, want))
            abort();
    }

    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<char> filtered(size + 1);
    kaSeaFilterInputCmd(filtered.data(), text.c_str());
    if (std::strlen(filtered.data()) > std::strlen(text.c_str()))
        abort();

    char conv[KA_SES_CLI_LINE_MAX + 1];
    const long n = kaSesCliOneShotConvert(conv, sizeof conv, text.c_str());
    if (n > static_cast<long>(KA_SES_CLI_LINE_MAX) || (n >= 0 && std::strlen(conv) != static_cast<size_t>(n)))
        abort();

    if (FILE *in = fmemopen(text.data(), text.size(), "r")) {
        char line[64];
        int rc;
        while ((rc = kaSesCliReadLine(in, line, sizeof line)) != 0)
            if (std::strlen(line) >= sizeof line)
                abort();
        std::fclose(in);
    }
    return 0;
}
