/*
 * The enclosure handle's life: open an sg node as an SES enclosure, wait
 * for the unit to become ready, destroy; and the part-number key table.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_ENC_MGR_H
#define SESENC_SES_ENC_ENC_MGR_KA_ENC_MGR_H

#include <cstdint>

#include "ses_enc/ses/ka_ses_enc.h"

/* Opens the node read-only and non-blocking and keeps it when the device is
 * an SES device. Null when the path is missing or longer than the handle
 * holds (255 characters), the node cannot be opened, memory is short or the
 * device is no SES device; nothing stays open then. A node that cannot be
 * opened or answers as no SES device leaves om_reason() saying so. */
kaSeaEnc *kaSeaEncCreate(const char *path);

/* Closes the device and frees everything the handle owns. 0; 2 for null. */
int kaSeaEncDestroy(kaSeaEnc *enc);

/* 1 when the device answers a standard INQUIRY with peripheral device type
 * 0Dh and ENCSERV set, else 0. */
int kaSeaIsSesEnc(int fd, const char *path);

/* Up to 60 TEST UNIT READY, a second apart: 0 once GOOD; 17 on a transport
 * failure; else the last answer. Unless 0, om_reason() says which. */
int kaSeaWaitEncUnitReady(int fd);

/* The key of the last row of the program's part-number key table with this
 * enclosure type; "Unkown" when none. */
const char *om_get_enc_pn_key(uint32_t enc_type);

#endif
