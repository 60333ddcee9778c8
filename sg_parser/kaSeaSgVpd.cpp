/*
 * Reads SCSI vital product data pages through an open sg descriptor and turns device
 * identification pages into 8-byte keys that tie a device node to a disk. A page is fetched into a
 * kaSeaPageBuf, which the caller releases with cpk_data_free. decode_id_vpd then runs one or more
 * passes over the descriptors, and s_walk checks the bounds of each before its contents are
 * decoded. Keys are appended to a list that the caller must have initialised, in page order within
 * a pass. kaSgVpdMatchHddDevName compares them with the disks' SAS addresses, and kaSgVpdFreeIds
 * releases them afterwards.
 */
#include "sg_parser/kaSeaSgVpd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <scsi/sg_lib.h>

#include "base/om_bytes.h"
#include "base/om_log.h"
#include "scsi/scsi_wp.h"
#include "ses_enc/ses/ka_diag_page.h"

const char *const assoc_arr[4] = {
    "Addressed logical unit",
    "Target port",
    "Target device that contains addressed lu",
    "Reserved [0x3]",
};

const char *const code_set_arr[16] = {
    "Reserved [0x0]", "Binary",         "ASCII",          "UTF-8",
    "Reserved [0x4]", "Reserved [0x5]", "Reserved [0x6]", "Reserved [0x7]",
    "Reserved [0x8]", "Reserved [0x9]", "Reserved [0xa]", "Reserved [0xb]",
    "Reserved [0xc]", "Reserved [0xd]", "Reserved [0xe]", "Reserved [0xf]",
};

const char *const desig_type_arr[16] = {
    "vendor specific [0x0]",
    "T10 vendor identification",
    "EUI-64 based",
    "NAA",
    "Relative target port",
    "Target port group",
    "Logical unit group",
    "MD5 logical unit identifier",
    "SCSI name string",
    "Protocol specific port identifier",
    "Reserved [0xa]",
    "Reserved [0xb]",
    "Reserved [0xc]",
    "Reserved [0xd]",
    "Reserved [0xe]",
    "Reserved [0xf]",
};

namespace {

constexpr uint32_t kFirstRead = 252;
// Limit on the whole page, header included: a length field of 0xFFFB gives 65531 + 4 = 65535 and
// passes, while 0xFFFC gives 65536 and is refused.
constexpr uint32_t kMaxPage = 0xFFFF;
constexpr int kBinary = 1, kAscii = 2, kUtf8 = 3;
constexpr int kAssocLu = 0, kAssocTargetPort = 1;
/* The pass over every association. */
constexpr int kSelectAll = 32;
/* Length of an old-style identifier (a page without designation
 * descriptors). */
constexpr int kOldStyleLen = 16;

/* A malformed designator: the fault's text, then the designator in hex on
 * standard error. */
void s_malformed(const uint8_t *desig, int dlen, const char *fmt, int value = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, fmt, value);
    KA_LOG_CRIT("      %s\n", text);
    if (dlen > 0)
        dStrHexErr(reinterpret_cast<const char *>(desig), dlen, 0);
}

/* A key for ids, or nothing (the designator is then dropped). */
void s_collect(list_head *ids, const uint8_t key[8])
{
    auto *item = static_cast<kaSgVpdId *>(std::calloc(1, sizeof(kaSgVpdId)));
    if (!item) {
        KA_LOG_CRIT("      malloc failed\n");
        return;
    }
    std::memcpy(item->key, key, sizeof item->key);
    // Appending keeps the order of discovery, on which match_pos relies. The list owns the item
    // from here until kaSgVpdFreeIds.
    list_add_tail(&item->link, ids);
}

