#include "scsi/om_scsi_cmd.h"

#include "base/ka_settings.h"
#include "base/om_bytes.h"
#include "base/om_log.h"
#include "base/vorfw_util.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace {

// SCSI operation codes. The top three bits are the group that fixes the CDB length passed further
// down: group 0 takes 6 bytes, 1 and 2 take 10, 4 takes 16 and 5 takes 12. For example 4Dh is 010
// 01101b, group 2, so LOG SENSE is sent with 10 bytes, and A8h is group 5, so READ(12) is sent
// with 12.
constexpr uint8_t kOpTestUnitReady = 0x00;
constexpr uint8_t kOpRequestSense = 0x03;
constexpr uint8_t kOpRead6 = 0x08;
constexpr uint8_t kOpWrite6 = 0x0a;
constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpRcvDiag = 0x1c;
constexpr uint8_t kOpSendDiag = 0x1d;
constexpr uint8_t kOpRcap10 = 0x25;
constexpr uint8_t kOpRead10 = 0x28;
constexpr uint8_t kOpWrite10 = 0x2a;
constexpr uint8_t kOpWriteBuffer = 0x3b;
constexpr uint8_t kOpReadBuffer = 0x3c;
constexpr uint8_t kOpLogSense = 0x4d;
constexpr uint8_t kOpRead16 = 0x88;
constexpr uint8_t kOpWrite16 = 0x8a;
constexpr uint8_t kOpRcap16 = 0x9e;
constexpr uint8_t kOpMaintenanceIn = 0xa3;
constexpr uint8_t kOpMaintenanceOut = 0xa4;
constexpr uint8_t kOpRead12 = 0xa8;
constexpr uint8_t kOpWrite12 = 0xaa;

// Largest values that a two-byte and a three-byte CDB field can carry; the limits are inclusive.
constexpr uint32_t kMax16 = 0xffffu;
constexpr uint32_t kMax24 = 0xffffffu;

// Pairs an operation code with the function that lays out its CDB. READ and WRITE of the same size
// share one builder, since their layouts differ only in the opcode byte.
struct s_builder_row {
    uint32_t opcode;
    // Returns 0, or -1 when a parameter is refused. The CDB may be partly filled by then and must
    // not be sent.
    om_scsi_cdb_builder build;
};

/* Searched in order for cdb[0]. The last two rows (MAINTENANCE IN and OUT)
 * take part only where the program's settings carry them. */
constexpr s_builder_row table[] = {
    {kOpInquiry, scsi_build_inq_cdb},
    {kOpRcap10, scsi_build_rcap10_cdb},
    {kOpRcap16, scsi_build_rcap16_cdb},
    {kOpRead6, scsi_build_rw6_cdb},
    {kOpRead10, scsi_build_rw10_cdb},
    {kOpRead12, scsi_build_rw12_cdb},
    {kOpRead16, scsi_build_rw16_cdb},
    {kOpWrite6, scsi_build_rw6_cdb},
    {kOpWrite10, scsi_build_rw10_cdb},
    {kOpWrite12, scsi_build_rw12_cdb},
    {kOpWrite16, scsi_build_rw16_cdb},
    {kOpSendDiag, scsi_build_senddiag_cdb},
    {kOpRcvDiag, scsi_build_rcvdiag_cdb},
    {kOpRequestSense, scsi_build_rsense_cdb},
    {kOpLogSense, scsi_build_lsense_cdb},
    {kOpReadBuffer, scsi_build_rb_cdb},
    {kOpMaintenanceIn, scsi_build_maintenance_in_cdb},
    {kOpMaintenanceOut, scsi_build_maintenance_out_cdb},
};
// Number of leading rows searched when the maintenance commands are off, which leaves out indexes
// 16 and 17. A new ordinary row has to go in before those two, with this count raised; the
// assertion below stops the build when the table size changes, but it does not notice a change of
// order.
constexpr size_t kRowsWithoutMaintenance = 16;
static_assert(std::size(table) == 18);

/* The builder's view of its parameters: the last value given for a key,
 * 0 for a key left out. */
class s_params {
public:
    // A null list counts as empty whatever count comes with it, so each key then reads as 0. The
    // list is not copied and must outlive this object.
    s_params(const om_scsi_param *p, uint32_t n) : p_(p), n_(p ? n : 0) {}
    uint32_t get(uint32_t key) const
    {
        uint32_t v = 0;
        // The scan runs to the end instead of stopping at the first match, which is what lets a
        // later duplicate win.
        for (uint32_t i = 0; i < n_; i++) {
            if (p_[i].key == key)
                v = p_[i].value;
        }
        return v;
    }
    // Any nonzero value counts as set, so 2 and 1 give the same bit.
    bool flag(uint32_t key) const { return get(key) != 0; }
    // Keeps the low 8 bits without complaint: 183h becomes 83h. Lengths and offsets therefore go
    // through s_fits, and only selectors such as page codes are read this way.
    uint8_t byte(uint32_t key) const { return static_cast<uint8_t>(get(key) & 0xffu); }

private:
    const om_scsi_param *p_;
    uint32_t n_;
};

/* A length or offset that its CDB field cannot hold is refused, and the
 * command counts as not issued: cutting it would send a command other than
 * the one asked for. */
