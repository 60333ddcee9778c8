/*
 * Pieces of the virtual enclosure shared by its source files: wire-format
 * builders for sense data, INQUIRY data and the SES pages, and the control
 * page interpreter.
 */
#ifndef SESENC_TESTBED_VENC_INTERNAL_H
#define SESENC_TESTBED_VENC_INTERNAL_H

#include "testbed/model/venc_model.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace venc::wire {

/* Opcodes the enclosure knows. */
enum : uint8_t {
    OP_TEST_UNIT_READY = 0x00,
    OP_REQUEST_SENSE = 0x03,
    OP_INQUIRY = 0x12,
    OP_RECEIVE_DIAGNOSTIC = 0x1C,
    OP_SEND_DIAGNOSTIC = 0x1D,
    OP_WRITE_BUFFER = 0x3B,
    OP_READ_BUFFER = 0x3C,
    OP_REPORT_LUNS = 0xA0,
};

/* Sense keys. */
enum : uint8_t {
    SK_NO_SENSE = 0x0,
    SK_NOT_READY = 0x2,
    SK_ILLEGAL_REQUEST = 0x5,
    SK_UNIT_ATTENTION = 0x6,
};

std::vector<uint8_t> fixed_sense(const Sense &s);
std::vector<uint8_t> descriptor_sense(const Sense &s);

void put_be16(std::vector<uint8_t> &v, size_t off, uint16_t x);
void put_be32(std::vector<uint8_t> &v, size_t off, uint32_t x);
void put_be64(std::vector<uint8_t> &v, size_t off, uint64_t x);
/* Writes text into [off, off + width), blank padded and cut to width. */
void put_text(std::vector<uint8_t> &v, size_t off, size_t width, const std::string &text);

/* INQUIRY data from the configuration (not the replayed variants). */
std::vector<uint8_t> standard_inquiry(const Config &cfg);
std::vector<uint8_t> vpd_supported(const Identity &id, const std::vector<uint8_t> &codes);
std::vector<uint8_t> vpd_unit_serial(const Identity &id);
std::vector<uint8_t> vpd_device_identification(const Identity &id);

/* SES pages built from the element model. */
std::vector<uint8_t> supported_pages(const std::vector<uint8_t> &codes);
std::vector<uint8_t> configuration_page(const Model &m);
std::vector<uint8_t> enclosure_status_page(const Model &m);
std::vector<uint8_t> threshold_in_page(const Model &m);
std::vector<uint8_t> element_descriptor_page(const Model &m);
std::vector<uint8_t> additional_status_page(const Model &m);
std::vector<uint8_t> busy_page();
bool model_has_additional_status(const Model &m);
/* Whether every additional element status descriptor fits its one-byte
 * fields (element index, descriptor length, number of phys). */
bool additional_status_fits(const Model &m);
/* Number of status descriptors (overall ones included) pages 02h/05h carry. */
size_t descriptor_count(const Model &m);

/* Sensor values written into a status descriptor the way it carries them;
 * false (nothing written) for a value the field cannot hold. */
bool encode_temperature(std::array<uint8_t, 4> &s, int celsius);   // -19..235
bool encode_sensor_value(std::array<uint8_t, 4> &s, int milli);    // mV or mA, 10s, 16-bit signed
bool encode_fan_rpm(std::array<uint8_t, 4> &s, int rpm);           // 0..20470
void encode_speed_code(std::array<uint8_t, 4> &s, int code);

/* How a control page acts on cooling elements. */
struct ControlOptions {
    uint8_t cooling_on_bit = 5;         // Config::cooling_on_bit
    bool defer_speed = false;           // speed changes go to *deferred
};

/* A cooling element's speed the enclosure is moving to: types[type_pos],
 * its element (none: the overall element). */
struct SpeedChange {
    size_t type_pos = 0;
    std::optional<size_t> element;
    uint8_t code = 0;
    uint16_t speed = 0;                 // x10 rpm
};
void apply_speed(Model &m, const SpeedChange &c);

/* Applies an enclosure control page (02h) or threshold out page (05h) whose
 * length and generation code were checked; Outcome names a bad field. */
Outcome apply_control_page(Model &m, std::span<const uint8_t> page, const ControlOptions &opt = {},
                           std::vector<SpeedChange> *deferred = nullptr);
Outcome apply_threshold_page(Model &m, std::span<const uint8_t> page);

/* Timelines (venc_timeline.cpp). */
std::optional<Timeline> timeline_from_json(const nlohmann::json &j, std::string *error);
/* The element ref names, or null. */
Element *find_element(Model &m, const ElementRef &ref, size_t *type_pos = nullptr);
const Element *find_element(const Model &m, const ElementRef &ref);
/* Empty when every element the timeline names exists in the model. */
std::string check_timeline(const Model &m, const Timeline &t);

/* Hex text ("01 00 0a", "01000a", "01,00") to bytes; false on a bad digit or
 * an odd digit count. */
bool parse_hex(const std::string &text, std::vector<uint8_t> *out);
std::string to_hex(std::span<const uint8_t> bytes);

} // namespace venc::wire

#endif
