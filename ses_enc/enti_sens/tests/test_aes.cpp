/*
 * Additional element status (page 0Ah) into the handle's disk records: the
 * Areca capture against sg_ses's decoding of it; the Areca and a 12-slot
 * shelf's pages with their expander, controller electronics and ports moved
 * among the slots, against sg_ses run on the moved bytes; pages written by
 * hand for the walk's element-index bounds, phys, invalid and cut
 * descriptors; handles without a configuration.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/ses/ka_ses_page.h"
#include "ses_enc/ses/tests/ses_page_builder.h"
#include "ses_enc/ses/tests/ses_test_util.h"
#include "testbed/case_name.h"
#include "testbed/model/venc_model.h"

namespace {

using sestest::BareEnc;
using sestest::Bytes;
using sestest::HdrSpec;

using Rec = sestest::SlotRec;
using sestest::hdd_records;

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
    ASSERT_TRUE(p01) << dir << "page-01.hex";
    const auto p0a = sestest::read_hex(dir + "page-0a.hex");
    ASSERT_TRUE(p0a) << dir << "page-0a.hex";
    const auto text = sestest::read_text(dir + "decoded-0a-sg_ses-local.txt");
    ASSERT_TRUE(text) << dir << "decoded-0a-sg_ses-local.txt";

    /* What sg_ses printed for the array device slots. */
    const std::vector<Rec> expected = sestest::parse_sg_ses_slots(*text);
    ASSERT_EQ(expected.size(), 24u);

    BareEnc enc;
    sestest::put_page(enc, KA_SEA_PAGE_CONFIG, *p01);
    ASSERT_EQ(ses_decode_configuration_page(&enc->pages[KA_SEA_PAGE_CONFIG], enc), 0);
    ASSERT_EQ(ses_buildEntiSensTypeList(enc), 0);
    ASSERT_EQ(enc->enti_lists[0].count, 24);
    ASSERT_EQ(decode(enc, *p0a), 0);
    EXPECT_EQ(hdd_records(enc), expected);

    /* A second decode appends again. */
    ASSERT_EQ(decode(enc, *p0a), 0);
    EXPECT_EQ(hdd_records(enc).size(), 48u);

    /* Every cut of the page stays inside it and keeps what it decoded. */
    for (size_t n = 0; n < p0a->size(); n++) {
        BareEnc cut;
        sestest::put_page(cut, KA_SEA_PAGE_CONFIG, *p01);
        ASSERT_EQ(ses_decode_configuration_page(&cut->pages[KA_SEA_PAGE_CONFIG], cut), 0);
        ASSERT_EQ(ses_buildEntiSensTypeList(cut), 0);
        const Bytes part(p0a->begin(), p0a->begin() + static_cast<long>(n));
        const int rc = decode(cut, part);
        const auto got = hdd_records(cut);
        EXPECT_TRUE(rc == 0 || rc == 10) << n;
        ASSERT_LE(got.size(), expected.size()) << n;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << n;
    }
}

/* ---------------------------------------------------------- arrangements */

/* Element types that carry additional element status, as SES-3 lists them:
 * their elements have descriptors in page 0Ah, in page-01h order. */
bool carries_aes(uint8_t type)
{
    for (uint8_t t : {0x01, 0x07, 0x14, 0x15, 0x17, 0x18})
        if (t == type)
            return true;
    return false;
}

struct Pages {
    Bytes p01, p0a;
};

/* A shelf's pages 01h and 0Ah: the Areca capture, or the page the virtual
 * enclosure builds for a profile (the 12-slot shelf: slots, then controller
 * electronics and an expander). nullopt, with a failure that says what is
 * missing, when they cannot be had. */
std::optional<Pages> shelf(const std::string &name)
{
    if (name == "areca-arc8028-24slot") {
        const std::string dir = sestest::captures_dir() + "/" + name + "/";
        auto p01 = sestest::read_hex(dir + "page-01.hex");
        auto p0a = sestest::read_hex(dir + "page-0a.hex");
        if (!p01 || !p0a) {
            ADD_FAILURE() << "cannot read " << dir << (p01 ? "page-0a.hex" : "page-01.hex");
            return std::nullopt;
        }
        return Pages{*p01, *p0a};
    }
    std::string err;
    auto e = venc::load_profile(name, &err);
    if (!e || !e->page(0x01) || !e->page(0x0A)) {
        ADD_FAILURE() << name << ": " << err;
        return std::nullopt;
    }
    return Pages{*e->page(0x01), *e->page(0x0A)};
}

