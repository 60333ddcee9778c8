/*
 * Process-level services: the clock, whole-file record locks, the
 * single-instance check and the two runners of external commands.
 *
 * The runners take an argument vector (program, then its arguments, ended by
 * a null pointer) and start the program directly, without a shell: no element
 * is ever read as shell text. The program is looked up on the search path
 * when its name holds no slash. A caller that needs a pipeline passes the
 * shell with "-c", a fixed script, a name for the script and the outside
 * values as further elements that the script reads as "$1", "$2", ...
 */
#ifndef SESENC_BASE_OM_UTIL_H
#define SESENC_BASE_OM_UTIL_H

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

/* Time-of-day constants. */
inline constexpr timeval ZERO_SECOND = {0, 0};
inline constexpr timeval TEN_SECOND = {12, 0}; /* twelve seconds, as it always was */
inline constexpr timeval THREE_MINUTES = {180, 0};

/* The current time of day. */
timeval TimeNow(void);

/* The current time in whole seconds. */
time_t om_get_current_time(void);

/* Process-wide interval timer (one user at a time): start, then end, which
 * returns the elapsed whole milliseconds, truncated toward zero. */
void om_time_count_start(void);
int64_t om_time_count_end(void);

/* Writes the current UTC time as "YYYY-MM-DD hh:mm:ss.mmm" into buf, cut to
 * size with its terminator; returns the length of the full text. */
int kaSeaFmtTimeString(char *buf, size_t size);

/* The file name of a path: what follows its last '/', the whole path
 * when it has none. */
const char *om_base_name(const char *path);

/* Lock types of lock_set(), the system's record-lock types. */
enum : int {
    OM_LOCK_READ = 0,
    OM_LOCK_WRITE = 1,
    OM_LOCK_UNLOCK = 2,
};

/* Whole-file write lock without waiting: 0, or -1 with errno set. */
int s_lockfile(int fd);

/* Sets (type 0 or 1) or releases (type 2) a whole-file lock without waiting.
 * 0 after setting a lock, 17 after releasing one; on failure a CRIT line and
 * 17. */
int lock_set(int fd, int type);

/* Single-instance check: 0 when this process now holds the lock file at path
 * (truncated to its process id in decimal and a NUL; kept open for the life
 * of the process), 17 when another process holds it or it cannot be opened,
 * locked or written. Programs whose settings turn the check off get 0 at once
 * and no file is touched. */
int om_already_running(const char *path);

/* Runs a program and waits for it: 0 when it exited with 0, else a CRIT
 * line and 17 (also when it was killed by a signal or could not be
 * started). Programs whose settings turn the exit-status check off get 0
 * whatever happened. */
int exec_sh_cmd(const char *const argv[]);

/* The same with the exit status always judged, whatever the program's
 * settings: for steps whose failure must never pass for success. */
int exec_sh_cmd_checked(const char *const argv[]);

/* Runs a program with the exit status judged and its standard output
 * collected into out (size bytes, not terminated), the length in *len.
 * 0; 17 when it failed, could not be started, or printed size bytes or
 * more. */
int exec_cmd_output(const char *const argv[], char *out, size_t size, size_t *len);

/* Room exec_cmd() needs in its output buffer. */
inline constexpr size_t OM_EXEC_CMD_OUT_MAX = 4096;

/* Runs a program with its standard output read through a pipe and copies the
 * last line it printed, less a trailing newline, into out (which has room
 * for OM_EXEC_CMD_OUT_MAX bytes, or is null to only run the program). Lines
 * are read in pieces of at most 4095 characters; the last piece counts as the
 * last line. When nothing was printed out is left untouched. 0 when the
 * program started (its exit status is not judged), -1 when it could not. */
int exec_cmd(const char *const argv[], char *out);

/* Receives one piece of a program's output; nonzero stops further pieces
 * (the rest is still read and dropped, so the program can end). */
typedef int (*om_exec_sink)(void *ctx, const void *data, size_t len);

/* Runs a program with its standard output read through a pipe and handed to
 * sink in pieces of at most piece bytes as they arrive; its standard error
 * stays where ours goes. 0 when the program started (its exit status is not
 * judged), -1 with errno set when it could not (also when it is not found or
 * not executable). */
int exec_cmd_stream(const char *const argv[], size_t piece, om_exec_sink sink, void *ctx);

#endif
