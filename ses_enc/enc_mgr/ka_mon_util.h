/*
 * Helpers the entity and sensor managers share: the element status rule of
 * the controls and the id-string copy.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_MON_UTIL_H
#define SESENC_SES_ENC_ENC_MGR_KA_MON_UTIL_H

#include <cstdint>

#include "ses_enc/ses/ka_ses_enc.h"

namespace ka_mon {

/* Element status code of the status view (bits 3-0 of byte 0): 0 for codes
 * 1 to 3, -4 for 5 (not installed), -17 for any other code or no view. */
int status_rule(const kaSeaElem *elem);

/* Id string of an entry (48 bytes, maybe without terminator): *len = its
 * length plus 1, at most 48 (a WARN line when cut); buf, when given, gets
 * *len - 1 characters and a NUL. type goes into the WARN line. */
void id_string(const char (&id)[48], uint32_t type, char *buf, uint32_t *len);

/* The failed-check report: WARN "<file>:<line> Assertion fail. '<cond>'",
 * then, with an element, WARN "Error Element:" and its dump, then the dump
 * of every element. */
void assert_report(kaSeaEnc *enc, const kaSeaElem *elem, const char *file, int line, const char *cond);

} // namespace ka_mon

#endif
