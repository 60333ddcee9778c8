/*
 * SCSI command execution over the Linux sg driver (SG_IO, version-3 header),
 * result packing, sense-code texts and two name tables.
 *
 * One call of om_scsi_excecute_cmd is one SG_IO request: no retry, no
 * queueing. om_scsi_process_result turns the completed header into an
 * om_scsi_result:
 *   -1   not issued, refused by the driver, or transport failure (host
 *        status, driver status, malformed sense data);
 *    0   GOOD;
 *   else the status byte (& 7Eh) in bits 0-7; for CHECK CONDITION (02h)
 *        also sense key in bits 8-15, ASC in bits 16-23, ASCQ in 24-31.
 * A qualifier of 80h or more makes a packed value negative, but never -1
 * (the key byte is at most 0Fh): tell the kinds apart by value, not by sign.
 */
#ifndef SESENC_SCSI_OM_SCSI_H
#define SESENC_SCSI_OM_SCSI_H

#include <scsi/sg.h>

#include <cstddef>
#include <cstdint>

typedef int32_t om_scsi_result;

/* Result parts. */
constexpr uint8_t om_scsi_result_status(om_scsi_result r) { return static_cast<uint8_t>(static_cast<uint32_t>(r) & 0xffu); }
constexpr uint8_t om_scsi_result_key(om_scsi_result r) { return static_cast<uint8_t>((static_cast<uint32_t>(r) >> 8) & 0xffu); }
constexpr uint8_t om_scsi_result_asc(om_scsi_result r) { return static_cast<uint8_t>((static_cast<uint32_t>(r) >> 16) & 0xffu); }
constexpr uint8_t om_scsi_result_ascq(om_scsi_result r) { return static_cast<uint8_t>(static_cast<uint32_t>(r) >> 24); }

/* The status byte of CHECK CONDITION, the one status that carries sense. */
inline constexpr uint8_t OM_SCSI_STATUS_CHECK_CONDITION = 0x02;

/* Sense keys (om_scsi_result_key). */
inline constexpr uint8_t OM_SCSI_KEY_RECOVERED_ERROR = 0x01;
inline constexpr uint8_t OM_SCSI_KEY_NOT_READY = 0x02;
inline constexpr uint8_t OM_SCSI_KEY_ILLEGAL_REQUEST = 0x05;
inline constexpr uint8_t OM_SCSI_KEY_UNIT_ATTENTION = 0x06;

/* Key of the sense-code text lookup. */
struct om_scsi_asc {
    uint8_t asc;
    uint8_t ascq;
};

/* Size of the sense buffer every command operation hands to the driver. */
constexpr uint8_t OM_SCSI_SENSE_LEN = 32;

/* Timeout used when the caller gives 0 seconds. */
constexpr uint32_t OM_SCSI_DEFAULT_TIMEOUT_MS = 60000;

/* open(2) of a device node, close-on-exec whatever the flags: the
 * descriptor, or -errno. */
int om_scsi_open_device(const char *path, int flags);

/* close(2): 0 or -errno. */
int om_scsi_close_device(int fd);

/* The SCSI address of an open sg node. */
struct om_scsi_address {
    uint32_t host, channel, target, lun;
};
/* SG_GET_SCSI_ID: 0, or -errno. */
int om_scsi_get_address(int fd, om_scsi_address *addr);

/*
 * Fill hdr (which the caller zero-filled) and issue SG_IO on fd.
 * direction is SG_DXFER_NONE, SG_DXFER_TO_DEV or SG_DXFER_FROM_DEV;
 * timeout_s 0 means 60 s. The sense buffer is zeroed before the request.
 * Returns 0 when the driver accepted and completed the request, else -1
 * (nothing issued without a CDB, or with a data length but no buffer).
 * All buffers belong to the caller and must outlive the call.
 */
int om_scsi_excecute_cmd(int fd, sg_io_hdr_t *hdr, uint8_t *cdb, uint8_t cdb_len,
                         uint8_t *sense, uint8_t sense_len, void *data, uint32_t data_len,
                         uint32_t timeout_s, int direction);

