/*
 * The SCSI command set: one operation per command. Each builds its CDB from
 * (key, value) parameters through the builder table, runs it with
 * om_scsi_excecute_cmd and returns om_scsi_process_result (see om_scsi.h).
 *
 * Every operation takes the open sg descriptor first and the timeout in
 * seconds last (0 means 60 s). An allocation or parameter list length is
 * both the CDB's length field and the data length given to the driver; a
 * length (or offset) too large for its CDB field is refused with -1 before
 * anything is sent. The read and write commands take the data length
 * separately.
 *
 * The operations with the suffix _len also report, in *xfer_len (may be
 * null), how many bytes actually arrived: the data length minus the
 * driver's residual count, within 0..data length; 0 when nothing was
 * executed or the transport failed (a result of -1). The plain operations
 * are these with a null xfer_len.
 */
#ifndef SESENC_SCSI_OM_SCSI_CMD_H
#define SESENC_SCSI_OM_SCSI_CMD_H

#include "scsi/om_scsi.h"

#include <cstdint>

/* One builder parameter. Unknown keys are ignored, a repeated key takes the
 * later value, a missing key leaves its field 0. */
struct om_scsi_param {
    uint32_t key;
    uint32_t value;
};

/* Parameter keys of each builder. */
enum : uint32_t {
    OM_SCSI_INQ_EVPD = 0,
    OM_SCSI_INQ_PAGE = 1,
    OM_SCSI_INQ_ALLOC_LEN = 2,

    OM_SCSI_SENDDIAG_SELF_TEST_CODE = 0,
    OM_SCSI_SENDDIAG_PF = 1,
    OM_SCSI_SENDDIAG_SELF_TEST = 2,
    OM_SCSI_SENDDIAG_DEV_OFFL = 3,
    OM_SCSI_SENDDIAG_UNIT_OFFL = 4,
    OM_SCSI_SENDDIAG_PARAM_LEN = 5,

    OM_SCSI_RCVDIAG_PCV = 0,
    OM_SCSI_RCVDIAG_PAGE = 1,
    OM_SCSI_RCVDIAG_ALLOC_LEN = 2,

    OM_SCSI_RB_MODE = 0,
    OM_SCSI_RB_BUFFER_ID = 1,
    OM_SCSI_RB_OFFSET = 2,
    OM_SCSI_RB_ALLOC_LEN = 3,

    OM_SCSI_RCAP10_PMI = 0,
    OM_SCSI_RCAP10_LBA = 1,

    OM_SCSI_RCAP16_PMI = 0,
    OM_SCSI_RCAP16_LBA_HI = 1,
    OM_SCSI_RCAP16_LBA_LO = 2,
    OM_SCSI_RCAP16_ALLOC_LEN = 3,

    OM_SCSI_RW6_COUNT = 0,
    OM_SCSI_RW6_LBA = 1,

    OM_SCSI_RW_DPO = 0,
    OM_SCSI_RW_FUA = 1,
    OM_SCSI_RW_COUNT = 2,
    OM_SCSI_RW_LBA = 3, /* READ/WRITE(10), (12); bits 63-32 for (16) */
    OM_SCSI_RW16_LBA_LO = 4,

    OM_SCSI_RSENSE_DESC = 0,
    OM_SCSI_RSENSE_ALLOC_LEN = 1,

    OM_SCSI_LSENSE_SP = 0,
    OM_SCSI_LSENSE_PPC = 1,
    OM_SCSI_LSENSE_PC = 2,
    OM_SCSI_LSENSE_PAGE = 3,
    OM_SCSI_LSENSE_SUBPAGE = 4,
    OM_SCSI_LSENSE_PARAM_PTR = 5,
    OM_SCSI_LSENSE_ALLOC_LEN = 6,

    OM_SCSI_MAINT_SERVICE_ACTION = 0,
    OM_SCSI_MAINT_LEN = 1,
    OM_SCSI_MAINT_CONTROL = 2,
};