/* The NAA designator's key, or false with the fault logged. */
bool s_naa_key(const uint8_t *desig, int dlen, int code_set, uint8_t key[8])
{
    if (code_set != kBinary) {
        s_malformed(desig, dlen, "<< unexpected code set %d for NAA>>", code_set);
        return false;
    }
    if (dlen < 1) {
        s_malformed(desig, dlen, "<< unexpected NAA [0x%x]>>", 0);
        return false;
    }
    const int naa = desig[0] >> 4;
    switch (naa) {
    case 2:
    case 3:
    case 5:
        if (dlen != 8) {
            char fmt[64];
            // Formatting takes two steps: this one fills in naa and turns %%x into %x, which
            // s_malformed then uses for the length.
            std::snprintf(fmt, sizeof fmt, "<< unexpected NAA %d identifier length: 0x%%x>>", naa);
            s_malformed(desig, dlen, fmt, dlen);
            return false;
        }
        std::memcpy(key, desig, 8);
        return true;
    // Sixteen bytes do not fit an 8-byte key, so NAA 6 yields none even when its length is right,
    // and in that case nothing is logged.
    case 6:
        if (dlen != 16)
            s_malformed(desig, dlen, "<< unexpected NAA 6 identifier length: 0x%x>>", dlen);
        return false;
    default:
        s_malformed(desig, dlen, "<< unexpected NAA [0x%x]>>", naa);
        return false;
    }
}

/* The designator walk of one pass; ids null for the quiet one. */
int s_walk(const uint8_t *desigs, int len, int assoc, int desig_type, int code_set, int long_form,
           list_head *ids)
{
    /* No designators at all is a page without identifiers, not a short one
     * (the iterator reports -2 for an empty area). */
    if (len <= 0)
        return 0;
    const om::ByteReader area(desigs, static_cast<size_t>(len));
    // -1 tells the iterator to start before the first descriptor; it then moves off from one match
    // to the next.
    int off = -1;
    for (;;) {
        const int rc = sg_vpd_dev_id_iter(desigs, len, &off, assoc, desig_type, code_set);
        if (rc == -1)
            return 0;
        if (rc != 0) {
            KA_LOG_CRIT("VPD page error: short designator around offset %d\n", off);
            return static_cast<int>(KA_SG_VPD_BAD_PAGE);
        }
        const auto head = area.sub(static_cast<size_t>(off), 4);
        const int dlen = head ? *head->u8(3) : 0;
        // The length byte comes from the device, so header and body are both checked against the
        // area. With 12 bytes and off at 0, a dlen of 8 ends exactly at 12, while a dlen of 9 is
        // an error.
        if (!head || !area.has(static_cast<size_t>(off) + 4, static_cast<size_t>(dlen))) {
            KA_LOG_CRIT("    VPD page error: designator length longer than\n     remaining response length=%d\n",
                        len - off);
            return static_cast<int>(KA_SG_VPD_BAD_PAGE);
        }
        // The quiet pass goes no further, so it verifies the layout without judging what a
        // designator holds.
        if (!ids)
            continue;
        // For example, 0x61 0x93 means protocol 6, code set 1, PIV set, association 1 and
        // designator type 3.
        const uint8_t b0 = *head->u8(0), b1 = *head->u8(1);
        decode_designation_descriptor(desigs + off + 4, dlen, b0 >> 4, b0 & 0x0F, (b1 >> 7) & 1, (b1 >> 4) & 3,
                                      b1 & 0x0F, long_form, 0, ids);
    }
}

} // namespace