/*
 * Why the calling thread's last command that came back -1 failed. The
 * packed result keeps no more than -1; a caller that must tell a command
 * the device never saw from one whose outcome was lost (a reset request)
 * reads this right after the command, on the same thread. Every -1 of this
 * layer writes it: a request refused before SG_IO was issued (no CDB, a
 * field that does not fit), an SG_IO ioctl that failed with an errno, or a
 * completed request that carried a host or driver failure (a time-out
 * among them) or malformed sense data.
 */
struct om_scsi_failure {
    uint8_t issued;         /* 1: SG_IO was issued */
    int err;                /* errno of a failed SG_IO; 0 when it completed */
    uint8_t host_status;    /* of a completed request */
    uint16_t driver_status;
    uint8_t status;         /* its SCSI status byte (& 7Eh) */
};
om_scsi_failure om_scsi_last_failure(void);

/* The packed result of the calling thread's last command, whatever the
 * layers above made of it (0 before any): for a caller that tells the user
 * why a step failed after a wrapper kept only "it failed". */
om_scsi_result om_scsi_last_result(void);

/* The packed result behind a code rc that a step gave back: the calling
 * thread's last result when rc is that result or its status byte (the
 * wrappers of scsi_wp.h keep no more of it), else 0. 0 tells a step that
 * failed without an answer of its own (no memory, a malformed or short
 * page), whose last answer belongs to an earlier command. */
om_scsi_result om_scsi_last_result_for(int rc);

/* For the command operations: their own refusal of a command before it is
 * issued (a length its CDB field cannot hold, a page not listed). */
void om_scsi_note_not_issued(void);

/* 1 when the device may have carried out the command whose -1 f tells:
 * the request completed with a transport failure (host or driver status,
 * malformed sense after GOOD), or SG_IO failed with an errno the driver also gives
 * once the command may be under way (EIO, ENODEV, ENXIO, EINTR, ETIMEDOUT
 * and any errno not known to come before it). 0 when nothing can have
 * reached the device: not issued, SG_IO refused it up front (EPERM,
 * EACCES, EINVAL, ENOMEM, EFAULT, ENOTTY, EBADF, ENOSYS, EMSGSIZE,
 * EOVERFLOW, EDOM, EAGAIN), or the device answered it with a status other
 * than GOOD whose sense was malformed (a CHECK CONDITION without sense). */
int om_scsi_failure_may_have_run(const om_scsi_failure *f);

/* The packed result of a completed header. Reads only the sense bytes the
 * driver wrote that fit the sense buffer (min(sb_len_wr, mx_sb_len)). */
om_scsi_result om_scsi_process_result(const sg_io_hdr_t *hdr);

/* Bytes that arrived: dxfer_len - resid, within 0..dxfer_len. */
uint32_t om_scsi_xfer_len(const sg_io_hdr_t *hdr);

/* Text of an ASC/ASCQ pair (constant, never a format to fill), or null. */
const char *om_scsi_asc_ascq(const om_scsi_asc *pair);

/* The packed result in words, into buf (cut to size, always terminated):
 * "GOOD"; "CHECK CONDITION, NOT READY, 04h/01h (LOGICAL UNIT IS IN PROCESS
 * OF BECOMING READY)"; "BUSY", "RESERVATION CONFLICT" or "status 22h"; for
 * -1, the calling thread's last failure (om_scsi_last_failure), so only
 * right after the command: "not issued", "SG_IO failed: <errno text>",
 * "host status 03h (time-out)", "driver status 06h" (DRIVER_SENSE, 08h,
 * alone is none), "malformed sense data". Returns buf. */
const char *om_scsi_result_str(om_scsi_result r, char *buf, size_t size);

/* Name of a SCSI protocol identifier (0-15), else "bad tpi". */
const char *om_scsi_get_trans_proto_str(int id);

/* Name of a peripheral device type (0-31), else "bad pdt". */
const char *om_scsi_get_pdt_str(int type);

#endif