/* One type header of an arrangement: elements [first, first + count) of a
 * header of the shelf (count -1: to the header's end), under the header's
 * element type or another one, with their page-0Ah descriptors. */
struct Piece {
    size_t hdr;
    int first = 0;
    int count = -1;
    int type = -1;
    bool keep_index = false; /* the element index as the shelf wrote it */
};

struct Arrangement {
    const char *what;
    const char *shelf;
    std::vector<Piece> pieces; /* empty: the pages as they are */
    bool eiioe = false;        /* element indexes that count overall elements */
    bool no_eip = false;       /* descriptors without element index */
};

/* "areca: expander first": the shelf by its maker, then what was moved. */
void PrintTo(const Arrangement &a, std::ostream *os)
{
    const std::string shelf = a.shelf;
    *os << shelf.substr(0, shelf.find('-')) << ": " << a.what;
}

/* The shelves' type headers in page-01h order: the arrangements name them
 * by place. */
const std::map<std::string, Bytes> kHeaderTypes = {
    {"areca-arc8028-24slot", {0x17, 0x0E, 0x18, 0x03, 0x04, 0x12, 0x19, 0x02, 0x06}},
    {"lsi-enclosure", {0x17, 0x02, 0x03, 0x04, 0x07, 0x0E, 0x18, 0x19}},
};

/* The shelf's pages with the headers of page 01h laid out as the pieces say
 * and the descriptors of page 0Ah moved with their elements, each element
 * index renumbered for its new place (the other-element indexes inside an
 * expander's phys stay as they were: no record reads them). */
void arrange(const Pages &src, const Arrangement &a, Pages *out)
{
    if (a.pieces.empty()) {
        *out = src;
        return;
    }
    const Bytes &c = src.p01;
    ASSERT_EQ(c.at(1), 0) << "one subenclosure";
    struct Hdr {
        uint8_t type, count, subenc;
        std::string text;
    };
    const size_t hdr_at = 8 + 4 + size_t{c.at(11)};
    const size_t nh = c.at(10);
    std::vector<Hdr> hdrs;
    size_t t = hdr_at + 4 * nh;
    for (size_t h = 0; h < nh; h++) {
        const size_t len = c.at(hdr_at + 4 * h + 3);
        ASSERT_LE(t + len, c.size());
        hdrs.push_back({c[hdr_at + 4 * h], c[hdr_at + 4 * h + 1], c[hdr_at + 4 * h + 2],
                        std::string(c.begin() + static_cast<long>(t), c.begin() + static_cast<long>(t + len))});
        t += len;
    }
    ASSERT_EQ(t, c.size());
    Bytes types;
    for (const Hdr &h : hdrs)
        types.push_back(h.type);
    ASSERT_EQ(types, kHeaderTypes.at(a.shelf));

    /* The shelf's descriptors, element by element. */
    std::vector<std::vector<Bytes>> descs(nh);
    size_t o = 8;
    for (size_t h = 0; h < nh; h++) {
        for (size_t j = 0; carries_aes(hdrs[h].type) && j < hdrs[h].count; j++) {
            ASSERT_LE(o + 2, src.p0a.size());
            const size_t len = src.p0a[o + 1] + 2u;
            ASSERT_LE(o + len, src.p0a.size());
            descs[h].emplace_back(src.p0a.begin() + static_cast<long>(o), src.p0a.begin() + static_cast<long>(o + len));
            o += len;
        }
    }
    ASSERT_EQ(o, src.p0a.size()) << "a descriptor for every element that carries additional status";

    Bytes p01(c.begin(), c.begin() + static_cast<long>(hdr_at));
    p01[10] = static_cast<uint8_t>(a.pieces.size());
    Bytes p0a(src.p0a.begin(), src.p0a.begin() + 8);
    std::string texts;
    int before = 0; /* elements of the earlier headers */
    for (size_t k = 0; k < a.pieces.size(); k++) {
        const Piece &pc = a.pieces[k];
        const Hdr &h = hdrs.at(pc.hdr);
        const int n = pc.count < 0 ? h.count - pc.first : pc.count;
        const uint8_t type = pc.type < 0 ? h.type : static_cast<uint8_t>(pc.type);
        const std::string text = pc.first == 0 ? h.text : "";
        p01.insert(p01.end(), {type, static_cast<uint8_t>(n), h.subenc, static_cast<uint8_t>(text.size())});
        texts += text;
        for (int j = 0; carries_aes(type) && j < n; j++) {
            Bytes d = descs[pc.hdr].at(static_cast<size_t>(pc.first + j));
            ASSERT_TRUE(d[0] & 0x10) << "the shelves' descriptors carry element indexes";
            if (!pc.keep_index)
                d[3] = static_cast<uint8_t>(a.eiioe ? before + static_cast<int>(k) + 1 + j : before + j);
            if (a.eiioe)
                d[2] |= 1;
            if (a.no_eip) {
                /* Without EIP a slot's descriptor loses the element index
                 * and the slot number, the others the element index. */
                if ((d[5] >> 6) == 0)
                    d.erase(d.begin() + 6, d.begin() + 8);
                d.erase(d.begin() + 2, d.begin() + 4);
                d[0] &= static_cast<uint8_t>(~0x10);
                d[1] = static_cast<uint8_t>(d.size() - 2);
            }
            p0a.insert(p0a.end(), d.begin(), d.end());
        }
        before += n;
    }
    p01.insert(p01.end(), texts.begin(), texts.end());
    sestest::put16(p01, 2, p01.size() - 4);
    sestest::put16(p0a, 2, p0a.size() - 4);
    *out = {p01, p0a};
}