/* Largest CDB any builder writes; a CDB handed to om_scsi_build_cdb or a
 * builder must hold the command's full length (6, 10, 12 or 16 bytes). */
constexpr uint8_t OM_SCSI_MAX_CDB_LEN = 16;

/* Builders: cdb[0] holds the operation code and the rest is zero. Return 0,
 * or -1 when a value does not fit its field (or a read/write limit). */
typedef int (*om_scsi_cdb_builder)(uint8_t *cdb, const om_scsi_param *params, uint32_t count);
int scsi_build_inq_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count);
int scsi_build_rcap10_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count);
int scsi_build_rcap16_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count);
int scsi_build_rw6_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count);
int scsi_build_rw10_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count);
int scsi_build_rw12_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count);
int scsi_build_rw16_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count);
int scsi_build_senddiag_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count);
int scsi_build_rcvdiag_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count);
int scsi_build_rsense_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count);
int scsi_build_lsense_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count);
int scsi_build_rb_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count);
int scsi_build_maintenance_in_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count);
int scsi_build_maintenance_out_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count);

/* Run the builder of cdb[0] from the table in force (MAINTENANCE IN and OUT
 * only where the program's settings carry them); -1 without a row. */
int om_scsi_build_cdb(uint8_t *cdb, const om_scsi_param *params, uint32_t count);

/* INQUIRY exactly as asked. */
om_scsi_result om_scsi_std_inq(int fd, uint32_t evpd, uint32_t page, uint32_t alloc_len,
                               void *buf, uint32_t timeout_s);
om_scsi_result om_scsi_std_inq_len(int fd, uint32_t evpd, uint32_t page, uint32_t alloc_len,
                                   void *buf, uint32_t timeout_s, uint32_t *xfer_len);

/* INQUIRY; with EVPD the page is fetched only when the device lists it in
 * its supported-pages page (00h itself is never fetched: -1). */
om_scsi_result om_scsi_inq(int fd, uint32_t evpd, uint32_t page, uint32_t alloc_len,
                           void *buf, uint32_t timeout_s);
om_scsi_result om_scsi_inq_len(int fd, uint32_t evpd, uint32_t page, uint32_t alloc_len,
                               void *buf, uint32_t timeout_s, uint32_t *xfer_len);

/* TEST UNIT READY; pack_id goes into the request header. */
om_scsi_result om_scsi_test_unit_ready(int fd, int pack_id, uint32_t timeout_s);

om_scsi_result om_scsi_senddiag(int fd, uint32_t self_test_code, uint32_t pf, uint32_t self_test,
                                uint32_t dev_offl, uint32_t unit_offl, uint32_t param_len,
                                const void *param, uint32_t timeout_s);

om_scsi_result om_scsi_rcvdiag(int fd, uint32_t pcv, uint32_t page, uint32_t alloc_len, void *buf,
                               uint32_t timeout_s);
om_scsi_result om_scsi_rcvdiag_len(int fd, uint32_t pcv, uint32_t page, uint32_t alloc_len,
                                   void *buf, uint32_t timeout_s, uint32_t *xfer_len);

om_scsi_result om_scsi_read_buffer(int fd, uint32_t mode, uint32_t buffer_id, uint32_t offset,
                                   uint32_t alloc_len, void *buf, uint32_t timeout_s);
om_scsi_result om_scsi_read_buffer_len(int fd, uint32_t mode, uint32_t buffer_id, uint32_t offset,
                                       uint32_t alloc_len, void *buf, uint32_t timeout_s,
                                       uint32_t *xfer_len);

om_scsi_result om_scsi_write_buffer(int fd, uint32_t mode, uint32_t buffer_id, uint32_t offset,
                                    uint32_t param_len, const void *data, uint32_t timeout_s);