bool s_fits(const char *func, const char *what, uint32_t v, uint32_t max)
{
    if (v <= max)
        return true;
    kaSeaLogCrit("[%s] %s %u does not fit the cdb (at most %u)", func, what, v, max);
    om_scsi_note_not_issued();
    return false;
}

// Byte 1 of READ and WRITE (10), (12) and (16): DPO is bit 4 and FUA is bit 3, so both together
// give 18h. The 6-byte commands have no such bits, as their byte 1 holds part of the address.
uint8_t s_rw_flags(const s_params &p)
{
    return static_cast<uint8_t>((p.flag(OM_SCSI_RW_DPO) ? 0x10 : 0) | (p.flag(OM_SCSI_RW_FUA) ? 0x08 : 0));
}

// Data phase of one command. The defaults describe a command that moves no data, as TEST UNIT
// READY uses it; s_in and s_out make the other two kinds.
struct s_cmd_io {
    void *data = nullptr;
    uint32_t len = 0;
    int direction = SG_DXFER_NONE;
};

// Called at the start of each function that can return before a transfer, so that a caller never
// reads a stale count after a refusal. A null pointer means the caller does not want the count.
void s_clear(uint32_t *xfer_len)
{
    if (xfer_len)
        *xfer_len = 0;
}

/* Execute a built CDB and process its result; op names the operation in the
 * log lines. */
om_scsi_result s_execute(int fd, const char *op, uint8_t *cdb, uint8_t cdb_len, const s_cmd_io &io,
                         uint32_t timeout_s, uint32_t *xfer_len, int pack_id = 0)
{
    // Must come before the request, because the early return below leaves the count untouched.
    s_clear(xfer_len);
    // Zero-filled as om_scsi_excecute_cmd requires; pack_id is the one field set here, the rest
    // being filled in by that call.
    sg_io_hdr_t hdr{};
    hdr.pack_id = pack_id;
    // Left uninitialised because om_scsi_excecute_cmd zeroes it before the request. It has to live
    // in this frame, since om_scsi_process_result reads it through the header after the command
    // has completed.
    uint8_t sense[OM_SCSI_SENSE_LEN];
    if (om_scsi_excecute_cmd(fd, &hdr, cdb, cdb_len, sense, sizeof sense, io.data, io.len,
                             timeout_s, io.direction) == -1) {
        kaSeaLogCrit("[%s] scsi excecute cmd failed", op);
        return -1;
    }
    // The result is not always 0 here: a device that answers CHECK CONDITION still completed the
    // request. Its byte count is kept, because data can arrive together with a recovered error.
    // For example, a length of 252 with a residual of 216 reports 36 bytes.
    const om_scsi_result r = om_scsi_process_result(&hdr);
    /* After a transport failure (a host time-out reports no residual) the
     * buffer holds nothing the device sent. */
    if (xfer_len)
        *xfer_len = r == -1 ? 0 : om_scsi_xfer_len(&hdr);
    return r;
}

/* Fill cdb (OM_SCSI_MAX_CDB_LEN bytes) through the builder table. */
bool s_build(uint8_t *cdb, const char *op, const char *name, uint8_t opcode,
             const om_scsi_param *params, size_t count)
{
    std::fill(cdb, cdb + OM_SCSI_MAX_CDB_LEN, uint8_t{0});
    cdb[0] = opcode;
    if (om_scsi_build_cdb(cdb, params, static_cast<uint32_t>(count)) == -1) {
        kaSeaLogCrit("[%s] %s cdb build failed", op, name);
        om_scsi_note_not_issued();
        return false;
    }
    return true;
}

/* Build through the table and execute: the common path of the commands. */
om_scsi_result s_build_execute(int fd, const char *op, const char *name, uint8_t opcode,
                               uint8_t cdb_len, std::initializer_list<om_scsi_param> params,
                               const s_cmd_io &io, uint32_t timeout_s, uint32_t *xfer_len)
{
    // Repeated in s_execute, but needed here too: a failed build returns before s_execute is
    // reached.
    s_clear(xfer_len);
    uint8_t cdb[OM_SCSI_MAX_CDB_LEN];
    if (!s_build(cdb, op, name, opcode, params.begin(), params.size()))
        return -1;
    // Only the first cdb_len bytes of the buffer are sent, so cdb_len must match the opcode's
    // group.
    return s_execute(fd, op, cdb, cdb_len, io, timeout_s, xfer_len);
}

// Describes data coming from the device. The len given here should equal the allocation length put
// into the CDB, so that the device's limit and the driver's limit agree with the size of buf.
s_cmd_io s_in(void *buf, uint32_t len)
{
    return {buf, len, SG_DXFER_FROM_DEV};
}

s_cmd_io s_out(const void *buf, uint32_t len)
{
    /* The driver only reads a data-out buffer. */
    return {const_cast<void *>(buf), len, SG_DXFER_TO_DEV};
}

// Split a 64-bit block address into the 32-bit values a parameter can hold: 100000002h gives 1 for
// the upper half and 2 for the lower.
constexpr uint32_t s_hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
constexpr uint32_t s_lo(uint64_t v) { return static_cast<uint32_t>(v); }

} // namespace

/* ---- builders ---- */