/* sg_ses's decoding of the pages, its text; a test failure when sg_ses
 * fails. */
std::string sg_ses_decode(const Pages &p)
{
    static int n = 0;
    const std::string path =
        ::testing::TempDir() + "aes-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + ".hex";
    {
        std::ofstream f(path);
        for (const Bytes *page : {&p.p01, &p.p0a}) {
            char hex[4];
            for (uint8_t b : *page) {
                std::snprintf(hex, sizeof hex, "%02x ", b);
                f << hex;
            }
            f << '\n';
        }
    }
    std::string out;
    if (FILE *pipe = popen(("sg_ses --status --page=0xa --inhex=" + path + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, got);
        if (pclose(pipe) != 0)
            ADD_FAILURE() << "sg_ses failed:\n" << out;
    }
    std::filesystem::remove(path);
    return out;
}

/* Decodes the pages on a fresh handle with its entity lists built; the
 * result and the number of device-slot entities. */
std::vector<Rec> decode_pages(const Pages &p, int *rc, int *slots)
{
    BareEnc enc;
    sestest::put_page(enc, KA_SEA_PAGE_CONFIG, p.p01);
    EXPECT_EQ(ses_decode_configuration_page(&enc->pages[KA_SEA_PAGE_CONFIG], enc), 0);
    EXPECT_EQ(ses_buildEntiSensTypeList(enc), 0);
    *rc = decode(enc, p.p0a);
    *slots = enc->enti_lists[0].count;
    return hdd_records(enc);
}

/* Headers by place (kHeaderTypes). Areca: 0 array slots (24), 1 enclosure,
 * 2 SAS expander, then cooling, temperature, voltage, SAS connector, power
 * supply, audible alarm. The 12-slot shelf: 0 array slots (12), 1 power
 * supply, 2 cooling, 3 temperature, 4 controller electronics, 5 enclosure,
 * 6 SAS expander, 7 SAS connector. ESC: the controller electronics; EIIOE:
 * element indexes that count the overall elements too; no EIP: descriptors
 * without element index. */
const Arrangement kArrangements[] = {
    {"as captured", "areca-arc8028-24slot", {}},
    {"expander first", "areca-arc8028-24slot", {{2}, {0}, {1}, {3}, {4}, {5}, {6}, {7}, {8}}},
    /* The Areca expander writes element index 0 for itself. */
    {"expander amid slots, own index 0", "areca-arc8028-24slot",
     {{0, 0, 12}, {2, 0, -1, -1, true}, {0, 12}, {1}, {3}, {4}, {5}, {6}, {7}, {8}}},
    {"enclosure, expander first, EIIOE", "areca-arc8028-24slot",
     {{1}, {2}, {0}, {3}, {4}, {5}, {6}, {7}, {8}}, true},
    {"as generated", "lsi-enclosure", {}},
    {"expander first", "lsi-enclosure", {{6}, {0}, {1}, {2}, {3}, {4}, {5}, {7}}},
    {"ESC first", "lsi-enclosure", {{4}, {0}, {1}, {2}, {3}, {5}, {6}, {7}}},
    {"ESC first, EIIOE", "lsi-enclosure",
     {{4}, {0}, {1}, {2}, {3}, {5}, {6}, {7}}, true},
    {"expander, ESC first, no EIP", "lsi-enclosure",
     {{6}, {4}, {0}, {1}, {2}, {3}, {5}, {7}}, false, true},
    /* The ports' descriptors are the controller electronics' (SAS gives
     * the three types one layout). */
    {"ports amid the slots", "lsi-enclosure",
     {{0, 0, 4}, {4, 0, -1, 0x14}, {0, 4, 4}, {1}, {4, 0, -1, 0x15}, {0, 8}, {2}, {3}, {4}, {5}, {6}, {7}}},
};

class AesArrangement : public ::testing::TestWithParam<Arrangement> {};

TEST_P(AesArrangement, SlotsAsSgSesAndAsUnmoved)
{
    if (std::system("command -v sg_ses >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sg_ses (sg3-utils) is not installed";
    const auto src = shelf(GetParam().shelf);
    ASSERT_TRUE(src);
    Pages moved;
    ASSERT_NO_FATAL_FAILURE(arrange(*src, GetParam(), &moved));

    int rc_src = -1, rc = -1, slots_src = 0, slots = 0;
    const std::vector<Rec> on_shelf = decode_pages(*src, &rc_src, &slots_src);
    const std::vector<Rec> got = decode_pages(moved, &rc, &slots);
    EXPECT_EQ(rc_src, 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, sestest::parse_sg_ses_slots(sg_ses_decode(moved)));
    EXPECT_EQ(got, on_shelf);
    EXPECT_EQ(slots, slots_src);
    EXPECT_EQ(got.size(), static_cast<size_t>(slots)) << "a record for every slot";
}

INSTANTIATE_TEST_SUITE_P(Shelves, AesArrangement, ::testing::ValuesIn(kArrangements), venc_test::CaseName());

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

/* A SAS descriptor of type 01b (expander, port, controller electronics)
 * with body bytes behind its header; index < 0: without EIP. */
Bytes other_desc(int index, size_t body, uint8_t flags = 0)
{
    Bytes d = index >= 0 ? Bytes{static_cast<uint8_t>(flags | 0x16), 0, 0, static_cast<uint8_t>(index), 1, 0x40, 0, 0}
                         : Bytes{static_cast<uint8_t>(flags | 0x06), 0, 1, 0x40};
    d.resize(d.size() + body, 0xEE);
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
        uint16_t slots = 2; /* device-slot entities */
    };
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
        {"an expander's descriptor before the slots is stepped over", {{0x18, 1, "exp"}, {0x17, 2, "slots"}},
         aes_page({other_desc(0, 20), slot_desc(1, 0, {phy(0x08, A1, S1)}), slot_desc(2, 1, {phy(0x01, A2, S2)})}),
         0, {{0, 0, A1, S1}, {1, 1, A2, S2}}},
        {"without EIP: controller electronics and port descriptors stepped over by their lengths",
         {{0x07, 2, "esc"}, {0x01, 1, "a"}, {0x14, 1, "tp"}, {0x15, 0, "ip"}, {0x01, 1, "b"}},
         aes_page({other_desc(-1, 12), other_desc(-1, 24), slot_desc(-1, 0, {phy(0, A1, S1)}), other_desc(-1, 3),
                   slot_desc(-1, 0, {phy(0, A2, S2)})}),
         0, {{0, 0, A1, S1}, {1, 0, A2, S2}}},
        {"a header whose descriptors the page leaves out consumes nothing",
         {{0x07, 2, "esc"}, {0x02, 2, "psu"}, {0x17, 2, "slots"}},
         aes_page({slot_desc(4, 0, {phy(0, A1, S1)}), slot_desc(5, 1, {phy(0, A2, S2)})}), 0,
         {{0, 0, A1, S1}, {1, 0, A2, S2}}},
        {"an expander's own element index 0 between slot headers", {{0x17, 1, "a"}, {0x18, 1, "exp"}, {0x17, 1, "b"}},
         aes_page({slot_desc(0, 0, {phy(0, A1, S1)}), other_desc(0, 20), slot_desc(2, 1, {phy(0, A2, S2)})}), 0,
         {{0, 0, A1, S1}, {1, 0, A2, S2}}},
        {"that index 0 where a slot header's descriptors begin skips the slots", {{0x02, 1, "psu"}, {0x17, 1, "a"}},
         aes_page({other_desc(0, 20)}), 0, {}},
        {"descriptors left out behind the last slots", {{0x17, 2, "slots"}, {0x18, 1, "exp"}, {0x07, 1, "esc"}},
         aes_page({slot_desc(0, 0, {phy(0, A1, S1)}), slot_desc(1, 1, {phy(0, A2, S2)})}), 0,
         {{0, 0, A1, S1}, {1, 0, A2, S2}}},
        {"an expander descriptor before the slots past the page: 10", {{0x18, 1, "exp"}, {0x17, 1, "a"}},
         [] {
             Bytes p = aes_page({other_desc(0, 20)});
             p.pop_back();
             return p;
         }(),
         10, {}},
    };
    for (const auto &c : cases) {
        BareEnc fresh;
        sestest::put_page(fresh, KA_SEA_PAGE_CONFIG, sestest::config_page(c.hdrs));
        ASSERT_EQ(ses_decode_configuration_page(&fresh->pages[KA_SEA_PAGE_CONFIG], fresh), 0) << c.what;
        fresh->enti_lists[0].count = c.slots;
        EXPECT_EQ(decode(fresh, c.page), c.rc) << c.what;
        EXPECT_EQ(hdd_records(fresh), c.recs) << c.what;
    }
}

/* A client can tell "no configuration" from "no disks". */
TEST_F(AesWalk, WithoutConfigurationItsOwnCode)
{
    const Bytes page = aes_page({slot_desc(0, 0, {phy(0x08, A1, S1)})});
    {
        SCOPED_TRACE("page 01h never read (light initialisation)");
        BareEnc bare;
        bare->enti_lists[0].count = 1;
        EXPECT_EQ(decode(bare, page), KA_SEA_AES_NO_MODEL);
        EXPECT_TRUE(hdd_records(bare).empty());
        EXPECT_EQ(decode(bare, Bytes{0x0A, 0, 0}), KA_SEA_SHORT_PAGE) << "a page under 4 bytes says so first";
    }
    {
        SCOPED_TRACE("configuration read, entity lists not built");
        config({{0x17, 1, "a"}}, 0);
        EXPECT_EQ(decode(enc_, page), KA_SEA_AES_NO_MODEL);
        EXPECT_TRUE(hdd_records(enc_).empty());
    }
    {
        SCOPED_TRACE("an enclosure without slots, lists built");
        BareEnc none;
        sestest::put_page(none, KA_SEA_PAGE_CONFIG, sestest::config_page({{0x18, 1, "exp"}, {0x02, 2, "psu"}}));
        ASSERT_EQ(ses_decode_configuration_page(&none->pages[KA_SEA_PAGE_CONFIG], none), 0);
        ASSERT_EQ(ses_buildEntiSensTypeList(none), 0);
        EXPECT_EQ(decode(none, aes_page({other_desc(0, 20)})), KA_SEA_AES_NO_MODEL);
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
