/*
 * Additional element status (page 0Ah) into the handle's disk records: the
 * Areca capture against sg_ses's decoding of it, and pages written by hand
 * for the walk's element-index bounds, phys, invalid and cut descriptors.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/ses/ka_ses_page.h"
#include "ses_enc/ses/tests/ses_page_builder.h"
#include "ses_enc/ses/tests/ses_test_util.h"

namespace {

using sestest::BareEnc;
using sestest::Bytes;
using sestest::HdrSpec;

// Checks the disk records that ses_decode_add_elem_desc_page() appends to a handle. records()
// flattens the handle's hdd_list, in list order, into Rec values that can be compared and printed,
// and decode() passes a byte vector to the decoder as a page buffer. The capture test takes its
// expectations from sg_ses text, the AesWalk cases from a table of pages assembled with phy(),
// slot_desc() and aes_page(). Before a page is walked, the configuration page must be decoded and
// enti_lists[0].count set, by building the lists or by hand.
struct Rec {
    int slot;
    int sata;
    uint64_t attached, sas;
    bool operator==(const Rec &) const = default;
};

// Found by gtest through Rec's namespace, so a failed comparison shows addresses in hex. The
// longest text, with two 11-character integers and two 16-digit addresses, is 69 characters and
// fits the buffer.
std::ostream &operator<<(std::ostream &o, const Rec &r)
{
    char b[96];
    std::snprintf(b, sizeof b, "{slot %d sata %d %016llx %016llx}", r.slot, r.sata,
                  static_cast<unsigned long long>(r.attached), static_cast<unsigned long long>(r.sas));
    return o << b;
}

// Reads eight bytes, most significant first: 50 00 C5 00 00 00 00 01 gives 5000c50000000001h.
uint64_t be64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = v << 8 | p[i];
    return v;
}

std::vector<Rec> records(kaSeaEnc *enc)
{
    std::vector<Rec> out;
    // The list is circular and its head holds no record, so the walk starts at next and ends on
    // returning to the head. An empty list gives an empty vector.
    for (list_head *p = enc->hdd_list.next; p != &enc->hdd_list; p = p->next) {
        const kaSeaHddElem *h = list_entry(p, kaSeaHddElem, link);
        out.push_back({h->slot_no, h->is_sata, be64(h->attached_sas_addr), be64(h->sas_addr)});
    }
    return out;
}

int decode(kaSeaEnc *enc, const Bytes &page)
{
    // The buffer only borrows the vector's bytes, which must outlive the call. Length and capacity
    // are both the vector's size, so a shortened vector is a page cut short.
    kaSeaPageBuf buf{const_cast<uint8_t *>(page.data()), page.size(), page.size()};
    return ses_decode_add_elem_desc_page(&buf, enc);
}

/* ------------------------------------------------------------- capture */

