/*
 * Decides which enclosure model a handle belongs to and fills in the identity that depends on it.
 * A list entry can first overwrite the part and serial numbers; the part number is then searched
 * for each row's key, and the descriptor texts are tried only when no key is found. The type
 * chosen here selects the capability bytes later. The manager id lookup relies on the serial
 * number, so it belongs after any step that changes it.
 */
#include "ses_enc/enc_mgr/ka_enc_model.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/om_log.h"
#include "ses_enc/ses/ka_ses_elem.h"

// Row order is part of the logic, since searches take the first row that fits. Both Merl rows
// share one model name, so the 2.5-inch row must stay ahead: its slot test then passes smaller
// units on to the 3.5-inch row.
const kaSeaEncCfgRow g_enc_cfg_table[KA_SEA_ENC_CFG_ROWS] = {
    {KA_SEA_ENC_TYPE_MERL_25, {0xD0, 0x70, 0x50, 0x10, 0xD0, 0x10, 0x00},
     {0xC0, 0x60, 0x40, 0x00, 0xC0, 0x00, 0x00}, "T2260-D25", "K22606", "H 2.5", "Merl", "T2260-D2574-06"},
    {KA_SEA_ENC_TYPE_MERL_35, {0xD0, 0x70, 0x50, 0x10, 0xD0, 0x10, 0x00},
     {0xC0, 0x60, 0x40, 0x00, 0xC0, 0x00, 0x00}, "T2260-D35", "K22606", "H 3.5", "Merl", "T2260-D3574-06"},
    {KA_SEA_ENC_TYPE_KALTA, {0xD0, 0x70, 0x90, 0x10, 0xD0, 0x10, 0x00},
     {0xC0, 0x40, 0x80, 0x00, 0xC0, 0x00, 0x00}, "T5527-D19", "K55275", "KALTA", "Kalta", "T5527-D1963-04"},
    {KA_SEA_ENC_TYPE_HUNA, {0xD0, 0x70, 0x90, 0x10, 0xD0, 0x10, 0x00},
     {0xC0, 0x60, 0x80, 0x00, 0xC0, 0x00, 0x00}, "T6630-D19", "K66305", "HUNA", "Huna", "T6630-D1963-04"},
    {KA_SEA_ENC_TYPE_TOVAK, {0xD0, 0x70, 0x10, 0x10, 0x10, 0x10, 0x00},
     {0xC0, 0x60, 0x40, 0x00, 0x40, 0x00, 0x00}, "T3345-D07", "K33455", "TOVAK", "Tovak", "T3345-D0782-06"},
    {KA_SEA_ENC_TYPE_MO_VARA, {0xD0, 0x70, 0x50, 0x10, 0xD0, 0x10, 0x00},
     {0xC0, 0x60, 0x40, 0x00, 0xC0, 0x00, 0x00}, "T3345-D19", "K33455", "MO MOBO", "MO Mobo", "T3345-C0093-06"},
    {KA_SEA_ENC_TYPE_QOR, {0xD0, 0x70, 0x90, 0x10, 0xD0, 0x10, 0x00},
     {0xC0, 0x60, 0x80, 0x00, 0xC0, 0x00, 0x00}, "T4418-P00", "K44185", "QOR", "QOR", "T4418-P0046-06"},
};

namespace {

/* The made-up serial numbers' counter, shared by every handle. */
uint16_t currentSn = 1;

/* A Merl canister counts as the 2.5-inch model only with this many array
 * device slots or more. */
constexpr uint32_t s_merl25_min_slots = 24;
/* Characters of a descriptor looked at for a model name. */
constexpr uint32_t s_desc_look = 48;
/* Characters of the enclosure id compared with a list entry's. */
constexpr size_t s_enc_id_cmp = 15;

char *s_pn(kaSeaEnc *enc)
{
    // The part number has no field of its own. Writing through this pointer changes bytes 20 to 35
    // of the stored enclosure descriptor.
    return reinterpret_cast<char *>(enc->std_enc_desc + KA_SEA_STD_DESC_PN_OFF);
}

/* Blank-fills a field and copies in at most its width of text. */
void s_set_field(char *field, size_t width, const char *text)
{
    // The field gets no terminator, so readers must bound it by its width. The 14-character
    // "T2260-D2574-06" leaves two blanks in a 16-byte field; null text leaves the field all blank.
    std::memset(field, ' ', width);
    if (text)
        std::memcpy(field, text, strnlen(text, width));
}

/* The descriptor text of element 0 of an element type, blank padded;
 * empty when there is no such element or it has no descriptor. */
std::string_view s_first_desc(kaSeaEnc *enc, uint32_t elem_type, char (&buf)[s_desc_look])
{
    if (ses_get_element_desc(enc, 0, buf, sizeof buf, elem_type) != 0)
        return {};
    // The view points into the caller's buffer and is valid only as long as that buffer is.
    return std::string_view(buf, sizeof buf);
}

/* The row whose model name the descriptor holds. */
const kaSeaEncCfgRow *s_match_desc(kaSeaEnc *enc, std::string_view desc)
{
    for (const auto &row : g_enc_cfg_table) {
        // The search is case-sensitive and accepts the name anywhere in the text. An empty view
        // matches no row, because every model name has characters.
        if (desc.find(row.model_name) == std::string_view::npos)
            continue;
        // With "Merl" in the text, 24 slots select the 2.5-inch row, while 12 slots skip it and
        // match the next row.
        if (row.enc_type == KA_SEA_ENC_TYPE_MERL_25 &&
            enc->groups[KA_SEA_ELEM_TYPE_ADSLOT].count < s_merl25_min_slots)
            continue;
        return &row;
    }
    return nullptr;
}

void s_apply_cfg_list(kaSeaEnc *enc, const kaSeaEncCfgList *list)
{
    // Holds 16 hex digits and a terminator. When the identifier cannot be had, the list is ignored
    // and the handle keeps its own numbers.
    char id[17] = {};
    if (ses_enclosure_get_info(enc, id) != 0)
        return;
    for (uint32_t i = 0; i < list->count; i++) {
        const kaSeaEncCfgEntry &e = list->entries[i];
        if (!e.enc_id || std::strncmp(e.enc_id, id, s_enc_id_cmp) != 0)
            continue;
        KA_LOG_INFO("set sn , pn from configure file");
        // The entry sets numbers, not the type, which is still derived from the part number
        // afterwards. An entry with a null pn therefore blanks the part number and sends the
        // decision on to the descriptors.
        s_set_field(s_pn(enc), KA_SEA_ENC_PN_LEN, e.pn);
        s_set_field(enc->sn, KA_SEA_ENC_SN_LEN, e.sn);
        enc->mgr_id = e.mgr_id;
        return;
    }
}

} // namespace

