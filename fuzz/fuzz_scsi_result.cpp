/*
 * Result processing of a completed sg request: arbitrary status, host and
 * driver status, written sense length, residual count and sense bytes.
 *
 * Input layout: status, host status (2, LE), driver status (2, LE),
 * sb_len_wr, residual (4, LE), then the sense buffer itself, which is a heap
 * block of exactly its own size so that any read past it is caught.
 */
#include "base/om_bytes.h"
#include "scsi/om_scsi.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const om::ByteReader in(data, size);
    const auto status = in.u8(0);
    const auto host = in.le16(1);
    const auto driver = in.le16(3);
    const auto sb_len_wr = in.u8(5);
    const auto resid = in.le32(6);
    if (!status || !host || !driver || !sb_len_wr || !resid)
        return 0;

    const om::ByteReader sense_in = in.tail(10);
    const size_t sense_len = sense_in.size() > 255 ? 255 : sense_in.size();
    std::vector<uint8_t> sense(sense_in.data(), sense_in.data() + sense_len);

    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    hdr.status = *status;
    hdr.masked_status = static_cast<uint8_t>((*status >> 1) & 0x7f);
    hdr.host_status = *host;
    hdr.driver_status = *driver;
    hdr.sb_len_wr = *sb_len_wr;
    hdr.sbp = sense.empty() ? nullptr : sense.data();
    hdr.mx_sb_len = static_cast<uint8_t>(sense_len);
    hdr.dxfer_len = 4096;
    hdr.resid = static_cast<int>(*resid);

    const om_scsi_result r = om_scsi_process_result(&hdr);
    if (r != -1 && r != 0) {
        const uint8_t low = om_scsi_result_status(r);
        /* A status result carries the masked status, or CHECK CONDITION. */
        if (low != (*status & 0x7e) && low != 0x02)
            __builtin_trap();
        if (low == 0x02) {
            if (om_scsi_result_key(r) > 0x0f)
                __builtin_trap();
            const om_scsi_asc pair{om_scsi_result_asc(r), om_scsi_result_ascq(r)};
            if (const char *text = om_scsi_asc_ascq(&pair)) {
                if (std::strlen(text) == 0)
                    __builtin_trap();
            }
        }
    }
    if (*host != 0 && r != -1)
        __builtin_trap();

    if (om_scsi_xfer_len(&hdr) > hdr.dxfer_len)
        __builtin_trap();
    return 0;
}
