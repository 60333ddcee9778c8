/*
 * The word that puts the expander firmware's CLI into its diagnostic mode,
 * where the commands that reset vital product data are taken; "exit" leaves
 * the mode again. Sent as it stands, stars included.
 */
#ifndef SESENC_TOOLS_UTILITY_KA_DIAG_MODE_H
#define SESENC_TOOLS_UTILITY_KA_DIAG_MODE_H

inline constexpr const char KA_SEA_DIAG_MODE_WORD[] = "**<kos_vamul>**";
inline constexpr const char KA_SEA_DIAG_MODE_EXIT[] = "exit";

static_assert(sizeof KA_SEA_DIAG_MODE_WORD - 1 == 15, "the diagnostic-mode word has 15 characters");

#endif
