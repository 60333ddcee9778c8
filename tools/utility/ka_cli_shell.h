/*
 * The user's command line to the expander firmware: an interactive shell
 * that prompts, reads a line, sends it and prints the answer until "quit" or
 * the end of input, and a one-shot command. Both take the transport from the
 * stored platform: the CLI-over-SES page on PMC (the raw line, line end
 * included), WRITE/READ BUFFER on LSI (the line filtered of quotes and
 * control characters). Answers are written to standard output exactly as
 * received.
 */
#ifndef SESENC_TOOLS_UTILITY_KA_CLI_SHELL_H
#define SESENC_TOOLS_UTILITY_KA_CLI_SHELL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct kaSeaEnc;

/* The shell's line buffer: at most this many characters and a NUL. */
inline constexpr size_t KA_SES_CLI_LINE_MAX = 1279;

/* "CLI Shell $" on LSI; else "ESCE A $" / "ESCE B $" for canister number 1 / 2
 * (3 and 4 read as 1 and 2), "ESCE ? $" for any other. */
const char *kaSesGetCliOverSesPrompt(int canister);

/* Run the interactive shell on standard input and output. */
void kaSesCliOverSesLoop(kaSeaEnc *enc);

/* Result of the one-shot command for an answer that did not arrive whole. */
inline constexpr uint32_t KA_SES_CLI_INCOMPLETE = 17;

/* Run one command given on the command line ("##" stands for a blank) and
 * print its answer. 0 when the exchange succeeded, also when there was
 * nothing to send (no text, or nothing left after the LSI filter); else the
 * exchange's result (no answer printed), 0x5003 for a text that does not
 * fit the line buffer (nothing sent), or KA_SES_CLI_INCOMPLETE when the
 * answer broke off or was cut at the read limit: what arrived is printed
 * and the break told on standard error. The shell prints such an answer
 * the same way and goes on. */
uint32_t kaSesCliOverSesWOInteraction(kaSeaEnc *enc, const char *cmd);

/* Copy src without double quotes, single quotes, control and non-printable
 * characters, then a NUL. dst and src may be the same buffer. */
void kaSeaFilterInputCmd(char *dst, const char *src);

/* Turn each "##" of src into one blank, left to right, into dst of cap bytes
 * (NUL-terminated). The length written, or -1 (dst empty) when it does not
 * fit. */
long kaSesCliOneShotConvert(char *dst, size_t cap, const char *src);

/* Read one line from in into buf of cap bytes, the line end kept.
 * 1: a line (NUL-terminated); 0: the end of input before any character;
 * -1: the line, with its line end, did not fit: it was read up to its end
 * and dropped (buf empty). */
int kaSesCliReadLine(FILE *in, char *buf, size_t cap);

#endif