int scsi_build_inq_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count)
{
    const s_params p(params, count);
    const uint32_t alloc = p.get(OM_SCSI_INQ_ALLOC_LEN);
    if (!s_fits(__func__, "allocation length", alloc, kMax16))
        return -1;
    cdb[1] = p.flag(OM_SCSI_INQ_EVPD) ? 1 : 0;
    cdb[2] = p.byte(OM_SCSI_INQ_PAGE);
    big_convert_uint16_to_uint8_x2_vorex(static_cast<uint16_t>(alloc), cdb + 3);
    return 0;
}

int scsi_build_rcap10_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count)
{
    const s_params p(params, count);
    // The address is written only together with PMI. Without PMI the standard wants it zero, so an
    // address given alone is dropped and bytes 2-5 keep the zeros from s_build.
    if (p.flag(OM_SCSI_RCAP10_PMI)) {
        big_convert_uint32_to_uint8_x4_vorex(p.get(OM_SCSI_RCAP10_LBA), cdb + 2);
        cdb[8] |= 1;
    }
    return 0;
}

int scsi_build_rcap16_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count)
{
    const s_params p(params, count);
    // Opcode 9Eh is shared by several commands; service action 10h in this byte selects READ
    // CAPACITY(16).
    cdb[1] = 0x10;
    if (p.flag(OM_SCSI_RCAP16_PMI)) {
        big_convert_uint32_to_uint8_x4_vorex(p.get(OM_SCSI_RCAP16_LBA_HI), cdb + 2);
        big_convert_uint32_to_uint8_x4_vorex(p.get(OM_SCSI_RCAP16_LBA_LO), cdb + 6);
        cdb[14] |= 1;
    }
    // The field is four bytes wide, so any 32-bit length fits and no range check is needed. It is
    // written with or without PMI.
    big_convert_uint32_to_uint8_x4_vorex(p.get(OM_SCSI_RCAP16_ALLOC_LEN), cdb + 10);
    return 0;
}

int scsi_build_rw6_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count)
{
    const s_params p(params, count);
    const uint32_t blocks = p.get(OM_SCSI_RW6_COUNT);
    const uint32_t lba = p.get(OM_SCSI_RW6_LBA);
    // The 6-byte form has a 21-bit address: the top five bits go into byte 1 and the low sixteen
    // into bytes 2-3. Address 12345h gives 01h, 23h, 45h.
    cdb[1] = static_cast<uint8_t>((lba >> 16) & 0x1f);
    big_convert_uint16_to_uint8_x2_vorex(static_cast<uint16_t>(lba & 0xffff), cdb + 2);
    // In a one-byte count, 0 stands for 256 blocks, which is how the largest transfer is
    // expressed.
    cdb[4] = static_cast<uint8_t>(blocks == 256 ? 0 : blocks);
    if (blocks > 256) {
        kaSeaLogCrit("[%s]for 6 byte commands, maximum number of blocks is 256", __func__);
        return -1;
    }
    // Tests the last block of the transfer, not the first. Starting at 1FFFFFh, one block ends at
    // 1FFFFFh and passes, while two end at 200000h and are refused.
    if ((lba + blocks - 1u) & ~0x1fffffu) {
        kaSeaLogCrit("[%s] for 6 byte commands, can't address blocks beyond %d", __func__, 0x1fffff);
        return -1;
    }
    return 0;
}

int scsi_build_rw10_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count)
{
    const s_params p(params, count);
    const uint32_t blocks = p.get(OM_SCSI_RW_COUNT);
    cdb[1] = s_rw_flags(p);
    big_convert_uint32_to_uint8_x4_vorex(p.get(OM_SCSI_RW_LBA), cdb + 2);
    big_convert_uint16_to_uint8_x2_vorex(static_cast<uint16_t>(blocks), cdb + 7);
    // The count was already cut to 16 bits above, where 65536 would have become 0. Returning -1
    // keeps that CDB from being sent.
    if (blocks > kMax16) {
        kaSeaLogCrit("[%s] for 10 byte commands, maximum number of blocks is %d", __func__, 65535);
        return -1;
    }
    return 0;
}

// Same address field as the 10-byte form, but the count fills bytes 6-9, so every 32-bit count
// fits and the builder cannot fail.
int scsi_build_rw12_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count)
{
    const s_params p(params, count);
    cdb[1] = s_rw_flags(p);
    big_convert_uint32_to_uint8_x4_vorex(p.get(OM_SCSI_RW_LBA), cdb + 2);
    big_convert_uint32_to_uint8_x4_vorex(p.get(OM_SCSI_RW_COUNT), cdb + 6);
    return 0;
}

int scsi_build_rw16_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count)
{
    const s_params p(params, count);
    cdb[1] = s_rw_flags(p);
    // For this command OM_SCSI_RW_LBA carries the upper half of the address, in bytes 2-5, and
    // OM_SCSI_RW16_LBA_LO the lower half, in bytes 6-9. A caller with a small address must pass it
    // under the second key.
    big_convert_uint32_to_uint8_x4_vorex(p.get(OM_SCSI_RW_LBA), cdb + 2);
    big_convert_uint32_to_uint8_x4_vorex(p.get(OM_SCSI_RW16_LBA_LO), cdb + 6);
    big_convert_uint32_to_uint8_x4_vorex(p.get(OM_SCSI_RW_COUNT), cdb + 10);
    return 0;
}

