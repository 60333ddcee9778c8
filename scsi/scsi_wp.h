/*
 * The SES layer's entry points to the SCSI commands. They fix the timeout
 * of INQUIRY and READ CAPACITY at 30 seconds and reduce every status to its
 * status byte: callers see -1 (transport failure), 0 (GOOD) or a status,
 * 02h for every CHECK CONDITION (whose sense key and text are logged).
 */
#ifndef SESENC_SCSI_SCSI_WP_H
#define SESENC_SCSI_SCSI_WP_H

#include "scsi/om_scsi_cmd.h"

#include <cstdint>

/* Timeout of the wrappers that fix one. */
constexpr uint32_t SCSI_WP_TIMEOUT_S = 30;

int scsi_wp_open_device(const char *path, int flags);

int scsi_wp_inq(int fd, uint32_t evpd, uint32_t page, uint32_t alloc_len, void *buf);
int scsi_wp_inq_len(int fd, uint32_t evpd, uint32_t page, uint32_t alloc_len, void *buf,
                    uint32_t *xfer_len);

int scsi_wp_readcap_10(int fd, uint32_t pmi, uint32_t lba, uint32_t alloc_len, void *buf);
int scsi_wp_readcap_16(int fd, uint32_t pmi, uint32_t lba, uint32_t alloc_len, void *buf);

int scsi_wp_senddiag(int fd, uint32_t self_test_code, uint32_t pf, uint32_t self_test,
                     uint32_t dev_offl, uint32_t unit_offl, uint32_t param_len, const void *param,
                     uint32_t timeout_s);

int scsi_wp_rcvdiag(int fd, uint32_t pcv, uint32_t page, uint32_t alloc_len, void *buf,
                    uint32_t timeout_s);
int scsi_wp_rcvdiag_len(int fd, uint32_t pcv, uint32_t page, uint32_t alloc_len, void *buf,
                        uint32_t timeout_s, uint32_t *xfer_len);

#endif
