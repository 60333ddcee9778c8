#include "ses_enc/enti_sens/ka_enti_sens.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/om_log.h"
#include "ses_enc/enti_sens/ka_enc_inv.h"
#include "ses_enc/enti_sens/ka_type_names.h"
#include "ses_enc/ses/ka_ses_ctrl.h"
#include "ses_enc/ses/ka_ses_page.h"

namespace {

/* Temperature classes: a name holding the text gets the class. */
struct s_temp_class_row {
    // A case-sensitive substring; the first row that fits wins, so "Ambient Inlet" becomes
    // "ambient inlet" because the Inlet row stands before the Ambient row.
    const char *found;
    // Must also occur in s_temp_class_text, or the sensor gets no number.
    const char *cls;
};
constexpr s_temp_class_row s_temp_class[] = {
    {"Inlet", "ambient inlet"},
    {"Outlet", "ambient outlet"},
    {"Ambient", "ambient"},
    {"Primary", "primary"},
    {"Secondary", "secondary"},
    {"Hotspot", "hot spot"},
    {"CPU", "hot spot"},
    {"SXP", "hot spot"},
    {"DIMM", "hot spot"},
};
/* The class texts the id-string patch numbers, in counter order. */
constexpr const char *s_temp_class_text[] = {
    "ambient inlet", "ambient outlet", "ambient", "primary", "secondary", "hot spot",
};

bool s_has_value(const kaSeaElem *e)
{
    return e && e->inv.count > 0;
}

// e must not be null and j must be below KA_SEA_INV_MAX; neither is checked here. The view points
// into the element's inventory and is good as long as that stays unchanged.
std::string_view s_value(const kaSeaElem *e, uint32_t j)
{
    const char *v = e->inv.info[j].value;
    return std::string_view(v, strnlen(v, sizeof e->inv.info[j].value));
}

// Tells the two kinds of cooling element apart by name; one without inventory counts as a fan.
bool s_is_fan_group(const kaSeaElem *e)
{
    return s_has_value(e) && s_value(e, 0).find("Virtual") != std::string_view::npos;
}

void s_copy_id(char (&id)[48], std::string_view text)
{
    ka_copy_text(id, sizeof id, text);
}

template <typename List>
void s_set_type_text(List &list, std::string_view text)
{
    list.type_text_len = static_cast<uint8_t>(ka_copy_text(list.type_text, sizeof list.type_text, text));
}

/* Reserves all entries of a list at once, so entries never move. */
template <typename Entry>
Entry *s_reserve(Entry *&entries)
{
    // A failed allocation leaves entries null, so the next element to be stored tries again.
    if (!entries)
        entries = static_cast<Entry *>(std::calloc(KA_SEA_LIST_MAX, sizeof(Entry)));
    return entries;
}

template <typename Entry>
void s_fill_entry(Entry &entry, uint32_t list_index, kaSeaElem *elem)
{
    // The entry borrows the element, so the group's element array must outlive the list's use.
    entry.elem = elem;
    entry.list_index = list_index;
    entry.elem_index = elem->index;
}

/* The element type's descriptor text from page 01h. */
std::string_view s_type_text(kaSeaEnc *enc, uint32_t elem_type)
{
    // A missing text turns into an empty view, which is stored as a type text of length 0.
    uint32_t len = 0;
    const char *t = ses_get_type_text(enc, elem_type, &len);
    return t ? std::string_view(t, len) : std::string_view();
}

} // namespace

