/*
 * The VPD reader: vital product data pages fetched with INQUIRY (EVPD), the
 * unit serial number of page 80h, and the device identification page 83h
 * decoded into identifier keys that tie a host disk node to the enclosure
 * slot whose SAS address it carries.
 *
 * Page 83h designation descriptor: 0 protocol identifier (bits 7-4), code
 * set (bits 3-0: 1 binary, 2 ASCII, 3 UTF-8) | 1 PIV (bit 7), association
 * (bits 5-4: 0 logical unit, 1 target port, 2 target device), designator
 * type (bits 3-0) | 2 0 | 3 designator length | 4.. designator.
 */
#ifndef SESENC_SG_PARSER_KASEASGVPD_H
#define SESENC_SG_PARSER_KASEASGVPD_H

#include <cstdint>

#include "base/om_buf.h"
#include "base/om_list.h"
#include "ses_enc/ses/ka_ses_enc.h"

/* Result of an answer that is not the page asked for, or a malformed
 * page 83h. */
inline constexpr uint32_t KA_SG_VPD_BAD_PAGE = 97;

/* One identifier key: an NAA designator's first 8 bytes as on the wire, or a
 * relative target port number (2 bytes, big-endian) and 6 zero bytes. */
struct kaSgVpdId {
    list_head link;
    uint8_t key[8];
};

extern const char *const assoc_arr[4];
extern const char *const code_set_arr[16];
extern const char *const desig_type_arr[16];

/* The whole page (header included) into buf, whose record is first cleared
 * (the caller frees its data with cpk_data_free). Its used length is the
 * bytes that arrived, at most the page's announced length. 0; 97 for an
 * answer of another page or a length above 65535; 1 when the buffer cannot
 * grow; else the INQUIRY's result (the buffer then empty). The buffer is
 * required (asserted). */
uint32_t kaSeaSgVpdFetchPageContent(int fd, uint8_t page_code, kaSeaPageBuf *data);

/* The unit serial number (page 80h) into sn, an empty record the caller
 * releases. 0; the fetch's result; 2 for an empty or malformed page (sn
 * untouched); the data buffer's result. */
uint32_t kaSeaGetUnitSerialNumer(int fd, kaSeaDataBuf *sn);

/* Decodes page 83h (len: the bytes held) into ids. selection 0: the
 * logical-unit, target-port and target-device passes; 32: one pass over
 * every association; else bit 0, 1, 2 select those passes. 0, or 97 from
 * the first pass that met a malformed page (keys collected before it stay). */
int decode_id_vpd(const uint8_t *page, int len, int selection, int long_form, int quiet, list_head *ids);

/* One pass over the designator area; -1 in a filter means any. 0 or 97. */
int decode_dev_ids(const char *title, const uint8_t *desigs, int len, int assoc, int desig_type, int code_set,
                   int long_form, int quiet, list_head *ids);
/* Checks one designator of dlen bytes and collects its key when it
 * qualifies. */
void decode_designation_descriptor(const uint8_t *desig, int dlen, int protocol_id, int code_set, int piv,
                                   int assoc, int desig_type, int long_form, int print, list_head *ids);
int decode_dev_ids_quiet(const uint8_t *desigs, int len, int assoc, int desig_type, int code_set);

/* Ties dev_name to the first disk record (of kaSeaHddElem) whose SAS address
 * equals a key, keys in list order first: name, identifier count and
 * matching position written, *match set when given. 1 on a match, else 0. */
int kaSgVpdMatchHddDevName(const char *dev_name, list_head *ids, list_head *hdd_list, kaSeaHddElem **match);

/* Frees every item of an identifier list and leaves it empty. */
void kaSgVpdFreeIds(list_head *ids);

/* Self-test on "/dev/sg6": its target-port keys against the handle's disk
 * list. The fetch's result, or -1 when the node cannot be opened. */
uint32_t test_device_id_vpd(kaSeaEnc *enc);

#endif
