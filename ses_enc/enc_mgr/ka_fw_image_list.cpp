#include "ses_enc/enc_mgr/ka_fw_image_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/ka_settings.h"
#include "base/om_log.h"
#include "base/om_reason.h"
#include "ses_enc/enc_mgr/ka_fw_image_list_read.h"

namespace {

struct DescRow {
    uint32_t value;
    const char *text;
};

// Used in both directions: list text to type code, and code to text in kaSeaImageType2Str. Texts
// must be lower case, because the text looked up is lowered first.
constexpr DescRow imageTypeDescTab[] = {
    {KA_SEA_IMAGE_BOOT, "boot"},       {KA_SEA_IMAGE_BOOT_CFG, "boot_cfg"},
    {KA_SEA_IMAGE_UVT_CFG, "uvt_cfg"}, {KA_SEA_IMAGE_UVT, "uvt"},
    {KA_SEA_IMAGE_CPLD, "cpld"},       {KA_SEA_IMAGE_PSU, "psu"},
};

constexpr DescRow fwUpgradeMethodDescTab[] = {
    {KA_SEA_UPGRADE_MICROCODE, "microcode"},
    {KA_SEA_UPGRADE_STRING_OUT, "string_out"},
    {KA_SEA_UPGRADE_WRITE_BUFFER, "write_buffer"},
};

// Compares whole texts, so "boot" does not match "boot_cfg". The result points into the static
// table and is null when no row matches.
template <size_t N>
const DescRow *s_lookup(const DescRow (&tab)[N], std::string_view text)
{
    for (const DescRow &row : tab) {
        if (text == row.text)
            return &row;
    }
    return nullptr;
}

/* The texts of a table, in its order, separated by ", ". */
template <size_t N>
std::string s_texts(const DescRow (&tab)[N])
{
    std::string out;
    for (const DescRow &row : tab) {
        if (!out.empty())
            out += ", ";
        out += row.text;
    }
    return out;
}

// Narrower than s_is_space: a form feed is not removed from the front of a text, only from its
// end.
bool s_is_lead_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v';
}

