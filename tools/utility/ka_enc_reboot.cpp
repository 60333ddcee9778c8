/* The reset request, the reboot wait, the search for the same shelf and the
 * signs of its reboot. */
#include "tools/utility/ka_enc_reboot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/om_info.h"
#include "base/om_log.h"
#include "scsi/om_scsi.h"
#include "scsi/om_scsi_cmd.h"
#include "scsi/scsi_wp.h"
#include "ses_enc/enc_mgr/ka_cli_lsi.h"
#include "ses_enc/enc_mgr/ka_cli_ses.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/enc_mgr/ka_fw_upgrade.h"
#include "ses_enc/ses/ka_ses_enc.h"
#include "tools/utility/ka_enc_reset.h"
#include "tools/utility/ka_ses_platform.h"

namespace {

constexpr uint32_t kWaitSeconds = 30;
constexpr useconds_t kPieceUs = 500000;
constexpr unsigned kPiecesPerLine = 30;
constexpr uint64_t kNsPerS = 1000000000ull;
/* Unit attentions one after another before a TEST UNIT READY counts as
 * answered: each reports one condition, a device does not queue many. */
constexpr unsigned kMaxAttentions = 8;
constexpr uint8_t kAscPowerOnReset = 0x29;

uint64_t s_now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * kNsPerS + uint64_t(ts.tv_nsec);
}

/* One non-disk device of the host, and the sysfs directory of its SCSI
 * device (the one the kernel made when it added the device). */
struct Device {
    std::string node;
    om_scsi_address addr{};
    bool addr_known = false;
    bool known = false;   /* its sysfs directory read */
    dev_t sys_dev = 0;
    ino_t sys_ino = 0;
};

bool s_same_addr(const om_scsi_address &a, const om_scsi_address &b)
{
    return a.host == b.host && a.channel == b.channel && a.target == b.target && a.lun == b.lun;
}

/* The sysfs directory of the SCSI device at addr, through its bus link. */
bool s_sys_dir(const om_scsi_address &addr, dev_t *dev, ino_t *ino)
{
    char path[96];
    std::snprintf(path, sizeof path, "/sys/bus/scsi/devices/%u:%u:%u:%u", addr.host, addr.channel, addr.target,
                  addr.lun);
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    *dev = st.st_dev;
    *ino = st.st_ino;
    return true;
}

/* The host's non-disk devices with a node, as the inventory lists them. */
std::vector<Device> s_host_devices()
{
    std::vector<Device> out;
    om_siset set;
    om_siset_init(&set);
    om_siset_scan(&set);
    for (uint16_t i = 0; i < om_siset_count(&set); ++i) {
        const om_siset_item *item = om_siset_info(&set, i);
        if (!item || item->is_disk || item->name[0] == '\0')
            continue;
        Device d;
        d.node = item->name;
        d.addr = {item->host, item->channel, item->id, item->lun};
        d.addr_known = true;
        d.known = s_sys_dir(d.addr, &d.sys_dev, &d.sys_ino);
        out.push_back(d);
    }
    om_siset_clear(&set);
    return out;
}

/* The same SCSI device as noted: same address and the same sysfs directory
 * (a device the kernel added again has another). */
bool s_unchanged(const Device &noted, const Device &now)
{
    return noted.known && now.known && s_same_addr(noted.addr, now.addr) && noted.sys_dev == now.sys_dev &&
           noted.sys_ino == now.sys_ino;
}

/* What the host showed of its devices from before the reset on. */
struct Watch {
    Device shelf;                 /* the shelf, as noted before its reset */
    std::vector<Device> before;   /* the host's non-disk devices then */
    std::vector<bool> left;       /* before[i] was gone or replaced at a look */
    bool shelf_left = false;

    /* One look: which noted devices are no longer there as they were. */
    void look()
    {
        for (size_t i = 0; i < before.size(); ++i) {
            if (left[i])
                continue;
            Device now = before[i];
            now.known = s_sys_dir(now.addr, &now.sys_dev, &now.sys_ino);
            if (!s_unchanged(before[i], now))
                left[i] = true;
        }
        if (!shelf_left && shelf.known) {
            Device now = shelf;
            now.known = s_sys_dir(now.addr, &now.sys_dev, &now.sys_ino);
            shelf_left = !s_unchanged(shelf, now);
        }
    }

    /* Whether the device's address was another noted device's: that device,
     * whether it stayed or came back there. */
    bool someone_elses(const Device &now) const
    {
        if (shelf.addr_known && s_same_addr(shelf.addr, now.addr))
            return false;
        for (const Device &d : before)
            if (s_same_addr(d.addr, now.addr))
                return true;
        return false;
    }

    /* Every noted device that left is back at its address, but the shelf. */
    bool only_shelf_missing(const std::vector<Device> &now) const
    {
        for (size_t i = 0; i < before.size(); ++i) {
            if (!left[i] || s_same_addr(before[i].addr, shelf.addr))
                continue;
            bool back = false;
            for (const Device &d : now)
                back = back || s_same_addr(d.addr, before[i].addr);
            if (!back)
                return false;
        }
        return true;
    }
};

