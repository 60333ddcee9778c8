/*
 * Pages built from the element model agree with one another and with what
 * the SES wire format requires; sg_ses decodes them without complaint.
 */
#include "testbed/case_name.h"
#include "testbed/model/tests/venc_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace venc::test {

// Kept outside the unnamed namespace because the tests in the other files call it too. On failure
// it records the loader's message and returns null, so callers must check the pointer before they
// use it.
std::unique_ptr<Enclosure> profile(const std::string &name)
{
    std::string err;
    auto e = load_profile(name, &err);
    EXPECT_TRUE(e) << name << ": " << err;
    return e;
}

namespace {

// One four-byte type descriptor header of page 01h, in wire order. count leaves out the overall
// element.
struct TypeHeader {
    uint8_t type, count, subenclosure, text_len;
};

/* Walks page 01h: its enclosure descriptors and type headers. */
std::vector<TypeHeader> walk_configuration(const std::vector<uint8_t> &p)
{
    std::vector<TypeHeader> headers;
    size_t off = 8, total = 0;
    // Byte 1 counts the secondary subenclosures, so the primary one makes the loop run once more
    // than that. In each descriptor, byte 2 is its number of type headers and byte 3 the length of
    // what follows its first four bytes.
    for (unsigned s = 0; s <= p.at(1); s++) {
        total += p.at(off + 2);
        off += p.at(off + 3) + 4u;
    }
    // The type headers of all subenclosures follow the last enclosure descriptor in one run, hence
    // the total from the first loop. at() throws on a page that ends early, so a wrong count fails
    // the test instead of reading past the end.
    for (size_t i = 0; i < total; i++, off += 4)
        headers.push_back({p.at(off), p.at(off + 1), p.at(off + 2), p.at(off + 3)});
    size_t texts = 0;
    for (const TypeHeader &h : headers)
        texts += h.text_len;
    EXPECT_EQ(off + texts, p.size()) << "type texts end the page";
    return headers;
}

// Reads through a command and not from the model, so faults and status handling are included.
// After a failure it still returns the data, which may be empty.
std::vector<uint8_t> read_page(Enclosure &e, uint8_t code)
{
    ScsiResponse r = e.execute(rdr(code));
    EXPECT_EQ(r.status, 0) << "page " << int(code);
    return r.data_in;
}

/* The element types SES gives additional element status. */
bool carries_aes(uint8_t t)
{
    return t == 0x01 || t == 0x07 || t == 0x14 || t == 0x15 || t == 0x17 || t == 0x18;
}

class GeneratedProfile : public ::testing::TestWithParam<const char *> {};

TEST_P(GeneratedProfile, PagesAgreeWithTheConfiguration)
{
    auto e = profile(GetParam());
    ASSERT_TRUE(e);
    auto p01 = read_page(*e, 0x01);
    auto headers = walk_configuration(p01);
    ASSERT_FALSE(headers.empty());
    size_t descriptors = 0, elements = 0;
    for (const TypeHeader &h : headers) {
        // Each type has one overall descriptor before its individual ones: a type with 12 elements
        // adds 13 descriptors and 12 elements. Pages 02h, 05h and 07h follow the first count, and
        // the indexes of page 0Ah are checked against the second.
        descriptors += 1 + h.count;
        elements += h.count;
    }
    const uint32_t gen = be32(p01, 4);

    for (uint8_t code : {0x02, 0x05}) {
        auto p = read_page(*e, code);
        EXPECT_EQ(p.size(), 8 + 4 * descriptors) << "page " << int(code);
        EXPECT_EQ(be16(p, 2) + 4u, p.size());
        EXPECT_EQ(be32(p, 4), gen);
    }

    // Page 07h: one variable-length descriptor per overall and individual element.
    auto p07 = read_page(*e, 0x07);
    EXPECT_EQ(be16(p07, 2) + 4u, p07.size());
    EXPECT_EQ(be32(p07, 4), gen);
    size_t off = 8, walked = 0;
    while (off < p07.size()) {
        // Each descriptor is a four-byte header, with the text length in its bytes 2 and 3,
        // followed by the text. A wrong length would carry off past the end, which the check after
        // the loop catches.
        off += 4 + be16(p07, off + 2);
        walked++;
    }
    EXPECT_EQ(off, p07.size());
    EXPECT_EQ(walked, descriptors);

    // Page 0Ah: SAS descriptors with EIP=1 for the elements of the types
    // that carry additional status, in element order, each index naming an
    // element of such a type.
    std::vector<uint8_t> type_of;
    for (const TypeHeader &h : headers)
        type_of.insert(type_of.end(), h.count, h.type);
    auto p0a = read_page(*e, 0x0A);
    EXPECT_EQ(be16(p0a, 2) + 4u, p0a.size());
    EXPECT_EQ(be32(p0a, 4), gen);
    off = 8;
    // Starts below zero so that index 0 is accepted as the first one. Each index must then be
    // greater than the last, which also rules out duplicates.
    int last = -1;
    std::set<size_t> described;
    while (off < p0a.size()) {
        // 10h is the EIP bit and 6 the SAS protocol, together 16h. The mask leaves out the INVALID
        // bit at the top.
        EXPECT_EQ(p0a.at(off) & 0x1F, 0x16) << "EIP=1, protocol SAS";
        const uint8_t index = p0a.at(off + 3);
        // An ASSERT, because the index is used to look into type_of a few lines below.
        ASSERT_LT(index, elements);
        EXPECT_GT(int(index), last);
        last = index;
        const uint8_t t = type_of[index];
        EXPECT_TRUE(carries_aes(t)) << int(t);
        described.insert(index);
        // The length in byte 1 does not count the first two bytes of the descriptor.
        off += p0a.at(off + 1) + 2u;
    }
    EXPECT_EQ(off, p0a.size());
    // sg_ses --join expects one descriptor for every element of these types.
    for (size_t i = 0; i < type_of.size(); i++) {
        const uint8_t t = type_of[i];
        if (carries_aes(t)) {
            EXPECT_TRUE(described.count(i)) << "element " << i << " of type " << int(t);
        }
    }

    // Page 00h lists exactly the pages that answer.
    auto p00 = read_page(*e, 0x00);
    ASSERT_EQ(be16(p00, 2) + 4u, p00.size());
    std::set<uint8_t> listed(p00.begin() + 4, p00.end());
    for (uint8_t code : {0x00, 0x01, 0x02, 0x05, 0x07, 0x0A})
        EXPECT_TRUE(listed.count(code)) << int(code);
}

// Covers every TEST_P of the fixture, including the sg_ses test further down. A new profile named
// here gets all of them.
INSTANTIATE_TEST_SUITE_P(Profiles, GeneratedProfile, ::testing::Values("pmc-jbod", "lsi-enclosure"),
                         venc_test::CaseName());

TEST(PmcJbod, IdentifiesAsThePmcPlatformModel)
{
    auto e = profile("pmc-jbod");
    ASSERT_TRUE(e);
    auto p00 = read_page(*e, 0x00);
    std::set<uint8_t> listed(p00.begin() + 4, p00.end());
    EXPECT_TRUE(listed.count(0x10)) << "the CLI page marks the PMC platform";
    EXPECT_FALSE(listed.count(0x3F));

    auto inq = e->execute(inquiry(false, 0, 96, 96)).data_in;
    ASSERT_EQ(inq.size(), 96u);
    // Bytes 16 to 31 of INQUIRY data are the product identification, padded with spaces: 14
    // characters and two blanks.
    EXPECT_EQ(std::string(inq.begin() + 16, inq.begin() + 32), "T6630-D1963-04  ");
    auto p01 = read_page(*e, 0x01);
    // Offset 28 is the page header (8), the descriptor header (4), the logical identifier (8) and
    // the vendor (8). The 16 bytes there must match the INQUIRY product.
    EXPECT_EQ(std::string(p01.begin() + 28, p01.begin() + 44), "T6630-D1963-04  ")
        << "the primary enclosure descriptor carries the part number";
}

TEST(LsiEnclosure, ListsTheSasTransportPage)
{
    auto e = profile("lsi-enclosure");
    ASSERT_TRUE(e);
    auto p00 = read_page(*e, 0x00);
    std::set<uint8_t> listed(p00.begin() + 4, p00.end());
    EXPECT_TRUE(listed.count(0x3F));
    EXPECT_FALSE(listed.count(0x10) || listed.count(0x83) || listed.count(0xB0));
    EXPECT_EQ(read_page(*e, 0x3F).at(0), 0x3F);
}

/* Every "owner" named after the first "_" of a sensor's or connector's
 * descriptor is the name of another element, so relation trees resolve. */
TEST(PmcJbod, DescriptorAssociationsNameExistingElements)
{
    auto e = profile("pmc-jbod");
    ASSERT_TRUE(e);
    Model m = e->model();
    std::set<std::string> names;
    for (const ElementType &t : m.types)
        for (const Element &el : t.elements)
            names.insert(el.descriptor.substr(0, el.descriptor.find('_')));
    int checked = 0;
    for (const ElementType &t : m.types) {
        if (t.type != 0x03 && t.type != 0x04 && t.type != 0x12 && t.type != 0x13 && t.type != 0x19)
            continue;
        for (const Element &el : t.elements) {
            size_t us = el.descriptor.find('_');
            if (us == std::string::npos)
                continue;               // the virtual fan group has no owner
            // The names collected above hold no underscore, so an owner that still contains one,
            // as in "a_b_c", would fail here.
            EXPECT_TRUE(names.count(el.descriptor.substr(us + 1))) << el.descriptor;
            checked++;
        }
    }
    // Keeps the test from passing with nothing compared, for instance if no descriptor had an
    // underscore any more.
    EXPECT_GT(checked, 15);
}

/* sg_ses from sg3_utils decodes every generated page without a complaint. */
TEST_P(GeneratedProfile, SgSesDecodesEveryPageCleanly)
{
    if (!std::filesystem::exists("/usr/bin/sg_ses"))
        GTEST_SKIP() << "sg_ses (sg3-utils) is not installed";
    auto e = profile(GetParam());
    ASSERT_TRUE(e);
    auto dir = std::filesystem::temp_directory_path() / ("venc-sgses-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto hex = dir / "pages.hex";
    {
        // The inner block closes the stream, which writes out its buffer before sg_ses opens the
        // file.
        std::ofstream f(hex);
        for (uint8_t code : {0x00, 0x01, 0x02, 0x05, 0x07, 0x0A}) {
            const std::vector<uint8_t> page = e->page(code).value();
            for (uint8_t b : page)
                f << std::hex << (b >> 4) << (b & 15) << ' ';
            f << '\n';
        }
    }
    // Complaints may go to standard error, so it is merged into the output that is searched below.
    std::string cmd = "sg_ses --status --all --inhex=" + hex.string() + " 2>&1";
    std::string out;
    FILE *pipe = popen(cmd.c_str(), "r");
    ASSERT_TRUE(pipe);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    const int rc = pclose(pipe);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(rc, 0) << out;
    // Shows that decoding really reached the elements; empty output would pass the search for bad
    // words.
    EXPECT_NE(out.find("Element type: SAS expander"), std::string::npos);
    // Some words lack their first letter so that both spellings match: "nvalid" finds "Invalid"
    // and "invalid".
    for (const char *bad : {"broken", "too short", "truncat", "mismatch", "nexpected", "rror", "nvalid"})
        EXPECT_EQ(out.find(bad), std::string::npos) << bad << " in:\n" << out.substr(0, 2000);
}

} // namespace
} // namespace venc::test