void s_setDefaultPNSN(kaSeaEnc *enc, const char *pn_key, const char *default_pn, const char *sn_prefix)
{
    (void)pn_key;
    s_set_field(s_pn(enc), KA_SEA_ENC_PN_LEN, default_pn);
    // The counter advances on every call, and as a 16-bit value it returns to 0 after 65535.
    const unsigned n = currentSn++;
    char text[KA_SEA_ENC_SN_LEN + 1];
    // The first unit with prefix "K22606" gets "K226067305968001", 16 characters. %03u is a
    // minimum width, so number 1000 makes it 17. The rest of the field is zeros here, not blanks
    // as after a configuration entry.
    std::snprintf(text, sizeof text, "%s7305968%03u", sn_prefix ? sn_prefix : "", n);
    std::memset(enc->sn, 0, sizeof enc->sn);
    std::memcpy(enc->sn, text, strnlen(text, sizeof enc->sn));
}

int ses_decode_enc_type(kaSeaEnc *enc, const kaSeaEncCfgList *list)
{
    assert(enc != nullptr);
    enc->enc_type = KA_SEA_ENC_TYPE_UNKNOWN;
    enc->mgr_id = 0;

    if (list && list->entries)
        s_apply_cfg_list(enc, list);

    const char *pn = s_pn(enc);
    // The part number may fill all 16 bytes without a terminator, so its length is bounded before
    // it is searched.
    const std::string_view part(pn, strnlen(pn, KA_SEA_ENC_PN_LEN));
    for (const auto &row : g_enc_cfg_table) {
        if (part.find(row.pn_key) != std::string_view::npos) {
            enc->enc_type = row.enc_type;
            KA_LOG_INFO("determin enclosure type from configure file");
            return 0;
        }
    }

    KA_LOG_WARN("set default sn , pn default value for demo");
    struct {
        uint32_t elem_type;
        const char *line;
    } const by_desc[] = {
        {KA_SEA_ELEM_TYPE_ENC_SC_ELECTRONICS, "determine jbod by  canister Descriptor"},
        {KA_SEA_ELEM_TYPE_ENCLOSURE, "determine jbod by  enclosure Descriptor"},
    };
    // The canister text is tried before the enclosure text. The buffer lives for one pass, which
    // is enough because the matched row points into the static table.
    for (const auto &d : by_desc) {
        char buf[s_desc_look];
        const kaSeaEncCfgRow *row = s_match_desc(enc, s_first_desc(enc, d.elem_type, buf));
        if (!row)
            continue;
        // This replaces both numbers, including any a list entry wrote earlier; a manager id set
        // by that entry stays.
        s_setDefaultPNSN(enc, row->pn_key, row->default_pn, row->sn_prefix);
        enc->enc_type = row->enc_type;
        KA_LOG_INFO("%s", d.line);
        return 0;
    }
    KA_LOG_WARN("set enc type as unkonwn");
    return 17;
}

void ses_determin_enc_mgr_id(kaSeaEnc *enc, const kaSeaEncCfgList *list)
{
    if (!enc)
        return;
    // A manager id set while the type was being decided is dropped here, and the serial number
    // alone decides anew.
    enc->mgr_id = 0;
    if (!list || !list->entries)
        return;
    kaSeaLogHexDump("fru final sn:", enc->sn, sizeof enc->sn);
    for (uint32_t i = 0; i < list->count; i++) {
        const kaSeaEncCfgEntry &e = list->entries[i];
        if (!e.sn || e.sn[0] == '\0')
            continue;
        /* Compared within the serial-number field: a longer text cannot be
         * its beginning. */
        const size_t n = strnlen(e.sn, KA_SEA_ENC_SN_LEN + 1);
        // The entry's length sets how much is compared, so a short entry matches every serial
        // number that begins with it: "K22606" fits "K226067305968001". The first match wins, so
        // longer entries must precede their own prefixes. Empty entries are skipped above because
        // zero compared bytes would match any handle.
        if (n > KA_SEA_ENC_SN_LEN || std::memcmp(e.sn, enc->sn, n) != 0)
            continue;
        KA_LOG_INFO("set mgr id from configure file");
        enc->mgr_id = e.mgr_id;
        return;
    }
}

int ses_store_enc_capability(kaSeaEnc *enc)
{
    if (!enc)
        return 2;
    // The type must have been decided before this call. Without a matching row both capability
    // arrays keep their earlier contents.
    for (const auto &row : g_enc_cfg_table) {
        if (row.enc_type != enc->enc_type)
            continue;
        std::memcpy(enc->op_capa, row.op_capa, sizeof enc->op_capa);
        std::memcpy(enc->access_capa, row.access_capa, sizeof enc->access_capa);
        return 0;
    }
    return 17;
}