int scsi_build_senddiag_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count)
{
    const s_params p(params, count);
    const uint32_t len = p.get(OM_SCSI_SENDDIAG_PARAM_LEN);
    if (!s_fits(__func__, "parameter list length", len, kMax16))
        return -1;
    // Packs byte 1: the self-test code in bits 7-5, PF in bit 4, SELF TEST in bit 2, DEV OFFL in
    // bit 1 and UNIT OFFL in bit 0. Code 1 with PF gives 30h. The single-bit parameters are masked
    // rather than tested for nonzero, so they must be given as 0 or 1; a 2 would count as 0.
    const uint32_t b1 = p.get(OM_SCSI_SENDDIAG_SELF_TEST_CODE) << 5 |
                        (p.get(OM_SCSI_SENDDIAG_PF) & 1u) << 4 |
                        (p.get(OM_SCSI_SENDDIAG_SELF_TEST) & 1u) << 2 |
                        (p.get(OM_SCSI_SENDDIAG_DEV_OFFL) & 1u) << 1 |
                        (p.get(OM_SCSI_SENDDIAG_UNIT_OFFL) & 1u);
    // The mask leaves only three bits of the self-test code, so 9 is sent as 1.
    cdb[1] = static_cast<uint8_t>(b1 & 0xffu);
    big_convert_uint16_to_uint8_x2_vorex(static_cast<uint16_t>(len), cdb + 3);
    return 0;
}

int scsi_build_rcvdiag_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count)
{
    const s_params p(params, count);
    const uint32_t alloc = p.get(OM_SCSI_RCVDIAG_ALLOC_LEN);
    if (!s_fits(__func__, "allocation length", alloc, kMax16))
        return -1;
    // With PCV set, byte 2 selects the page to return; the allocation length follows in bytes 3-4.
    cdb[1] = p.flag(OM_SCSI_RCVDIAG_PCV) ? 1 : 0;
    cdb[2] = p.byte(OM_SCSI_RCVDIAG_PAGE);
    big_convert_uint16_to_uint8_x2_vorex(static_cast<uint16_t>(alloc), cdb + 3);
    return 0;
}

int scsi_build_rsense_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count)
{
    const s_params p(params, count);
    const uint32_t alloc = p.get(OM_SCSI_RSENSE_ALLOC_LEN);
    // REQUEST SENSE has a one-byte allocation length, so 255 is the most that can be asked for and
    // 256 is refused.
    if (!s_fits(__func__, "allocation length", alloc, 0xff))
        return -1;
    cdb[1] = p.flag(OM_SCSI_RSENSE_DESC) ? 1 : 0;
    cdb[4] = static_cast<uint8_t>(alloc);
    return 0;
}

int scsi_build_lsense_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count)
{
    const s_params p(params, count);
    const uint32_t ptr = p.get(OM_SCSI_LSENSE_PARAM_PTR);
    const uint32_t alloc = p.get(OM_SCSI_LSENSE_ALLOC_LEN);
    // The pointer and the length are refused when too large, while the selectors below are masked
    // to their field width.
    if (!s_fits(__func__, "parameter pointer", ptr, kMax16) ||
        !s_fits(__func__, "allocation length", alloc, kMax16))
        return -1;
    cdb[1] = static_cast<uint8_t>((p.flag(OM_SCSI_LSENSE_PPC) ? 2 : 0) | (p.flag(OM_SCSI_LSENSE_SP) ? 1 : 0));
    // Page control takes the top two bits and the page code the low six: control 1 with page 0Dh
    // gives 4Dh.
    cdb[2] = static_cast<uint8_t>((p.get(OM_SCSI_LSENSE_PC) & 3u) << 6 | (p.get(OM_SCSI_LSENSE_PAGE) & 0x3fu));
    cdb[3] = p.byte(OM_SCSI_LSENSE_SUBPAGE);
    big_convert_uint16_to_uint8_x2_vorex(static_cast<uint16_t>(ptr), cdb + 5);
    big_convert_uint16_to_uint8_x2_vorex(static_cast<uint16_t>(alloc), cdb + 7);
    return 0;
}

int scsi_build_rb_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count)
{
    const s_params p(params, count);
    const uint32_t offset = p.get(OM_SCSI_RB_OFFSET);
    const uint32_t alloc = p.get(OM_SCSI_RB_ALLOC_LEN);
    // Offset and length are three-byte fields, in bytes 3-5 and 6-8, so FFFFFFh is the largest
    // value for each.
    if (!s_fits(__func__, "buffer offset", offset, kMax24) ||
        !s_fits(__func__, "allocation length", alloc, kMax24))
        return -1;
    // The mode has five bits; the upper three of the byte are left at zero.
    cdb[1] = p.byte(OM_SCSI_RB_MODE) & 0x1f;
    cdb[2] = p.byte(OM_SCSI_RB_BUFFER_ID);
    big_convert_uint32_to_uint8_x3_vorex(offset, cdb + 3);
    big_convert_uint32_to_uint8_x3_vorex(alloc, cdb + 6);
    return 0;
}