// Asks for 252 bytes first and issues a second command only when the header announces a longer
// page. On success the caller owns the buffer; on failure data is left empty.
uint32_t kaSeaSgVpdFetchPageContent(int fd, uint8_t page_code, kaSeaPageBuf *data)
{
    assert(((void *)0) != data);
    if (!data)
        return KA_SEA_INVALID;
    // The old contents are dropped without being freed, so the caller must not pass a buffer it
    // still owns.
    kaSeaPageBuf *buf = data;
    *buf = {nullptr, 0, 0};
    uint8_t first[kFirstRead] = {};
    uint32_t got = 0;
    int rc = scsi_wp_inq_len(fd, 1, page_code, kFirstRead, first, &got);
    if (rc != 0)
        return static_cast<uint32_t>(rc);
    got = got < kFirstRead ? got : kFirstRead;
    const om::ByteReader r(first, got);
    // A VPD response repeats the page code in byte 1. A response shorter than two bytes has no
    // such byte and fails the same test.
    if (r.u8(1) != page_code) {
        KA_LOG_CRIT("invalid VPD response; probably a STANDARD INQUIRY response");
        return KA_SG_VPD_BAD_PAGE;
    }
    const uint32_t whole = r.be16(2).value_or(0) + 4u;
    if (whole > kMaxPage) {
        KA_LOG_CRIT("VPD page 0x%02x announces %u bytes", page_code, whole);
        return KA_SG_VPD_BAD_PAGE;
    }
    buf->data = static_cast<uint8_t *>(std::calloc(whole, 1));
    if (!buf->data)
        return 1;
    buf->cap = whole;
    if (whole <= kFirstRead) {
        // len stays within the page: an announced 20 bytes with 252 received gives 20, and a short
        // answer gives what arrived.
        buf->len = got < whole ? got : whole;
        cpk_data_write(buf, first, got);
        return 0;
    }
    uint32_t got2 = 0;
    rc = scsi_wp_inq_len(fd, 1, page_code, whole, buf->data, &got2);
    // The zeroed buffer would match page code 0 even if nothing had arrived, hence the test on
    // got2 as well.
    if (rc == 0 && (got2 < 2 || buf->data[1] != page_code)) {
        KA_LOG_CRIT("invalid VPD response; probably a STANDARD INQUIRY response");
        rc = static_cast<int>(KA_SG_VPD_BAD_PAGE);
    }
    if (rc != 0) {
        KA_LOG_CRIT("scsi_wp_inq failed");
        cpk_data_free(buf);
        *buf = {nullptr, 0, 0};
        return static_cast<uint32_t>(rc);
    }
    buf->len = got2 < whole ? got2 : whole;
    return 0;
}

uint32_t kaSeaGetUnitSerialNumer(int fd, kaSeaDataBuf *sn)
{
    kaSeaPageBuf page{};
    const uint32_t rc = kaSeaSgVpdFetchPageContent(fd, 0x80, &page);
    if (rc != 0) {
        KA_LOG_CRIT("kaSeaSgVpdFetchPageContent fail");
        return rc;
    }
    const om::ByteReader r(page.data, page.len);
    const uint16_t n = r.be16(2).value_or(0);
    // The first test keeps page.len - 4 from wrapping. The rest demands a complete page: a length
    // field of 20 needs exactly 24 bytes, so a truncated serial number is refused, not shortened.
    if (page.len <= 4 || n == 0 || n != page.len - 4) {
        KA_LOG_CRIT("[%s] unit serial number vpd page invalid", __func__);
        cpk_data_free(&page);
        return KA_SEA_INVALID;
    }
    const int arc = kaSeaGetDataBuf(sn, n);
    if (arc != 0) {
        KA_LOG_CRIT("Error Code: %u", static_cast<unsigned>(arc));
        cpk_data_free(&page);
        return static_cast<uint32_t>(arc);
    }
    r.copy(4, sn->data, n);
    cpk_data_free(&page);
    return 0;
}

int decode_id_vpd(const uint8_t *page, int len, int selection, int long_form, int quiet, list_head *ids)
{
    if (!page || len < 4) {
        KA_LOG_CRIT("Device identification VPD page length too short=%d", len);
        return static_cast<int>(KA_SG_VPD_BAD_PAGE);
    }
    const uint8_t *desigs = page + 4;
    const int n = len - 4;
    // One pass with no filter keeps the page's own order, while the loop below groups identifiers
    // by association.
    if (selection == kSelectAll)
        return decode_dev_ids("", desigs, n, -1, -1, -1, long_form, quiet, ids);
    int first = 0;
    for (int assoc = 0; assoc < 3; assoc++) {
        // selection is a bit mask here: 2 equals 1 << 1 and picks target ports alone, while 0
        // picks the three associations.
        if (selection != 0 && !(selection & (1 << assoc)))
            continue;
        const int rc = decode_dev_ids(assoc_arr[assoc], desigs, n, assoc, -1, -1, long_form, quiet, ids);
        // A failed pass does not stop the later ones, so their keys still reach ids; the caller
        // gets the first error.
        if (rc != 0 && first == 0)
            first = rc;
    }
    return first;
}

