/* An event record as compact text for test expectations: class kind
 * instance, then item, attribute, mark, severity, code and the data bytes,
 * e.g. "0 1 3 i2 a12 m1 s4 c136 00000000". */
#ifndef SESENC_SES_ENC_ENTI_SENS_TESTS_EVENT_TEXT_H
#define SESENC_SES_ENC_ENTI_SENS_TESTS_EVENT_TEXT_H

#include <cstdio>
#include <string>

#include "ses_enc/enti_sens/ka_event_analysis.h"

inline std::string rec_text(const kaSeaEleEventData &r)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%u %u %u i%u a%02X m%u s%u c%u %02X%02X%02X%02X", r.ev_class, r.kind,
                  r.instance, r.item, r.attribute, r.mark, r.severity, r.code, r.data[0], r.data[1],
                  r.data[2], r.data[3]);
    return buf;
}

#endif
