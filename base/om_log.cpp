/*
 * Logging: tagged lines to standard output (per-severity terminal switch) and
 * to the calling thread's trace file, plus the display line, the screen hex
 * dump and the watch buffer.
 *
 * One process-wide mutex serialises formatting, writing and every access to
 * the trace-slot table. Public entry points look the table up under that
 * mutex; code that already holds it uses s_lookup_unlocked().
 */
#include "base/om_log.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr unsigned kTraceSlots = 20;
constexpr size_t kFormatBufSize = 8192;
constexpr size_t kWatchBufSize = 8192;
constexpr uint32_t kFlagTraceFile = 2;
constexpr const char kTraceDir[] = "./log";

struct s_trace_node {
    uint8_t flags;
    FILE *stream;
    pthread_t thread;
    uint32_t in_use;
};

pthread_mutex_t om_log_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t om_watch_buf_mutex = PTHREAD_MUTEX_INITIALIZER;

/* Guarded by om_log_mutex. */
s_trace_node s_trace_file_arry[kTraceSlots];
bool is_trace_array_inited = false;
uint32_t total_thread_number = 0;
char sprint_buf[kFormatBufSize];

/* Number of slots holding an open stream; lets the line macro skip the
 * mutex and the formatting when nothing could receive the line. */
std::atomic<uint32_t> s_open_streams{0};

/* Guarded by om_watch_buf_mutex. */
uint8_t watchBuffer[kWatchBufSize];

const int g_dbg_ctrl_severity = 3;

const char *s_tag(uint32_t severity)
{
    switch (severity) {
    case KA_SEA_LOG_CRIT:
        return "[CRIT] ";
    case KA_SEA_LOG_WARN:
        return "[WARN] ";
    default:
        return "[INFO] ";
    }
}

/* The caller's trace stream; om_log_mutex must be held. Only a slot that
 * carries a stream counts, so a thread that also holds a slot without a
 * trace file still finds its stream. */
FILE *s_lookup_unlocked(void)
{
    if (!is_trace_array_inited)
        return nullptr;
    const pthread_t self = pthread_self();
    for (const s_trace_node &n : s_trace_file_arry) {
        if (n.in_use && n.stream && pthread_equal(n.thread, self))
            return n.stream;
    }
    return nullptr;
}

/* First free slot, marked in use; om_log_mutex must be held. */
s_trace_node *s_request_trace_node(void)
{
    for (s_trace_node &n : s_trace_file_arry) {
        if (!n.in_use) {
            n.in_use = 1;
            return &n;
        }
    }
    return nullptr;
}

/* Give a slot back; om_log_mutex must be held. */
void s_release_trace_node(s_trace_node *n)
{
    if (n->stream) {
        std::fclose(n->stream);
        s_open_streams.fetch_sub(1, std::memory_order_relaxed);
    }
    *n = s_trace_node{};
}

/* Format into sprint_buf; om_log_mutex must be held. Returns the length of
 * what the buffer holds, which is cut to the buffer for long messages. */
size_t s_format_locked(const char *fmt, va_list ap)
{
    int n = std::vsnprintf(sprint_buf, sizeof sprint_buf, fmt, ap);
    if (n < 0) {
        sprint_buf[0] = '\0';
        return 0;
    }
    return std::min(static_cast<size_t>(n), sizeof sprint_buf - 1);
}

void s_write_line(FILE *to, const char *tag, const char *prefix, size_t prefix_len,
                  const char *text, size_t text_len)
{
    std::fputs(tag, to);
    if (prefix_len)
        std::fwrite(prefix, 1, prefix_len, to);
    std::fwrite(text, 1, text_len, to);
    std::fputc('\n', to);
    std::fflush(to);
}

