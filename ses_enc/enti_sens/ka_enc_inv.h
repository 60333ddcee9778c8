/*
 * Enclosure models by name, and the element inventory.
 *
 * Every element's descriptor text (page 07h) is split into up to eight
 * inventory values: value 0 is the element's own name, value 1 the name of
 * the element it belongs to. Each value gets a display key from the key
 * table of the enclosure model.
 *
 * Descriptor texts are cut to 47 characters; "_" separates values (runs of
 * separators count as one, empty pieces are dropped), except that a voltage
 * sensor's name runs up to and including the word "Voltage".
 */
#ifndef SESENC_SES_ENC_ENTI_SENS_KA_ENC_INV_H
#define SESENC_SES_ENC_ENTI_SENS_KA_ENC_INV_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ses_enc/ses/ka_ses_enc.h"

/* Display text of an enclosure type; 7 and every value above 10 read
 * "unknow enclosure jbod" (with a CRIT line). */
const char *enc_encType2Str(uint32_t type);

/* Inventory values per element, at most; characters kept of a descriptor. */
constexpr uint32_t KA_SEA_INV_MAX = 8;
constexpr uint32_t KA_SEA_INV_TEXT_MAX = 47;

/* One row of an inventory key table: an SES element type and its keys
 * (null where the row has none). A table ends with a row of type 0. */
struct kaSeaInvKeyRow {
    uint32_t elem_type;
    const char *keys[KA_SEA_INV_MAX];
};

extern const kaSeaInvKeyRow g_movara_inv_table[];
extern const kaSeaInvKeyRow g_merl_inv_table[];
extern const kaSeaInvKeyRow g_kalta_inv_table[];
extern const kaSeaInvKeyRow g_huna_inv_table[];
extern const kaSeaInvKeyRow g_tovak_inv_table[];
extern const kaSeaInvKeyRow g_other_inv_table[];

/* The key table of an enclosure type (g_other_inv_table for types 6 to 10
 * and anything else). */
const kaSeaInvKeyRow *s_get_inventory_table(uint32_t enc_type);

/* Copies at most size - 1 characters of text into dst (size > 0) and
 * terminates it; the number copied. The one bounded copy of inventory
 * values and keys, id strings and type texts. */
size_t ka_copy_text(char *dst, size_t size, std::string_view text);

/* Parses one descriptor text (NUL-terminated, at most 47 characters are
 * looked at) into inv, which is cleared first. elem gives the SES element
 * type; elem_index only names the element in log lines. */
void decode_desc_inventory(uint32_t enc_type, const kaSeaElem *elem, uint32_t elem_index,
                           const char *text, kaSeaEleInvInfoList *inv);

/* Fills the inventory of every element of every element type from its
 * descriptor view (an element without one gets an empty inventory). 0; 2
 * for a null handle. */
int ses_analyse_desc_inventory(kaSeaEnc *enc);

#endif
