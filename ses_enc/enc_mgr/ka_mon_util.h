/*
 * Helpers the entity and sensor managers share: the element status rule of
 * the controls, the generation check of the getters and the id-string copy.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_MON_UTIL_H
#define SESENC_SES_ENC_ENC_MGR_KA_MON_UTIL_H

#include <cstdint>

#include "ses_enc/ses/ka_ses_enc.h"

namespace ka_mon {

/* Element status code of the status view (bits 3-0 of byte 0): 0 for codes
 * 1 to 3, -4 for 5 (not installed), -17 for any other code or no view. */
int status_rule(const kaSeaElem *elem);

/* 0 when the handle's copy of page 02h, 05h or 07h is of the generation
 * the model was built from (or not held), KA_SEA_ERR_GEN_CHANGED when not:
 * a getter then decodes nothing, its bytes may be another element's. */
int page_current(kaSeaEnc *enc, uint32_t page_code);

/* The element's descriptor text (ses_get_elem_desc_text) from a page 07h of
 * the model's generation: its result, or KA_SEA_ERR_GEN_CHANGED. */
int desc_text(kaSeaEnc *enc, const kaSeaElem *elem, char *buf, uint32_t max, uint32_t *text_len);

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
