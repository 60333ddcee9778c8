/*
 * Sends SCSI commands through the SG_IO ioctl and boils each completed request down to one number:
 * 0 for good, -1 for a request that was refused, failed in transport or returned malformed sense,
 * otherwise the status byte with any sense packed above it. A caller fills and issues a request
 * with om_scsi_excecute_cmd, then hands the same header to om_scsi_process_result and, for the
 * byte count, to om_scsi_xfer_len. The outcome is also kept per thread, so code further up that
 * sees just a plain return code can fetch the details or turn them into text.
 */
#include "scsi/om_scsi.h"

#include "base/om_bytes.h"
#include "base/om_log.h"
#include "scsi/om_scsi_asc_table.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Drops bits 0 and 7 of the status byte before it is compared or stored.
constexpr uint8_t kStatusMask = 0x7e;
constexpr uint16_t kDriverSense = 0x08;

constexpr const char *s_trans_proto[16] = {
    "Fibre Channel (FCP-2)",
    "Parallel SCSI (SPI-5)",
    "SSA (SSA-S3P)",
    "IEEE 1394 (SBP-3)",
    "Remote Direct Memory Access (RDMA)",
    "Internet SCSI (iSCSI)",
    "Serial Attached SCSI (SAS)",
    "Automation/Drive Interface (ADT-2)",
    "ATA Packet Interface (ATA/ATAPI-7)",
    "Ox9",
    "Oxa",
    "Oxb",
    "Oxc",
    "Oxd",
    "Oxe",
    "No specific protocol",
};

// All 32 slots hold text, so a 5-bit device type indexes the table without meeting a null pointer.
constexpr const char *s_pdt[32] = {
    "disk",
    "tape",
    "printer",
    "processor",
    "write once optical disk",
    "cd/dvd",
    "scanner",
    "optical memory device",
    "medium changer",
    "communications",
    "graphics [0xa]",
    "graphics [0xb]",
    "storage array controller",
    "enclosure services device",
    "simplified direct access device",
    "optical card reader/writer device",
    "bridge controller commands",
    "object based storage",
    "automation/driver interface",
    "security manager device",
    "0x14",
    "0x15",
    "0x16",
    "0x17",
    "0x18",
    "0x19",
    "0x1a",
    "0x1b",
    "0x1c",
    "0x1d",
    "well known logical unit",
    "no physical device on this lu",
};

/* The qualifier under which the table keeps a code. */
constexpr uint8_t s_fold_ascq(uint8_t asc, uint8_t ascq)
{
    // Some codes use the qualifier as a number rather than a meaning, so a whole range shares one
    // table row: 40h/85h is looked up as 40h/FFh, 40h/12h as 40h/7Fh, and 41h with any qualifier
    // as 41h/FFh.
    switch (asc) {
    case 0x40:
        return ascq < 0x80 ? 0x7f : 0xff;
    case 0x41:
    case 0x42:
    case 0x4d:
    case 0x70:
        return 0xff;
    default:
        return ascq;
    }
}

// Per thread, so commands running in parallel do not overwrite each other's outcome. A later
// success leaves this record as it was; it describes the latest request only while t_last_result
// is -1.
thread_local om_scsi_failure t_last_failure = {};
thread_local om_scsi_result t_last_result = 0;

void s_note_failure(uint8_t issued, int err, uint8_t host_status = 0, uint16_t driver_status = 0,
                    uint8_t status = 0)
{
    t_last_failure = {issued, err, host_status, driver_status, status};
    t_last_result = -1;
}

om_scsi_result s_note_result(om_scsi_result r)
{
    t_last_result = r;
    return r;
}

} // namespace

om_scsi_failure om_scsi_last_failure(void)
{
    return t_last_failure;
}

om_scsi_result om_scsi_last_result(void)
{
    return t_last_result;
}