namespace {
// Layout common to both directions: service action in byte 1, the four-byte length in bytes 6-9
// and the control byte last, in byte 11. Nothing can be out of range for the length, which is why
// both callers return 0 without a check.
void s_build_maintenance(uint8_t *cdb, const s_params &p)
{
    cdb[1] = p.byte(OM_SCSI_MAINT_SERVICE_ACTION);
    big_convert_uint32_to_uint8_x4_vorex(p.get(OM_SCSI_MAINT_LEN), cdb + 6);
    cdb[11] = p.byte(OM_SCSI_MAINT_CONTROL);
}
} // namespace

int scsi_build_maintenance_in_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count)
{
    s_build_maintenance(cdb, s_params(params, count));
    return 0;
}

int scsi_build_maintenance_out_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count)
{
    s_build_maintenance(cdb, s_params(params, count));
    return 0;
}

int om_scsi_build_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count)
{
    if (!cdb)
        return -1;
    // The settings are read on each call. With the maintenance commands off, their opcodes are
    // treated like any unknown opcode and give -1.
    const size_t rows = kaSeaSettingsGet()->scsi_maintenance_cmds ? std::size(table) : kRowsWithoutMaintenance;
    for (size_t i = 0; i < rows; i++) {
        // The first row with the opcode decides; its builder's own -1 is passed on and looks the
        // same to the caller as a missing row.
        if (table[i].opcode == cdb[0])
            return table[i].build(cdb, params, count);
    }
    return -1;
}

/* ---- commands ---- */

om_scsi_result om_scsi_std_inq_len(int fd, uint32_t evpd, uint32_t page, uint32_t alloc_len,
                                   void *buf, uint32_t timeout_s, uint32_t *xfer_len)
{
    // The same alloc_len goes into the CDB and into the driver's transfer length. One above 65535
    // is refused by the builder before anything is sent. __func__ makes the log lines name this
    // operation, not the shared helper.
    return s_build_execute(fd, __func__, "inq", kOpInquiry, 6,
                           {{OM_SCSI_INQ_EVPD, evpd}, {OM_SCSI_INQ_PAGE, page}, {OM_SCSI_INQ_ALLOC_LEN, alloc_len}},
                           s_in(buf, alloc_len), timeout_s, xfer_len);
}

om_scsi_result om_scsi_std_inq(int fd, uint32_t evpd, uint32_t page, uint32_t alloc_len, void *buf,
                               uint32_t timeout_s)
{
    return om_scsi_std_inq_len(fd, evpd, page, alloc_len, buf, timeout_s, nullptr);
}

om_scsi_result om_scsi_inq_len(int fd, uint32_t evpd, uint32_t page, uint32_t alloc_len, void *buf,
                               uint32_t timeout_s, uint32_t *xfer_len)
{
    s_clear(xfer_len);
    if (!evpd)
        return om_scsi_std_inq_len(fd, 0, 0, alloc_len, buf, timeout_s, xfer_len);

    /* The list is read with the caller's length: refuse one INQUIRY cannot
     * carry before sizing the scratch buffer by it. */
    if (!s_fits(__func__, "allocation length", alloc_len, kMax16))
        return -1;
    std::vector<uint8_t> scratch(alloc_len, 0);
    uint32_t got = 0;
    const om_scsi_result r = om_scsi_std_inq_len(fd, 1, 0x00, alloc_len, scratch.data(), timeout_s, &got);
    /* A CHECK CONDITION with NO SENSE or RECOVERED ERROR still delivered the
     * list; any other failure or status goes back to the caller. */
    if (r != 0 && !(om_scsi_result_status(r) == OM_SCSI_STATUS_CHECK_CONDITION &&
                    om_scsi_result_key(r) <= OM_SCSI_KEY_RECOVERED_ERROR))
        return r;
    if (alloc_len <= 4) {
        kaSeaLogCrit("[%s] alloction length short", __func__);
        om_scsi_note_not_issued();
        return -1;
    }

    /* Only the bytes that arrived are looked at. */
    const om::ByteReader list = om::ByteReader(scratch.data(), scratch.size()).prefix(got);
    const uint8_t n = list.u8(3).value_or(0);
    for (size_t i = 0; i < n; i++) {
        const auto code = list.u8(4 + i);
        if (!code)
            break;
        if (*code == page && page != 0x00)
            return om_scsi_std_inq_len(fd, evpd, page, alloc_len, buf, timeout_s, xfer_len);
    }
    om_scsi_note_not_issued();
    return -1;
}

om_scsi_result om_scsi_inq(int fd, uint32_t evpd, uint32_t page, uint32_t alloc_len, void *buf,
                           uint32_t timeout_s)
{
    return om_scsi_inq_len(fd, evpd, page, alloc_len, buf, timeout_s, nullptr);
}

om_scsi_result om_scsi_test_unit_ready(int fd, int pack_id, uint32_t timeout_s)
{
    uint8_t cdb[6] = {kOpTestUnitReady, 0, 0, 0, 0, 0};
    // pack_id travels in the sg header, not in the CDB. There is no data phase, so the returned
    // status and sense are the whole answer.
    return s_execute(fd, __func__, cdb, sizeof cdb, s_cmd_io{}, timeout_s, nullptr, pack_id);
}

