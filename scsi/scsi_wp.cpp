#include "scsi/scsi_wp.h"

#include "base/om_log.h"

namespace {

/* -1 and 0 pass unchanged; any status comes back as its status byte. A
 * CHECK CONDITION logs its sense key and the text of its ASC/ASCQ pair. */
int s_process_sense_code(om_scsi_result r)
{
    if (r == 0 || r == -1)
        return r;
    const uint8_t status = om_scsi_result_status(r);
    if (status == OM_SCSI_STATUS_CHECK_CONDITION) {
        const om_scsi_asc pair{om_scsi_result_asc(r), om_scsi_result_ascq(r)};
        const char *text = om_scsi_asc_ascq(&pair);
        KA_LOG_CRIT("failed to process scsi cmdsense key: 0x%x, additional sense code: %s",
                    static_cast<unsigned>(om_scsi_result_key(r)), text ? text : "");
    }
    return status;
}

} // namespace

int scsi_wp_open_device(const char *path, int flags)
{
    return om_scsi_open_device(path, flags);
}

// With EVPD this is the checking INQUIRY: page 00h gives -1, and a page the device does not list
// is not fetched.
int scsi_wp_inq_len(int fd, uint32_t evpd, uint32_t page, uint32_t alloc_len, void *buf,
                    uint32_t *xfer_len)
{
    return s_process_sense_code(om_scsi_inq_len(fd, evpd, page, alloc_len, buf, SCSI_WP_TIMEOUT_S, xfer_len));
}

int scsi_wp_inq(int fd, uint32_t evpd, uint32_t page, uint32_t alloc_len, void *buf)
{
    return scsi_wp_inq_len(fd, evpd, page, alloc_len, buf, nullptr);
}

int scsi_wp_readcap_10(int fd, uint32_t pmi, uint32_t lba, uint32_t alloc_len, void *buf)
{
    return s_process_sense_code(om_scsi_rcap10(fd, pmi, lba, alloc_len, buf, SCSI_WP_TIMEOUT_S));
}

// The 32-bit address widens to 64 bits, so the upper four address bytes of the CDB stay zero.
int scsi_wp_readcap_16(int fd, uint32_t pmi, uint32_t lba, uint32_t alloc_len, void *buf)
{
    return s_process_sense_code(om_scsi_rcap16(fd, pmi, lba, alloc_len, buf, SCSI_WP_TIMEOUT_S));
}

// The caller chooses the timeout here; 0 selects 60 seconds.
int scsi_wp_senddiag(int fd, uint32_t self_test_code, uint32_t pf, uint32_t self_test,
                     uint32_t dev_offl, uint32_t unit_offl, uint32_t param_len, const void *param,
                     uint32_t timeout_s)
{
    return s_process_sense_code(om_scsi_senddiag(fd, self_test_code, pf, self_test, dev_offl, unit_offl,
                                                 param_len, param, timeout_s));
}

int scsi_wp_rcvdiag_len(int fd, uint32_t pcv, uint32_t page, uint32_t alloc_len, void *buf,
                        uint32_t timeout_s, uint32_t *xfer_len)
{
    return s_process_sense_code(om_scsi_rcvdiag_len(fd, pcv, page, alloc_len, buf, timeout_s, xfer_len));
}

int scsi_wp_rcvdiag(int fd, uint32_t pcv, uint32_t page, uint32_t alloc_len, void *buf,
                    uint32_t timeout_s)
{
    return scsi_wp_rcvdiag_len(fd, pcv, page, alloc_len, buf, timeout_s, nullptr);
}
