/* Package unpacking: the real unzip, into a fresh private directory, and a
 * check of what it made before anything of it is read. */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/om_log.h"
#include "base/om_reason.h"
#include "base/om_util.h"
#include "ses_enc/enc_mgr/ka_enc_fru.h"
#include "ses_enc/enc_mgr/ka_fw_upgrade.h"

namespace {

/* Member listing of a package: at most this many bytes of names. */
constexpr size_t kListingMax = 1 << 20;
/* The password unzip is given, so that it never asks for one. */
constexpr const char *kNoPassword = "sesfwup-takes-no-encrypted-member";
/* Directory depth the removal descends, at most. */
constexpr int kRemoveDepth = 64;

// Holds one descriptor and closes it on whichever return path is taken. Copying is disabled
// because two copies would close the same number twice, and by the second close that number might
// belong to another open file.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        // A failed open is held as -1, so callers can wrap the result first and test fd
        // afterwards.
        if (fd >= 0)
            close(fd);
    }
};

// closedir also closes the descriptor handed to fdopendir, so once a Dir exists the raw descriptor
// must not be closed separately.
struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

/* Removes the entry name of the directory at, descending into
 * directories without following any link. */
int s_remove_at(int at, const char *name, int depth)
{
    struct stat st;
    // A missing entry counts as removed. Since links are not followed, a link to a directory shows
    // up as a link and is itself unlinked below, leaving its target untouched.
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(at, name, 0) == 0 || errno == ENOENT ? 0 : -1;
    // The starting entry has depth 0, so directories at depths 0 to 63 are entered and one at
    // depth 64 is refused; a plain file at that depth has already been unlinked above. Each level
    // keeps a directory open, so the limit also bounds descriptors and stack.
    if (depth >= kRemoveDepth)
        return -1;
    // O_NOFOLLOW makes this fail if the directory was replaced by a link after the fstatat.
    const int sub = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0)
        return -1;
    Dir dir(fdopendir(sub));
    if (!dir) {
        // A failed fdopendir leaves the descriptor with the caller, so it is closed by hand here.
        close(sub);
        return -1;
    }
    int rc = 0;
    // The names are copied before anything is deleted, so the removals do not change the directory
    // while readdir is walking it, and no name relies on the buffer readdir reuses.
    std::vector<std::string> names;
    while (const dirent *e = readdir(dir.get())) {
        const std::string_view n(e->d_name);
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    // One failure does not stop the loop: the remaining entries are still removed and the failure
    // is kept in rc.
    for (const std::string &n : names) {
        if (s_remove_at(dirfd(dir.get()), n.c_str(), depth + 1) != 0)
            rc = -1;
    }
    dir.reset();
    if (unlinkat(at, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        rc = -1;
    return rc;
}

bool s_ends_with(std::string_view s, std::string_view suffix)
{
    // The size test comes first because the subtraction would wrap for a shorter string. A string
    // equal to the suffix matches too.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

/* A member name that escapes its directory: absolute, or a ".." component. */
bool s_hostile_name(std::string_view name)
{
    // Empty names and names with a backslash are refused here as well.
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos)
        return true;
    size_t pos = 0;
    // Whole components are compared, so "a/../b" is refused while "a..b" passes. The last
    // component sets pos to size + 1, which ends the loop.
    while (pos <= name.size()) {
        size_t slash = name.find('/', pos);
        if (slash == std::string_view::npos)
            slash = name.size();
        if (name.substr(pos, slash - pos) == "..")
            return true;
        pos = slash + 1;
    }
    return false;
}

/* Splits a text into its lines (without line feeds), empty ones dropped. */
std::vector<std::string_view> s_lines(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

/* The blank-separated words of a line. */
std::vector<std::string_view> s_words(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ')
            pos++;
        const size_t end = line.find(' ', pos);
        const std::string_view w = line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (!w.empty())
            out.push_back(w);
        pos = end == std::string_view::npos ? line.size() : end;
    }
    return out;
}

/* One member line of zipinfo's short listing ("-Zs"): permissions,
 * version, system, uncompressed size, the text/binary flag (upper case
 * when the member is encrypted) with the extra-field flag, method, date,
 * time, name. False for the archive's header and totals lines. */
bool s_member_line(std::string_view line, uint64_t *size, bool *encrypted)
{
    const std::vector<std::string_view> w = s_words(line);
    if (w.size() < 9 || w[3].empty() || w[3].find_first_not_of("0123456789") != std::string_view::npos ||
        w[4].size() != 2 || std::string_view("tbTB").find(w[4][0]) == std::string_view::npos)
        return false;
    uint64_t v = 0;
    for (char c : w[3]) {
        if (v > (UINT64_MAX - 9) / 10)
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *size = v;
    *encrypted = w[4][0] == 'T' || w[4][0] == 'B';
    return true;
}

/* Where an expanded size stands against the bound and the free space. */
enum class Room { fits, beyond_bound, beyond_free };

constexpr Room s_room(uint64_t expanded, uint64_t free_bytes)
{
    if (expanded > KA_SEA_FW_UNPACK_MAX)
        return Room::beyond_bound;
    return expanded <= free_bytes ? Room::fits : Room::beyond_free;
}

/* The base names of the package's file members, from unzip's own listings,
 * checked before anything is extracted: no name that leaves its directory,
 * no two of one name, no encrypted member (unzip would ask for a password),
 * and a total expanded size within KA_SEA_FW_UNPACK_MAX and the free space
 * below dir_fd. 0, or -1 (om_reason() says why), or the runner's result. */
int s_list_members(const char *package, int dir_fd, std::set<std::string> *names)
{
    std::vector<char> out(kListingMax);
    size_t len = 0;
    const char *argv[] = {"unzip", "-Z1", package, nullptr};
    int rc = exec_cmd_output(argv, out.data(), out.size(), &len);
    if (rc != 0) {
        om_reason_set("unzip cannot list it (missing, not a zip archive, or a listing over %zu bytes)", kListingMax);
        return rc;
    }
    const std::string listing(out.data(), len);
    const char *argv_s[] = {"unzip", "-Zs", package, nullptr};
    rc = exec_cmd_output(argv_s, out.data(), out.size(), &len);
    if (rc != 0) {
        om_reason_set("unzip cannot list its members' sizes");
        return rc;
    }
    const std::string detail(out.data(), len);

    const std::vector<std::string_view> members = s_lines(listing);
    std::vector<std::pair<uint64_t, bool>> sizes;
    for (std::string_view line : s_lines(detail)) {
        uint64_t size = 0;
        bool encrypted = false;
        if (s_member_line(line, &size, &encrypted))
            sizes.push_back({size, encrypted});
    }
    if (sizes.size() != members.size()) {
        om_reason_set("its listings of %zu names and %zu sizes do not agree", members.size(), sizes.size());
        return -1;
    }
    uint64_t total = 0;
    for (size_t i = 0; i < members.size(); i++) {
        const std::string_view line = members[i];
        const std::string shown(line);
        if (s_hostile_name(line)) {
            om_reason_set("member %s leaves its directory", shown.c_str());
            KA_LOG_CRIT("package member %s leaves its directory", shown.c_str());
            return -1;
        }
        if (sizes[i].second) {
            om_reason_set("member %s is encrypted", shown.c_str());
            KA_LOG_CRIT("package member %s is encrypted", shown.c_str());
            return -1;
        }
        /* Saturated: sizes declared near 2^64 must not wrap to a total
         * that passes the bound. */
        total = sizes[i].first > UINT64_MAX - total ? UINT64_MAX : total + sizes[i].first;
        if (line.back() == '/')
            continue; /* a directory entry: nothing is extracted for it */
        const std::string base(line.substr(line.rfind('/') + 1));
        if (!names->insert(base).second) {
            om_reason_set("two members are named %s", base.c_str());
            KA_LOG_CRIT("package holds two members named %s", base.c_str());
            return -1;
        }
    }
    struct statvfs vfs;
    if (fstatvfs(dir_fd, &vfs) != 0) {
        om_reason_set("the free space of the scratch folder cannot be read: %s", std::strerror(errno));
        return -1;
    }
    const uint64_t free_bytes = uint64_t{vfs.f_bavail} * vfs.f_frsize;
    const Room room = s_room(total, free_bytes);
    if (room == Room::beyond_bound) {
        om_reason_set("its members expand to %llu bytes, more than %llu", static_cast<unsigned long long>(total),
                      static_cast<unsigned long long>(KA_SEA_FW_UNPACK_MAX));
        KA_LOG_CRIT("package expands to %llu bytes", static_cast<unsigned long long>(total));
        return -1;
    }
    if (room == Room::beyond_free) {
        om_reason_set("its members expand to %llu bytes, the scratch folder has %llu bytes free",
                      static_cast<unsigned long long>(total), static_cast<unsigned long long>(free_bytes));
        KA_LOG_CRIT("package expands to %llu bytes, %llu free", static_cast<unsigned long long>(total),
                    static_cast<unsigned long long>(free_bytes));
        return -1;
    }
    return 0;
}

/* What unzip left in the unpack directory: only regular files, exactly the
 * listed ones. The one ".conf" file's name, or -1. */
int s_check_unpacked(int dir_fd, const std::set<std::string> &listed, std::string *conf)
{
    const int fd = dup(dir_fd);
    if (fd < 0)
        return -1;
    Dir dir(fdopendir(fd));
    if (!dir) {
        close(fd);
        return -1;
    }
    std::set<std::string> found;
    while (const dirent *e = readdir(dir.get())) {
        const std::string_view n(e->d_name);
        if (n == "." || n == "..")
            continue;
        struct stat st;
        if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            om_reason_set("unpacked entry %s is not a regular file", e->d_name);
            KA_LOG_CRIT("unpacked entry %s is not a regular file", e->d_name);
            return -1;
        }
        found.emplace(n);
    }
    if (found != listed) {
        om_reason_set("the files unpacked are not the members it lists");
        KA_LOG_CRIT("unpacked files differ from the package's members");
        return -1;
    }
    std::vector<std::string> confs;
    for (const std::string &n : found) {
        if (n[0] != '.' && s_ends_with(n, ".conf"))
            confs.push_back(n);
    }
    if (confs.size() != 1) {
        if (confs.empty())
            om_reason_set("it holds no \".conf\" image list");
        else
            om_reason_set("it holds %zu \".conf\" image lists (%s, %s ...), one is allowed", confs.size(),
                          confs[0].c_str(), confs[1].c_str());
        KA_LOG_CRIT("package holds %zu image list files", confs.size());
        return -1;
    }
    *conf = confs.front();
    return 0;
}

} // namespace

int ses_unpack_full_image_in(const char *parent, const char *rel_dir, uint32_t session_id,
                             const char *package, char *unpack_dir, char *list_file)
{
    om_reason_clear();
    if (!parent || !rel_dir || !package || !unpack_dir || !list_file)
        return -1;
    Fd scratch(ses_open_private_dir(parent, rel_dir));
    if (scratch.fd < 0) {
        om_reason_set("the scratch folder %s/%s cannot be made private to this user", parent, rel_dir);
        KA_LOG_CRIT("Error Code: %u", static_cast<unsigned>(-1));
        return -1;
    }
    char name[16];
    std::snprintf(name, sizeof name, "%u", session_id);
    const int n = std::snprintf(unpack_dir, KA_SEA_FW_UNPACK_PATH_MAX, "%s/%s/%s", parent,
                                rel_dir, name);
    if (n < 0 || n >= static_cast<int>(KA_SEA_FW_UNPACK_PATH_MAX))
        return -1;

    /* A fresh, empty directory of our own: whatever an earlier run left
     * there goes first, links not followed. */
    if (s_remove_at(scratch.fd, name, 0) != 0 || mkdirat(scratch.fd, name, 0700) != 0) {
        om_reason_set("the unpack folder %s cannot be made: %s", unpack_dir, std::strerror(errno));
        KA_LOG_CRIT("cannot make the unpack directory %s: %s", unpack_dir, std::strerror(errno));
        return -1;
    }
    Fd unpack(openat(scratch.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (unpack.fd < 0 || fstat(unpack.fd, &st) != 0 || st.st_uid != geteuid() ||
        fchmod(unpack.fd, 0700) != 0) {
        om_reason_set("the unpack folder %s cannot be opened as this user's", unpack_dir);
        KA_LOG_CRIT("cannot open the unpack directory %s", unpack_dir);
        return -1;
    }

    /* A path beginning with "-" would be read as an option. */
    const std::string pkg = package[0] == '-' ? std::string("./") + package : std::string(package);
    std::set<std::string> members;
    int rc = s_list_members(pkg.c_str(), unpack.fd, &members);
    if (rc == 0) {
        /* Quiet, its chatter kept off our standard output, and never
         * asking for a password: an encrypted member was refused above,
         * and this one matches none should one get through. */
        std::vector<char> chatter(kListingMax);
        size_t len = 0;
        const char *argv[] = {"unzip", "-qq", "-o", "-j", "-P", kNoPassword, pkg.c_str(), "-d", unpack_dir, nullptr};
        rc = exec_cmd_output(argv, chatter.data(), chatter.size(), &len);
        if (rc != 0)
            om_reason_set("unzip could not extract it");
    }
    if (rc != 0) {
        KA_LOG_CRIT("Error Code: %u", static_cast<unsigned>(rc));
        return rc;
    }
    std::string conf;
    if (s_check_unpacked(unpack.fd, members, &conf) != 0) {
        KA_LOG_CRIT("Error Code: %u", static_cast<unsigned>(-1));
        return -1;
    }
    const int m = std::snprintf(list_file, KA_SEA_FW_UNPACK_PATH_MAX, "%s/%s", unpack_dir,
                                conf.c_str());
    if (m < 0 || m >= static_cast<int>(KA_SEA_FW_UNPACK_PATH_MAX))
        return -1;
    return 0;
}

bool ses_fw_unpack_fits(uint64_t expanded, uint64_t free_bytes)
{
    return s_room(expanded, free_bytes) == Room::fits;
}

int kaSeaUnpakSesFullImage(uint32_t session_id, const char *package, char *unpack_dir,
                           char *list_file)
{
    return ses_unpack_full_image_in(KA_SEA_SCRATCH_PARENT, KA_SEA_SCRATCH_REL, session_id, package,
                                    unpack_dir, list_file);
}

// Splits the path into parent and last name so that the removal can work relative to an open
// parent. "/a/b//" gives "/a" and "b", and a bare "b" is looked up in ".". "/", an empty path and
// a last name of "." or ".." are refused. Links in the parent part are followed, the last name is
// not.
int ses_remove_tree(const char *path)
{
    if (!path)
        return -1;
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return -1;
    Fd parent(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0)
        return errno == ENOENT ? 0 : -1;
    return s_remove_at(parent.fd, base.c_str(), 0);
}