om_scsi_result om_scsi_senddiag(int fd, uint32_t self_test_code, uint32_t pf, uint32_t self_test,
                                uint32_t dev_offl, uint32_t unit_offl, uint32_t param_len,
                                const void *param, uint32_t timeout_s)
{
    // param_len is used both for the CDB field and for the data-out transfer. For a self-test
    // without parameter data, pass 0 for it.
    return s_build_execute(fd, __func__, "senddiag", kOpSendDiag, 6,
                           {{OM_SCSI_SENDDIAG_SELF_TEST_CODE, self_test_code},
                            {OM_SCSI_SENDDIAG_PF, pf},
                            {OM_SCSI_SENDDIAG_SELF_TEST, self_test},
                            {OM_SCSI_SENDDIAG_DEV_OFFL, dev_offl},
                            {OM_SCSI_SENDDIAG_UNIT_OFFL, unit_offl},
                            {OM_SCSI_SENDDIAG_PARAM_LEN, param_len}},
                           s_out(param, param_len), timeout_s, nullptr);
}

om_scsi_result om_scsi_rcvdiag_len(int fd, uint32_t pcv, uint32_t page, uint32_t alloc_len,
                                   void *buf, uint32_t timeout_s, uint32_t *xfer_len)
{
    return s_build_execute(fd, __func__, "rcvdiag", kOpRcvDiag, 6,
                           {{OM_SCSI_RCVDIAG_PCV, pcv}, {OM_SCSI_RCVDIAG_PAGE, page}, {OM_SCSI_RCVDIAG_ALLOC_LEN, alloc_len}},
                           s_in(buf, alloc_len), timeout_s, xfer_len);
}

om_scsi_result om_scsi_rcvdiag(int fd, uint32_t pcv, uint32_t page, uint32_t alloc_len, void *buf,
                               uint32_t timeout_s)
{
    return om_scsi_rcvdiag_len(fd, pcv, page, alloc_len, buf, timeout_s, nullptr);
}

om_scsi_result om_scsi_read_buffer_len(int fd, uint32_t mode, uint32_t buffer_id, uint32_t offset,
                                       uint32_t alloc_len, void *buf, uint32_t timeout_s,
                                       uint32_t *xfer_len)
{
    return s_build_execute(fd, __func__, "read_buffer", kOpReadBuffer, 10,
                           {{OM_SCSI_RB_MODE, mode},
                            {OM_SCSI_RB_BUFFER_ID, buffer_id},
                            {OM_SCSI_RB_OFFSET, offset},
                            {OM_SCSI_RB_ALLOC_LEN, alloc_len}},
                           s_in(buf, alloc_len), timeout_s, xfer_len);
}

om_scsi_result om_scsi_read_buffer(int fd, uint32_t mode, uint32_t buffer_id, uint32_t offset,
                                   uint32_t alloc_len, void *buf, uint32_t timeout_s)
{
    return om_scsi_read_buffer_len(fd, mode, buffer_id, offset, alloc_len, buf, timeout_s, nullptr);
}

om_scsi_result om_scsi_write_buffer(int fd, uint32_t mode, uint32_t buffer_id, uint32_t offset,
                                    uint32_t param_len, const void *data, uint32_t timeout_s)
{
    // WRITE BUFFER has no row in the builder table, so the range checks a builder would make are
    // done here, before the values are cut to three bytes.
    if (!s_fits(__func__, "buffer offset", offset, kMax24) ||
        !s_fits(__func__, "parameter list length", param_len, kMax24))
        return -1;
    // The remaining nine bytes start as zero, including the control byte, which is not written
    // afterwards.
    uint8_t cdb[10] = {kOpWriteBuffer};
    cdb[1] = static_cast<uint8_t>(mode & 0x1fu);
    cdb[2] = static_cast<uint8_t>(buffer_id & 0xffu);
    big_convert_uint32_to_uint8_x3_vorex(offset, cdb + 3);
    big_convert_uint32_to_uint8_x3_vorex(param_len, cdb + 6);
    return s_execute(fd, __func__, cdb, sizeof cdb, s_out(data, param_len), timeout_s, nullptr);
}

om_scsi_result om_scsi_rcap10_len(int fd, uint32_t pmi, uint32_t lba, uint32_t alloc_len,
                                  void *buf, uint32_t timeout_s, uint32_t *xfer_len)
{
    // READ CAPACITY(10) has no allocation length field, so alloc_len only limits what the driver
    // copies into buf and is not passed as a parameter.
    return s_build_execute(fd, __func__, "rcap10", kOpRcap10, 10,
                           {{OM_SCSI_RCAP10_PMI, pmi}, {OM_SCSI_RCAP10_LBA, lba}},
                           s_in(buf, alloc_len), timeout_s, xfer_len);
}

om_scsi_result om_scsi_rcap10(int fd, uint32_t pmi, uint32_t lba, uint32_t alloc_len, void *buf,
                              uint32_t timeout_s)
{
    return om_scsi_rcap10_len(fd, pmi, lba, alloc_len, buf, timeout_s, nullptr);
}