bool s_is_space(char c)
{
    // The cast is needed because isspace is undefined for negative values, which a plain char
    // above 127 can have.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

/* Leading blanks, tabs, LF, CR and VT, and all trailing white space. */
std::string_view s_trim(std::string_view t)
{
    while (!t.empty() && s_is_lead_space(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && s_is_space(t.back()))
        t.remove_suffix(1);
    return t;
}

std::string_view s_skip_space(std::string_view t)
{
    while (!t.empty() && s_is_space(t.front()))
        t.remove_prefix(1);
    return t;
}

std::string s_lower(std::string_view t)
{
    std::string out(t);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

/* A buffer id written as decimal 0 to 255. */
bool s_parse_buffer_id(std::string_view t, uint8_t *id)
{
    // An empty text is refused here; without this the loop would not run and the id would come out
    // as 0.
    if (t.empty() || t.size() > KA_SEA_FW_FIELD_MAX)
        return false;
    unsigned v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps v small, so a long run of digits cannot wrap round:
        // "256" goes 2, 25, 256 and stops there. Leading zeros are accepted, so "007" is 7.
        if (v > 255)
            return false;
    }
    if (v > 255)
        return false;
    *id = static_cast<uint8_t>(v);
    return true;
}

/* A plain name inside the unpack directory. */
bool s_plain_file_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos;
}

// A platform matches when its configured name occurs anywhere in the value, and the first match in
// settings order wins. If one name is part of another, the longer one must come first: with "ab"
// ahead of "abc", a value of "abc" gets the code of "ab".
int s_parsePlateform(std::string_view value, uint32_t *code)
{
    const kaSeaSettings *st = kaSeaSettingsGet();
    for (uint32_t i = 0; i < st->fw_platform_count; i++) {
        if (value.find(st->fw_platforms[i].name) != std::string_view::npos) {
            *code = st->fw_platforms[i].enc_type;
            return 0;
        }
    }
    return 19;
}

// Takes the first 4 characters after the blanks and ignores the rest: "A12345" yields "A123",
// while "A12" fails. No terminator is written.
int s_parseVersion(std::string_view value, char *version)
{
    value = s_skip_space(value);
    if (value.size() < KA_SEA_FW_VERSION_LEN) {
        KA_LOG_CRIT("pare version failed");
        return 19;
    }
    std::memcpy(version, value.data(), KA_SEA_FW_VERSION_LEN);
    return 0;
}

// Releases the upgrade data before the memory that holds it. The item must not be linked in a list
// at this point.
void s_free_item(kaSeaFwImageItem *item)
{
    kaSeaRelEncUpgradePrivPara(&item->priv);
    std::free(item);
}

/* One item from an image line. 0; 1 no memory; 2 unknown type or method,
 * path too long or unusable image. */
int s_createAndAddImageFileItem(list_head *head, const char *directory, std::string_view file,
                                std::string_view type_text, std::string_view method_text,
                                uint8_t buffer_id)
{
    auto *item = static_cast<kaSeaFwImageItem *>(std::calloc(1, sizeof(kaSeaFwImageItem)));
    if (!item) {
        KA_LOG_CRIT("out of memory");
        return 1;
    }
    item->priv.image_fd = -1;
    const int n = std::snprintf(item->path, sizeof item->path, "%s/%.*s", directory,
                                static_cast<int>(file.size()), file.data());
    if (n < 0 || static_cast<size_t>(n) >= sizeof item->path) {
        om_reason_set("the path of image %.*s is too long", static_cast<int>(file.size()), file.data());
        KA_LOG_CRIT("image path too long: %s/%.*s", directory, static_cast<int>(file.size()),
                    file.data());
        s_free_item(item);
        return 2;
    }
    const std::string type_lc = s_lower(type_text);
    const std::string method_lc = s_lower(method_text);
    const DescRow *type = s_lookup(imageTypeDescTab, type_lc);
    if (!type) {
        om_reason_set("image type %s is none of %s", type_lc.c_str(), s_texts(imageTypeDescTab).c_str());
        KA_LOG_CRIT("Don't support image type %s", type_lc.c_str());
        s_free_item(item);
        return 2;
    }
    const DescRow *method = s_lookup(fwUpgradeMethodDescTab, method_lc);
    if (!method) {
        om_reason_set("method %s is none of %s", method_lc.c_str(), s_texts(fwUpgradeMethodDescTab).c_str());
        KA_LOG_CRIT("Don't support upgrade method %s", method_lc.c_str());
        s_free_item(item);
        return 2;
    }
    item->image_type = type->value;
    item->upgrade_method = method->value;
    item->buffer_id = buffer_id;
    if (ses_init_upgrade_priv_para(item->path, method->value, buffer_id, true, &item->priv) != 0) {
        const std::string why = om_reason();
        om_reason_set("image %.*s cannot be used: %s", static_cast<int>(file.size()), file.data(), why.c_str());
        KA_LOG_CRIT("kaSeaInitEncUpgradePrivPara failed");
        s_free_item(item);
        return 2;
    }
    list_add(&item->list, head);
    return 0;
}

/* The fields of an image line's value. 0, or -1 when the line adds no item
 * for want of a field or with a field out of shape. */
int s_parse_image_line(std::string_view value, const char *directory, list_head *head)
{
    std::string_view rest = s_skip_space(value);
    size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) {
        om_reason_set("image line without its type and method");
        KA_LOG_CRIT("pointer to NULL.");
        return -1;
    }
    const std::string_view file = rest.substr(0, blank);
    rest = s_trim(rest.substr(blank + 1));
    blank = rest.find(' ');
    if (blank == std::string_view::npos) {
        om_reason_set("image line without its method");
        KA_LOG_CRIT("pointer to NULL.");
        return -1;
    }
    const std::string_view type = rest.substr(0, blank);
    rest = s_trim(rest.substr(blank + 1));
    blank = rest.find(' ');
    const std::string_view method = rest.substr(0, blank);
    const std::string_view id_text =
        blank == std::string_view::npos ? std::string_view() : s_trim(rest.substr(blank + 1));

    for (std::string_view f : {file, type, method}) {
        if (f.empty() || f.size() > KA_SEA_FW_FIELD_MAX) {
            om_reason_set("an image line field of %zu characters (1 to %u)", f.size(), KA_SEA_FW_FIELD_MAX);
            KA_LOG_CRIT("image line field of %zu characters", f.size());
            return -1;
        }
    }
    if (!s_plain_file_name(file)) {
        om_reason_set("image file name %.*s is not a plain name", static_cast<int>(file.size()), file.data());
        KA_LOG_CRIT("image file name %.*s is not a plain name", static_cast<int>(file.size()),
                    file.data());
        return -1;
    }
    uint8_t buffer_id = 0;
    if (blank != std::string_view::npos && !s_parse_buffer_id(id_text, &buffer_id)) {
        om_reason_set("buffer id %.*s is not 0 to 255", static_cast<int>(id_text.size()), id_text.data());
        KA_LOG_CRIT("buffer id %.*s is not 0 to 255", static_cast<int>(id_text.size()),
                    id_text.data());
        return -1;
    }
    if (s_createAndAddImageFileItem(head, directory, file, type, method, buffer_id) != 0)
        return -1;
    return 0;
}

