#include "ses_enc/enc_mgr/ka_sensor_mgr.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/om_log.h"
#include "ses_enc/enc_mgr/ka_mon_util.h"
#include "ses_enc/enti_sens/ka_enc_inv.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/enti_sens/ka_rel_tree.h"
#include "ses_enc/ses/ka_ses_page.h"

namespace {

int s_elem(kaSeaEnc *enc, uint32_t instance, uint32_t type, kaSeaElem **elem)
{
    *elem = nullptr;
    return ses_getSensorElem(enc, instance, type, elem);
}

int s_refresh05(kaSeaEnc *enc, uint32_t refresh)
{
    return (refresh & 0xFF) ? om_ses_refresh_checked(enc, KA_SEA_DPC_THRESHOLD) : 0;
}

/* The sensor's element, with the pages its getter decodes of the model's
 * generation: page 02h, and page 05h too for thresholds. */
int s_current_elem(kaSeaEnc *enc, uint32_t instance, uint32_t type, bool thresholds, kaSeaElem **elem)
{
    if (const int rc = s_elem(enc, instance, type, elem))
        return rc;
    if (const int rc = ka_mon::page_current(enc, KA_SEA_DPC_ENC_STATUS))
        return rc;
    return thresholds ? ka_mon::page_current(enc, KA_SEA_DPC_THRESHOLD) : 0;
}

/* The element checks of a threshold write, in order. */
int s_threshold_elem_check(kaSeaEnc *enc, const kaSeaElem *e)
{
    // Must come first, since the checks after it dereference the element.
    if (!e) {
        ka_mon::assert_report(enc, nullptr, __FILE__, __LINE__, "NULL != elem");
        return -17;
    }
    if (!ka_sea_view_holds(e->threshold_stat, 4)) {
        ka_mon::assert_report(enc, e, __FILE__, __LINE__, "NULL != elem->threshold_stat.u");
        return -17;
    }
    if (!ka_sea_view_holds(e->elem_stat, 4)) {
        ka_mon::assert_report(enc, e, __FILE__, __LINE__, "NULL != elem->elem_stat.u");
        return -17;
    }
    // The write copies four bytes into this view, so it must hold all four.
    if (!ka_sea_view_holds(e->threshold_ctrl, 4)) {
        ka_mon::assert_report(enc, e, __FILE__, __LINE__, "NULL != elem->threshold_ctrl.u");
        return -17;
    }
    return 0;
}

/* Writes the four bytes into the sensor's threshold-out descriptor and
 * sends page 05h when its status allows. */
int s_threshold_write(kaSeaEnc *enc, const uint8_t (&bytes)[4], kaSeaElem *e)
{
    std::memcpy(e->threshold_ctrl.data, bytes, 4);
    if (const int rc = ka_mon::status_rule(e))
        return rc;
    e->ctrl_changed = 1;
    return om_ses_set_control_final(enc, KA_SEA_DPC_THRESHOLD);
}

/* The page 05h rebuilt and the sensor's element checked. */
int s_threshold_prepare(kaSeaEnc *enc, uint32_t instance, uint32_t type, kaSeaElem **e)
{
    if (!enc)
        return -2;
    // Preparation comes before the checks because it supplies the element they test.
    if (const int rc = ses_sensor_refresh_threshold_ctrl(enc, instance, type, e))
        return rc;
    return s_threshold_elem_check(enc, *e);
}

/* A decimal number at the start of text, read as strtod reads one in the
 * "C" locale (white space, sign, digits, point, exponent); 0 without one. */
double s_leading_number(const char *text, size_t len)
{
    size_t i = 0;
    // The range from tab to carriage return covers all the control characters that count as white
    // space in the "C" locale.
    while (i < len && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        i++;
    // from_chars takes a minus sign but not a plus, so the plus is skipped by hand. "+-5" must
    // then be refused, or it would be read as -5.
    if (i < len && text[i] == '+') {
        i++;
        if (i < len && text[i] == '-')
            return 0;
    }
    double v = 0;
    // Bounded by len, so the text needs no terminator. It also accepts "inf" and "nan", which the
    // caller has to filter out.
    const auto r = std::from_chars(text + i, text + len, v, std::chars_format::general);
    return r.ec == std::errc() ? v : 0;
}

struct VoltKeyword {
    const char *key;
    double volts;
};
// Searched in order for a key anywhere in the id; the first hit wins.
constexpr VoltKeyword kTovakVolts[] = {
    {"VIN0", 1.0}, {"VIN1", 1.2}, {"VIN3", 5.0}, {"AVCC", 12.0},
    {"3VCC", 3.3}, {"VBAT", 3.3}, {"3VSB", 3.3},
};

} // namespace

int kaSeaGetSensorCount(kaSeaEnc *enc, uint32_t sens_type)
{
    if (!enc)
        return -2;
    // An unknown type counts as having no sensors, which is not an error; the test also guards the
    // array index below.
    if (sens_type >= KA_SEA_SES_SENS_TYPE_NUM)
        return 0;
    return enc->sens_lists[sens_type].count;
}

int kaSeaGetTempSensorCount(kaSeaEnc *enc)
{
    return kaSeaGetSensorCount(enc, KA_SEA_SES_SENS_TEMPERATURE);
}

int kaSeaGetVoltageSensorCount(kaSeaEnc *enc)
{
    return kaSeaGetSensorCount(enc, KA_SEA_SES_SENS_VOLTAGE);
}

int kaSeaSesFanSensorCount(kaSeaEnc *enc)
{
    return kaSeaGetSensorCount(enc, KA_SEA_SES_SENS_FAN);
}

int ses_getSensorDesc(kaSeaEnc *enc, uint32_t instance, char *buf, uint32_t max, uint32_t sens_type)
{
    kaSeaElem *e = nullptr;
    if (const int rc = s_elem(enc, instance, sens_type, &e))
        return rc;
    return ka_mon::desc_text(enc, e, buf, max, nullptr);
}

// out must have room for KA_SEA_SENSOR_DESC_LEN characters, since no size is passed in.
int kaSeaGetTempSensorInfo(kaSeaEnc *enc, uint32_t instance, char *out)
{
    return ses_getSensorDesc(enc, instance, out, KA_SEA_SENSOR_DESC_LEN, KA_SEA_SES_SENS_TEMPERATURE);
}

int kaSeaGetVoltageSensorInfo(kaSeaEnc *enc, uint32_t instance, char *out)
{
    return ses_getSensorDesc(enc, instance, out, KA_SEA_SENSOR_DESC_LEN, KA_SEA_SES_SENS_VOLTAGE);
}

int kaSeaSesFanSensorInfo(kaSeaEnc *enc, uint32_t instance, char *out)
{
    return ses_getSensorDesc(enc, instance, out, KA_SEA_SENSOR_DESC_LEN, KA_SEA_SES_SENS_FAN);
}

int kaSeaGetTempSensorStatus(kaSeaEnc *enc, uint32_t instance, uint32_t refresh, kaSeaTempInfo *pStatus)
{
    assert(pStatus);
    if (!enc)
        return -2;
    if (const int rc = s_refresh05(enc, refresh))
        return rc;
    kaSeaElem *e = nullptr;
    if (const int rc = s_current_elem(enc, instance, KA_SEA_SES_SENS_TEMPERATURE, true, &e))
        return rc;
    *pStatus = kaSeaTempInfo{};
    const int r = ses_get_temp_info(enc, pStatus, e);
    /* Only a reading is replaced, and only by a value the inspection
     * recorded as normal. */
    const bool reading = e && ka_sea_view_holds(e->elem_stat, 4) && e->elem_stat.data[2] != 0;
    if (reading && e->temp_init_done == 1 && kaSeaGetEncType(enc) == KA_SEA_ENC_TYPE_TOVAK &&
        e->temp_event_active == 1 && e->alarm_mode == 1) {
        const int32_t t = pStatus->temperature;
        const int64_t last = e->last_normal_value;
        if (t < last - 10 || t > last + 10) {
            KA_LOG_WARN("WA: retrieve temp value %d is not a valid value, last_normal_value = %d",
                        static_cast<int>(t), static_cast<int>(e->last_normal_value));
            pStatus->temperature = e->last_normal_value;
            pStatus->replaced = 1;
        }
    }
    return r;
}

int kaSeaGetVoltageSensorStatus(kaSeaEnc *enc, uint32_t instance, uint32_t refresh, kaSeaVoltageInfo *out)
{
    if (!enc)
        return -2;
    if (const int rc = s_refresh05(enc, refresh))
        return rc;
    kaSeaElem *e = nullptr;
    if (const int rc = s_current_elem(enc, instance, KA_SEA_SES_SENS_VOLTAGE, true, &e))
        return rc;
    return ses_get_voltage_info(enc, out, e);
}

int kaSeaSesFanSensorStatus(kaSeaEnc *enc, uint32_t instance, kaSeaCoolingInfo *out)
{
    kaSeaElem *e = nullptr;
    if (const int rc = s_current_elem(enc, instance, KA_SEA_SES_SENS_FAN, false, &e))
        return rc;
    return ses_get_cooling_info(enc, out, e);
}

int kaSeaGetSensorStatus(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type, uint8_t *out)
{
    kaSeaElem *e = nullptr;
    if (const int rc = s_current_elem(enc, instance, sens_type, false, &e))
        return rc;
    if (!e || !ka_sea_view_holds(e->elem_stat, 4) || !out)
        return -17;
    std::memcpy(out, e->elem_stat.data, 4);
    return 0;
}

int kaSeaGetSensorIdString(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type, char *buf,
                           uint32_t *len)
{
    assert(len);
    if (!enc)
        return -2;
    *len = 0;
    const kaSeaSensor *entry = ses_getSensor(enc, instance, sens_type);
    if (!entry)
        return -2;
    // buf may be null to ask for the length alone; the length includes the NUL. When the sensor is
    // not found, *len stays 0.
    ka_mon::id_string(entry->id, sens_type, buf, len);
    return 0;
}

int kaSeaGetSensorTypeDesc(kaSeaEnc *enc, uint32_t sens_type, const char **desc, uint32_t *len)
{
    assert(desc && len);
    // The type must pass this check before it indexes the lists; instance 0 stands in because the
    // text belongs to the type.
    if (const int rc = ses_SensorTypeAndIdCheck(enc, 0, sens_type))
        return rc;
    const kaSeaSensorList &l = enc->sens_lists[sens_type];
    *desc = l.type_text;
    *len = l.type_text_len;
    return 0;
}

double s_get_tovak_standard_voltage_value(uint32_t instance, const char *idString)
{
    assert(idString);
    for (const auto &k : kTovakVolts)
        if (std::strstr(idString, k.key))
            return k.volts;
    // No key matched: the value returned is an assumption, and the log line says so.
    KA_LOG_WARN("cann't determine voltage sensor %d 's standard value from id string",
                static_cast<int>(instance));
    return 3.3;
}

int kaSeaGetVotageSensorCritValue(kaSeaEnc *enc, uint32_t instance, uint32_t *voltageMvUnit)
{
    assert(voltageMvUnit);
    char text[48] = {};
    *voltageMvUnit = 0;
    if (!enc)
        return -2;
    uint32_t len = 0;
    // A failure does not end the function; it is returned at the end, so callers must test the
    // result before they use the voltage.
    const int r = kaSeaGetSensorIdString(enc, instance, KA_SEA_SES_SENS_VOLTAGE, text, &len);
    double volts;
    if (kaSeaGetEncType(enc) == KA_SEA_ENC_TYPE_TOVAK) {
        volts = s_get_tovak_standard_voltage_value(instance, text);
    } else {
        // The number ends at the first blank, line break, V or underscore: "12V_1" leaves "12",
        // which becomes 12000 mV.
        const size_t n = std::strcspn(text, " \n\r\vVv_");
        volts = (n == 0 || n > sizeof text) ? 0 : s_leading_number(text, n);
    }
    // Converting a double outside the range of uint32_t is undefined, so negative, oversized and
    // non-finite values become 0 first.
    const double mv = std::trunc(1000.0 * volts);
    *voltageMvUnit = (std::isfinite(mv) && mv >= 0 && mv <= 4294967295.0) ? static_cast<uint32_t>(mv) : 0;
    return r;
}

int om_ses_temp_encode(uint8_t *out, int32_t degrees)
{
    assert(out);
    // The stored form is degrees plus 20: 25 becomes 45. A stored 0 is refused, which leaves -19
    // to 235 degrees. The 64-bit sum cannot overflow, and *out is untouched on failure.
    const int64_t v = static_cast<int64_t>(degrees) + 20;
    if (v < 1 || v > 255)
        return 10;
    *out = static_cast<uint8_t>(v);
    return 0;
}

int ses_sensor_refresh_threshold_ctrl(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type,
                                      kaSeaElem **elem)
{
    assert(elem);
    if (const int rc = om_ses_set_control_init(enc, KA_SEA_DPC_THRESHOLD))
        return rc;
    return s_elem(enc, instance, sens_type, elem);
}

int kaSeaSetVoltageSensorThreshold(kaSeaEnc *enc, const uint32_t *thresholds, uint32_t instance)
{
    assert(thresholds);
    kaSeaElem *e = nullptr;
    if (const int rc = s_threshold_prepare(enc, instance, KA_SEA_SES_SENS_VOLTAGE, &e))
        return rc;
    uint8_t bytes[4];
    // The low byte goes in as it is: 0x10A is stored as 0x0A, whereas a temperature out of range
    // is refused.
    for (size_t i = 0; i < 4; i++)
        bytes[i] = static_cast<uint8_t>(thresholds[i] & 0xFF);
    return s_threshold_write(enc, bytes, e);
}

int kaSeaSetTempSensorThreshold(kaSeaEnc *enc, const int32_t *thresholds, uint32_t instance)
{
    assert(thresholds);
    kaSeaElem *e = nullptr;
    if (const int rc = s_threshold_prepare(enc, instance, KA_SEA_SES_SENS_TEMPERATURE, &e))
        return rc;
    /* All four are encoded before any byte of the page changes. */
    uint8_t bytes[4];
    // {60, 55, 5, 0} becomes {80, 75, 25, 20}, in the caller's order. One value out of range
    // refuses the whole set.
    for (size_t i = 0; i < 4; i++)
        if (om_ses_temp_encode(&bytes[i], thresholds[i]) != 0)
            return 10;
    return s_threshold_write(enc, bytes, e);
}

int kaSeaRefreshSensorThreshold(kaSeaEnc *enc)
{
    if (!enc)
        return -2;
    return om_ses_refresh_checked(enc, KA_SEA_DPC_THRESHOLD);
}

int enc_sensor_refresh_stat(kaSeaEnc *enc)
{
    return enc ? 0 : -2;
}

int kaSeaGetSensorParent(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type, uint8_t *pInst,
                         uint32_t *pEntiType)
{
    assert(pInst && pEntiType);
    if (!enc)
        return -2;
    // Both arguments are input as well as output: the locals start from the caller's values, so
    // whatever the lookup does not set goes back unchanged. The instance is narrowed to 8 bits.
    uint32_t inst = *pInst, type = *pEntiType;
    const int rc = ses_rel_node_parent(getSensorRelTree(enc, instance, sens_type), "sensType",
                                       kaSeaSensType2String(sens_type), instance, &inst, &type);
    *pInst = static_cast<uint8_t>(inst);
    *pEntiType = type;
    return rc;
}

kaSeaSensorList *kaSeaGetSensorList(kaSeaEnc *enc, uint32_t sens_type)
{
    if (!enc || sens_type >= KA_SEA_SES_SENS_TYPE_NUM)
        return nullptr;
    // No copy is made, so the caller sees, and can change, the enclosure's own list.
    return &enc->sens_lists[sens_type];
}

int kaSeaIsSesSensorValNegSup(uint32_t sens_type)
{
    return sens_type == KA_SEA_SES_SENS_TEMPERATURE ? 1 : 0;
}

int enc_temp_inspect(kaSeaEnc *enc)
{
    if (!enc)
        return -2;
    if (const int rc = om_ses_refresh_checked(enc, KA_SEA_DPC_ENC_STATUS)) {
        if (rc != KA_SEA_ERR_GEN_CHANGED)
            KA_LOG_CRIT("WA: om_ses_get_status_refresh error");
        return rc;
    }
    const kaSeaSensorList &l = enc->sens_lists[KA_SEA_SES_SENS_TEMPERATURE];
    for (uint32_t i = 0; i < l.count; i++) {
        kaSeaElem *e = l.sensors[i].elem;
        if (!e)
            continue;
        kaSeaTempInfo rec{};
        if (kaSeaGetTempSensorStatus(enc, i, 0, &rec) != 0)
            continue;
        const int32_t t = rec.temperature;
        if (e->temp_init_done == 1) {
            if (t >= 10 && t <= 60)
                e->last_normal_value = t;
            else
                KA_LOG_WARN("WA:  retrieve temp value %d is not a valid value", static_cast<int>(t));
        } else if (t >= 11 && t <= 59) {
            e->temp_init_done = 1;
            e->last_normal_value = t;
            KA_LOG_WARN("WA: init temp sensor: %d 's temperature as %d 'C", static_cast<int>(i),
                        static_cast<int>(t));
        } else {
            KA_LOG_WARN("WA: init temp sensor id %d not finished, init temp is %d 'c",
                        static_cast<int>(i), static_cast<int>(t));
        }
    }
    return 0;
}