TEST(AesCapture, ArecaSlotsAndAddressesAsSgSesDecodesThem)
{
    const std::string dir = sestest::captures_dir() + "/areca-arc8028-24slot/";
    const auto p01 = sestest::read_hex(dir + "page-01.hex");
    const auto p0a = sestest::read_hex(dir + "page-0a.hex");
    const auto text = sestest::read_text(dir + "decoded-0a-sg_ses-local.txt");
    if (!p01 || !p0a || !text)
        GTEST_SKIP() << "capture areca-arc8028-24slot not in " << sestest::captures_dir();

    /* What sg_ses printed for the array device slots: each slot's number
     * and its (last) phy's addresses. */
    std::vector<Rec> expected;
    // Drops the expander part, whose own addresses could otherwise be matched for a slot. If the
    // heading is absent, find() gives npos and the whole text is kept.
    const std::string slots = text->substr(0, text->find("Element type: SAS expander"));
    const std::regex slot_re("device slot number: (\\d+)");
    const std::regex att_re("attached SAS address: 0x([0-9a-f]+)");
    // The line break and spaces before "SAS" keep this from matching inside "attached SAS
    // address".
    const std::regex sas_re("\n +SAS address: 0x([0-9a-f]+)");
    for (std::sregex_iterator it(slots.begin(), slots.end(), slot_re), end; it != end; ++it) {
        // Starts at this slot's number, so the searches below take the first addresses after it.
        // It is a named string because a and s hold iterators into it.
        const std::string rest = slots.substr(static_cast<size_t>(it->position()));
        std::smatch a, s;
        ASSERT_TRUE(std::regex_search(rest, a, att_re));
        ASSERT_TRUE(std::regex_search(rest, s, sas_re));
        // Looks for "SATA" only between the slot number and the first "SAS address", so a later
        // slot's protocol text does not count.
        const bool sata = rest.substr(0, rest.find("SAS address")).find("SATA") != std::string::npos;
        expected.push_back({std::stoi((*it)[1]), sata ? 1 : 0, std::stoull(a[1], nullptr, 16),
                            std::stoull(s[1], nullptr, 16)});
    }
    // Stops here if the text no longer matches the patterns; otherwise an empty expectation could
    // be compared below.
    ASSERT_EQ(expected.size(), 24u);

    BareEnc enc;
    sestest::put_page(enc, KA_SEA_PAGE_CONFIG, *p01);
    ASSERT_EQ(ses_decode_configuration_page(&enc->pages[KA_SEA_PAGE_CONFIG], enc), 0);
    // Builds the device-slot list, whose count of 24 is the limit for the slot numbers in the
    // page.
    ASSERT_EQ(ses_buildEntiSensTypeList(enc), 0);
    ASSERT_EQ(enc->enti_lists[0].count, 24);
    ASSERT_EQ(decode(enc, *p0a), 0);
    EXPECT_EQ(records(enc), expected);

    /* A second decode appends again. */
    ASSERT_EQ(decode(enc, *p0a), 0);
    EXPECT_EQ(records(enc).size(), 48u);

    /* Every cut of the page stays inside it and keeps what it decoded. */
    for (size_t n = 0; n < p0a->size(); n++) {
        // A new handle for each length, because a decode appends to the records already there.
        BareEnc cut;
        sestest::put_page(cut, KA_SEA_PAGE_CONFIG, *p01);
        ASSERT_EQ(ses_decode_configuration_page(&cut->pages[KA_SEA_PAGE_CONFIG], cut), 0);
        ASSERT_EQ(ses_buildEntiSensTypeList(cut), 0);
        const Bytes part(p0a->begin(), p0a->begin() + static_cast<long>(n));
        const int rc = decode(cut, part);
        const auto got = records(cut);
        EXPECT_TRUE(rc == 0 || rc == 10) << n;
        // Must come before std::equal, which reads as many entries from expected as got holds.
        ASSERT_LE(got.size(), expected.size()) << n;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << n;
    }
}

/* --------------------------------------------------------- hand-made */

/* One SAS phy descriptor. */
Bytes phy(uint8_t targets, uint64_t attached, uint64_t sas)
{
    Bytes p(28, 0);
    p[0] = 0x10; /* end device */
    // In the cases below a value of 01h here yields a record with sata 1, and 08h one with sata 0.
    p[3] = targets;
    for (int i = 0; i < 8; i++) {
        p[4 + i] = static_cast<uint8_t>(attached >> (56 - 8 * i));
        p[12 + i] = static_cast<uint8_t>(sas >> (56 - 8 * i));
    }
    return p;
}

/* A SAS device-slot descriptor; index < 0: without EIP. */
Bytes slot_desc(int index, uint8_t slot, std::vector<Bytes> phys, uint8_t flags = 0, uint8_t proto = 6)
{
    // With EIP the header takes 8 bytes, with the element index in byte 3, the phy count in byte 4
    // and the slot number in byte 7. Without it the header takes 4 bytes, the phy count moves to
    // byte 2 and the slot argument is unused.
    Bytes d;
    if (index >= 0)
        d = {static_cast<uint8_t>(flags | 0x10 | proto), 0, 0, static_cast<uint8_t>(index),
             static_cast<uint8_t>(phys.size()), 0, 0, slot};
    else
        d = {static_cast<uint8_t>(flags | proto), 0, static_cast<uint8_t>(phys.size()), 0};
    for (const auto &p : phys)
        d.insert(d.end(), p.begin(), p.end());
    // Counts the bytes after this one: a header with EIP and one phy make 8 + 28 = 36 bytes,
    // stored as 34. Eight phys give 230; nine would give 258 and no longer fit the byte.
    d[1] = static_cast<uint8_t>(d.size() - 2);
    return d;
}

