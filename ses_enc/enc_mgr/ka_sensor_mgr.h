/*
 * The sensor half of the monitoring interface: counts, descriptor texts,
 * decoded and raw status, id strings and type texts of the temperature,
 * voltage, current and fan sensors of a post-initialised handle; nominal
 * voltages; threshold writes through the threshold-out page 05h; a
 * sensor's parent entity; the sensor lists.
 *
 * Sensors are addressed by (handle, instance, sensor type): 0 temperature,
 * 1 voltage, 2 current, 3 fan. Unless told otherwise an operation returns 0,
 * or -2 without a handle or for a type or instance out of range; -4 for an
 * element not installed; -17 for a missing element, descriptor, status or
 * threshold view or a bad status code; KA_SEA_ERR_GEN_CHANGED when a page
 * the operation decodes (02h, 05h for thresholds, 07h for texts) is of
 * another generation than the model (see ka_entity_mgr.h for what a client
 * does then). The status operations decode what the handle holds; only
 * their refresh argument, kaSeaRefreshSensorThreshold and the threshold
 * writes re-read page 05h; none re-reads page 02h.
 *
 * A temperature sensor without thresholds (threshold bytes 0) still reads
 * its temperature; each missing threshold reads KA_SEA_TEMP_NO_THRESHOLD.
 *
 * In Tovak enclosures (type 5) a temperature sensor in alarm mode with a
 * reported threshold crossing in force reads its last normal value in place
 * of a reading more than 10 degrees C away from it (the replaced flag says
 * so): single-scan spikes of those sensors are not real. Only a value the
 * inspection (enc_temp_inspect) recorded is put in; before the inspection
 * has recorded one, the reading is returned as it is, flag clear.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_SENSOR_MGR_H
#define SESENC_SES_ENC_ENC_MGR_KA_SENSOR_MGR_H

#include <cstdint>

#include "ses_enc/enti_sens/ka_type_names.h"
#include "ses_enc/ses/ka_ses_ctrl.h"
#include "ses_enc/ses/ka_ses_elem.h"
#include "ses_enc/ses/ka_ses_enc.h"

/* Length of the descriptor texts handed out (blank padded, no terminator). */
constexpr uint32_t KA_SEA_SENSOR_DESC_LEN = 48;

/* Per-type members. */
int kaSeaGetTempSensorCount(kaSeaEnc *enc);
int kaSeaGetTempSensorInfo(kaSeaEnc *enc, uint32_t instance, char *out);   /* 48 characters */
/* Page 05h is re-read first when the low 8 bits of refresh are non-zero. */
int kaSeaGetTempSensorStatus(kaSeaEnc *enc, uint32_t instance, uint32_t refresh, kaSeaTempInfo *pStatus);
int kaSeaGetVoltageSensorCount(kaSeaEnc *enc);
int kaSeaGetVoltageSensorInfo(kaSeaEnc *enc, uint32_t instance, char *out);
int kaSeaGetVoltageSensorStatus(kaSeaEnc *enc, uint32_t instance, uint32_t refresh, kaSeaVoltageInfo *out);
int kaSeaSesFanSensorCount(kaSeaEnc *enc);
int kaSeaSesFanSensorInfo(kaSeaEnc *enc, uint32_t instance, char *out);
int kaSeaSesFanSensorStatus(kaSeaEnc *enc, uint32_t instance, kaSeaCoolingInfo *out);

/* The list's count; -2 without a handle; 0 for types above 3. */
int kaSeaGetSensorCount(kaSeaEnc *enc, uint32_t sens_type);

/* Exactly max characters of the element's descriptor text, blank padded. */
int ses_getSensorDesc(kaSeaEnc *enc, uint32_t instance, char *buf, uint32_t max, uint32_t sens_type);

/* The 4 raw status bytes into out (4 bytes). */
int kaSeaGetSensorStatus(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type, uint8_t *out);

/* The entry's id string: *len is set to its length plus 1 (at most 48, 0 on
 * failure; untouched without a handle); buf, when given, gets len-1
 * characters and a NUL. */
int kaSeaGetSensorIdString(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type, char *buf,
                           uint32_t *len);

/* The list's type text and its length; -2 for an empty list (outputs
 * untouched). */
int kaSeaGetSensorTypeDesc(kaSeaEnc *enc, uint32_t sens_type, const char **desc, uint32_t *len);

/* Nominal voltage of a voltage sensor in millivolts, from its id string
 * (Tovak: keyword table; else the leading number, read the same in every
 * locale). Written also when the id string lookup fails; a number no
 * millivolt count can hold (negative, too large, not finite) gives 0.
 * The id string lookup's result, or -2 without a handle (0 written). */
int kaSeaGetVotageSensorCritValue(kaSeaEnc *enc, uint32_t instance, uint32_t *voltageMvUnit);

/* Thresholds in the order high critical, high warning, low warning, low
 * critical. Voltage: the low 8 bits of each value are the raw bytes.
 * Temperature: degrees C, each sent as value + 20; a value outside -19 to
 * 235 gives 10 and writes nothing. The page 05h is rebuilt from a fresh
 * read, so every other element restates its thresholds. The send's result,
 * or -2, -4, -17, 10, KA_SEA_ERR_GEN_CHANGED or the preparation's code,
 * with nothing sent. */
int kaSeaSetVoltageSensorThreshold(kaSeaEnc *enc, const uint32_t *thresholds, uint32_t instance);
int kaSeaSetTempSensorThreshold(kaSeaEnc *enc, const int32_t *thresholds, uint32_t instance);

/* Rebuilds the threshold-out page from a fresh page 05h and looks the
 * sensor's element up: 0, the preparation's code, KA_SEA_ERR_GEN_CHANGED,
 * or -2. */
int ses_sensor_refresh_threshold_ctrl(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type,
                                      kaSeaElem **elem);

/* Re-reads page 05h: its result (KA_SEA_ERR_GEN_CHANGED for a page of
 * another generation); -2 without a handle. */
int kaSeaRefreshSensorThreshold(kaSeaEnc *enc);
/* 0; -2 without a handle. Reads nothing. */
int enc_sensor_refresh_stat(kaSeaEnc *enc);

/* The parent entity's instance and type: 0; -2 without a handle; 17 out of
 * range (outputs untouched) or without parent (type 2, instance 0). */
int kaSeaGetSensorParent(kaSeaEnc *enc, uint32_t instance, uint32_t sens_type, uint8_t *pInst,
                         uint32_t *pEntiType);

/* The handle's list of that type; null without a handle or above 3. */
kaSeaSensorList *kaSeaGetSensorList(kaSeaEnc *enc, uint32_t sens_type);

/* 1 for temperature sensors (values may be negative), else 0. */
int kaSeaIsSesSensorValNegSup(uint32_t sens_type);

/* byte = degrees + 20: 0, or 10 when that lies outside 1 to 255 (nothing
 * written). */
int om_ses_temp_encode(uint8_t *out, int32_t degrees);

/* Tovak nominal voltage in volts from the id string's first keyword. */
double s_get_tovak_standard_voltage_value(uint32_t instance, const char *idString);

/* One pass over the temperature sensors after a fresh page 02h: keeps each
 * sensor's last plausible reading (first one 11 to 59 degrees C, then 10 to
 * 60). 0; -2 without a handle; the re-read's code; KA_SEA_ERR_GEN_CHANGED
 * (nothing touched). */
int enc_temp_inspect(kaSeaEnc *enc);

#endif
