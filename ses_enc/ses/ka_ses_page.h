/*
 * Decoding of the standard SES pages onto the element model: supported
 * pages (00h), configuration (01h), the four status walks over pages 02h and
 * 05h, element descriptors (07h), the unit serial number (VPD 80h) and the
 * firmware revision from the standard INQUIRY data.
 *
 * Every decoder reads only within the used length of the buffer it is
 * given. A page shorter than its own fields or the configuration require is
 * a short page (KA_SEA_SHORT_PAGE); the walks then set the views of the
 * elements that fit and leave the others unset. Without a handle or a
 * buffer the page operations give KA_SEA_INVALID; the lookups index2type
 * and ses_get_type_text give KA_SEA_TYPE_NONE and null.
 *
 * Element types 1Ah and above (vendor types 80h-FFh occur on real shelves)
 * have no group: their elements are counted in every walk, so later types
 * keep their places, but no records are made for them. Several type headers
 * of one element type append their elements to that type's group.
 */
#ifndef SESENC_SES_ENC_SES_KA_SES_PAGE_H
#define SESENC_SES_ENC_SES_KA_SES_PAGE_H

#include <cstdint>
#include <span>
#include <sys/types.h>

#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_enc.h"

/* Page 00h: supported-page bitmap and (per the program's settings) the CLI
 * page code, the first of 10h, 83h, B0h listed, else B0h.
 * KA_SEA_OK; KA_SEA_INVALID for another page code or more than 256 codes;
 * KA_SEA_SHORT_PAGE for a page shorter than its length field. Nothing
 * changes on failure. */
int ses_decode_supported_page(const uint8_t *page, uint32_t len, kaSeaEnc *enc);

/* Page 01h from the handle's configuration buffer: primary descriptor copy,
 * process numbers, logical-identifier view, element groups and records.
 * KA_SEA_OK; KA_SEA_NO_MEMORY when a group's records cannot be allocated
 * (decoding stops there); KA_SEA_INVALID for another page code;
 * KA_SEA_SHORT_PAGE for a page shorter than its descriptors, headers and
 * texts need, or listing more descriptors than a status page can hold (the
 * model is then left as it was). */
int ses_decode_configuration_page(kaSeaPageBuf *cfg, kaSeaEnc *enc);

/* The status walks: each unsets one view of every element, then points it
 * at the element's 4-byte descriptor in buf. KA_SEA_OK; KA_SEA_SHORT_PAGE;
 * KA_SEA_ELEM_MISSING when the model lacks the element a header carries. */
int ses_decode_enc_status_page(kaSeaPageBuf *buf, kaSeaEnc *enc);          /* elem_stat */
int ses_init_enc_ctrl_page(kaSeaPageBuf *buf, kaSeaEnc *enc);              /* elem_ctrl */
int ses_decode_threshold_status_page(kaSeaPageBuf *buf, kaSeaEnc *enc);    /* threshold_stat */
int ses_init_threshold_ctrl_page(kaSeaPageBuf *buf, kaSeaEnc *enc);        /* threshold_ctrl */

/* Page 07h: every desc view at its descriptor (header included). KA_SEA_OK,
 * KA_SEA_SHORT_PAGE, KA_SEA_ELEM_MISSING. */
int ses_decode_desc_page(kaSeaPageBuf *buf, kaSeaEnc *enc);

/* New zero-filled storage of len bytes for the control buffer (02h) or the
 * threshold-out buffer (05h), used length len; the views into the old
 * storage are unset. KA_SEA_OK; KA_SEA_NO_MEMORY (buffer untouched);
 * KA_SEA_PAGE_UNSUPPORTED for a page without an out-going buffer. */
int ses_alloc_control_page(kaSeaEnc *enc, uint32_t page_code, uint32_t len);

/* Reads one VPD page into buf. KA_SEA_OK; KA_SEA_WRONG_PAGE for a reply of
 * another page; KA_SEA_NO_MEMORY; KA_SEA_SHORT_PAGE for a page whose bytes
 * did not all arrive or that changed between two reads; else the INQUIRY
 * result. buf is left as it was on failure. */
int ses_process_vpd_page(int fd, uint32_t page_code, kaSeaPageBuf *buf);

/* VPD 80h in buf -> the handle's unit serial number. KA_SEA_OK;
 * KA_SEA_INVALID for no or a malformed page; KA_SEA_NO_MEMORY. The old
 * serial number stays on failure. */
