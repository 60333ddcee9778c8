/*
 * Logging: three severities, an always-on display line, per-thread trace
 * files and a few dump helpers.
 *
 * Report at the place of an event with KA_LOG_CRIT / KA_LOG_WARN /
 * KA_LOG_INFO (printf-style); the line carries the reporting function's name
 * and source line. kaSeaLogCrit/Warn/Info write the tag and the text only.
 */
#ifndef SESENC_BASE_OM_LOG_H
#define SESENC_BASE_OM_LOG_H

#include <cstdint>
#include <cstdio>

enum kaSeaLogLevel : uint32_t {
    KA_SEA_LOG_CRIT = 1,
    KA_SEA_LOG_WARN = 2,
    KA_SEA_LOG_INFO = 3,
};

/* Terminal switch of a severity: off (0) for every severity. */
uint32_t kaSeaIsOutputTermEnabled(uint32_t severity);

/* The calling thread's trace stream, or null. */
FILE *kaSeaRetrieveOutputFile(void);

int kaSeaLogInfo(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int kaSeaLogWarn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int kaSeaLogCrit(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int kaSeaLogDisply(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Hex-dump hook for pages and answers: writes nothing, returns the block. */
const void *kaSeaLogHexDump(const char *title, const void *data, uint32_t len);
void kaSeaLogScreenHexDump(const char *title, const void *data, int32_t len);

int kaSeaLogInit(uint32_t flags);
int kaSeaLogClear(void);
int om_log_thread_register(uint32_t flags);
int om_log_thread_deregister(void);

int om_debug_severity_get(void);
int kaSeaCopy2WatchBuf(const void *data, uint32_t len);
/* Copy min(len, 8192) bytes of the watch buffer to dst; returns the count. */
uint32_t om_watch_buf_read(void *dst, uint32_t len);
void *alloc(size_t size);

/* Writes one line at the place of the event; see KA_LOG below. */
void om_log_line(uint32_t severity, const char *func, unsigned line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#define KA_LOG(sev, ...) om_log_line((sev), __func__, (unsigned)__LINE__, __VA_ARGS__)
#define KA_LOG_CRIT(...) KA_LOG(KA_SEA_LOG_CRIT, __VA_ARGS__)
#define KA_LOG_WARN(...) KA_LOG(KA_SEA_LOG_WARN, __VA_ARGS__)
#define KA_LOG_INFO(...) KA_LOG(KA_SEA_LOG_INFO, __VA_ARGS__)

#endif
