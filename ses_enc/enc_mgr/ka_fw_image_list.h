/*
 * Image-list reader.
 *
 * A package's ".conf" file names the platform it is made for, its version
 * and one line per image:
 *
 *     platform: merl3.5
 *     version: A123
 *     image: uvt.bin uvt string_out [buffer id]
 *
 * Each image line adds one item at the head of the upgrade record's list, so
 * the list runs from the last image line to the first. A package naming an
 * image it cannot deliver is refused whole: any image line that adds no item
 * stops the reader with -1, as does a line longer than 1023 characters.
 * Image file names are plain names inside the unpack directory ("/", "." and
 * ".." are refused) and are opened without following a symlink.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_FW_IMAGE_LIST_H
#define SESENC_SES_ENC_ENC_MGR_KA_FW_IMAGE_LIST_H

#include <cstdint>

#include "base/om_list.h"
#include "ses_enc/enc_mgr/ka_fw_upgrade.h"

/* A field of an image line has at most this many characters. */
inline constexpr uint32_t KA_SEA_FW_FIELD_MAX = 39;
/* A line has at most this many characters. */
inline constexpr uint32_t KA_SEA_FW_LINE_MAX = 1023;
/* Version characters of a version line (no terminator). */
inline constexpr uint32_t KA_SEA_FW_VERSION_LEN = 4;

/* Reads the list file into the list; images are named relative to
 * directory. Writes *platform for a platform line and the 4 characters of
 * version for a version line. 0 when at least one item was added; 17 none;
 * 19 a platform or version line without a known value; -1 the file cannot be
 * opened, a line is too long, or an image line adds no item. Items added
 * before a failing line stay in the list. Unless 0, om_reason() names the
 * line and the rule it breaks. */
int kaSeaFwImageListRetrieve(const char *directory, const char *list_file, uint32_t *platform,
                             char *version, list_head *image_list);

/* The single item of an image file named on the command line (type 6), added
 * to the record's list. 0; 1 no memory; 2 unknown method or unusable image
 * (path of 4096 characters or more included), with om_reason() saying why. */
int kaCreateAndAddImageFileItemExt(kaSeaFwUpgrade *upgrade, const char *path, uint32_t method,
                                   uint8_t buffer_id);

/* Unlinks, closes and frees every item; the head is left empty. A null head
 * does nothing. */
void kaSeaFwImageListDestroy(list_head *image_list);

/* "boot" ... "psu" for 0 to 5, "other" for every other value. */
const char *kaSeaImageType2Str(uint32_t type);

#endif