// Cooling has a mapping here and one to a sensor type, so a cooling group passes through both
// filters. An element type without a mapping leaves *enti_type unwritten.
int ses_mapElemType2SesEntiType(uint32_t elem_type, uint32_t *enti_type)
{
    switch (elem_type) {
    case KA_SEA_ELEM_TYPE_ADSLOT:
        *enti_type = KA_SES_ENTI_DEVICE_SLOT;
        return 0;
    case KA_SEA_ELEM_TYPE_PSU:
        *enti_type = KA_SES_ENTI_POWER_SUPPLY;
        return 0;
    case KA_SEA_ELEM_TYPE_ENCLOSURE:
        *enti_type = KA_SES_ENTI_ENCLOSURE;
        return 0;
    case KA_SEA_ELEM_TYPE_SASCONN:
        *enti_type = KA_SES_ENTI_CONNECTOR;
        return 0;
    case KA_SEA_ELEM_TYPE_ENC_SC_ELECTRONICS:
        *enti_type = KA_SES_ENTI_CANISTER;
        return 0;
    case KA_SEA_ELEM_TYPE_COOLING:
        *enti_type = KA_SES_ENTI_FAN_GROUP;
        return 0;
    default:
        return -2;
    }
}

int ses_mapElemType2SesSensType(uint32_t elem_type, uint32_t *sens_type)
{
    switch (elem_type) {
    case KA_SEA_ELEM_TYPE_TEMPERATURE:
        *sens_type = KA_SEA_SES_SENS_TEMPERATURE;
        return 0;
    case KA_SEA_ELEM_TYPE_VOLTAGE:
        *sens_type = KA_SEA_SES_SENS_VOLTAGE;
        return 0;
    case KA_SEA_ELEM_TYPE_CURRENT:
        *sens_type = KA_SEA_SES_SENS_CURRENT;
        return 0;
    case KA_SEA_ELEM_TYPE_COOLING:
        *sens_type = KA_SEA_SES_SENS_FAN;
        return 0;
    default:
        return -37;
    }
}

namespace {

// Full and no_memory are kept apart because the callers log them differently.
enum class s_room { ok, full, no_memory };

/* The next entry of a list, zeroed; the list's storage is reserved first. */
template <typename Entry>
s_room s_next_entry(Entry *&entries, uint16_t count, Entry **out)
{
    if (count >= KA_SEA_LIST_MAX)
        return s_room::full;
    if (!s_reserve(entries))
        return s_room::no_memory;
    *out = &entries[count];
    // A rebuild keeps the storage, so the slot may still hold an entry of the earlier build.
    std::memset(*out, 0, sizeof **out);
    return s_room::ok;
}

/* Stores the elements of one group that belong in the list (cooling
 * elements: only fan groups, or only fans), then takes the type text when
 * the list got its first entries. */
template <typename List, typename Store>
void s_filter(kaSeaEnc *enc, List &list, uint32_t type, kaSeaElem *elems, uint32_t count, bool fan_groups,
              Store store)
{
    // Several groups may feed one list; the first that puts an entry in supplies the type text,
    // and later ones leave it alone.
    const bool was_empty = list.count == 0;
    list.type = type;
    for (uint32_t i = 0; i < count; i++) {
        kaSeaElem *e = &elems[i];
        // The entity filter passes true and the sensor filter false, so a cooling element is
        // offered to exactly one of the two lists.
        if (e->elem_type == KA_SEA_ELEM_TYPE_COOLING && s_is_fan_group(e) != fan_groups)
            continue;
        store(&list, type, e);
    }
    if (was_empty && list.count > 0)
        s_set_type_text(list, s_type_text(enc, elems->elem_type));
}

} // namespace

// Appends one element, whose position becomes its instance number. An element without inventory is
// still listed, with an empty id. When the list is full or has no storage, count stays as it was
// and the element is left out.
void ses_storeEntity(kaSeaEntityList *list, uint32_t enti_type, kaSeaElem *elem)
{
    if (!list || !elem)
        return;
    kaSeaEntity *e = nullptr;
    switch (s_next_entry(list->entitys, list->count, &e)) {
    case s_room::full:
        KA_LOG_CRIT("max entitys %d reached for ses entity type: %s ", list->count,
                    kaSeaEntiType2String(enti_type));
        return;
    case s_room::no_memory:
        KA_LOG_CRIT("pentity_list->entitys == NULL ");
        return;
    case s_room::ok:
        break;
    }
    if (s_has_value(elem))
        s_copy_id(e->id, s_value(elem, 0));
    s_fill_entry(*e, list->count, elem);
    list->count++;
}

