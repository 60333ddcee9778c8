/*
 * Initialisation of an enclosure handle.
 *
 * LSI-based expanders get the light initialisation (unit ready, firmware
 * revision, unit serial number). PMC-based ones get the basic initialisation,
 * which reads pages 00h, 01h, 02h, 05h, 07h and VPD 80h and decodes each onto
 * the element model, then the post-initialisation, which turns the model into
 * the enclosure type, inventories, entity and sensor lists, relation trees
 * and the status snapshot. Which optional steps run is the program's
 * setting (kaSeaSettings).
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_ENC_INIT_H
#define SESENC_SES_ENC_ENC_MGR_KA_ENC_INIT_H

#include <cstdint>

#include "ses_enc/enc_mgr/ka_enc_model.h"
#include "ses_enc/ses/ka_ses_enc.h"

/* Page 00h is asked for this many times, a second apart, at most. */
constexpr uint32_t KA_SEA_SUPPORTED_PAGE_TRIES = 5;

/* 0; 2 null handle; 18 unit not ready; 17 firmware revision failed; else
 * the VPD read's code (where the program reads the unit serial number).
 * Unless 0 (or 2), om_reason() names the step that failed. */
int kaSeaEncLightLevelInit(kaSeaEnc *enc);

/* 0; 2 null handle; 18 unit not ready; else the page chain's code. Unless
 * 0 (or 2), om_reason() names the step that failed: the wait for the unit
 * (with its last answer), or the page that could not be read or taken. */
int kaSeaEncBasicInit(kaSeaEnc *enc);

/* Records in om_reason() why page `code` (named `what`) could not be
 * read, right after the read gave rc: the answer of its last command when
 * rc is that answer (om_scsi_last_result_for), no memory, else a short or
 * malformed page. */
void ses_reason_page_failed(uint32_t code, const char *what, int rc);

/* The page chain of the basic initialisation: the first failing step's
 * code, else 0. */
int ses_get_enclosure(kaSeaEnc *enc);

/* 0, the code of the step that stopped, or -2 for a null handle. list may
 * be null; owner is stored in the handle. */
int om_ses_enclosure_post_init(kaSeaEnc *enc, const kaSeaEncCfgList *list, void *owner);

/* Basic, then post-initialisation without list and owner; the first
 * nonzero result. */
int kaSeaEncInit(kaSeaEnc *enc);

/* Every element descriptor to the log: 0, or -1 for a null handle. */
int kaSeaDumpSesEnc(kaSeaEnc *enc);

/* The status snapshot: the status descriptor of every element listed as an
 * entity or sensor of a scanned type becomes its previous status. Elements
 * without a status view are passed over. 0; 17 for an entry without an
 * element (the entries before it keep their snapshot). */
int ses_storePreviousStatus(kaSeaEnc *enc);

/* Re-read page 02h, 05h or 07h and re-point the views (the page layer's
 * refresh); the second is the same for page 02h. */
int om_enclosure_refresh_page(kaSeaEnc *enc, uint32_t page_code);
int om_enc_status_refresh(kaSeaEnc *enc);

#endif
