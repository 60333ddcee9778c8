/*
 * Diagnostic page exchange: sending a control page, reading a status page
 * into a page buffer or into a caller-owned data buffer, and the handle's
 * supported-page bitmap.
 *
 * A page read is only as long as the bytes that arrived: the page length
 * field is checked against the transfer's residual count, and a page whose
 * bytes did not all arrive is a short page (KA_SEA_SHORT_PAGE), the buffer
 * left as it was.
 */
#ifndef SESENC_SES_ENC_SES_KA_DIAG_PAGE_H
#define SESENC_SES_ENC_SES_KA_DIAG_PAGE_H

#include <cstdint>

#include "base/om_buf.h"
#include "ses_enc/ses/ka_ses_enc.h"

/* Timeout of every SEND DIAGNOSTIC and RECEIVE DIAGNOSTIC RESULTS here. */
constexpr uint32_t KA_SEA_DIAG_TIMEOUT_S = 30;
/* Size of the first read of a status page. */
constexpr uint32_t KA_SEA_DIAG_FIRST_READ = 4096;
/* Largest page the 16-bit allocation length can fetch whole. */
constexpr uint32_t KA_SEA_DIAG_MAX_PAGE = 0xFFFF;

/* Result codes of the page layer. */
enum : int {
    KA_SEA_OK = 0,
    KA_SEA_NO_MEMORY = 1,
    KA_SEA_INVALID = 2,          /* no handle or buffer, or a decoder handed bytes that are not its
                                    page or a count it cannot take; a read answered with another
                                    page is KA_SEA_WRONG_PAGE */
    KA_SEA_NULL_ARG = 3,
    KA_SEA_SHORT_PAGE = 10,      /* a page shorter than its fields, or a value out of range */
    KA_SEA_INIT_FAILED = 12,
    KA_SEA_FAILED = 17,
    KA_SEA_BUSY = 18,
    KA_SEA_NOT_FOUND = 19,
    KA_SEA_ELEM_MISSING = 27,    /* a walk met an element the model does not have */
    KA_SEA_PAGE_UNSUPPORTED = 37,
};

/* A page read answered with another page (busy, short enclosure status, any
 * other code), or a VPD reply of another page. */
inline constexpr int KA_SEA_WRONG_PAGE = -1;

/* Diagnostic page codes the library reads and sends. */
enum kaSeaDiagPageCode : uint8_t {
    KA_SEA_DPC_SUPPORTED = 0x00,
    KA_SEA_DPC_CONFIG = 0x01,
    KA_SEA_DPC_ENC_STATUS = 0x02,    /* enclosure status in, enclosure control out */
    KA_SEA_DPC_STRING = 0x04,        /* String In / String Out */
    KA_SEA_DPC_THRESHOLD = 0x05,     /* threshold in / threshold out */
    KA_SEA_DPC_ELEM_DESC = 0x07,
    KA_SEA_DPC_SHORT_STATUS = 0x08,
    KA_SEA_DPC_BUSY = 0x09,
    KA_SEA_DPC_ADD_ELEM_STATUS = 0x0A,
    KA_SEA_DPC_DOWNLOAD = 0x0E,      /* download microcode control / status */
    KA_SEA_DPC_BOOT_TOGGLE = 0x91,   /* vendor: boot-flag toggle */
};

/* Sends the control page (header included). KA_SEA_OK after GOOD with the
 * page's bytes released; otherwise the wrapper's result with the page left
 * to the caller; KA_SEA_INVALID for a null handle or page. */
int kaSeaSendDiagPage(kaSeaEnc *enc, uint32_t page_code, kaSeaDataBuf *page);

/* Reads one status page into buf. KA_SEA_OK; KA_SEA_WRONG_PAGE for a reply
 * of another page; KA_SEA_NO_MEMORY when the buffer cannot grow;
 * KA_SEA_SHORT_PAGE for a page whose bytes did not all arrive, a length
 * field above what can be fetched, or a second answer that disagrees with
 * the first; KA_SEA_INVALID without a buffer; else the failed read's
 * result. On any failure buf is left as it was. */
int ses_process_status_page(int fd, uint32_t page_code, kaSeaPageBuf *buf);

/* Reads the page into the handle's scratch buffer and gives data (an empty
 * record) a zero-filled copy of exactly the page's length. KA_SEA_OK; the
 * read's result; KA_SEA_DATABUF_NO_MEMORY / KA_SEA_DATABUF_BAD_ARG from the
 * data buffer (KA_SEA_DATABUF_BAD_ARG, nothing read, also for a record that
 * still holds bytes); KA_SEA_INVALID for a null handle. */
int kaSeaReceiveDiagPage(kaSeaEnc *enc, uint32_t page_code, kaSeaDataBuf *data);

/* 1 when the page code (low byte) is in the handle's bitmap, else 0;
 * KA_SEA_INVALID (2) for a null handle. */
int kaSeaIsSesPageSupport(kaSeaEnc *enc, uint32_t page_code);

/* A 32-byte bitmap, one bit per page code: bit (c & 7) of byte (c >> 3). */
void ses_zero_page_sup_capa(uint8_t *bitmap);
void ses_set_page_op_sup_capa(uint8_t page_code, uint8_t *bitmap);
void ses_clr_page_op_sup_capa(uint8_t page_code, uint8_t *bitmap);
int ses_is_page_op_sup(uint8_t page_code, const uint8_t *bitmap);

/* 1 for the element types that carry additional element status. */
int active_et_aesp(int elem_type);
/* 1 when any of the 8 bytes of the SAS address is nonzero. */
int saddr_non_zero(const uint8_t *addr);

/* Gives buf new storage of exactly len bytes without losing its page: the
 * old bytes (up to len) are kept. KA_SEA_OK, or KA_SEA_NO_MEMORY with buf
 * untouched. */
int ses_page_buf_reserve(kaSeaPageBuf *buf, uint64_t len);

#endif
