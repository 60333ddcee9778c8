/*
 * Building the two out-going pages: enclosure control (02h) and threshold
 * out (05h).
 *
 * A rebuild starts from a fresh read of the matching status page and
 * restates the enclosure's present state without selecting any element; the
 * caller then changes the one descriptor it wants, sets that element's
 * ctrl_changed mark and sends the page.
 *
 * Control page: bytes 0-7 from the status page, every descriptor zero, then
 * the converted types (02h, 03h, 07h, 0Eh, 17h) restated from their status.
 * Threshold out: a copy of the whole threshold-in body (overall descriptors
 * and every element, vendor types included), so what is not being set is
 * sent back as the enclosure reported it, never as zeros.
 *
 * A status page whose length differs from the out-going page is refused
 * (10) and nothing is rebuilt: the enclosure's configuration changed.
 */
#ifndef SESENC_SES_ENC_SES_KA_SES_CTRL_H
#define SESENC_SES_ENC_SES_KA_SES_CTRL_H

#include <cstdint>

#include "ses_enc/ses/ka_ses_enc.h"

/* 02h: element_control_init; 05h: threshold_control_init; else 37. */
int om_ses_set_control_init(kaSeaEnc *enc, uint32_t page_code);
/* Sends the control (02h) or threshold-out (05h) buffer; it stays with the
 * handle. 0; 37 other codes; 2 for a page never built; the SCSI result. */
int om_ses_set_control_final(kaSeaEnc *enc, uint32_t page_code);

/* Rebuild one page: 0, the refresh's result, or 10 (length mismatch). */
int element_control_init(kaSeaEnc *enc);
int threshold_control_init(kaSeaEnc *enc);

/* Per group: the type's converter over every element whose two views are
 * set; the threshold-in descriptor of every element into its threshold-out
 * descriptor. */
void element_defalut_control(kaSeaEnc *enc, uint32_t elem_type);
void threshold_default(kaSeaEnc *enc, uint32_t elem_type);

/* The configuration changed under the handle: the status page just read
 * carries another generation code than the page 01h the element model was
 * built from. A control page built on it would carry the new generation
 * code and reach whatever element now stands in the old one's place. */
constexpr int KA_SEA_ERR_GEN_CHANGED = -162;

/* Compares the generation code (bytes 4-7) of the handle's status page 02h
 * or threshold-in page 05h with that of its page 01h. 0 when they agree;
 * KA_SEA_ERR_GEN_CHANGED with a CRIT line when not, or when either page is
 * missing or too short to carry one; 37 for other page codes. */
int om_ses_generation_check(kaSeaEnc *enc, uint32_t page_code);

/* Status descriptor (4 bytes) -> control descriptor (4 bytes). */
void psu_status_to_config(const uint8_t *stat, uint8_t *ctrl);
void cooling_status_to_config(const uint8_t *stat, uint8_t *ctrl);
void encsvrctl_status_to_config(const uint8_t *stat, uint8_t *ctrl);
void enclosure_status_to_config(const uint8_t *stat, uint8_t *ctrl);
void adslot_status_to_config(const uint8_t *stat, uint8_t *ctrl);

#endif
