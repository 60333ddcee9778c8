/*
 * Page 83h decoded into identifier keys from bytes written by hand: which
 * designators yield a key, the passes by association, malformed pages and
 * designators, and the disk matching.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <algorithm>
#include <vector>

#include "sg_parser/kaSeaSgVpd.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Key = std::vector<uint8_t>;

/* One designation descriptor. */
Bytes desig(uint8_t proto_codeset, uint8_t piv_assoc_type, const Bytes &body)
{
    // Sized once and filled: g++ 12 at -O3 misreads an insert that grows a
    // four-byte vector as an overflow (-Warray-bounds).
    Bytes d(4 + body.size(), 0);
    // Byte 0 packs the protocol identifier above the code set and byte 1 packs PIV, association
    // and type. Byte 2 keeps the zero it was filled with.
    d[0] = proto_codeset;
    d[1] = piv_assoc_type;
    // The length counts the designator only, without the 4 header bytes, and has one byte to fit
    // in, so a body may hold at most 255 bytes.
    d[3] = static_cast<uint8_t>(body.size());
    std::copy(body.begin(), body.end(), d.begin() + 4);
    return d;
}

// Puts the 4-byte page header in front of the given descriptors, kept in argument order. That
// order matters to the tests that compare page order with pass order.
Bytes page83(std::initializer_list<Bytes> desigs)
{
    size_t len = 4;
    for (const auto &d : desigs)
        len += d.size();
    Bytes p(len, 0);
    p[0] = 0x0D;
    p[1] = 0x83;
    auto at = p.begin() + 4;
    for (const auto &d : desigs)
        at = std::copy(d.begin(), d.end(), at);
    // The announced length leaves out the 4 header bytes and is big-endian. One 8-byte NAA
    // designator makes a 12-byte descriptor, so bytes 2 and 3 become 0 and 12 on a page of 16
    // bytes.
    p[2] = static_cast<uint8_t>((p.size() - 4) >> 8);
    p[3] = static_cast<uint8_t>(p.size() - 4);
    return p;
}

// The high four bits of the first byte give the NAA format: 5 and 3 take 8 bytes in all, 6 takes
// 16. kNaa5 and kNaa5b differ in the last byte alone (3d against 3f), so a comparison that stopped
// short of 8 bytes would confuse them.
const Bytes kNaa5 = {0x50, 0x01, 0x5b, 0x21, 0x00, 0xa4, 0xe0, 0x3d};
const Bytes kNaa5b = {0x50, 0x01, 0x5b, 0x21, 0x00, 0xa4, 0xe0, 0x3f};
const Bytes kNaa3 = {0x30, 0, 0, 0, 0, 0, 0, 0x07};
const Bytes kNaa6 = {0x60, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

/* Designators by association (bits 5-4 of byte 1) and type. */
Bytes lu_naa(const Bytes &b) { return desig(0x01, 0x03, b); }
// 0x61 is protocol 6 (SAS) with the binary code set. 0x93 is PIV set, association 1 and type 3
// (NAA); the 0xA3 below differs only in association 2.
Bytes tp_naa(const Bytes &b) { return desig(0x61, 0x93, b); }
Bytes td_naa(const Bytes &b) { return desig(0x61, 0xA3, b); }
// Type 4 carries 4 bytes with the port number in the last two, so port 2 is sent as 00 00 00 02
// while its key starts 00 02.
Bytes rel_port(uint16_t port) { return desig(0x61, 0x94, {0, 0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)}); }

// Owns the collected keys and frees them on scope exit, also when an ASSERT leaves the test early.
// The list links point back at head, so an Ids has to stay where it was built.
struct Ids {
    list_head head;
    Ids() { list_init(&head); }
    ~Ids() { kaSgVpdFreeIds(&head); }
    std::vector<Key> keys() const
    {
        std::vector<Key> k;
        // The list is circular: the walk ends on coming back to head, and an empty list gives no
        // keys because head.next is head itself.
        for (const list_head *p = head.next; p != &head; p = p->next) {
            const auto *id = list_entry(const_cast<list_head *>(p), kaSgVpdId, link);
            k.emplace_back(id->key, id->key + 8);
        }
        return k;
    }
};

Key port_key(uint16_t port)
{
    return {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port), 0, 0, 0, 0, 0, 0};
}

// The result and the keys are checked separately, since a malformed page can return 97 and still
// leave the keys collected before the bad spot.
struct Case {
    const char *what;
    Bytes page;
    int selection;
    int rc;
    std::vector<Key> keys;
};

