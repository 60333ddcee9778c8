/*
 * Splits element descriptor texts into short lists of keyed values, and supplies the model display
 * texts and key tables. The analysis walks the filled element groups of a handle, brings each
 * descriptor's text into a local buffer and has it cut at underscores; the enclosure type then
 * picks the table whose row for the element type labels the values. Results land in the element
 * itself, so enc_type, the groups and the descriptor views must be set before the analysis runs.
 */
#include "ses_enc/enti_sens/ka_enc_inv.h"

#include <cstring>
#include <string_view>

#include "base/om_bytes.h"
#include "base/om_log.h"
#include "ses_enc/enti_sens/ka_type_names.h"

namespace {

// Indexed directly by enclosure type: the order must follow kaSeaEncType, and a new type needs its
// text here as well as a raised bound in enc_encType2Str.
constexpr const char *s_enc_type_text[] = {
    "MO-VARA  JBOD",
    "Merl 2.5 JBOD",
    "Merl 3.5 JBOD",
    "Kalta JBOD",
    "Huna  JBOD",
    "Tovak RBOD",
    "Qor JBOD",
    "unknow enclosure jbod",
    "Merl 2.5/3.5 JBOD",
    "Sidu enclosure jbod",
    "Brenn enclosure jbod",
};

/* The ten element types every model table names, with the keys all five
 * model tables give them. */
#define KA_MODEL_INV_ROWS                                                                   \
    {KA_SEA_ELEM_TYPE_PSU, {"Psu name", "capability", "version", "N/A", "N/A"}},            \
    {KA_SEA_ELEM_TYPE_COOLING, {"Cooling name", "association", "N/A", "N/A", "N/A"}},       \
    {KA_SEA_ELEM_TYPE_TEMPERATURE,                                                          \
     {"Temperature sensor name", "association", "N/A", "N/A", "N/A"}},                     \
    {KA_SEA_ELEM_TYPE_ENC_SC_ELECTRONICS,                                                   \
     {"Canister name", "sas address", "N/A", "N/A", "N/A"}},                               \
    {KA_SEA_ELEM_TYPE_ENCLOSURE, {"Enclosure name", "N/A", "N/A", "N/A", "N/A"}},           \
    {KA_SEA_ELEM_TYPE_VOLTAGE, {"Voltage sensor name", "association", "N/A", "N/A", "N/A"}}, \
    {KA_SEA_ELEM_TYPE_CURRENT, {"Current sensor name", "association", "N/A", "N/A", "N/A"}}, \
    {KA_SEA_ELEM_TYPE_ADSLOT, {"Hdd No", "sas address", "N/A", "N/A", "N/A"}},              \
    {KA_SEA_ELEM_TYPE_SASEXP, {"Sxp name", "N/A", "N/A", "N/A", "N/A"}},                    \
    {KA_SEA_ELEM_TYPE_SASCONN, {"Connector name", "association", "N/A", "N/A", "N/A"}},     \
    {0, {}}

#define KA_OTHER_INV_ROW(t) {t, {"Key1", "Key2", "Key3", "Key4", "Key5"}}

/* Rows looked at in one key table, at most. */
constexpr uint32_t s_inv_table_rows_max = 26;

constexpr std::string_view s_voltage_word = "Voltage";

} // namespace

// Cuts without notice: ten characters into an 8-byte dst store seven and the terminator, and 7 is
// returned. A size of 0 would wrap in size - 1 and lift the bound.
size_t ka_copy_text(char *dst, size_t size, std::string_view text)
{
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (n)
        std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
    return n;
}

// The macro already ends in the type 0 row, so a row added behind it in one of these tables would
// not be reached.
const kaSeaInvKeyRow g_movara_inv_table[] = {KA_MODEL_INV_ROWS};
const kaSeaInvKeyRow g_merl_inv_table[] = {KA_MODEL_INV_ROWS};
const kaSeaInvKeyRow g_kalta_inv_table[] = {KA_MODEL_INV_ROWS};
const kaSeaInvKeyRow g_huna_inv_table[] = {KA_MODEL_INV_ROWS};
const kaSeaInvKeyRow g_tovak_inv_table[] = {KA_MODEL_INV_ROWS};
const kaSeaInvKeyRow g_other_inv_table[] = {
    KA_OTHER_INV_ROW(KA_SEA_ELEM_TYPE_PSU),
    KA_OTHER_INV_ROW(KA_SEA_ELEM_TYPE_COOLING),
    KA_OTHER_INV_ROW(KA_SEA_ELEM_TYPE_TEMPERATURE),
    KA_OTHER_INV_ROW(KA_SEA_ELEM_TYPE_ENC_SC_ELECTRONICS),
    KA_OTHER_INV_ROW(KA_SEA_ELEM_TYPE_ENCLOSURE),
    KA_OTHER_INV_ROW(KA_SEA_ELEM_TYPE_VOLTAGE),
    KA_OTHER_INV_ROW(KA_SEA_ELEM_TYPE_CURRENT),
    KA_OTHER_INV_ROW(KA_SEA_ELEM_TYPE_ADSLOT),
    KA_OTHER_INV_ROW(KA_SEA_ELEM_TYPE_SASEXP),
    KA_OTHER_INV_ROW(KA_SEA_ELEM_TYPE_SASCONN),
    {0, {}},
};

#undef KA_MODEL_INV_ROWS
#undef KA_OTHER_INV_ROW

const char *enc_encType2Str(uint32_t type)
{
    if (type == KA_SEA_ENC_TYPE_UNKNOWN || type > KA_SEA_ENC_TYPE_BRENN) {
        KA_LOG_CRIT("enclosure type: 0x%02x not support", type);
        return s_enc_type_text[KA_SEA_ENC_TYPE_UNKNOWN];
    }
    return s_enc_type_text[type];
}