/* Reads one line (without its line feed) into line; false at the end of the
 * file. *too_long when it has more than KA_SEA_FW_LINE_MAX characters. */
bool s_read_line(FILE *in, std::string *line, bool *too_long)
{
    line->clear();
    *too_long = false;
    // Must be an int: stored in a char, the byte 0xFF could not be told from EOF.
    int c;
    // Tells an empty line, which returns true, from the end of the file, and lets a last line
    // without a line feed still be delivered.
    bool any = false;
    while ((c = std::getc(in)) != EOF) {
        any = true;
        // The line feed is tested before the length, so a line of exactly 1023 characters passes.
        // An overlong line returns with its remainder unread, so the caller has to stop there.
        if (c == '\n')
            return true;
        if (line->size() >= KA_SEA_FW_LINE_MAX) {
            *too_long = true;
            return true;
        }
        line->push_back(static_cast<char>(c));
    }
    return any;
}

} // namespace

int ses_fw_image_list_read(FILE *in, const char *directory, uint32_t *platform, char *version,
                           list_head *image_list)
{
    om_reason_clear();
    uint32_t images = 0;
    uint32_t n = 0;
    std::string raw;
    bool too_long = false;
    while (s_read_line(in, &raw, &too_long)) {
        n++;
        if (too_long) {
            om_reason_set("line %u is longer than %u characters", n, KA_SEA_FW_LINE_MAX);
            KA_LOG_CRIT("line longer than %u characters", KA_SEA_FW_LINE_MAX);
            return -1;
        }
        /* A NUL ends the line's text, as it does for every C reader of it. */
        std::string_view line(raw.c_str());
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#' || line.front() == '\r')
            continue;
        line = s_trim(line.substr(0, line.find('#')));

        const size_t colon = line.find(':');
        const std::string_view key = line.substr(0, colon);
        const bool is_platform = key.find("platform") != std::string_view::npos;
        const bool is_version = !is_platform && key.find("version") != std::string_view::npos;
        const bool is_image =
            !is_platform && !is_version && key.find("image") != std::string_view::npos;
        if (is_image && colon == std::string_view::npos) {
            om_reason_set("line %u: image line without ':'", n);
            KA_LOG_CRIT("image line without a value");
            return -1;
        }
        if ((!is_platform && !is_version && !is_image) || colon == std::string_view::npos) {
            KA_LOG_WARN("not valid line");
            continue;
        }
        const std::string_view value = line.substr(colon + 1);
        if (is_platform) {
            uint32_t code = 0;
            if (s_parsePlateform(value, &code) != 0) {
                om_reason_set("line %u: the platform names no model this program knows", n);
                KA_LOG_CRIT("parse plateform error");
                return 19;
            }
            if (platform)
                *platform = code;
        } else if (is_version) {
            char v[KA_SEA_FW_VERSION_LEN];
            if (s_parseVersion(value, v) != 0) {
                om_reason_set("line %u: the version has fewer than %u characters", n, KA_SEA_FW_VERSION_LEN);
                KA_LOG_CRIT("parse version error");
                return 19;
            }
            if (version)
                std::memcpy(version, v, sizeof v);
        } else {
            if (s_parse_image_line(value, directory, image_list) != 0) {
                const std::string why = om_reason();
                om_reason_set("line %u: %s", n, why.c_str());
                return -1;
            }
            images++;
        }
    }
    KA_LOG_WARN("fgets NULL");
    if (images == 0)
        om_reason_set("the list names no image");
    return images > 0 ? 0 : 17;
}

