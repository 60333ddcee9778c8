#include "ses_enc/enc_mgr/ka_reset_outcome.h"

#include "scsi/om_scsi.h"

kaSeaResetOutcome kaSeaResetOutcomeOf(int rc)
{
    if (rc == 0)
        return KA_SEA_RESET_SENT;
    if (rc != -1)
        return KA_SEA_RESET_REFUSED;
    const om_scsi_failure f = om_scsi_last_failure();
    return om_scsi_failure_may_have_run(&f) ? KA_SEA_RESET_UNKNOWN : KA_SEA_RESET_REFUSED;
}

const char *kaSeaResetOutcomeText(kaSeaResetOutcome outcome)
{
    switch (outcome) {
    case KA_SEA_RESET_SENT: return "sent";
    case KA_SEA_RESET_UNKNOWN: return "unknown";
    default: return "refused";
    }
}
