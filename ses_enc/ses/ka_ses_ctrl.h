/*
 * Building the two out-going pages: enclosure control (02h) and threshold
 * out (05h).
 *
 * A rebuild starts from a fresh read of the matching status page and
 * restates the enclosure's present state without selecting any element; the
 * caller then changes the one descriptor it wants, sets that element's
 * ctrl_changed mark and sends the page.
 *
 * Control page: bytes 0-7 from the status page, every overall descriptor
 * zero, and every element of types 01h to 19h restated from its status
 * element: each request bit whose state the status reports (identify,
 * fail and fault indications, the slot and array requests, power on, the
 * fan's speed code ...), so that the one element a caller selects changes
 * only in what the caller changes.
 * Threshold out: a copy of the whole threshold-in body (overall descriptors
 * and every element, vendor types included), so what is not being set is
 * sent back as the enclosure reported it, never as zeros.
 *
 * A status page of another generation than the model is refused with
 * KA_SEA_ERR_GEN_CHANGED, one whose length differs from the out-going page
 * with KA_SEA_SHORT_PAGE; nothing is rebuilt then. Results are those of
 * ka_diag_page.h beside the ones named here.
 */
#ifndef SESENC_SES_ENC_SES_KA_SES_CTRL_H
#define SESENC_SES_ENC_SES_KA_SES_CTRL_H

#include <cstdint>

#include "ses_enc/ses/ka_ses_enc.h"

/* 02h: element_control_init; 05h: threshold_control_init (the rebuild of
 * their rows in ka_ses_page.h); else KA_SEA_PAGE_UNSUPPORTED. */
int om_ses_set_control_init(kaSeaEnc *enc, uint32_t page_code);
/* Sends the control (02h) or threshold-out (05h) buffer; it stays with the
 * handle. KA_SEA_OK; KA_SEA_PAGE_UNSUPPORTED for other codes; KA_SEA_INVALID
 * without a handle or for a page never built; the SCSI result. */
int om_ses_set_control_final(kaSeaEnc *enc, uint32_t page_code);

/* Rebuild one page from a fresh read (om_ses_refresh_checked): KA_SEA_OK,
 * the refresh's result (KA_SEA_ERR_GEN_CHANGED among them), or
 * KA_SEA_SHORT_PAGE (length mismatch). The out-going page is left as it was
 * on failure. */
int element_control_init(kaSeaEnc *enc);
int threshold_control_init(kaSeaEnc *enc);

/* Per group: every element whose two views are set restated from its
 * status (types 01h to 19h); the threshold-in descriptor of every element
 * into its threshold-out descriptor. */
void element_defalut_control(kaSeaEnc *enc, uint32_t elem_type);
void threshold_default(kaSeaEnc *enc, uint32_t elem_type);

/* The configuration changed under the handle: a page just read carries
 * another generation code than the page 01h the element model was built
 * from. The model is stale for good (its elements may stand elsewhere in
 * the new pages): a control page built on it would reach whatever element
 * now stands in the old one's place, and a status decoded from it would be
 * another element's. Only a new handle has a model of the new pages. */
constexpr int KA_SEA_ERR_GEN_CHANGED = -162;

/* Compares the generation code (bytes 4-7) of the handle's copy of page
 * 02h, 05h or 07h with that of its page 01h. KA_SEA_OK when they agree, and
 * when the handle holds no such page; KA_SEA_ERR_GEN_CHANGED with a CRIT
 * line when not, or when the page held (or page 01h) is too short to carry
 * one; KA_SEA_PAGE_UNSUPPORTED for other page codes. */
int om_ses_generation_check(kaSeaEnc *enc, uint32_t page_code);

/* Re-reads page 02h, 05h or 07h (om_ses_get_status_refresh) and checks the
 * page now held: KA_SEA_ERR_GEN_CHANGED when it is of another generation,
 * also when the walk refused it (another configuration may well have
 * another length) or when the read failed after an earlier read had taken
 * such a page; otherwise the refresh's result. */
int om_ses_refresh_checked(kaSeaEnc *enc, uint32_t page_code);

/* ses_status_to_control for type 00h, a type above 19h or a null
 * descriptor: nothing written. */
inline constexpr int KA_SEA_CTRL_NOT_CONVERTED = -1;

/* Status descriptor (4 bytes) -> the control descriptor (4 bytes) that
 * restates it, SELECT clear, for element types 01h to 19h: KA_SEA_OK, or
 * KA_SEA_CTRL_NOT_CONVERTED. The five converters below are this for their
 * types. */
int ses_status_to_control(uint32_t elem_type, const uint8_t *stat, uint8_t *ctrl);
void psu_status_to_config(const uint8_t *stat, uint8_t *ctrl);
void cooling_status_to_config(const uint8_t *stat, uint8_t *ctrl);
void encsvrctl_status_to_config(const uint8_t *stat, uint8_t *ctrl);
void enclosure_status_to_config(const uint8_t *stat, uint8_t *ctrl);
void adslot_status_to_config(const uint8_t *stat, uint8_t *ctrl);

#endif