int decode_dev_ids(const char *title, const uint8_t *desigs, int len, int assoc, int desig_type, int code_set,
                   int long_form, int quiet, list_head *ids)
{
    (void)title; /* the pass's association name; nothing is printed with it */
    if (quiet)
        return decode_dev_ids_quiet(desigs, len, assoc, desig_type, code_set);
    const om::ByteReader area(desigs, len > 0 ? static_cast<size_t>(len) : 0);
    // Byte 2 of a descriptor is reserved and zero, so a nonzero value marks the older layout. An
    // area shorter than three bytes counts as zero here and goes on to s_walk.
    if (area.u8(2).value_or(0) != 0) {
        /* An old-style 16-byte identifier instead of descriptors. */
        if (assoc == kAssocLu) {
            if (!area.has(0, kOldStyleLen)) {
                KA_LOG_CRIT("      << old-style identifier of %d bytes>>\n", len);
                return 0;
            }
            // Passed on as a 16-byte binary NAA designator. It gets checked but adds no key,
            // because s_naa_key builds keys from the 8-byte forms alone.
            decode_designation_descriptor(desigs, kOldStyleLen, 0, kBinary, 0, kAssocLu, 3, long_form, 0, ids);
        }
        return 0;
    }
    return s_walk(desigs, len, assoc, desig_type, code_set, long_form, ids);
}

int decode_dev_ids_quiet(const uint8_t *desigs, int len, int assoc, int desig_type, int code_set)
{
    return s_walk(desigs, len, assoc, desig_type, code_set, 0, nullptr);
}

// Only NAA and relative target port designators add to ids; the other types are checked and at
// most logged or dumped.
void decode_designation_descriptor(const uint8_t *desig, int dlen, int protocol_id, int code_set, int piv,
                                   int assoc, int desig_type, int long_form, int print, list_head *ids)
{
    (void)piv;
    (void)print;
    const bool binary = code_set == kBinary;
    uint8_t key[8] = {};
    switch (desig_type) {
    case 0: /* vendor specific */
        if ((code_set != kBinary && code_set != kAscii) || dlen < 1 || !std::isprint(desig[0]))
            s_malformed(desig, dlen, "vendor specific:");
        return;
    case 1: /* T10 vendor identification */
        return;
    case 2: /* EUI-64 based */
        if (dlen != 8 && dlen != 12 && dlen != 16)
            s_malformed(desig, dlen, "<< expect 8, 12 and 16 byte EUI, got %d>>", dlen);
        else if (long_form && !binary)
            s_malformed(desig, dlen, "<< expected binary code_set (1)>>");
        return;
    case 3: /* NAA */
        if (s_naa_key(desig, dlen, code_set, key))
            s_collect(ids, key);
        return;
    case 4: /* relative target port */
        if (!binary || assoc != kAssocTargetPort || dlen != 4) {
            s_malformed(desig, dlen, "<< expected binary code_set, target port association, length 4>>");
            return;
        }
        // The port number is in bytes 2 and 3, and the other six key bytes stay zero: 00 00 00 02
        // gives a key starting 00 02. Such an entry still counts in id_count and match_pos.
        key[0] = desig[2];
        key[1] = desig[3];
        s_collect(ids, key);
        return;
    case 5: /* target port group */
        if (!binary || assoc != kAssocTargetPort || dlen != 4)
            s_malformed(desig, dlen, "<< expected binary code_set, target port association, length 4>>");
        return;
    case 6: /* logical unit group */
        if (!binary || assoc != kAssocLu || dlen != 4)
            s_malformed(desig, dlen, "<< expected binary code_set, logical unit association, length 4>>");
        return;
    case 7: /* MD5 logical unit identifier */
        if (!binary || assoc != kAssocLu)
            s_malformed(desig, dlen, "<< expected binary code_set, logical unit association>>");
        else if (dlen > 0)
            dStrHex(reinterpret_cast<const char *>(desig), dlen, 0);
        return;
    case 8: /* SCSI name string */
        if (code_set != kUtf8)
            s_malformed(desig, dlen, "<< expected UTF-8 code_set>>");
        return;
    case 9: /* protocol specific port identifier */
        if (protocol_id != 9 && protocol_id != 10) {
            char name[64];
            KA_LOG_CRIT(">>>> unexpected protocol indentifier: %s",
                        sg_get_trans_proto_str(protocol_id, sizeof name, name));
            KA_LOG_CRIT("with Protocol specific port identifier");
        }
        return;
    default:
        s_malformed(desig, dlen, "reserved designator=0x%x", desig_type);
        return;
    }
}

