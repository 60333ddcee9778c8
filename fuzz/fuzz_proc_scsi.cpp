/* /proc/scsi/scsi text on arbitrary bytes, read as the inventory's device
 * list: the records stay within the list, non-disks before disks. */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/om_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = memfd_create("proc-scsi", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    om_siset set;
    om_siset_init(&set);
    om_siset_sfile_set(&set, path);
    om_siset_scan(&set);
    bool disks = false;
    for (uint16_t i = 0; i < om_siset_count(&set); i++) {
        const om_siset_item *it = om_siset_info(&set, i);
        if (disks && !it->is_disk)
            std::abort();
        disks = disks || it->is_disk;
    }
    if (om_siset_count(&set) - om_siset_disk_count(&set) < 0 || size / 30 + 1 < om_siset_count(&set))
        std::abort();
    om_siset_clear(&set);
    close(fd);
    return 0;
}
