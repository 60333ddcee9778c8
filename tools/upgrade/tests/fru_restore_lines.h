/* What sesfwup prints when it writes pmc-jbod-fru's stored FRU values back
 * (testbed/profiles): each command's ok line, the part and serial numbers
 * twice as the store keeps them. */
#ifndef SESENC_TOOLS_UPGRADE_TESTS_FRU_RESTORE_LINES_H
#define SESENC_TOOLS_UPGRADE_TESTS_FRU_RESTORE_LINES_H

#include <string>

namespace fwtest {

inline const std::string kPmcFruRestored =
    "restore fru info ...\n"
    "execute cli cmd <fru --dbg set --esm 0 0x0204 T6630-E2001-02> ok !\n"
    "execute cli cmd <fru --dbg set --esm 0 0x0204 T6630-E2001-02> ok !\n"
    "execute cli cmd <fru --dbg set --esm 0 0x0203 ESA6630100231> ok !\n"
    "execute cli cmd <fru --dbg set --esm 0 0x0203 ESA6630100231> ok !\n"
    "execute cli cmd <fru --dbg set -encl 0 0x0115 50-01-5b-21-00-a4-e0-00> ok !\n"
    "execute cli cmd <fru --dbg set -encl 0 0x0107   T6630-D1963-04> ok !\n"
    "execute cli cmd <fru --dbg set -encl 0 0x0107   T6630-D1963-04> ok !\n"
    "execute cli cmd <fru --dbg set -encl 0 0x0106   MP6630573059> ok !\n"
    "execute cli cmd <fru --dbg set -encl 0 0x0106   MP6630573059> ok !\n";

} // namespace fwtest

#endif
