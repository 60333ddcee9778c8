/*
 * The SCSI device inventory ("siset"): the host's SCSI devices of one scan,
 * each with its address, a disk flag and the node the programs reach it by:
 * "/dev/sg%d" for a device that is not a disk (enclosures among them), the
 * block node and the size in 512-byte sectors for a disk. Non-disks come
 * first, disks last.
 *
 * The devices are those "/proc/scsi/scsi" (or sfile) lists; where sfile is
 * empty and that file does not exist (kernels without SCSI procfs), those of
 * "/sys/bus/scsi/devices" named "H:C:T:L", in address order, disks being
 * the types 0, 14 and 20, without text. Disk nodes come from
 * "/sys/class/scsi_disk/H:C:T:L/device/" and sizes from
 * "/sys/block/<disk>/size"; sg nodes from "/sys/class/scsi_generic" and
 * SG_GET_SCSI_ID on each node.
 */
#ifndef SESENC_BASE_OM_INFO_H
#define SESENC_BASE_OM_INFO_H

#include <cstdint>

/* One device. */
struct om_siset_item {
    char name[16];      /* its node; empty when none was found */
    char *text;         /* owned copy of its procfs lines, or null */
    uint32_t host;
    uint32_t channel;
    uint32_t id;
    uint32_t lun;
    uint32_t size;      /* 512-byte sectors (disks; at most FFFFFFFFh) */
    uint8_t is_disk;
};

/* hook(address of the hook field, errno, code, text): -2 for the device
 * list, -1 for a disk's size file; text is empty. */
typedef void (*om_siset_err_hook)(void *field, int err, int code, const char *text);

struct om_siset {
    char sfile[256];            /* empty: "/proc/scsi/scsi" */
    om_siset_item *items;
    om_siset_item *first_disk;
    om_siset_err_hook err_hook;
    uint16_t count;
    uint16_t disk_count;
};

/* Empties sfile and clears the fields; releases nothing. */
void om_siset_init(om_siset *set);
/* Releases the records, then om_siset_init. */
void om_siset_clear(om_siset *set);
/* At most 255 characters. */
void om_siset_sfile_set(om_siset *set, const char *path);

/* Fills an empty set: 1 when the device list loaded and at least one disk
 * was found with its node and size, no disk failing; else 0 (non-disks are
 * still listed). A set that holds records is left as it is: 1. */
uint8_t om_siset_scan(om_siset *set);

uint16_t om_siset_count(const om_siset *set);
uint16_t om_siset_disk_count(const om_siset *set);
/* Record index, or null past the count. */
om_siset_item *om_siset_info(om_siset *set, uint16_t index);
/* Disk index (from the first disk), or null past the disk count. */
om_siset_item *om_siset_disk_info(om_siset *set, uint16_t index);

/* True when the node names the disk that holds the root file system
 * ("/dev/root"'s target without its partition number). */
bool om_scsi_is_system_device(const char *node);

#endif