Bytes aes_page(std::initializer_list<Bytes> descs)
{
    Bytes p(8, 0);
    p[0] = 0x0A;
    for (const auto &d : descs)
        p.insert(p.end(), d.begin(), d.end());
    // The page length leaves out the first four bytes: one 36-byte descriptor makes a page of 44
    // bytes and a length of 40.
    p[2] = static_cast<uint8_t>((p.size() - 4) >> 8);
    p[3] = static_cast<uint8_t>(p.size() - 4);
    return p;
}

class AesWalk : public ::testing::Test {
protected:
    /* A configuration of these headers and this many device-slot
     * entities. */
    void config(const std::vector<HdrSpec> &hdrs, uint16_t slots)
    {
        sestest::put_page(enc_, KA_SEA_PAGE_CONFIG, sestest::config_page(hdrs));
        ASSERT_EQ(ses_decode_configuration_page(&enc_->pages[KA_SEA_PAGE_CONFIG], enc_), 0);
        // Written after the decode and without building the list, so a test can choose the slot
        // limit independently of the headers.
        enc_->enti_lists[0].count = slots;
    }
    BareEnc enc_;
};

constexpr uint64_t A1 = 0x5000c50000000001, S1 = 0x5001b4d500000001;
constexpr uint64_t A2 = 0x5000c50000000002, S2 = 0x5001b4d500000002;

