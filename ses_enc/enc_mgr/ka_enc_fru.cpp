#include "ses_enc/enc_mgr/ka_enc_fru.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/om_buf.h"
#include "base/om_log.h"
#include "base/om_util.h"
#include "ses_enc/enc_mgr/ka_cli_answer.h"
#include "ses_enc/enc_mgr/ka_cli_ses.h"
#include "ses_enc/enc_mgr/ka_enc_model.h"

namespace {

/* An answer line is read in pieces of at most this many characters. */
constexpr int s_line_max = 255;

/* Handlers of answer lines, by the key text that starts the line. */
struct s_fru_line_handler {
    const char *key;
    void (*handler)(char *line, kaSeaEnc *enc);
};
// The row with the null key ends the walk in s_parse_fru_file, so new rows belong above it.
const s_fru_line_handler fru_store_funcs[] = {
    {"Midplane Board MFG Serial Number", fru_parse_enc_mp_sn},
    {nullptr, nullptr},
};

bool s_is_space(char c)
{
    // Plain comparisons also work for negative char values, which the library's isspace must not
    // be given.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/* Closes a descriptor on every way out. */
class s_fd {
public:
    explicit s_fd(int fd = -1) : fd_(fd) {}
    ~s_fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // Two copies would both close the same descriptor, possibly after the number had been reused.
    s_fd(const s_fd &) = delete;
    s_fd &operator=(const s_fd &) = delete;
    int get() const { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool s_write_all(int fd, const uint8_t *data, size_t len)
{
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        // An interrupted write has written nothing and is repeated. A short write instead moves
        // data and len on, so the next round sends the rest.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

/* Sends "fru get" until an answer arrives whole and long enough. 0 with a
 * valid answer in *answer, 0 with an empty one when none was, or the
 * exchange's code. A serial taken from an answer that broke off or was cut
 * could be a piece of the line: such an answer is never taken. One that
 * broke off is tried again like a short one; one cut at the reads allowed
 * would be cut the same way again, so it ends the tries. */
int s_fetch_fru(kaSeaEnc *enc, kaSeaDataBuf *answer)
{
    for (uint32_t i = 0; i < KA_SEA_FRU_TRIES; i++) {
        kaSeaDataBuf a = {};
        kaSeaCliAnswerEnd end = KA_CLI_ANSWER_WHOLE;
        const uint32_t rc = kaSeaExcCliSesCmdEnd(enc, "fru get", &a, &end);
        if (rc != 0)
            return static_cast<int>(rc);
        if (end == KA_CLI_ANSWER_WHOLE && a.len > KA_SEA_FRU_MIN_ANSWER) {
            *answer = a;
            return 0;
        }
        if (end != KA_CLI_ANSWER_WHOLE)
            KA_LOG_WARN("fru get answer not taken: %s after %u bytes, the serial number stays",
                        ka_cli_answer_end2str(end), a.len);
        if (a.data)
            kaSeaRelDataBuf(&a);
        if (end == KA_CLI_ANSWER_CUT)
            return 0;
    }
    KA_LOG_CRIT("fru get data invalid");
    return 0;
}

/* Walks the file's lines through the handler table. */
void s_parse_fru_file(int fd, kaSeaEnc *enc)
{
    // Takes over the descriptor: fclose closes it through the stream, and the explicit close
    // covers the case where no stream was made. The caller must not close it again.
    FILE *f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return;
    }
    char line[s_line_max + 1];
    // A line longer than 255 characters arrives in several pieces, and each piece is matched
    // against the keys as if it were a line of its own.
    while (std::fgets(line, sizeof line, f)) {
        for (const s_fru_line_handler *h = fru_store_funcs; h->key; h++) {
            if (std::strncmp(line, h->key, std::strlen(h->key)) == 0) {
                h->handler(line, enc);
                break;
            }
        }
    }
    std::fclose(f);
}

} // namespace

void s_parse_response_line_kv(char *line, char sep, char **key, char **value)
{
    *key = line;
    *value = nullptr;
    if (!line)
        return;
    char *k = line;
    while (*k && s_is_space(*k))
        k++;
    *key = k;
    if (*k == '\0')
        return;
    // The search starts one character into the key, so a separator in first place is not taken and
    // the key is never empty. " Name: AB12" gives "Name" and "AB12"; both point into the line,
    // which is cut up in place.
    char *s = std::strchr(k + 1, sep);
    if (!s)
        return;
    *s = '\0';
    char *v = s + 1;
    // Skips a single blank only; further blanks stay in the value. A line end is left for the loop
    // below, which then yields an empty value.
    if (*v && s_is_space(*v) && *v != '\r' && *v != '\n')
        v++;
    char *end = v;
    while (*end && *end != '\r' && *end != '\n')
        end++;
    *end = '\0';
    *value = v;
}

void fru_parse_enc_mp_sn(char *line, kaSeaEnc *enc)
{
    if (!line || !enc)
        return;
    char *key = nullptr;
    char *value = nullptr;
    s_parse_response_line_kv(line, ':', &key, &value);
    if (!value)
        return;
    char work[KA_SEA_ENC_SN_LEN + 1];
    std::memset(work, ' ', sizeof work);
    // Keeps at most the first six characters of the present number and puts "00" and the value
    // behind them: "ABCDEF123" with "XY7" gives "ABCDEF00XY7", cut to KA_SEA_ENC_SN_LEN
    // characters.
    const int prefix = static_cast<int>(strnlen(enc->sn, 6));
    std::snprintf(work, sizeof work, "%.*s00%s", prefix, enc->sn, value);
    std::memcpy(enc->sn, work, KA_SEA_ENC_SN_LEN);
}

// Walks rel_dir one component at a time, creating and opening each below the descriptor of the one
// before: "a/b" makes a under parent, then b under a. The caller owns the returned descriptor.
int ses_open_private_dir(const char *parent, const char *rel_dir)
{
    if (!parent || !rel_dir)
        return -1;
    s_fd dir(open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return -1;
    const std::string_view rel(rel_dir);
    size_t pos = 0;
    while (pos < rel.size()) {
        size_t slash = rel.find('/', pos);
        if (slash == std::string_view::npos)
            slash = rel.size();
        const std::string comp(rel.substr(pos, slash - pos));
        pos = slash + 1;
        if (comp.empty())
            continue;
        // Either name would break the walk downwards; ".." would leave the parent's tree.
        if (comp == "." || comp == "..")
            return -1;
        if (mkdirat(dir.get(), comp.c_str(), 0700) != 0 && errno != EEXIST) {
            KA_LOG_CRIT("cannot create %s below %s: %s", comp.c_str(), parent, std::strerror(errno));
            return -1;
        }
        s_fd next(openat(dir.get(), comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        // The checks run on the opened descriptor, not on the name, so the directory examined is
        // the one used next. A directory that already existed must pass them too.
        if (next.get() < 0 || fstat(next.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid()) {
            KA_LOG_CRIT("refusing scratch directory %s below %s", comp.c_str(), parent);
            return -1;
        }
        dir.reset(next.release());
    }
    return dir.release();
}

int ses_update_sn_from_fru_in(kaSeaEnc *enc, const char *parent, const char *rel_dir)
{
    if (!enc)
        return 2;
    const timeval now = TimeNow();
    s_fd dir(ses_open_private_dir(parent, rel_dir));
    if (dir.get() < 0)
        return -1;
    char name[64];
    std::snprintf(name, sizeof name, "fru_%lu_%lu.txt", static_cast<unsigned long>(now.tv_sec),
                  static_cast<unsigned long>(now.tv_usec));
    // O_EXCL refuses an existing name, so two calls with the same timestamp cannot share a file;
    // the second one fails.
    s_fd file(openat(dir.get(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        KA_LOG_CRIT("cannot create the fru temp file %s: %s", name, std::strerror(errno));
        return -1;
    }

    kaSeaDataBuf answer = {};
    int rc = s_fetch_fru(enc, &answer);
    if (rc == 0 && answer.data) {
        // Reading starts at the descriptor's current position, which is the end after the write,
        // so without the seek the parser would see no lines.
        const bool written = s_write_all(file.get(), answer.data, answer.len) &&
                             lseek(file.get(), 0, SEEK_SET) == 0;
        kaSeaRelDataBuf(&answer);
        if (written) {
            s_parse_fru_file(file.release(), enc);
        } else {
            KA_LOG_CRIT("cannot write the fru temp file %s: %s", name, std::strerror(errno));
            rc = -1;
        }
    }
    // Reached on every path after the file was created, including a failed fetch. Removal by
    // directory descriptor does not depend on the path still leading there.
    unlinkat(dir.get(), name, 0);
    return rc;
}

int kaSeaUpdatePnSnFromEncFru(kaSeaEnc *enc)
{
    return ses_update_sn_from_fru_in(enc, KA_SEA_SCRATCH_PARENT, KA_SEA_SCRATCH_REL);
}