// Writes the class text into the entry's id in place of the sensor's own name. Returns 2, with the
// id untouched, if there is no inventory or no row fits.
int s_filterTemperatureSensor(kaSeaSensor *entry, const kaSeaElem *elem)
{
    if (!s_has_value(elem)) {
        KA_LOG_CRIT("cann't filter temperature sensor without inventory");
        return 2;
    }
    char name[sizeof elem->inv.info[0].value];
    // s_copy_id takes a 48-byte array, so this compiles only while an inventory value has that
    // size.
    s_copy_id(name, s_value(elem, 0));
    // Raises the first letter of the copy, so "inlet 1" finds the Inlet row while the element's
    // own value stays as read.
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    const std::string_view n(name);
    for (const auto &row : s_temp_class) {
        if (n.find(row.found) != std::string_view::npos) {
            s_copy_id(entry->id, row.cls);
            return 0;
        }
    }
    KA_LOG_WARN("cann't filter temperature sensor with inventory: %s", name);
    return 2;
}

// Temperature sensors are listed only when they fall into a class; sensors of other types are
// listed even without inventory, with an empty id.
void ses_storeSensor(kaSeaSensorList *list, uint32_t sens_type, kaSeaElem *elem)
{
    if (!list || !elem)
        return;
    kaSeaSensor *s = nullptr;
    switch (s_next_entry(list->sensors, list->count, &s)) {
    case s_room::full:
        KA_LOG_CRIT("max sensor %d reached for ses sensor type: %s ", list->count,
                    kaSeaSensType2String(sens_type));
        return;
    case s_room::no_memory:
        KA_LOG_CRIT("psensor_list->sensors == NULL ");
        return;
    case s_room::ok:
        break;
    }
    if (sens_type == KA_SEA_SES_SENS_TEMPERATURE) {
        if (s_filterTemperatureSensor(s, elem) != 0) {
            // count has not moved, so the next sensor takes this slot and the instance numbers
            // stay without gaps.
            std::memset(s, 0, sizeof *s);
            return;
        }
    } else if (s_has_value(elem)) {
        s_copy_id(s->id, s_value(elem, 0));
    }
    s_fill_entry(*s, list->count, elem);
    list->count++;
}

// The first element's type picks the list for the whole group, so the elements of a group must
// share one type.
void ses_filterEntity(kaSeaEnc *enc, kaSeaElem *elems, uint32_t count)
{
    uint32_t type = 0;
    if (!enc || count == 0 || !elems || ses_mapElemType2SesEntiType(elems->elem_type, &type) != 0)
        return;
    s_filter(enc, enc->enti_lists[type], type, elems, count, true, ses_storeEntity);
}

void ses_filterSensor(kaSeaEnc *enc, kaSeaElem *elems, uint32_t count)
{
    uint32_t type = 0;
    if (!enc || count == 0 || !elems || ses_mapElemType2SesSensType(elems->elem_type, &type) != 0)
        return;
    s_filter(enc, enc->sens_lists[type], type, elems, count, false, ses_storeSensor);
}

// Entries keep their addresses over a rebuild but may then describe other elements, so pointers
// from ses_getEntity and ses_getSensor should be fetched again. Patched ids are replaced by
// freshly derived ones.
int ses_buildEntiSensTypeList(kaSeaEnc *enc)
{
    if (!enc)
        return 2;
    /* A second build starts from empty lists (their storage is kept), so
     * nothing is listed twice. */
    for (auto &l : enc->enti_lists) {
        kaSeaEntity *keep = l.entitys;
        l = kaSeaEntityList{};
        l.entitys = keep;
    }
    for (auto &l : enc->sens_lists) {
        kaSeaSensor *keep = l.sensors;
        l = kaSeaSensorList{};
        l.sensors = keep;
    }
    for (uint32_t t = 0; t < KA_SEA_ELEM_GROUP_NUM; t++) {
        kaSeaElemGroup &g = enc->groups[t];
        if (g.count == 0 || !g.elems)
            continue;
        ses_filterEntity(enc, g.elems, g.count);
        ses_filterSensor(enc, g.elems, g.count);
    }
    return 0;
}

