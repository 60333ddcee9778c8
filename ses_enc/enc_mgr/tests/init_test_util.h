/* Helpers the initialisation tests share: the enclosure's command log as
 * short names, and the commands of the basic initialisation. */
#ifndef SESENC_SES_ENC_ENC_MGR_TESTS_INIT_TEST_UTIL_H
#define SESENC_SES_ENC_ENC_MGR_TESTS_INIT_TEST_UTIL_H

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "testbed/model/venc_model.h"

namespace init_test {

using Cmds = std::vector<std::string>;

/* "tur", "inq std", "inq 80", "rdr 02", "sd 10", ... */
inline std::string command_of(const venc::LogEntry &e)
{
    char b[32];
    const unsigned op = e.cdb.empty() ? 0xFFu : e.cdb[0];
    switch (op) {
    case 0x00:
        return "tur";
    case 0x12:
        if (e.cdb.size() > 2 && (e.cdb[1] & 1)) {
            std::snprintf(b, sizeof b, "inq %02x", e.cdb[2]);
            return b;
        }
        return "inq std";
    case 0x1C:
        std::snprintf(b, sizeof b, "rdr %02x", e.cdb.size() > 2 ? e.cdb[2] : 0xFFu);
        return b;
    case 0x1D:
        std::snprintf(b, sizeof b, "sd %02x", e.data_out.empty() ? 0xFFu : e.data_out[0]);
        return b;
    default:
        std::snprintf(b, sizeof b, "op %02x", op);
        return b;
    }
}

inline Cmds commands_of(const std::vector<venc::LogEntry> &log)
{
    Cmds c;
    for (const auto &e : log)
        c.push_back(command_of(e));
    return c;
}

inline Cmds cat(std::initializer_list<Cmds> parts)
{
    Cmds all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

/* The basic initialisation; the VPD read checks the supported VPD pages
 * first. */
inline const Cmds kPages = {"tur", "rdr 00", "rdr 01", "rdr 02", "rdr 05", "rdr 07", "inq 00", "inq 80"};

} // namespace init_test

#endif