om_scsi_result om_scsi_last_result_for(int rc)
{
    // Callers may pass on either the full packed result or just its status byte. With 00290602h
    // remembered, an rc of 02h and an rc of 00290602h both return the full value, while an
    // unrelated rc such as 5 returns 0.
    const om_scsi_result last = t_last_result;
    if (rc == 0 || last == 0)
        return 0;
    return rc == last || rc == om_scsi_result_status(last) ? last : 0;
}

// Sets the last result to -1 too, with issued at 0 to tell a refused request from one that failed
// after being handed over.
void om_scsi_note_not_issued(void)
{
    s_note_failure(0, 0);
}

int om_scsi_failure_may_have_run(const om_scsi_failure *f)
{
    if (!f || !f->issued)
        return 0;
    /* Completed without a transport failure: the device answered. */
    if (f->err == 0 && f->host_status == 0 && f->status != 0 &&
        ((f->driver_status & 0x0f) == 0 || (f->driver_status & 0x0f) == kDriverSense))
        return 0;
    // These errors mean the request was turned down before it reached the device. Anything else,
    // including EIO and an err of 0 with a host status set, counts as possibly executed, so a
    // command that must not run twice is not blindly repeated.
    switch (f->err) {
    case EPERM:
    case EACCES:
    case EINVAL:
    case ENOMEM:
    case EFAULT:
    case ENOTTY:
    case EBADF:
    case ENOSYS:
    case EMSGSIZE:
    case EOVERFLOW:
    case EDOM:
    case EAGAIN:
        return 0;
    default:
        return 1;
    }
}

