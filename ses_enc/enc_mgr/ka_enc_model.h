/*
 * Which enclosure model a handle talks to, and what follows from it.
 *
 * The model is decided, first match winning, from an optional configuration
 * list, the product identification of the primary enclosure descriptor (the
 * part number), and then the descriptor texts of the first canister and the
 * enclosure element. A unit recognised only by its descriptors gets the
 * model's default part number and a made-up serial number; the serial
 * counter is process-wide, so a second handle gets the next number.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_ENC_MODEL_H
#define SESENC_SES_ENC_ENC_MGR_KA_ENC_MODEL_H

#include <cstdint>

#include "ses_enc/enti_sens/ka_enc_inv.h"
#include "ses_enc/ses/ka_ses_enc.h"

/* One row of the model table. The capability bytes are indexed by entity
 * type; nothing in the library interprets their bits. */
struct kaSeaEncCfgRow {
    uint8_t enc_type;
    uint8_t op_capa[KA_SES_ENTI_TYPE_NUM];
    uint8_t access_capa[KA_SES_ENTI_TYPE_NUM];
    const char *pn_key;        /* found in the part number: this model */
    const char *sn_prefix;     /* of made-up serial numbers */
    const char *product;       /* carried, read by nothing */
    const char *model_name;    /* found in a canister or enclosure descriptor */
    const char *default_pn;
};

constexpr uint32_t KA_SEA_ENC_CFG_ROWS = 7;
extern const kaSeaEncCfgRow g_enc_cfg_table[KA_SEA_ENC_CFG_ROWS];

/* One entry of the optional configuration list. */
struct kaSeaEncCfgEntry {
    const char *enc_id;        /* enclosure logical identifier, hex; null: skipped */
    const char *desc;          /* read by nothing */
    const char *pn;
    const char *sn;
    uint8_t mgr_id;
};

struct kaSeaEncCfgList {
    uint32_t count;
    const kaSeaEncCfgEntry *entries;
};

/* Field widths of the handle's part and serial numbers. */
constexpr uint32_t KA_SEA_ENC_PN_LEN = 16;
constexpr uint32_t KA_SEA_ENC_SN_LEN = 20;
/* The part number's place in the primary enclosure descriptor. */
constexpr uint32_t KA_SEA_STD_DESC_PN_OFF = 20;

/* Decides the enclosure type: 0, or 17 when it stays 7 (unknown). */
int ses_decode_enc_type(kaSeaEnc *enc, const kaSeaEncCfgList *list);

/* Writes the default part number and the next made-up serial number
 * ("<prefix>7305968<nnn>", cut to 20). The key is not used. */
void s_setDefaultPNSN(kaSeaEnc *enc, const char *pn_key, const char *default_pn, const char *sn_prefix);

/* Sets the manager id from the list entry whose serial number begins the
 * handle's (0 without a list or a match). */
void ses_determin_enc_mgr_id(kaSeaEnc *enc, const kaSeaEncCfgList *list);

/* Copies the model's capability bytes: 0, or 17 for a type without a row. */
int ses_store_enc_capability(kaSeaEnc *enc);

#endif