TEST_F(AesWalk, Cases)
{
    const std::vector<HdrSpec> slots2 = {{0x17, 2, "slots"}};
    /* A header announcing more descriptors than the page carries. */
    const std::vector<HdrSpec> slots3 = {{0x17, 3, "slots"}};
    struct Case {
        const char *what;
        std::vector<HdrSpec> hdrs;
        Bytes page;
        int rc;
        std::vector<Rec> recs;
        // Last and with a default, so a row names it only when it needs a limit other than 2.
        uint16_t slots = 2; /* device-slot entities */
    };
    // Result 10 goes with a page that ends before the walk has what it needs; records made up to
    // then stay. A skipped descriptor or header still gives 0. For the inclusive bound, two power
    // supplies precede header 1 with its two slots, so the upper limit is 2 + 1 + 2 = 5 and
    // indexes 4 and 5 both yield records. The two EIIOE rows differ only in their first index: 1
    // moves header 2's lower bound to 4, so index 2 is refused, while 0 leaves index 2 acceptable.
    const Case cases[] = {
        {"two slots with EIP", slots2,
         aes_page({slot_desc(0, 0, {phy(0x08, A1, S1)}), slot_desc(1, 1, {phy(0x01, A2, S2)})}), 0,
         {{0, 0, A1, S1}, {1, 1, A2, S2}}},
        {"two phys: the second one's addresses", {{0x17, 1, "slot"}},
         aes_page({slot_desc(0, 0, {phy(0x08, A1, S1), phy(0x01, A2, S2)})}), 0, {{0, 1, A2, S2}}},
        {"invalid descriptor: no record, its length consumed", slots2,
         aes_page({slot_desc(0, 0, {phy(0x08, A1, S1)}, 0x80), slot_desc(1, 1, {phy(0x08, A2, S2)})}), 0,
         {{1, 0, A2, S2}}},
        {"another protocol", slots2, aes_page({slot_desc(0, 0, {phy(0, A1, S1)}, 0, 1), slot_desc(1, 1, {})}), 0,
         {{1, 0, 0, 0}}},
        {"slot number past the device slots", slots2,
         aes_page({slot_desc(0, 2, {phy(0, A1, S1)}), slot_desc(1, 1, {phy(0, A2, S2)})}), 0, {{1, 0, A2, S2}}},
        {"without EIP: slot numbers by place, after earlier slot headers",
         {{0x01, 1, "a"}, {0x02, 2, "psu"}, {0x01, 2, "b"}},
         aes_page({slot_desc(-1, 0, {phy(0, A1, S1)}), slot_desc(-1, 0, {}), slot_desc(-1, 0, {phy(0, A2, S2)})}),
         0, {{0, 0, A1, S1}, {1, 0, 0, 0}, {2, 0, A2, S2}}, 3},
        {"element index past the bounds skips the header",
         {{0x01, 1, "a"}, {0x17, 1, "b"}},
         aes_page({slot_desc(5, 0, {phy(0, A1, S1)})}), 0, {}},
        {"index at the inclusive upper bound is taken", {{0x02, 2, "psu"}, {0x17, 2, "slots"}},
         aes_page({slot_desc(4, 0, {phy(0, A1, S1)}), slot_desc(5, 1, {phy(0, A2, S2)})}), 0,
         {{0, 0, A1, S1}, {1, 0, A2, S2}}},
        {"index 1 at header 0 turns EIIOE on for the walk", {{0x17, 1, "a"}, {0x02, 1, "psu"}, {0x17, 1, "b"}},
         /* Header 2 with EIIOE: bounds c + k = 2 + 2 .. 5; index 2 lies below them. */
         aes_page({slot_desc(1, 0, {phy(0, A1, S1)}), slot_desc(2, 1, {phy(0, A2, S2)})}), 0, {{0, 0, A1, S1}}},
        {"EIIOE off: the same index is taken", {{0x17, 1, "a"}, {0x02, 1, "psu"}, {0x17, 1, "b"}},
         aes_page({slot_desc(0, 0, {phy(0, A1, S1)}), slot_desc(2, 1, {phy(0, A2, S2)})}), 0,
         {{0, 0, A1, S1}, {1, 0, A2, S2}}},
        {"too short for its claimed phys: no record",
         slots2,
         [] {
             // Two phys would need 8 + 56 = 64 bytes, but the descriptor has 36. Its length byte
             // stays correct, so the walk can still step to the next descriptor, which gives the
             // one record.
             Bytes d = slot_desc(0, 0, {phy(0, A1, S1)});
             d[4] = 2; /* claims two phys */
             return aes_page({d, slot_desc(1, 1, {phy(0, A2, S2)})});
         }(),
         0, {{1, 0, A2, S2}}},
        {"EIP without a slot number byte: no record",
         slots2,
         aes_page({Bytes{0x16, 4, 0, 0, 0, 0}, slot_desc(1, 1, {phy(0, A2, S2)})}), 0, {{1, 0, A2, S2}}},
        {"descriptor past the page: 10, earlier records stay", slots2,
         [] {
             // The length bytes are left as they were, so the second descriptor claims one byte
             // more than the buffer holds.
             Bytes p = aes_page({slot_desc(0, 0, {phy(0, A1, S1)}), slot_desc(1, 1, {phy(0, A2, S2)})});
             p.pop_back(); /* not resize(size - 1): g++ 12 then sees a resize to SIZE_MAX */
             return p;
         }(),
         10, {{0, 0, A1, S1}}},
        {"no byte 3 for the EIP check", slots2, Bytes{0x0A, 0, 0, 7, 0, 0, 0, 0, 0x16, 9, 0}, 10, {}},
        {"no descriptor where a slot header's begin", slots2, Bytes{0x0A, 0, 0, 5, 0, 0, 0, 0, 0x16}, 10, {}},
        {"page under 4 bytes", slots2, Bytes{0x0A, 0, 0}, 10, {}},
        {"fewer descriptors than the header's elements", slots3,
         aes_page({slot_desc(0, 0, {phy(0, A1, S1)}), slot_desc(1, 1, {phy(0, A2, S2)})}), 10,
         {{0, 0, A1, S1}, {1, 0, A2, S2}}, 3},
        {"page without slot headers", {{0x02, 2, "psu"}}, Bytes{0x0A, 0, 0, 4, 0, 0, 0, 0}, 0, {}},
    };
    for (const auto &c : cases) {
        // A new handle per row keeps one row's records out of the next.
        BareEnc fresh;
        sestest::put_page(fresh, KA_SEA_PAGE_CONFIG, sestest::config_page(c.hdrs));
        ASSERT_EQ(ses_decode_configuration_page(&fresh->pages[KA_SEA_PAGE_CONFIG], fresh), 0) << c.what;
        fresh->enti_lists[0].count = c.slots;
        EXPECT_EQ(decode(fresh, c.page), c.rc) << c.what;
        EXPECT_EQ(records(fresh), c.recs) << c.what;
    }
}

TEST_F(AesWalk, NullArguments)
{
    config({{0x17, 1, "a"}}, 1);
    EXPECT_EQ(ses_decode_add_elem_desc_page(nullptr, enc_), 2);
    // A well-formed page without descriptors, so the null handle is the only thing wrong in the
    // call below.
    const Bytes p = aes_page({});
    kaSeaPageBuf buf{const_cast<uint8_t *>(p.data()), p.size(), p.size()};
    EXPECT_EQ(ses_decode_add_elem_desc_page(&buf, nullptr), 2);
}

} // namespace