int om_scsi_open_device(const char *path, int flags)
{
    if (!path)
        return -EINVAL;
    /* Programs started while the device is open (sg_inq, sg_ses) inherit no
     * descriptor of it. */
    int fd = ::open(path, flags | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

int om_scsi_close_device(int fd)
{
    return ::close(fd) == 0 ? 0 : -errno;
}

int om_scsi_get_address(int fd, om_scsi_address *addr)
{
    if (!addr)
        return -EINVAL;
    sg_scsi_id id{};
    if (::ioctl(fd, SG_GET_SCSI_ID, &id) != 0)
        return -errno;
    *addr = {static_cast<uint32_t>(id.host_no), static_cast<uint32_t>(id.channel),
             static_cast<uint32_t>(id.scsi_id), static_cast<uint32_t>(id.lun)};
    return 0;
}

int om_scsi_excecute_cmd(int fd, sg_io_hdr_t *hdr, uint8_t *cdb, uint8_t cdb_len,
                         uint8_t *sense, uint8_t sense_len, void *data, uint32_t data_len,
                         uint32_t timeout_s, int direction)
{
    if (!hdr) {
        kaSeaLogCrit("[%s] no request header given", __func__);
        om_scsi_note_not_issued();
        return -1;
    }
    hdr->interface_id = 'S';
    hdr->cmdp = cdb;
    hdr->cmd_len = cdb_len;
    hdr->sbp = sense;
    hdr->mx_sb_len = sense ? sense_len : 0;
    hdr->dxferp = data;
    hdr->dxfer_len = data_len;
    hdr->dxfer_direction = direction;
    // Largest whole number of seconds whose milliseconds still fit: 4294967 s gives 4294967000 ms,
    // while one second more would wrap to a very short time-out.
    constexpr uint32_t kMaxSeconds = std::numeric_limits<unsigned int>::max() / 1000u;
    hdr->timeout = timeout_s == 0 ? OM_SCSI_DEFAULT_TIMEOUT_MS
                                  : std::min(timeout_s, kMaxSeconds) * 1000u;

    // A reused buffer must not carry the sense of an earlier command into this one.
    if (sense && sense_len)
        std::memset(sense, 0, sense_len);

    if (!cdb) {
        kaSeaLogCrit("[%s] no cdb given", __func__);
        om_scsi_note_not_issued();
        return -1;
    }
    if (!data && data_len) {
        kaSeaLogCrit("[%s] no data buffer for %u bytes", __func__, data_len);
        om_scsi_note_not_issued();
        return -1;
    }

    // Cleared first so that a failure which sets no errno is not reported with a stale one.
    errno = 0;
    if (::ioctl(fd, SG_IO, hdr) < 0) {
        const int err = errno;
        if (err)
            kaSeaLogCrit("[%s] sg_io failed", __func__);
        kaSeaLogCrit("[%s] scsi cmd pass though sg_io failed", __func__);
        /* An ioctl that failed without an errno is told as EIO: the request
         * was handed over, its fate is not known. */
        s_note_failure(1, err ? err : EIO);
        return -1;
    }
    // Says only that the ioctl completed. Device status and sense are still unread in the header,
    // and the thread's last result is still that of an earlier request until
    // om_scsi_process_result runs.
    return 0;
}

om_scsi_result om_scsi_process_result(const sg_io_hdr_t *hdr)
{
    if (!hdr) {
        om_scsi_note_not_issued();
        return -1;
    }

    // The low four bits hold the driver code; higher bits are ignored, so 28h still counts as
    // sense present.
    const uint16_t driver_code = hdr->driver_status & 0x0f;
    if (hdr->host_status != 0 || (driver_code != 0 && driver_code != kDriverSense)) {
        s_note_failure(1, 0, static_cast<uint8_t>(hdr->host_status), hdr->driver_status,
                       static_cast<uint8_t>(hdr->status & kStatusMask));
        return -1;
    }

    /* Only bytes the driver wrote that lie inside the sense buffer count;
     * any field beyond them reads as 0, as from the zeroed buffer. */
    const size_t sense_len = hdr->sbp ? std::min<size_t>(hdr->sb_len_wr, hdr->mx_sb_len) : 0;
    const om::ByteReader sense(hdr->sbp, sense_len);

    const uint8_t response = sense.u8(0).value_or(0);
    // Empty sense is accepted here, since a status can arrive without any. Bit 7 is not tested, so
    // F0h passes like 70h.
    if (!sense.empty() && (response & 0x70) != 0x70) {
        s_note_failure(1, 0, static_cast<uint8_t>(hdr->host_status), hdr->driver_status,
                       static_cast<uint8_t>(hdr->status & kStatusMask));
        return -1;
    }

    const uint8_t status = hdr->status & kStatusMask;
    // Sense reported by the driver is treated as CHECK CONDITION even when the status byte itself
    // is 0.
    if (status == OM_SCSI_STATUS_CHECK_CONDITION || driver_code == kDriverSense) {
        uint32_t key, asc, ascq;
        // From 72h on, the sense is in descriptor format, with key and codes in bytes 1 to 3;
        // below that, fixed format keeps them in bytes 2, 12 and 13.
        if ((response & 0x7f) >= 0x72) {
            key = sense.u8(1).value_or(0) & 0x0fu;
            asc = sense.u8(2).value_or(0);
            ascq = sense.u8(3).value_or(0);
        } else {
            key = sense.u8(2).value_or(0) & 0x0fu;
            asc = sense.u8(12).value_or(0);
            ascq = sense.u8(13).value_or(0);
        }
        // Key 5 with 24h/00h packs to 00240502h. A qualifier of 80h or more makes the value
        // negative, yet it cannot equal -1, because the key is at most 0Fh and the low byte is
        // 02h. Test for failure with == -1, not < 0.
        const uint32_t packed = ascq << 24 | asc << 16 | key << 8 | OM_SCSI_STATUS_CHECK_CONDITION;
        return s_note_result(static_cast<om_scsi_result>(packed));
    }
    return s_note_result(status);
}

uint32_t om_scsi_xfer_len(const sg_io_hdr_t *hdr)
{
    if (!hdr)
        return 0;
    // A negative residual counts as nothing left over, and one larger than the request gives 0
    // instead of wrapping. For 4096 bytes asked and a residual of 4000, the result is 96.
    if (hdr->resid <= 0)
        return hdr->dxfer_len;
    const uint32_t resid = static_cast<uint32_t>(hdr->resid);
    return resid >= hdr->dxfer_len ? 0 : hdr->dxfer_len - resid;
}

const char *om_scsi_asc_ascq(const om_scsi_asc *pair)
{
    if (!pair)
        return nullptr;
    const uint8_t ascq = s_fold_ascq(pair->asc, pair->ascq);
    for (const om_scsi_asc_text &row : om_scsi_asc_table()) {
        if (row.asc == pair->asc && row.ascq == ascq)
            return row.text;
    }
    return nullptr;
}

namespace {

constexpr const char *s_sense_keys[16] = {
    "NO SENSE",        "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
    "HARDWARE ERROR",  "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
    "BLANK CHECK",     "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
    "sense key 0Ch",   "VOLUME OVERFLOW", "MISCOMPARE",     "COMPLETED",
};

constexpr struct {
    uint8_t status;
    const char *name;
} s_status_names[] = {
    {0x08, "BUSY"}, {0x18, "RESERVATION CONFLICT"}, {0x28, "TASK SET FULL"},
    {0x30, "ACA ACTIVE"}, {0x40, "TASK ABORTED"},
};

} // namespace

const char *om_scsi_result_str(om_scsi_result r, char *buf, size_t size)
{
    if (!buf || size == 0)
        return buf;
    if (r == 0) {
        std::snprintf(buf, size, "GOOD");
    } else if (r == -1) {
        // The number -1 carries no detail, so the text comes from this thread's latest failure;
        // ask for it before issuing another command.
        const om_scsi_failure f = om_scsi_last_failure();
        if (!f.issued)
            std::snprintf(buf, size, "not issued");
        else if (f.err != 0)
            std::snprintf(buf, size, "SG_IO failed: %s", std::strerror(f.err));
        else if (f.host_status != 0)
            std::snprintf(buf, size, "host status %02Xh%s", f.host_status, f.host_status == 0x03 ? " (time-out)" : "");
        /* DRIVER_SENSE only says that sense was written: with it alone,
         * the sense itself was what failed. */
        else if ((f.driver_status & 0x0f) != 0 && (f.driver_status & 0x0f) != kDriverSense)
            std::snprintf(buf, size, "driver status %02Xh", f.driver_status);
        else
            std::snprintf(buf, size, "malformed sense data");
    } else if (om_scsi_result_status(r) == OM_SCSI_STATUS_CHECK_CONDITION) {
        // The raw qualifier is printed even though the lookup folds it, so 40h/85h shows as such
        // beside the shared text.
        const om_scsi_asc pair = {om_scsi_result_asc(r), om_scsi_result_ascq(r)};
        const char *text = om_scsi_asc_ascq(&pair);
        std::snprintf(buf, size, "CHECK CONDITION, %s, %02Xh/%02Xh%s%s%s", s_sense_keys[om_scsi_result_key(r) & 0x0F],
                      pair.asc, pair.ascq, text ? " (" : "", text ? text : "", text ? ")" : "");
    } else {
        const uint8_t st = om_scsi_result_status(r);
        const char *name = nullptr;
        for (const auto &n : s_status_names)
            if (n.status == st)
                name = n.name;
        if (name)
            std::snprintf(buf, size, "%s", name);
        else
            std::snprintf(buf, size, "status %02Xh", st);
    }
    return buf;
}

const char *om_scsi_get_trans_proto_str(int id)
{
    if (id < 0 || id >= static_cast<int>(std::size(s_trans_proto)))
        return "bad tpi";
    return s_trans_proto[id];
}

const char *om_scsi_get_pdt_str(int type)
{
    if (type < 0 || type >= static_cast<int>(std::size(s_pdt)))
        return "bad pdt";
    return s_pdt[type];
}