// The type is tested before it indexes enti_lists. Instances run from 0 to count - 1, so an empty
// list rejects each one.
int ses_EntityTypeAndIdCheck(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type)
{
    if (!enc || enti_type >= KA_SES_ENTI_TYPE_NUM || instance >= enc->enti_lists[enti_type].count)
        return -2;
    return 0;
}

int ses_SensorTypeAndIdCheck(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type)
{
    if (!enc || sens_type >= KA_SEA_SES_SENS_TYPE_NUM || instance >= enc->sens_lists[sens_type].count)
        return -2;
    return 0;
}

// Passing the check implies reserved storage, because count grows only after s_next_entry has
// supplied a slot.
kaSeaEntity *ses_getEntity(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type)
{
    if (ses_EntityTypeAndIdCheck(enc, instance, enti_type) != 0)
        return nullptr;
    return &enc->enti_lists[enti_type].entitys[instance];
}

kaSeaSensor *ses_getSensor(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type)
{
    if (ses_SensorTypeAndIdCheck(enc, instance, sens_type) != 0)
        return nullptr;
    return &enc->sens_lists[sens_type].sensors[instance];
}

// *elem is written on success only; elem itself must not be null.
int ses_getEntityElem(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, kaSeaElem **elem)
{
    const kaSeaEntity *e = ses_getEntity(enc, instance, enti_type);
    if (!e)
        return -2;
    *elem = e->elem;
    return 0;
}

int ses_getCommonEntityElem(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, kaSeaElem **elem)
{
    return ses_getEntityElem(enc, instance, enti_type, elem);
}

int ses_getSensorElem(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type, kaSeaElem **elem)
{
    const kaSeaSensor *s = ses_getSensor(enc, instance, sens_type);
    if (!s)
        return -2;
    *elem = s->elem;
    return 0;
}

int ses_entity_refresh_ctrl(kaSeaEnc *enc, uint32_t instance, uint32_t enti_type, kaSeaElem **elem)
{
    if (const int rc = om_ses_set_control_init(enc, KA_SEA_DPC_ENC_STATUS))
        return rc;
    return ses_getEntityElem(enc, instance, enti_type, elem);
}

// Replaces the ids that the build took from the descriptors with the model text, the same for each
// enclosure entity.
void ses_patch_enc_idstring(kaSeaEnc *enc)
{
    if (!enc)
        return;
    kaSeaEntityList &list = enc->enti_lists[KA_SES_ENTI_ENCLOSURE];
    // Fetched once ahead of the loop, so an unsupported type logs one line however many entities
    // there are.
    const char *text = enc_encType2Str(enc->enc_type);
    for (uint32_t i = 0; i < list.count; i++)
        s_copy_id(list.entitys[i].id, text);
}

// Numbers the sensors per class in list order: "ambient inlet", "hot spot", "ambient inlet" become
// "ambient inlet #1", "hot spot #1", "ambient inlet #2". A second call changes nothing, as a
// numbered id no longer equals a class text.
void ses_patch_temp_sensor_idstring(kaSeaEnc *enc)
{
    if (!enc)
        return;
    constexpr size_t classes = sizeof s_temp_class_text / sizeof s_temp_class_text[0];
    int counters[classes] = {};
    kaSeaSensorList &list = enc->sens_lists[KA_SEA_SES_SENS_TEMPERATURE];
    for (uint32_t i = 0; i < list.count; i++) {
        char (&id)[48] = list.sensors[i].id;
        for (size_t c = 0; c < classes; c++) {
            // The bound is the whole array, so this compares full strings: "ambient" does not
            // match "ambient inlet".
            if (std::strncmp(id, s_temp_class_text[c], sizeof id) != 0)
                continue;
            std::snprintf(id, sizeof id, "%s #%d", s_temp_class_text[c], ++counters[c]);
            break;
        }
    }
}