const kaSeaInvKeyRow *s_get_inventory_table(uint32_t enc_type)
{
    switch (enc_type) {
    case KA_SEA_ENC_TYPE_MO_VARA:
        return g_movara_inv_table;
    case KA_SEA_ENC_TYPE_MERL_25:
    case KA_SEA_ENC_TYPE_MERL_35:
        return g_merl_inv_table;
    case KA_SEA_ENC_TYPE_KALTA:
        return g_kalta_inv_table;
    case KA_SEA_ENC_TYPE_HUNA:
        return g_huna_inv_table;
    case KA_SEA_ENC_TYPE_TOVAK:
        return g_tovak_inv_table;
    default:
        return g_other_inv_table;
    }
}

// Clears inv, splits the text, then labels the values, so a null text leaves an empty inventory.
// On a voltage element "12V_Main_Voltage_CanA" gives "12V_Main_Voltage" and "CanA"; on another
// element type it gives four values, "12V", "Main", "Voltage" and "CanA".
void decode_desc_inventory(uint32_t enc_type, const kaSeaElem *elem, uint32_t elem_index,
                           const char *text, kaSeaEleInvInfoList *inv)
{
    if (!elem || !inv)
        return;
    std::memset(inv, 0, sizeof *inv);
    if (!text)
        return;
    std::string_view rest(text, strnlen(text, KA_SEA_INV_TEXT_MAX));
    uint32_t count = 0;

    if (elem->elem_type == KA_SEA_ELEM_TYPE_VOLTAGE) {
        const size_t at = rest.find(s_voltage_word);
        if (at != std::string_view::npos) {
            // In the example above the word starts at 9 and end is 16; 17 characters are dropped
            // and "CanA" remains. If the word closes the text there is no separator to drop, and
            // nothing remains.
            const size_t end = at + s_voltage_word.size();
            ka_copy_text(inv->info[0].value, sizeof inv->info[0].value, rest.substr(0, end));
            count = 1;
            /* The character after the word (normally the separator) goes too. */
            rest.remove_prefix(end < rest.size() ? end + 1 : rest.size());
        } else {
            // Without the word the text is still split below like any other, so value 0 then ends
            // at an underscore.
            KA_LOG_CRIT("NO key: [%s]found", s_voltage_word.data());
        }
    }

    while (!rest.empty()) {
        // Skips a run of separators: "A__B_" gives "A" and "B", and the last underscore ends the
        // loop.
        const size_t start = rest.find_first_not_of('_');
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        // Tested after the separators are skipped, so underscores trailing the eighth value end
        // the loop above without this log line.
        if (count == KA_SEA_INV_MAX) {
            KA_LOG_CRIT("Max number of inventory[ %d ]  stored , ignore remains", KA_SEA_INV_MAX);
            break;
        }
        const size_t len = rest.find('_');
        const std::string_view piece = rest.substr(0, len);
        ka_copy_text(inv->info[count].value, sizeof inv->info[count].value, piece);
        count++;
        rest.remove_prefix(piece.size());
    }
    inv->count = static_cast<uint8_t>(count);

    const kaSeaInvKeyRow *table = s_get_inventory_table(enc_type);
    // Stops at the type 0 row or after 26 rows. Without a matching row the values keep empty keys.
    for (uint32_t r = 0; r < s_inv_table_rows_max && table[r].elem_type != 0; r++) {
        if (table[r].elem_type != elem->elem_type)
            continue;
        for (uint32_t j = 0; j < count; j++) {
            const char *key = table[r].keys[j];
            // The model rows name five keys and leave three null; values 5 to 7 then keep the
            // empty key from the memset.
            if (key)
                ka_copy_text(inv->info[j].key, sizeof inv->info[j].key, key);
        }
        break;
    }
    (void)elem_index;
}

int ses_analyse_desc_inventory(kaSeaEnc *enc)
{
    if (!enc)
        return 2;
    for (uint32_t t = 0; t < KA_SEA_ELEM_GROUP_NUM; t++) {
        kaSeaElemGroup &g = enc->groups[t];
        if (g.count == 0 || !g.elems)
            continue;
        for (uint32_t i = 0; i < g.count; i++) {
            kaSeaElem &e = g.elems[i];
            // One byte more than the longest text: the zero fill terminates it, as the copy below
            // adds no terminator.
            char work[KA_SEA_INV_TEXT_MAX + 1] = {};
            /* The view holds the 4-byte header and the text; only what the
             * view covers is read. */
            const om::ByteReader desc(e.desc.data, e.desc.len);
            const auto n_field = desc.be16(2);
            // Without a readable length field the old inventory is cleared, so values of an
            // earlier run do not linger.
            if (!n_field) {
                std::memset(&e.inv, 0, sizeof e.inv);
                continue;
            }
            uint32_t n = *n_field;
            if (n > KA_SEA_INV_TEXT_MAX - 1) {
                KA_LOG_WARN("[%s, %d] real len truncate from %d bytes to %d bytes for elem_type:%s",
                            __FILE__, __LINE__, static_cast<int>(n), KA_SEA_INV_TEXT_MAX,
                            kaSeaElemType2String(t));
                n = KA_SEA_INV_TEXT_MAX;
            }
            const auto text = desc.tail(4).prefix(n);
            if (!text.empty())
                std::memcpy(work, text.data(), text.size());
            decode_desc_inventory(enc->enc_type, &e, i, work, &e.inv);
        }
    }
    return 0;
}
