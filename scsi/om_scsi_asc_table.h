/*
 * The ASC/ASCQ text table behind om_scsi_asc_ascq(). The rows live in the
 * generated om_scsi_asc_table.cpp (scsi/gen_asc_table.py); each pair occurs
 * once. Codes with a variable qualifier have range rows: ASC 40h under 7Fh
 * (qualifiers 00h-7Fh) and FFh (80h-FFh); ASC 41h, 42h, 4Dh and 70h under
 * FFh. Their texts hold a "0x%x" placeholder that is never filled in.
 */
#ifndef SESENC_SCSI_OM_SCSI_ASC_TABLE_H
#define SESENC_SCSI_OM_SCSI_ASC_TABLE_H

#include <cstdint>
#include <span>

struct om_scsi_asc_text {
    uint8_t asc;
    uint8_t ascq;
    const char *text;
};

std::span<const om_scsi_asc_text> om_scsi_asc_table(void);

#endif