int s_log_call(uint32_t severity, bool always_stdout, const char *fmt, va_list ap)
{
    pthread_mutex_lock(&om_log_mutex);
    const size_t len = s_format_locked(fmt, ap);
    const char *tag = s_tag(severity);
    if (always_stdout || kaSeaIsOutputTermEnabled(severity))
        s_write_line(stdout, tag, nullptr, 0, sprint_buf, len);
    if (FILE *trace = s_lookup_unlocked())
        s_write_line(trace, tag, nullptr, 0, sprint_buf, len);
    return pthread_mutex_unlock(&om_log_mutex);
}

} // namespace

uint32_t kaSeaIsOutputTermEnabled(uint32_t /*severity*/)
{
    return 0;
}

FILE *kaSeaRetrieveOutputFile(void)
{
    pthread_mutex_lock(&om_log_mutex);
    FILE *f = s_lookup_unlocked();
    pthread_mutex_unlock(&om_log_mutex);
    return f;
}

void om_log_line(uint32_t severity, const char *func, unsigned line, const char *fmt, ...)
{
    const bool term = kaSeaIsOutputTermEnabled(severity) != 0;
    if (!term && s_open_streams.load(std::memory_order_relaxed) == 0)
        return;

    pthread_mutex_lock(&om_log_mutex);
    FILE *trace = s_lookup_unlocked();
    if (term || trace) {
        char prefix[256];
        int p = std::snprintf(prefix, sizeof prefix, "[%s]:[Line: %u] ", func ? func : "", line);
        size_t plen = p < 0 ? 0 : std::min(static_cast<size_t>(p), sizeof prefix - 1);
        va_list ap;
        va_start(ap, fmt);
        const size_t len = s_format_locked(fmt, ap);
        va_end(ap);
        const char *tag = s_tag(severity);
        if (term)
            s_write_line(stdout, tag, prefix, plen, sprint_buf, len);
        if (trace)
            s_write_line(trace, tag, prefix, plen, sprint_buf, len);
    }
    pthread_mutex_unlock(&om_log_mutex);
}

int kaSeaLogInfo(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = s_log_call(KA_SEA_LOG_INFO, false, fmt, ap);
    va_end(ap);
    return rc;
}

int kaSeaLogWarn(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = s_log_call(KA_SEA_LOG_WARN, false, fmt, ap);
    va_end(ap);
    return rc;
}

int kaSeaLogCrit(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = s_log_call(KA_SEA_LOG_CRIT, false, fmt, ap);
    va_end(ap);
    return rc;
}

int kaSeaLogDisply(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = s_log_call(KA_SEA_LOG_INFO, true, fmt, ap);
    va_end(ap);
    return rc;
}

const void *kaSeaLogHexDump(const char * /*title*/, const void *data, uint32_t /*len*/)
{
    return data;
}

void kaSeaLogScreenHexDump(const char *title, const void *data, int32_t len)
{
    pthread_mutex_lock(&om_log_mutex);
    FILE *trace = s_lookup_unlocked();
    auto emit = [trace](const char *text, size_t n) {
        std::fwrite(text, 1, n, stdout);
        if (trace) {
            std::fwrite(text, 1, n, trace);
            std::fflush(trace);
        }
    };
    if (title) {
        char head[512];
        int n = std::snprintf(head, sizeof head, "%s, len = %d :\n", title, static_cast<int>(len));
        if (n > 0)
            emit(head, std::min(static_cast<size_t>(n), sizeof head - 1));
    }
    if (data && len > 0) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const auto *bytes = static_cast<const uint8_t *>(data);
        const size_t total = static_cast<size_t>(len);
        for (size_t off = 0; off < total; off += 16) {
            const size_t cnt = std::min<size_t>(16, total - off);
            char row[67];
            std::memset(row, ' ', 66);
            for (size_t j = 0; j < cnt; j++) {
                const uint8_t b = bytes[off + j];
                row[3 * j] = kHex[b >> 4];
                row[3 * j + 1] = kHex[b & 0x0f];
                row[50 + j] = (b >= 0x20 && b <= 0x7e) ? static_cast<char>(b) : '.';
            }
            row[50 + cnt] = '\n';
            emit(row, 51 + cnt);
        }
    }
    pthread_mutex_unlock(&om_log_mutex);
}