void s_note(Watch *w, kaSeaEnc *enc)
{
    w->before = s_host_devices();
    w->left.assign(w->before.size(), false);
    w->shelf.node = enc->dev_name;
    w->shelf.addr_known = om_scsi_get_address(kaSeaGetEncDevHandle(enc), &w->shelf.addr) == 0;
    /* The inventory's record of it: its node as the host names it, whatever
     * path the command line gave. */
    for (const Device &d : w->before)
        if (w->shelf.addr_known ? s_same_addr(d.addr, w->shelf.addr) : d.node == w->shelf.node) {
            w->shelf = d;
            return;
        }
    if (w->shelf.addr_known)
        w->shelf.known = s_sys_dir(w->shelf.addr, &w->shelf.sys_dev, &w->shelf.sys_ino);
}

/* The dotted progress line: 30 pieces a line, each a look at the host and
 * half a second. */
struct Progress {
    Watch *w;
    unsigned on_line = 0;

    void piece()
    {
        if (on_line == kPiecesPerLine) {
            std::printf("\n");
            on_line = 0;
        }
        std::printf("..");
        std::fflush(stdout);
        w->look();
        usleep(kPieceUs);
        on_line++;
    }
    void pause_s(uint32_t seconds)
    {
        for (uint32_t i = 0; i < 2 * seconds; ++i)
            piece();
    }
};

/* Sends the reset request: the engine's by the upgrade record, or the
 * platform's CLI reset. *rc gets the request's result. */
kaSeaResetOutcome s_request(kaSeaEnc *enc, kaSeaFwUpgrade *upgrade, uint32_t *rc)
{
    if (upgrade) {
        kaSeaResetOutcome o = KA_SEA_RESET_REFUSED;
        *rc = static_cast<uint32_t>(kaSeaEncDoFwUpgradeReset(upgrade, &o));
        return o;
    }
    uint32_t send_rc = 0;
    uint32_t answer_rc = 0;
    if (kaGetSesPlatfrom() == KA_SES_PLATFORM_LSI) {
        answer_rc = kaSeaExcLsiCliCmdSend(kaSeaGetEncDevHandle(enc), "reset", nullptr, &send_rc);
    } else {
        const uint32_t type = kaSeaGetEncType(enc);
        answer_rc = kaSeaExcCliSesCmdSend(enc, (type == 4 || type == 6) ? "reset 0" : "reset", nullptr, &send_rc);
    }
    /* After a failed send the exchange sends nothing more: the SCSI layer's
     * record of the failure is the send's. */
    kaSeaResetOutcome o = kaSeaResetOutcomeOf(static_cast<int>(send_rc));
    /* Taken, but its answer could not be read: it may be rebooting. */
    if (o == KA_SEA_RESET_SENT && answer_rc != 0)
        o = KA_SEA_RESET_UNKNOWN;
    *rc = send_rc != 0 ? send_rc : answer_rc;
    return o;
}

/* TEST UNIT READY on the node until it succeeds or the time is up; true
 * when one reported a unit attention of a power on or reset. */
