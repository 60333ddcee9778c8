/*
 * Serial number refresh from the expander's FRU answer.
 *
 * "fru get" is sent over the CLI-over-SES page; its answer is kept in a
 * temporary file in the scratch directory, read back line by line, and the
 * line "Midplane Board MFG Serial Number" rebuilds the handle's serial
 * number: its first six characters, "00", then the midplane serial number.
 * Only an answer that arrived whole is read: after one that broke off or
 * was cut at the reads allowed the serial number stays as it was.
 *
 * The scratch directory is private: missing components are made with mode
 * 0700, and a component that is a symlink, not a directory or not owned by
 * the running user is refused. The temp file is created exclusively (mode
 * 0600, never through a symlink) and removed in every outcome.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_KA_ENC_FRU_H
#define SESENC_SES_ENC_ENC_MGR_KA_ENC_FRU_H

#include <cstdint>

#include "ses_enc/ses/ka_ses_enc.h"

/* The scratch directory "/tmp/RVK_QNB/ses", shared with the firmware
 * package unpacker: a trusted parent and the private part below it. */
constexpr const char *KA_SEA_SCRATCH_PARENT = "/tmp";
constexpr const char *KA_SEA_SCRATCH_REL = "RVK_QNB/ses";

/* An answer must be longer than this to be taken. */
constexpr uint32_t KA_SEA_FRU_MIN_ANSWER = 500;
/* "fru get" is sent this many times, at most, for a valid answer. */
constexpr uint32_t KA_SEA_FRU_TRIES = 5;

/* 0 when the step ran (also when no answer was valid); the CLI exchange's
 * code when an exchange failed; -1 when the temp file could not be made or
 * written. */
int kaSeaUpdatePnSnFromEncFru(kaSeaEnc *enc);

/* The same with the scratch directory given as a trusted parent (used as it
 * is) and a relative path below it whose components must be private. */
int ses_update_sn_from_fru_in(kaSeaEnc *enc, const char *parent, const char *rel_dir);

/* Opens (making them where missing, mode 0700) the directories of rel_dir
 * below parent, refusing symlinks, non-directories and directories of
 * another owner. A directory descriptor, or -1. */
int ses_open_private_dir(const char *parent, const char *rel_dir);

/* Rebuilds the serial number from one "key: value" answer line. A line
 * without a separator leaves it alone. */
void fru_parse_enc_mp_sn(char *line, kaSeaEnc *enc);

/* Splits a NUL-terminated line in place at the first separator after the
 * key's first character. The key starts after leading white space; the
 * value after at most one white-space character behind the separator and
 * ends at the first CR, LF or NUL (an empty value stays empty). Without a
 * separator *value is null. */
void s_parse_response_line_kv(char *line, char sep, char **key, char **value);

#endif
