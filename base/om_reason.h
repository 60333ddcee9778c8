/*
 * Why a step failed, in words the user can act on.
 *
 * Log lines are silent in the programs; a step that can fail for several
 * reasons the user must see (a package member, an image-list line, an image
 * file) records its reason here where it fails, and the program prints it
 * beside its own failure line. One text per thread; a step clears it when it
 * starts, so a text is never left over from an earlier step.
 *
 * A reason takes outside text (the names a package gives its members and
 * images): every byte outside 20h-7Eh in it is written as \xNN, so that no
 * control sequence of a hostile package reaches the terminal.
 */
#ifndef SESENC_BASE_OM_REASON_H
#define SESENC_BASE_OM_REASON_H

#include <string>
#include <string_view>

void om_reason_clear(void);
/* Sets the text (printf-style; one line, at most 511 characters, cut
 * before an escape that does not fit). */
void om_reason_set(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* The text, or "" when nothing was recorded since the last clear. */
const char *om_reason(void);

/* text with every byte outside 20h-7Eh written as \xNN (upper-case hex):
 * for outside text printed other than through a reason. */
std::string om_printable(std::string_view text);

#endif