int ses_decode_sn_vpd_page(kaSeaPageBuf *buf, kaSeaEnc *enc);

/* INQUIRY bytes 32-35 over the revision of the primary descriptor copy.
 * KA_SEA_OK; the INQUIRY result; KA_SEA_SHORT_PAGE when the revision did
 * not arrive. */
int ses_get_firmware_revision(kaSeaEnc *enc);

/* Re-reads page 02h, 05h or 07h and re-runs its walk. KA_SEA_OK;
 * KA_SEA_PAGE_UNSUPPORTED for other codes; the read's result; the walk's
 * result. */
int om_ses_get_status_refresh(kaSeaEnc *enc, uint32_t page_code);

/* One row per status page the handle keeps, in the order the
 * initialisation reads them: its name, the buffer the page is read into and
 * the walk that points the views into it; for a page with an out-going
 * twin, that buffer, the view its elements have into it, the walk that
 * points that view, and the rebuild of the page (ka_ses_ctrl.h). */
struct kaSeaStatusPageRow {
    uint8_t code;                           /* kaSeaDiagPageCode */
    const char *name;                       /* "Enclosure Status" */
    kaSeaPageBufIdx in;
    int (*walk)(kaSeaPageBuf *buf, kaSeaEnc *enc);
    kaSeaPageBufIdx out;                    /* KA_SEA_PAGE_BUF_NUM: none */
    kaSeaPageBuf kaSeaElem::*out_view;
    int (*out_walk)(kaSeaPageBuf *buf, kaSeaEnc *enc);
    int (*rebuild)(kaSeaEnc *enc);
};

/* The row of a status page; null for a page the handle does not keep. */
const kaSeaStatusPageRow *ses_status_page_find(uint32_t page_code);
/* The row of a status page with an out-going twin (02h, 05h); null for any
 * other page. */
const kaSeaStatusPageRow *ses_control_page_find(uint32_t page_code);
/* Every row: pages 02h, 05h and 07h. */
std::span<const kaSeaStatusPageRow> ses_status_pages();

/* index2type when no group's first element has the running number. */
inline constexpr int KA_SEA_TYPE_NONE = -1;

/* The element type whose group's first element has the running number, over
 * types 0 to 25; KA_SEA_TYPE_NONE when none. */
int index2type(kaSeaEnc *enc, uint32_t run_num);

/* Display names of element types ("NOT SUPPORTTED" when absent) and of
 * diagnostic pages (null when absent). */
const char *om_ses_find_elem_type_desc(uint32_t code);
const char *om_ses_find_diag_page_desc(uint32_t code);

/* The target of "/proc/<pid>/fd/<fd>", at most size bytes, no terminator;
 * its length or -1. */
ssize_t get_device_name_by_fd(int fd, char *buf, size_t size);

/* The type descriptor text of a group (no terminator) and its length;
 * null when the group has none. */
const char *ses_get_type_text(kaSeaEnc *enc, uint32_t elem_type, uint32_t *len);

/* Result of ses_decode_add_elem_desc_page on a handle that cannot place the
 * page: page 01h's type headers are not in its configuration buffer, or it
 * has no device-slot entities (lists not built, or an enclosure without
 * slots). Nothing is decoded. */
inline constexpr int KA_SEA_AES_NO_MODEL = KA_SEA_ELEM_MISSING; /* 27 */

/* Page 0Ah in buf: one disk record (kaSeaHddElem) appended to the handle's
 * disk list per valid SAS device-slot descriptor whose slot number is below
 * the number of device-slot entities. The descriptors follow page 01h's type
 * headers; the walk steps over those of every type that carries additional
 * status (device and array device slots, SAS expanders, SCSI initiator and
 * target ports, controller electronics), so slots are found wherever they
 * stand; behind the last device-slot header the walk ends. KA_SEA_OK;
 * KA_SEA_SHORT_PAGE for a page under 4 bytes or a descriptor up to the
 * last slots that does not fit in it (the records made before stay);
 * KA_SEA_AES_NO_MODEL without type headers or device-slot entities;
 * KA_SEA_INVALID for a null argument. */
int ses_decode_add_elem_desc_page(kaSeaPageBuf *buf, kaSeaEnc *enc);
/* One descriptor of desc_len bytes (its whole length); slot_no is used when
 * it carries no element index. */
void additional_elem_helper(const char *indent, const uint8_t *desc, int desc_len, int elem_type, int slot_no,
                            kaSeaEnc *enc);

#endif