om_scsi_result om_scsi_rcap16_len(int fd, uint32_t pmi, uint64_t lba, uint32_t alloc_len,
                                  void *buf, uint32_t timeout_s, uint32_t *xfer_len)
{
    // A parameter value has 32 bits, so the address travels as two keys that the builder puts side
    // by side in bytes 2-9.
    return s_build_execute(fd, __func__, "rcap16", kOpRcap16, 16,
                           {{OM_SCSI_RCAP16_PMI, pmi},
                            {OM_SCSI_RCAP16_LBA_HI, s_hi(lba)},
                            {OM_SCSI_RCAP16_LBA_LO, s_lo(lba)},
                            {OM_SCSI_RCAP16_ALLOC_LEN, alloc_len}},
                           s_in(buf, alloc_len), timeout_s, xfer_len);
}

om_scsi_result om_scsi_rcap16(int fd, uint32_t pmi, uint64_t lba, uint32_t alloc_len, void *buf,
                              uint32_t timeout_s)
{
    return om_scsi_rcap16_len(fd, pmi, lba, alloc_len, buf, timeout_s, nullptr);
}

namespace {
// Shared path of READ(6) and WRITE(6); opcode and io.direction must agree. Neither this helper nor
// s_rw compares the data length with the block count, so the caller has to pass the count times
// the logical block size.
om_scsi_result s_rw6(int fd, const char *op, const char *name, uint8_t opcode, uint32_t blocks,
                     uint32_t lba, const s_cmd_io &io, uint32_t timeout_s)
{
    return s_build_execute(fd, op, name, opcode, 6, {{OM_SCSI_RW6_COUNT, blocks}, {OM_SCSI_RW6_LBA, lba}},
                           io, timeout_s, nullptr);
}

om_scsi_result s_rw(int fd, const char *op, const char *name, uint8_t opcode, uint8_t cdb_len,
                    uint32_t dpo, uint32_t fua, uint32_t blocks, uint64_t lba, const s_cmd_io &io,
                    uint32_t timeout_s)
{
    /* READ/WRITE(10) and (12) carry a 32-bit address under OM_SCSI_RW_LBA;
     * (16) carries bits 63-32 there and bits 31-0 under OM_SCSI_RW16_LBA_LO. */
    const bool wide = cdb_len == 16;
    return s_build_execute(fd, op, name, opcode, cdb_len,
                           {{OM_SCSI_RW_DPO, dpo},
                            {OM_SCSI_RW_FUA, fua},
                            {OM_SCSI_RW_COUNT, blocks},
                            {OM_SCSI_RW_LBA, wide ? s_hi(lba) : s_lo(lba)},
                            {OM_SCSI_RW16_LBA_LO, wide ? s_lo(lba) : 0}},
                           io, timeout_s, nullptr);
}
} // namespace

om_scsi_result om_scsi_read6(int fd, uint32_t count, uint32_t lba, uint32_t data_len, void *buf,
                             uint32_t timeout_s)
{
    return s_rw6(fd, __func__, "read6", kOpRead6, count, lba, s_in(buf, data_len), timeout_s);
}

om_scsi_result om_scsi_write6(int fd, uint32_t count, uint32_t lba, uint32_t data_len,
                              const void *buf, uint32_t timeout_s)
{
    return s_rw6(fd, __func__, "write6", kOpWrite6, count, lba, s_out(buf, data_len), timeout_s);
}

om_scsi_result om_scsi_read10(int fd, uint32_t dpo, uint32_t fua, uint32_t count, uint32_t lba,
                              uint32_t data_len, void *buf, uint32_t timeout_s)
{
    return s_rw(fd, __func__, "read10", kOpRead10, 10, dpo, fua, count, lba, s_in(buf, data_len), timeout_s);
}

om_scsi_result om_scsi_write10(int fd, uint32_t dpo, uint32_t fua, uint32_t count, uint32_t lba,
                               uint32_t data_len, const void *buf, uint32_t timeout_s)
{
    return s_rw(fd, __func__, "write10", kOpWrite10, 10, dpo, fua, count, lba, s_out(buf, data_len), timeout_s);
}

om_scsi_result om_scsi_read12(int fd, uint32_t dpo, uint32_t fua, uint32_t count, uint32_t lba,
                              uint32_t data_len, void *buf, uint32_t timeout_s)
{
    return s_rw(fd, __func__, "read12", kOpRead12, 12, dpo, fua, count, lba, s_in(buf, data_len), timeout_s);
}

om_scsi_result om_scsi_write12(int fd, uint32_t dpo, uint32_t fua, uint32_t count, uint32_t lba,
                               uint32_t data_len, const void *buf, uint32_t timeout_s)
{
    return s_rw(fd, __func__, "write12", kOpWrite12, 12, dpo, fua, count, lba, s_out(buf, data_len), timeout_s);
}

om_scsi_result om_scsi_read16(int fd, uint32_t dpo, uint32_t fua, uint32_t count, uint64_t lba,
                              uint32_t data_len, void *buf, uint32_t timeout_s)
{
    return s_rw(fd, __func__, "read16", kOpRead16, 16, dpo, fua, count, lba, s_in(buf, data_len), timeout_s);
}

om_scsi_result om_scsi_write16(int fd, uint32_t dpo, uint32_t fua, uint32_t count, uint64_t lba,
                               uint32_t data_len, const void *buf, uint32_t timeout_s)
{
    return s_rw(fd, __func__, "write16", kOpWrite16, 16, dpo, fua, count, lba, s_out(buf, data_len), timeout_s);
}

