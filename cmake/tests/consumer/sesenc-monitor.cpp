/*
 * sesenc-monitor: a monitoring daemon in small, built against an installed
 * sesenc (find_package or pkg-config). It opens the enclosure, registers an
 * event handler, scans in a loop and acts on each result of the scan.
 *
 *   sesenc-monitor /dev/sgN [SCANS [INTERVAL_MS]]
 *
 * One line per event record: "SCAN: entity|sensor KIND/INSTANCE item ITEM
 * code CODE SEVERITY"; one line per scan that did not complete.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ses_enc/enc_mgr/ka_enc_init.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/enc_mgr/ka_entity_mgr.h"

namespace {

/* The records of one element, at most 5 a call; owner is what
 * kaSeaSetSesEncOwner stored (here the scan number). */
int on_events(void *owner, kaSeaEventList *list)
{
    const int scan = *static_cast<const int *>(owner);
    for (unsigned i = 0; i < list->count; i++) {
        const kaSeaEleEventData &r = list->records[i];
        const char *severity = dvxProtSeverity2Str(r.severity);
        std::printf("%d: %s %u/%u item %u code %u %s\n", scan, r.ev_class ? "sensor" : "entity", r.kind,
                    r.instance, r.item, static_cast<unsigned>(r.code), severity ? severity : "?");
    }
    return 0;
}

kaSeaEnc *open_enclosure(const char *dev, int *scan)
{
    kaSeaEnc *enc = kaSeaEncCreate(dev);
    if (!enc)
        return nullptr;
    if (kaSeaEncInit(enc) != 0) {
        kaSeaEncDestroy(enc);
        return nullptr;
    }
    kaSeaSetSesEncOwner(enc, scan);
    enc_event_handler_register(enc, on_events);
    kaSeaSetEventScanSwitch(enc, 1);
    return enc;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: sesenc-monitor /dev/sgN [SCANS [INTERVAL_MS]]\n");
        return 1;
    }
    const char *dev = argv[1];
    const int scans = argc > 2 ? std::atoi(argv[2]) : 10;
    const int interval_ms = argc > 3 ? std::atoi(argv[3]) : 1000;
    int scan = 0;
    kaSeaEnc *enc = open_enclosure(dev, &scan);
    if (!enc) {
        std::fprintf(stderr, "sesenc-monitor: %s is no enclosure that can be opened\n", dev);
        return 1;
    }
    for (scan = 1; scan <= scans; scan++) {
        const int rc = kaSeaSesEncEventScan(enc);
        if (rc == KA_SEA_ERR_GEN_CHANGED) {
            /* The configuration changed: this handle's model is stale for
             * good. A new handle reads the new one. */
            std::printf("%d: configuration changed, enclosure opened again\n", scan);
            kaSeaEncDestroy(enc);
            enc = open_enclosure(dev, &scan);
            if (!enc) {
                std::fprintf(stderr, "sesenc-monitor: %s cannot be opened again\n", dev);
                return 2;
            }
        } else if (rc != 0) {
            /* The page read failed; nothing moved, the next scan sees the
             * changes. */
            std::printf("%d: scan failed (%d), trying again\n", scan, rc);
        }
        if (interval_ms > 0 && scan < scans)
            usleep(static_cast<useconds_t>(interval_ms) * 1000);
    }
    kaSeaEncDestroy(enc);
    return 0;
}