bool s_until_ready(const std::string &node, Progress *p)
{
    const int fd = scsi_wp_open_device(node.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool reset_seen = false;
    unsigned attentions = 0;
    const uint64_t deadline = s_now_ns() + uint64_t{KA_SEA_REBOOT_READY_S} * kNsPerS;
    for (;;) {
        const om_scsi_result r = om_scsi_test_unit_ready(fd, 0, SCSI_WP_TIMEOUT_S);
        if (r == 0)
            break;
        const bool check = r != -1 && om_scsi_result_status(r) == OM_SCSI_STATUS_CHECK_CONDITION;
        const uint8_t key = check ? om_scsi_result_key(r) : 0;
        if (check && key == OM_SCSI_KEY_UNIT_ATTENTION && attentions < kMaxAttentions) {
            attentions++;
            if (om_scsi_result_asc(r) == kAscPowerOnReset)
                reset_seen = true;
            continue;
        }
        if (check && key != OM_SCSI_KEY_NOT_READY && key != OM_SCSI_KEY_UNIT_ATTENTION)
            break; /* answered: the open finds out what else is wrong */
        if (s_now_ns() >= deadline)
            break;
        p->pause_s(1);
    }
    om_scsi_close_device(fd);
    return reset_seen;
}

/* One device the search may take for the shelf. */
struct Candidate {
    Device dev;
    bool at_place = false;   /* at the shelf's SCSI address */
};

enum class Found { None, One, Several };

struct Search {
    Found found = Found::None;
    Candidate pick;
    std::vector<Candidate> all;
};

/* One search of the host's devices for the shelf. */
Search s_search(const Watch &w, kaSeaRebootMatch match, const kaSeaDataBuf *sn)
{
    Search s;
    const std::vector<Device> now = s_host_devices();
    for (const Device &d : now) {
        /* Every device is asked, as the search by serial asks them. */
        const kaSeaSnMatch m = kaSeaMatchEncSn(d.node.c_str(), sn);
        const bool qualifies = match == KA_SEA_REBOOT_BY_SERIAL ? m.equal : (m.equal || m.prefix || m.maker);
        if (!m.ses || !qualifies)
            continue;
        /* A device at another one's address is that one: it stayed on the
         * host as it was (it did not reboot), or it came back there. The
         * shelf is at its own address (it may have rebooted in place, its
         * unit attention tells), or at an address new to the host. */
        if (w.someone_elses(d))
            continue;
        s.all.push_back({d, w.shelf.addr_known && s_same_addr(d.addr, w.shelf.addr)});
    }
    std::vector<Candidate> at_place;
    for (const Candidate &c : s.all)
        if (c.at_place)
            at_place.push_back(c);
    if (at_place.size() == 1) {
        s.found = Found::One;
        s.pick = at_place[0];
    } else if (s.all.size() == 1 && (match == KA_SEA_REBOOT_BY_SERIAL || w.only_shelf_missing(now))) {
        s.found = Found::One;
        s.pick = s.all[0];
    } else if (!s.all.empty()) {
        s.found = Found::Several;
    }
    return s;
}

void s_error(const std::string &line)
{
    std::printf("\n");
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

kaSeaRebootMatch kaSeaRebootMatchFor(const kaSeaDataBuf *sn)
{
    const bool dflt = sn && sn->data && sn->len == KA_SEA_DEFAULT_SN_LEN &&
                      std::memcmp(sn->data, KA_SEA_DEFAULT_SN, KA_SEA_DEFAULT_SN_LEN) == 0;
    return dflt ? KA_SEA_REBOOT_BY_PLACE : KA_SEA_REBOOT_BY_SERIAL;
}

uint32_t kaSeaEncRebootFind(kaSeaEnc **enc, kaSeaFwUpgrade *upgrade, kaSeaRebootMatch match,
                            const kaSeaDataBuf *sn, char *dev_path, kaSeaResetOutcome *outcome)
{
    assert(enc != nullptr && *enc != nullptr);
    assert(match == KA_SEA_REBOOT_IN_PLACE || (sn != nullptr && dev_path != nullptr));
    Watch w;
    s_note(&w, *enc);

    std::printf("Reset JBOD ...\n");
    std::fflush(stdout);
    uint32_t rc = 0;
    const kaSeaResetOutcome o = s_request(*enc, upgrade, &rc);
    if (outcome)
        *outcome = o;
    KA_LOG_INFO("reset request %s (%u)", kaSeaResetOutcomeText(o), rc);
    if (o == KA_SEA_RESET_REFUSED) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", KA_SEA_RESET_NOT_SENT);
        return rc != 0 ? rc : KA_SEA_REBOOT_NOT_FOUND;
    }
    w.look();
    kaSeaEncDestroy(*enc);
    *enc = nullptr;

    Progress p{&w};
    std::printf("Please wait %u seconds ...\n", kWaitSeconds);
    p.pause_s(kWaitSeconds);

    std::string node = w.shelf.node;
    bool left = false;
    if (match != KA_SEA_REBOOT_IN_PLACE) {
        /* Lateness of this program only delays the last search: a shelf
         * back by then is found. */
        const uint64_t deadline = s_now_ns() + uint64_t{KA_SEA_REBOOT_SEARCH_S} * kNsPerS;
        Search s;
        for (uint32_t tries = 1;; ++tries) {
            const uint64_t started = s_now_ns();
            s = s_search(w, match, sn);
            /* The last search is one that began after the bound. */
            if (s.found == Found::One || started >= deadline)
                break;
            if (tries >= KA_SEA_REBOOT_QUICK_TRIES && s_now_ns() < deadline)
                p.pause_s(KA_SEA_REBOOT_PAUSE_S);
        }
        if (s.found == Found::None) {
            s_error("Error: enclosure not found after reboot");
            return KA_SEA_REBOOT_NOT_FOUND;
        }
        if (s.found == Found::Several) {
            std::string nodes;
            for (const Candidate &c : s.all)
                nodes += " " + c.dev.node;
            s_error("Error: cannot tell the rebooted enclosure among" + nodes);
            return KA_SEA_REBOOT_AMBIGUOUS;
        }
        node = s.pick.dev.node;
        /* Another device than the one noted: the shelf left and came back. */
        left = (w.shelf.addr_known && !s_same_addr(w.shelf.addr, s.pick.dev.addr)) ||
               (w.shelf.known && !s_unchanged(w.shelf, s.pick.dev));
    }
    w.look();
    left = left || w.shelf_left;
    /* The found shelf is opened next: it must be ready. In place, only a
     * shelf that stayed is asked for its unit attention. */
    const bool attention = (match != KA_SEA_REBOOT_IN_PLACE || !left) && s_until_ready(node, &p);
    if (!left && !attention) {
        KA_LOG_WARN("%s showed no sign of a reboot", node.c_str());
        s_error("Error: the enclosure did not reboot");
        return KA_SEA_REBOOT_NOT_REBOOTED;
    }
    if (dev_path)
        std::snprintf(dev_path, KA_SEA_NODE_NAME_SIZE, "%s", node.c_str());
    std::printf("\nReset JBOD successfully!\n");
    std::fflush(stdout);
    return 0;
}