om_scsi_result om_scsi_request_sense_len(int fd, uint32_t desc, uint32_t alloc_len, void *buf,
                                         uint32_t timeout_s, uint32_t *xfer_len)
{
    // The sense data asked for arrives in buf as ordinary data. The return value describes the
    // REQUEST SENSE command itself, so a result of 0 does not mean that the device has nothing to
    // report; the caller has to read buf.
    return s_build_execute(fd, __func__, "request_sense", kOpRequestSense, 6,
                           {{OM_SCSI_RSENSE_DESC, desc}, {OM_SCSI_RSENSE_ALLOC_LEN, alloc_len}},
                           s_in(buf, alloc_len), timeout_s, xfer_len);
}

om_scsi_result om_scsi_request_sense(int fd, uint32_t desc, uint32_t alloc_len, void *buf,
                                     uint32_t timeout_s)
{
    return om_scsi_request_sense_len(fd, desc, alloc_len, buf, timeout_s, nullptr);
}

om_scsi_result om_scsi_log_sense_len(int fd, uint32_t sp, uint32_t ppc, uint32_t page_control,
                                     uint32_t page, uint32_t subpage, uint32_t param_ptr,
                                     uint32_t alloc_len, void *buf, uint32_t timeout_s,
                                     uint32_t *xfer_len)
{
    // Page control, page and subpage are masked by the builder, while param_ptr and alloc_len are
    // refused above 65535 and then give -1.
    return s_build_execute(fd, __func__, "log_sense", kOpLogSense, 10,
                           {{OM_SCSI_LSENSE_SP, sp},
                            {OM_SCSI_LSENSE_PPC, ppc},
                            {OM_SCSI_LSENSE_PC, page_control},
                            {OM_SCSI_LSENSE_PAGE, page},
                            {OM_SCSI_LSENSE_SUBPAGE, subpage},
                            {OM_SCSI_LSENSE_PARAM_PTR, param_ptr},
                            {OM_SCSI_LSENSE_ALLOC_LEN, alloc_len}},
                           s_in(buf, alloc_len), timeout_s, xfer_len);
}

om_scsi_result om_scsi_log_sense(int fd, uint32_t sp, uint32_t ppc, uint32_t page_control,
                                 uint32_t page, uint32_t subpage, uint32_t param_ptr,
                                 uint32_t alloc_len, void *buf, uint32_t timeout_s)
{
    return om_scsi_log_sense_len(fd, sp, ppc, page_control, page, subpage, param_ptr, alloc_len, buf,
                                 timeout_s, nullptr);
}

om_scsi_result om_scsi_maintenance_in_len(int fd, uint32_t service_action, uint32_t control,
                                          uint32_t alloc_len, void *buf, uint32_t timeout_s,
                                          uint32_t *xfer_len)
{
    // This function does not go through s_build_execute, so it clears the count itself ahead of a
    // possible build failure.
    s_clear(xfer_len);
    uint8_t cdb[OM_SCSI_MAX_CDB_LEN];
    const om_scsi_param params[] = {{OM_SCSI_MAINT_SERVICE_ACTION, service_action},
                                    {OM_SCSI_MAINT_CONTROL, control},
                                    {OM_SCSI_MAINT_LEN, alloc_len}};
    // Building and executing are separate steps here so that the finished CDB can be logged in
    // between. This fails when the settings leave out the maintenance rows.
    if (!s_build(cdb, __func__, "maintenance_in", kOpMaintenanceIn, params, std::size(params)))
        return -1;
    kaSeaLogHexDump("maintenance_in_cdb", cdb, 12);
    // The buffer is larger than needed; 12 is the command's real length, with the control byte as
    // the last one sent.
    const om_scsi_result r = s_execute(fd, __func__, cdb, 12, s_in(buf, alloc_len), timeout_s, xfer_len);
    kaSeaLogHexDump("rsp_buff", buf, alloc_len);
    return r;
}

om_scsi_result om_scsi_maintenance_in(int fd, uint32_t service_action, uint32_t control,
                                      uint32_t alloc_len, void *buf, uint32_t timeout_s)
{
    return om_scsi_maintenance_in_len(fd, service_action, control, alloc_len, buf, timeout_s, nullptr);
}

om_scsi_result om_scsi_maintenance_out(int fd, uint32_t service_action, uint32_t control,
                                       uint32_t param_len, const void *param, uint32_t timeout_s)
{
    uint8_t cdb[OM_SCSI_MAX_CDB_LEN];
    const om_scsi_param params[] = {{OM_SCSI_MAINT_SERVICE_ACTION, service_action},
                                    {OM_SCSI_MAINT_CONTROL, control},
                                    {OM_SCSI_MAINT_LEN, param_len}};
    if (!s_build(cdb, __func__, "maintenance_out", kOpMaintenanceOut, params, std::size(params)))
        return -1;
    kaSeaLogHexDump("maintenance_out_cdb", cdb, 12);
    // Logged before the request, so the parameter data is on record even when the command fails.
    kaSeaLogHexDump("param_buff", param, param_len);
    return s_execute(fd, __func__, cdb, 12, s_out(param, param_len), timeout_s, nullptr);
}
