/*
 * The "fru get" answer scan of the FRU store: arbitrary answer bytes into
 * the record and a restore file. The record never holds more than its
 * lists' room or values over 64 bytes; every line written is
 * "<board>:<field>:<value>" with a known board and field and a value of
 * 20h-7Eh; the scan counts exactly the lines it wrote.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "tools/upgrade/ka_fru_info.h"

namespace {

bool s_known_prefix(std::string_view line)
{
    static const char *const boards[] = {"canister_A:", "canister_B:", "drive_board:"};
    static const char *const fields[] = {"fru_pn:", "fru_sn:", "sas_address:"};
    for (const char *b : boards) {
        if (!line.starts_with(b))
            continue;
        const std::string_view rest = line.substr(std::strlen(b));
        for (const char *f : fields)
            if (rest.starts_with(f))
                return fru_value_is_printable(rest.substr(std::strlen(f))) &&
                       rest.size() - std::strlen(f) <= KA_SEA_FRU_VALUE_MAX;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kaSeaFruInfo info;
    fru_info_init(&info);
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    if (!f)
        return 0;
    const kaSeaFruScan scan = fru_scan_answer(std::span(data, size), &info, f);
    std::fclose(f);
    if ((scan.result != 0 && scan.result != 10) || info.pn_num > KA_SEA_FRU_PN_MAX ||
        info.sn_num > KA_SEA_FRU_SN_MAX || info.sas_num > KA_SEA_FRU_SAS_MAX)
        abort();
    for (const kaSeaFruItem &it : info.pn)
        if (it.len > KA_SEA_FRU_VALUE_MAX)
            abort();
    std::string_view out(buf, len);
    uint32_t lines = 0;
    while (!out.empty()) {
        const size_t lf = out.find('\n');
        if (lf == std::string_view::npos || !s_known_prefix(out.substr(0, lf)))
            abort();
        out.remove_prefix(lf + 1);
        lines++;
    }
    if (lines != scan.lines)
        abort();
    std::free(buf);
    return 0;
}
