/*
 * The image-list reader on an open stream, for the reader's own tests and
 * its fuzz target; programs call kaSeaFwImageListRetrieve.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_FW_IMAGE_LIST_READ_H
#define SESENC_SES_ENC_ENC_MGR_KA_FW_IMAGE_LIST_READ_H

#include <cstdint>
#include <cstdio>

#include "base/om_list.h"

/* kaSeaFwImageListRetrieve after the file was opened; in stays open. */
int ses_fw_image_list_read(FILE *in, const char *directory, uint32_t *platform, char *version,
                           list_head *image_list);

#endif