int kaSgVpdMatchHddDevName(const char *dev_name, list_head *ids, list_head *hdd_list, kaSeaHddElem **match)
{
    if (!dev_name || !ids || !hdd_list)
        return 0;
    // Counted before matching because id_count is the total: if the second of three ids matches,
    // id_count is 3 and match_pos is 2.
    unsigned n = 0;
    for (list_head *p = ids->next; p != ids; p = p->next)
        n++;
    unsigned pos = 0;
    for (list_head *p = ids->next; p != ids; p = p->next) {
        pos++;
        const kaSgVpdId *id = list_entry(p, kaSgVpdId, link);
        // Ids drive the outer loop, so the earliest id that fits a disk decides, whatever the
        // order of the disks.
        for (list_head *q = hdd_list->next; q != hdd_list; q = q->next) {
            kaSeaHddElem *hdd = list_entry(q, kaSeaHddElem, link);
            if (std::memcmp(hdd->sas_addr, id->key, sizeof id->key) != 0)
                continue;
            std::snprintf(hdd->dev_name, sizeof hdd->dev_name, "%s", dev_name);
            hdd->id_count = static_cast<uint8_t>(n);
            hdd->match_pos = static_cast<uint8_t>(pos);
            if (match)
                *match = hdd;
            return 1;
        }
    }
    return 0;
}

void kaSgVpdFreeIds(list_head *ids)
{
    // A head that was zeroed but not initialised has a null next and counts as empty.
    if (!ids || !ids->next)
        return;
    while (!list_empty(ids)) {
        list_head *p = ids->next;
        list_del(p);
        std::free(list_entry(p, kaSgVpdId, link));
    }
}

uint32_t test_device_id_vpd(kaSeaEnc *enc)
{
    static const char kNode[] = "/dev/sg6";
    const int fd = open(kNode, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        KA_LOG_CRIT("fd < 0, test_device_id_vpd failed ");
        return static_cast<uint32_t>(-1);
    }
    kaSeaPageBuf page{};
    const uint32_t rc = kaSeaSgVpdFetchPageContent(fd, 0x83, &page);
    close(fd);
    if (rc == 0) {
        list_head ids;
        list_init(&ids);
        // 2 selects target port identifiers. Keys collected before a bad descriptor are still
        // matched below.
        decode_id_vpd(page.data, static_cast<int>(page.len), 2, 1, 0, &ids);
        /* The handle's disk list (what kaSeaGetHddList hands out; this layer
         * sits below the enclosure manager). */
        if (!kaSgVpdMatchHddDevName(kNode, &ids, enc ? &enc->hdd_list : nullptr, nullptr))
            KA_LOG_WARN("Cann't find sas hdd for dev name  page 0x0A: %s", kNode);
        kaSgVpdFreeIds(&ids);
    }
    // Runs on both paths, as a failed fetch leaves an empty buffer. The return value is that of
    // the fetch; a missing match merely logs a warning.
    cpk_data_free(&page);
    return rc;
}