om_scsi_result om_scsi_rcap10(int fd, uint32_t pmi, uint32_t lba, uint32_t alloc_len, void *buf,
                              uint32_t timeout_s);
om_scsi_result om_scsi_rcap10_len(int fd, uint32_t pmi, uint32_t lba, uint32_t alloc_len,
                                  void *buf, uint32_t timeout_s, uint32_t *xfer_len);
om_scsi_result om_scsi_rcap16(int fd, uint32_t pmi, uint64_t lba, uint32_t alloc_len, void *buf,
                              uint32_t timeout_s);
om_scsi_result om_scsi_rcap16_len(int fd, uint32_t pmi, uint64_t lba, uint32_t alloc_len,
                                  void *buf, uint32_t timeout_s, uint32_t *xfer_len);

om_scsi_result om_scsi_read6(int fd, uint32_t count, uint32_t lba, uint32_t data_len, void *buf,
                             uint32_t timeout_s);
om_scsi_result om_scsi_write6(int fd, uint32_t count, uint32_t lba, uint32_t data_len,
                              const void *buf, uint32_t timeout_s);
om_scsi_result om_scsi_read10(int fd, uint32_t dpo, uint32_t fua, uint32_t count, uint32_t lba,
                              uint32_t data_len, void *buf, uint32_t timeout_s);
om_scsi_result om_scsi_write10(int fd, uint32_t dpo, uint32_t fua, uint32_t count, uint32_t lba,
                               uint32_t data_len, const void *buf, uint32_t timeout_s);
om_scsi_result om_scsi_read12(int fd, uint32_t dpo, uint32_t fua, uint32_t count, uint32_t lba,
                              uint32_t data_len, void *buf, uint32_t timeout_s);
om_scsi_result om_scsi_write12(int fd, uint32_t dpo, uint32_t fua, uint32_t count, uint32_t lba,
                               uint32_t data_len, const void *buf, uint32_t timeout_s);
om_scsi_result om_scsi_read16(int fd, uint32_t dpo, uint32_t fua, uint32_t count, uint64_t lba,
                              uint32_t data_len, void *buf, uint32_t timeout_s);
om_scsi_result om_scsi_write16(int fd, uint32_t dpo, uint32_t fua, uint32_t count, uint64_t lba,
                               uint32_t data_len, const void *buf, uint32_t timeout_s);

om_scsi_result om_scsi_request_sense(int fd, uint32_t desc, uint32_t alloc_len, void *buf,
                                     uint32_t timeout_s);
om_scsi_result om_scsi_request_sense_len(int fd, uint32_t desc, uint32_t alloc_len, void *buf,
                                         uint32_t timeout_s, uint32_t *xfer_len);

om_scsi_result om_scsi_log_sense(int fd, uint32_t sp, uint32_t ppc, uint32_t page_control,
                                 uint32_t page, uint32_t subpage, uint32_t param_ptr,
                                 uint32_t alloc_len, void *buf, uint32_t timeout_s);
om_scsi_result om_scsi_log_sense_len(int fd, uint32_t sp, uint32_t ppc, uint32_t page_control,
                                     uint32_t page, uint32_t subpage, uint32_t param_ptr,
                                     uint32_t alloc_len, void *buf, uint32_t timeout_s,
                                     uint32_t *xfer_len);

/* Refused with -1 where the program's settings leave MAINTENANCE IN/OUT out. */
om_scsi_result om_scsi_maintenance_in(int fd, uint32_t service_action, uint32_t control,
                                      uint32_t alloc_len, void *buf, uint32_t timeout_s);
om_scsi_result om_scsi_maintenance_in_len(int fd, uint32_t service_action, uint32_t control,
                                          uint32_t alloc_len, void *buf, uint32_t timeout_s,
                                          uint32_t *xfer_len);
om_scsi_result om_scsi_maintenance_out(int fd, uint32_t service_action, uint32_t control,
                                       uint32_t param_len, const void *param, uint32_t timeout_s);

#endif