TEST(VpdDecode, Keys)
{
    // The associations stand in the order 2, 1, 0, 1, so the passes (0, 1, 2) and the page order
    // give different key sequences, and a mix-up of the two shows.
    const Bytes all = page83({td_naa(kNaa5b), tp_naa(kNaa5), lu_naa(kNaa3), rel_port(2)});
    // Selection 5 has bits 0 and 2 set, hence the logical-unit and target-device keys without
    // those of the target port. Rows that expect 0 and no key hold designators that are passed
    // over without making the page malformed.
    const Case cases[] = {
        {"NAA 5 and NAA 6 at the target port: the NAA 5 one", page83({tp_naa(kNaa5), tp_naa(kNaa6)}), 2, 0, {kNaa5}},
        {"relative target port 2", page83({rel_port(2)}), 2, 0, {port_key(2)}},
        {"three passes in association order", all, 0, 0, {kNaa3, kNaa5, port_key(2), kNaa5b}},
        {"one pass over every association, page order", all, 32, 0, {kNaa5b, kNaa5, kNaa3, port_key(2)}},
        {"logical unit and target device", all, 5, 0, {kNaa3, kNaa5b}},
        {"target device only", all, 4, 0, {kNaa5b}},
        {"NAA in ASCII", page83({desig(0x02, 0x03, kNaa5)}), 0, 0, {}},
        {"NAA 5 of 16 bytes", page83({tp_naa(kNaa6)}) , 0, 0, {}},
        {"NAA 6 of 8 bytes", page83({tp_naa({0x60, 1, 2, 3, 4, 5, 6, 7})}), 0, 0, {}},
        {"NAA 1", page83({tp_naa({0x10, 1, 2, 3, 4, 5, 6, 7})}), 0, 0, {}},
        {"NAA without bytes", page83({tp_naa({}), tp_naa(kNaa5)}), 0, 0, {kNaa5}},
        {"relative port at the logical unit", page83({desig(0x61, 0x84, {0, 0, 0, 2})}), 0, 0, {}},
        {"relative port of 6 bytes", page83({desig(0x61, 0x94, {0, 0, 0, 2, 0, 0})}), 0, 0, {}},
        {"relative port in ASCII", page83({desig(0x62, 0x94, {0, 0, 0, 2})}), 0, 0, {}},
        {"types that never yield a key",
         page83({desig(0x02, 0x00, {'R', 'V', 'K'}), desig(0x02, 0x01, {'R', 'V', 'K', ' '}),
                 desig(0x01, 0x02, {1, 2, 3, 4, 5, 6, 7, 8}), desig(0x01, 0x15, {0, 0, 0, 1}),
                 desig(0x01, 0x06, {0, 0, 0, 1}), desig(0x01, 0x07, {1, 2, 3}), desig(0x03, 0x08, {'n', 'a', 0, 0}),
                 desig(0x61, 0x99, {1, 2}), desig(0x11, 0x99, {1, 2}), desig(0x01, 0x0A, {1}),
                 desig(0x01, 0x0F, {})}),
         32, 0, {}},
        {"old-style identifier", Bytes{0x0D, 0x83, 0, 16, 0x50, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         0, 0, {}},
        {"old-style identifier cut short", Bytes{0x0D, 0x83, 0, 4, 0x50, 1, 2, 3}, 0, 0, {}},
        {"a designator past the end keeps the keys before it",
         [] {
             Bytes p = page83({tp_naa(kNaa5), tp_naa(kNaa5b)});
             // Two 12-byte descriptors make a 28-byte page, cut here to 25. The length is
             // rewritten to 21 to agree, so what remains wrong is the second designator, which
             // claims 8 bytes where 5 are left.
             p.resize(p.size() - 3);
             p[3] = static_cast<uint8_t>(p.size() - 4);
             return p;
         }(),
         2, 97, {kNaa5}},
        {"a header cut short", [] {
             Bytes p = page83({tp_naa(kNaa5)});
             // Two stray bytes follow a complete descriptor, too few for another 4-byte descriptor
             // header. The length again covers them, so they count as part of the designator area.
             p.insert(p.end(), {0x61, 0x93});
             p[3] = static_cast<uint8_t>(p.size() - 4);
             return p;
         }(),
         2, 97, {kNaa5}},
        {"empty designator area", page83({}), 0, 0, {}},
        {"page under 4 bytes", Bytes{0x0D, 0x83, 0}, 0, 97, {}},
    };
    for (const auto &c : cases) {
        // A fresh list for each case, as decoding adds to the list it is given.
        Ids ids;
        EXPECT_EQ(decode_id_vpd(c.page.data(), static_cast<int>(c.page.size()), c.selection, 1, 0, &ids.head), c.rc)
            << c.what;
        EXPECT_EQ(ids.keys(), c.keys) << c.what;
    }
}

TEST(VpdDecode, QuietPassCollectsNothing)
{
    const Bytes p = page83({tp_naa(kNaa5)});
    Ids ids;
    EXPECT_EQ(decode_id_vpd(p.data(), static_cast<int>(p.size()), 0, 1, 1, &ids.head), 0);
    EXPECT_TRUE(ids.keys().empty());
    Bytes bad = p;
    // Offset 7 is the length byte of the first descriptor: 4 bytes of page header plus 3. It now
    // claims 40 bytes where 8 follow.
    bad[7] = 40; /* the designator runs past the page */
    // This entry takes the designator area, not the page, hence the 4 bytes skipped in both
    // pointer and length.
    EXPECT_EQ(decode_dev_ids_quiet(bad.data() + 4, static_cast<int>(bad.size() - 4), -1, -1, -1), 97);
}

// The tables are indexed by the raw field value: 2 bits of association give 4 entries, 4 bits of
// code set or type give 16, so reserved values need a text too.
TEST(VpdDecode, NameTables)
{
    EXPECT_STREQ(assoc_arr[2], "Target device that contains addressed lu");
    EXPECT_STREQ(code_set_arr[3], "UTF-8");
    EXPECT_STREQ(code_set_arr[15], "Reserved [0xf]");
    EXPECT_STREQ(desig_type_arr[0], "vendor specific [0x0]");
    EXPECT_STREQ(desig_type_arr[9], "Protocol specific port identifier");
    EXPECT_STREQ(desig_type_arr[10], "Reserved [0xa]");
}

/* ------------------------------------------------------------- matching */

struct Disks {
    list_head head;
    std::vector<kaSeaHddElem> recs;
    // recs gets its final size here and must not grow later: the list links point into its
    // elements, which a reallocation would move.
    explicit Disks(const std::vector<Key> &addrs) : recs(addrs.size())
    {
        list_init(&head);
        for (size_t i = 0; i < addrs.size(); i++) {
            // Clearing has to come before list_add_tail, as it wipes the link as well. It also
            // leaves dev_name empty, which the tests use to tell untouched records.
            std::memset(&recs[i], 0, sizeof recs[i]);
            recs[i].slot_no = static_cast<uint8_t>(i);
            std::memcpy(recs[i].sas_addr, addrs[i].data(), 8);
            list_add_tail(&recs[i].link, &head);
        }
    }
};

TEST(VpdMatch, FirstIdentifierThenFirstDisk)
{
    const Bytes p = page83({tp_naa(kNaa5), rel_port(1), tp_naa(kNaa5b)});
    Ids ids;
    ASSERT_EQ(decode_id_vpd(p.data(), static_cast<int>(p.size()), 2, 1, 0, &ids.head), 0);

    // Key 1 (kNaa5) and key 2 (the port) fit no disk; key 3 fits records 1 and 2, and the earlier
    // one is taken. match_pos counts from 1, hence 3.
    Disks disks({kNaa3, kNaa5b, kNaa5b});
    kaSeaHddElem *match = nullptr;
    EXPECT_EQ(kaSgVpdMatchHddDevName("/dev/sdb", &ids.head, &disks.head, &match), 1);
    EXPECT_EQ(match, &disks.recs[1]);
    EXPECT_STREQ(disks.recs[1].dev_name, "/dev/sdb");
    EXPECT_EQ(disks.recs[1].id_count, 3);
    EXPECT_EQ(disks.recs[1].match_pos, 3);
    EXPECT_STREQ(disks.recs[2].dev_name, "") << "only the first record of an address";

    /* An earlier identifier wins over an earlier disk. */
    Disks both({kNaa5b, kNaa5});
    // Here key 1 fits record 1 and key 3 fits record 0. Searching disk by disk would pick record
    // 0, so the keys must form the outer order. The null last argument shows that the match
    // pointer is optional.
    EXPECT_EQ(kaSgVpdMatchHddDevName("/dev/sdc", &ids.head, &both.head, nullptr), 1);
    EXPECT_STREQ(both.recs[1].dev_name, "/dev/sdc");
    EXPECT_EQ(both.recs[1].match_pos, 1);
    EXPECT_STREQ(both.recs[0].dev_name, "");

    Disks none({kNaa3});
    // Still points at the record found by the first lookup, so it is reset before checking that a
    // miss gives no record.
    match = nullptr;
    EXPECT_EQ(kaSgVpdMatchHddDevName("/dev/sdd", &ids.head, &none.head, &match), 0);
    EXPECT_EQ(match, nullptr);
    EXPECT_STREQ(none.recs[0].dev_name, "");
}

TEST(VpdMatch, LongNameIsCutToTheRecord)
{
    const Bytes p = page83({tp_naa(kNaa5)});
    Ids ids;
    decode_id_vpd(p.data(), static_cast<int>(p.size()), 2, 1, 0, &ids.head);
    Disks disks({kNaa5});
    const std::string name(60, 'n');
    ASSERT_EQ(kaSgVpdMatchHddDevName(name.c_str(), &ids.head, &disks.head, nullptr), 1);
    // The name must keep one byte of the field for its terminator, so size minus 1 characters
    // survive.
    EXPECT_EQ(std::string(disks.recs[0].dev_name), name.substr(0, sizeof disks.recs[0].dev_name - 1));
}

} // namespace