int om_log_thread_register(uint32_t flags)
{
    pthread_mutex_lock(&om_log_mutex);
    if (!is_trace_array_inited) {
        for (s_trace_node &n : s_trace_file_arry)
            n = s_trace_node{};
        is_trace_array_inited = true;
    }
    s_trace_node *node = s_request_trace_node();
    if (!node) {
        pthread_mutex_unlock(&om_log_mutex);
        return -1;
    }
    node->flags = static_cast<uint8_t>(flags);
    /* The owner is recorded for every slot, so the thread can give it back. */
    node->thread = pthread_self();
    if (!(flags & kFlagTraceFile)) {
        pthread_mutex_unlock(&om_log_mutex);
        return 0;
    }
    pthread_mutex_unlock(&om_log_mutex);

    /* The slot stays reserved (without a stream) while the directory is
     * made outside the lock. */
    bool dir_ok = true;
    struct stat st {};
    if (::stat(kTraceDir, &st) != 0) {
        if (::mkdir(kTraceDir, 0777) != 0 && errno != EEXIST)
            dir_ok = false;
        else
            dir_ok = ::stat(kTraceDir, &st) == 0 && S_ISDIR(st.st_mode);
    } else if (!S_ISDIR(st.st_mode)) {
        dir_ok = false;
    }

    pthread_mutex_lock(&om_log_mutex);
    if (!dir_ok) {
        s_release_trace_node(node);
        pthread_mutex_unlock(&om_log_mutex);
        return 17;
    }
    total_thread_number++;
    const uint32_t secs = static_cast<uint32_t>(std::time(nullptr)) & 0x3FFFFFu;
    const uint32_t number = total_thread_number + 10u * secs;
    char path[64];
    std::snprintf(path, sizeof path, "%s/%u", kTraceDir, number);
    FILE *f = std::fopen(path, "w+");
    if (!f) {
        s_release_trace_node(node);
        pthread_mutex_unlock(&om_log_mutex);
        return -1;
    }
    node->stream = f;
    s_open_streams.fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&om_log_mutex);
    return 0;
}

int om_log_thread_deregister(void)
{
    const pthread_t self = pthread_self();
    kaSeaLogInfo("om_log_thread_deregister for thread id:%lu", static_cast<unsigned long>(self));

    pthread_mutex_lock(&om_log_mutex);
    if (is_trace_array_inited) {
        for (s_trace_node &n : s_trace_file_arry) {
            if (n.in_use && pthread_equal(n.thread, self)) {
                s_release_trace_node(&n);
                pthread_mutex_unlock(&om_log_mutex);
                return 0;
            }
        }
    }
    pthread_mutex_unlock(&om_log_mutex);
    return -1;
}

int kaSeaLogInit(uint32_t flags)
{
    return om_log_thread_register(flags);
}

int kaSeaLogClear(void)
{
    return om_log_thread_deregister();
}

int om_debug_severity_get(void)
{
    return g_dbg_ctrl_severity;
}

int kaSeaCopy2WatchBuf(const void *data, uint32_t len)
{
    pthread_mutex_lock(&om_watch_buf_mutex);
    std::memset(watchBuffer, 0, sizeof watchBuffer);
    if (data)
        std::memcpy(watchBuffer, data, std::min<size_t>(len, sizeof watchBuffer));
    return pthread_mutex_unlock(&om_watch_buf_mutex);
}

uint32_t om_watch_buf_read(void *dst, uint32_t len)
{
    if (!dst)
        return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(len, sizeof watchBuffer));
    pthread_mutex_lock(&om_watch_buf_mutex);
    std::memcpy(dst, watchBuffer, n);
    pthread_mutex_unlock(&om_watch_buf_mutex);
    return n;
}

void *alloc(size_t size)
{
    return std::calloc(1, size);
}