int kaSeaFwImageListRetrieve(const char *directory, const char *list_file, uint32_t *platform,
                             char *version, list_head *image_list)
{
    assert(((void *)0) != image_list);
    if (!image_list || !directory || !list_file)
        return -1;
    /* Never wait on a FIFO planted in place of the list. */
    const int fd = open(list_file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    FILE *in = nullptr;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        in = fdopen(fd, "r");
    if (!in) {
        om_reason_set("cannot open %s", list_file);
        if (fd >= 0)
            close(fd);
        KA_LOG_CRIT("open %s failed", list_file);
        return -1;
    }
    const int rc = ses_fw_image_list_read(in, directory, platform, version, image_list);
    std::fclose(in);
    return rc;
}

int kaCreateAndAddImageFileItemExt(kaSeaFwUpgrade *upgrade, const char *path, uint32_t method,
                                   uint8_t buffer_id)
{
    if (!upgrade || !path)
        return 2;
    auto *item = static_cast<kaSeaFwImageItem *>(std::calloc(1, sizeof(kaSeaFwImageItem)));
    if (!item) {
        KA_LOG_CRIT("out of memory");
        return 1;
    }
    item->priv.image_fd = -1;
    om_reason_clear();
    const size_t len = std::strlen(path);
    if (len >= sizeof item->path) {
        om_reason_set("its path has %u characters or more", KA_SEA_FW_PATH_MAX);
        KA_LOG_CRIT("image path too long");
        s_free_item(item);
        return 2;
    }
    if (method > KA_SEA_UPGRADE_WRITE_BUFFER) {
        om_reason_set("method %u is none of 0, 1, 2", method);
        KA_LOG_CRIT("unkown upgrade method");
        s_free_item(item);
        return 2;
    }
    std::memcpy(item->path, path, len + 1);
    item->image_type = KA_SEA_IMAGE_OTHER;
    item->upgrade_method = method;
    item->buffer_id = buffer_id;
    if (kaSeaInitEncUpgradePrivPara(item->path, method, buffer_id, &item->priv) != 0) {
        KA_LOG_CRIT("kaSeaInitEncUpgradePrivPara failed");
        s_free_item(item);
        return 2;
    }
    list_add(&item->list, &upgrade->image_list);
    return 0;
}

void kaSeaFwImageListDestroy(list_head *image_list)
{
    if (!image_list)
        return;
    list_head *node = image_list->next;
    // The null test covers a zero-filled head that was never initialised; a normal list ends on
    // reaching the head again.
    while (node && node != image_list) {
        // The successor is read first because the node lies inside the item that is about to be
        // freed.
        list_head *next = node->next;
        list_del(node);
        s_free_item(list_entry(node, kaSeaFwImageItem, list));
        node = next;
    }
    // Leaves a usable empty list, so a second destroy does nothing and new items can be added.
    list_init(image_list);
}

// Returns static text that must not be freed. KA_SEA_IMAGE_OTHER has no table row, so it falls
// through to "other", and no list line can name it.
const char *kaSeaImageType2Str(uint32_t type)
{
    for (const DescRow &row : imageTypeDescTab) {
        if (row.value == type)
            return row.text;
    }
    return "other";
}
