/*
 * What became of a request that resets an enclosure (the CLI "reset", the
 * String Out reset, the WRITE BUFFER activation), decided where the request
 * is sent. A reboot is taken as done only when the shelf shows one
 * afterwards, whatever the outcome; the outcome tells whether to wait for
 * it at all.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_RESET_OUTCOME_H
#define SESENC_SES_ENC_ENC_MGR_KA_RESET_OUTCOME_H

#include <cstdint>

enum kaSeaResetOutcome : uint32_t {
    /* The shelf took the request: GOOD status (and, for a CLI command, its
     * answer read back). */
    KA_SEA_RESET_SENT = 0,
    /* The request or its answer was lost (a host or transport time-out, EIO
     * or ENODEV while the command was under way, an answer read that
     * failed): the shelf may be rebooting. */
    KA_SEA_RESET_UNKNOWN = 1,
    /* Nothing can have reached the shelf (the request could not be built,
     * SG_IO refused it before it ran: EPERM, EINVAL, ENOMEM, EFAULT...), or
     * the shelf answered it with a status other than GOOD (BUSY, CHECK
     * CONDITION, RESERVATION CONFLICT, TASK SET FULL...). */
    KA_SEA_RESET_REFUSED = 2,
};

/* The outcome of a request whose result is rc: 0 sent; -1 unknown or
 * refused by how the transport failed (om_scsi_last_failure, so called
 * right after the request, on its thread); any other value (a SCSI status,
 * or this library's code for a request never sent) refused. */
kaSeaResetOutcome kaSeaResetOutcomeOf(int rc);

/* "sent", "unknown" or "refused". */
const char *kaSeaResetOutcomeText(kaSeaResetOutcome outcome);

#endif
