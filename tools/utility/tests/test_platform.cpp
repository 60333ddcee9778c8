/*
 * Platform detection: the page-00h walk on bytes, the enclosure type to
 * platform map, the lower-casing copy, and detection against the virtual
 * enclosure with page 00h and the product identification set per case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/ses/ka_ses_enc.h"
#include "testbed/case_name.h"
#include "testbed/host/venc_host_test.h"
#include "tools/utility/ka_ses_platform.h"

namespace {

using Bytes = std::vector<uint8_t>;

/* Page 00h listing the given codes. */
Bytes supported_page(const Bytes &codes)
{
    // Sized once and filled: g++ 12 at -O2 misreads an insert that grows a
    // four-byte vector as an overflow (-Warray-bounds).
    Bytes p(4 + codes.size(), 0);
    p[2] = static_cast<uint8_t>(codes.size() >> 8);
    p[3] = static_cast<uint8_t>(codes.size());
    std::copy(codes.begin(), codes.end(), p.begin() + 4);
    return p;
}

TEST(ScanSupportedPages, FirstPlatformCodeInListOrderDecides)
{
    struct Case {
        Bytes codes;
        bool found;
        uint32_t platform;
        uint8_t cli_page;
    };
    const std::vector<Case> cases = {
        {{0x00, 0x01, 0x02, 0x05, 0x07, 0x10, 0x3F}, true, KA_SES_PLATFORM_PMC, 0x10},
        {{0x00, 0x3F, 0x83}, true, KA_SES_PLATFORM_LSI, 0},
        {{0x00, 0x01, 0xB0, 0x10}, true, KA_SES_PLATFORM_PMC, 0xB0},
        {{0x00, 0x83}, true, KA_SES_PLATFORM_PMC, 0x83},
        {{0x00, 0x01, 0x02, 0x05, 0x07, 0x0A}, false, KA_SES_PLATFORM_UNKNOWN, 0},
        {{}, false, KA_SES_PLATFORM_UNKNOWN, 0},
    };
    for (const auto &c : cases) {
        const Bytes page = supported_page(c.codes);
        const kaSesPlatformScan s = s_scan_supported_pages(om::ByteReader(page.data(), page.size()));
        EXPECT_EQ(s.result, 0u);
        EXPECT_EQ(s.found, c.found);
        EXPECT_EQ(s.platform, c.platform);
        EXPECT_EQ(s.cli_page, c.cli_page);
    }
}

TEST(ScanSupportedPages, MalformedPagesGive17)
{
    Bytes wrong_code = supported_page({0x00, 0x10});
    wrong_code[0] = 0x01;
    Bytes codes257(257, 0x01);
    Bytes too_long = supported_page(codes257);
    Bytes codes256(256, 0x01);
    codes256[255] = 0x10;
    Bytes cut = supported_page({0x00, 0x01, 0x10}); /* length 3, only 2 codes arrived */
    cut.pop_back();
    const std::vector<Bytes> bad = {wrong_code, too_long, cut, Bytes{0x00, 0x00, 0x00}, Bytes{}};
    for (const auto &page : bad) {
        const kaSesPlatformScan s = s_scan_supported_pages(om::ByteReader(page.data(), page.size()));
        EXPECT_EQ(s.result, 17u) << "page of " << page.size() << " bytes";
        EXPECT_FALSE(s.found);
        EXPECT_EQ(s.platform, KA_SES_PLATFORM_UNKNOWN);
    }
    /* 256 is the longest list taken; the code in its last position counts. */
    const Bytes longest = supported_page(codes256);
    const kaSesPlatformScan s = s_scan_supported_pages(om::ByteReader(longest.data(), longest.size()));
    EXPECT_EQ(s.result, 0u);
    EXPECT_TRUE(s.found);
    EXPECT_EQ(s.cli_page, 0x10);
}

TEST(PlatformByEncType, Table)
{
    const uint32_t expected[] = {0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 1, 2, 2};
    for (uint32_t t = 0; t < std::size(expected); t++)
        EXPECT_EQ(kaGetSesPlatfromByEncType(t), expected[t]) << "type " << t;
    EXPECT_EQ(kaGetSesPlatfromByEncType(0xFFFFFFFFu), 2u);
}

TEST(NToLower, CopiesAtMostNAndWritesNoTerminator)
{
    char dst[8];
    std::memset(dst, '*', sizeof dst);
    kaSeaNToLower(dst, "MeRL-H", 4);
    EXPECT_EQ(std::string(dst, 8), "merl****");

    std::memset(dst, '*', sizeof dst);
    kaSeaNToLower(dst, "AB", 6); /* stops at the source's NUL */
    EXPECT_EQ(std::string(dst, 8), "ab******");

    char same[] = "SIDU T7741";
    kaSeaNToLower(same, same, sizeof same);
    EXPECT_STREQ(same, "sidu t7741");
}

/* ------------------------------------------------------------ on a device */

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* The virtual enclosure of a profile with page 00h and the product
 * identification replaced where a case says so. */
struct DetectCase {
    std::string name;
    std::string profile;
    std::optional<Bytes> page00;
    std::optional<std::string> product;
    std::vector<std::string> faults;
    const kaSeaSettings *settings;
    uint32_t result;
    uint32_t platform;
    uint32_t cli_page;
    uint32_t enc_type;
};

void PrintTo(const DetectCase &c, std::ostream *os)
{
    *os << c.name;
}

class Detect : public ::testing::TestWithParam<DetectCase> {
protected:
    void SetUp() override
    {
        const DetectCase &c = GetParam();
        std::string error;
        auto cfg = venc::parse_profile(read_file(venc::profile_dir() + "/" + c.profile + ".json"), &error);
        ASSERT_TRUE(cfg) << error;
        if (c.page00)
            cfg->page_replay[0x00] = *c.page00;
        if (c.product)
            cfg->identity.product = *c.product;
        auto enc = venc::make_enclosure(std::move(*cfg), &error);
        ASSERT_TRUE(enc) << error;
        venc::HostOptions opts;
        opts.faults = c.faults;
        host_ = std::make_unique<venc::Host>(std::move(enc), opts);
        ASSERT_TRUE(host_->ok()) << host_->error();
        kaSeaSettingsSelect(c.settings);
    }
    void TearDown() override
    {
        if (enc_)
            kaSeaEncDestroy(enc_);
        host_.reset();
        kaSeaSettingsSelect(nullptr);
    }

    std::unique_ptr<venc::Host> host_;
    kaSeaEnc *enc_ = nullptr;
};

TEST_P(Detect, PlatformPageCodeAndType)
{
    const DetectCase &c = GetParam();
    enc_ = kaSeaEncCreate(host_->enclosure_node().c_str());
    ASSERT_NE(enc_, nullptr);
    uint32_t platform = 99;
    EXPECT_EQ(sesDetectPlatfrom(enc_, &platform), c.result);
    EXPECT_EQ(platform, c.platform);
    EXPECT_EQ(kaSeaGetCliPageNo(enc_), c.cli_page);
    EXPECT_EQ(kaSeaGetEncType(enc_), c.enc_type);
}

const Bytes kStd = supported_page({0x00, 0x01, 0x02, 0x05, 0x07});

INSTANTIATE_TEST_SUITE_P(
    Cases, Detect,
    ::testing::Values(
        /* The profiles as they are. */
        DetectCase{"PmcJbod", "pmc-jbod", {}, {}, {}, &g_settings_sesshell, 0, 0, 0x10, 0},
        /* Found through 3Fh: the LSI model the product identification
         * names, or unknown; never a model of the other platform. */
        DetectCase{"LsiEnclosure", "lsi-enclosure", {}, {}, {}, &g_settings_sesshell, 0, 1, 0, 9},
        DetectCase{"LsiEnclosureFwup", "lsi-enclosure", {}, {}, {}, &g_settings_sesfwup, 0, 1, 0, 9},
        DetectCase{"LsiBrenn", "lsi-brenn-jbod", {}, {}, {}, &g_settings_sesfwup, 0, 1, 0, 10},
        DetectCase{"LsiProductOfAPmcModel", "lsi-enclosure", {}, std::string("Huna T6630"), {},
                   &g_settings_sesfwup, 0, 1, 0, 7},
        /* 10h listed before 3Fh decides. */
        DetectCase{"CliPageFirst", "pmc-jbod", supported_page({0x00, 0x01, 0x02, 0x05, 0x07, 0x10, 0x3F}), {}, {},
                   &g_settings_sesshell, 0, 0, 0x10, 0},
        DetectCase{"LsiCodeFirst", "pmc-jbod", supported_page({0x00, 0x3F, 0x83}), {}, {},
                   &g_settings_sesshell, 0, 1, 0, 7},
        /* sesfwup takes the page code from the enclosure type later. */
        DetectCase{"FwupRecordsNoPage", "pmc-jbod", supported_page({0x00, 0xB0}), {}, {},
                   &g_settings_sesfwup, 0, 0, 0, 0},
        /* No platform code: the product identification names the type,
         * whatever the letter case on either side. */
        DetectCase{"ProductNamesLsiType", "lsi-enclosure", kStd, {}, {}, &g_settings_sesshell, 0, 1, 0, 9},
        DetectCase{"ProductNamesPmcType", "pmc-jbod", kStd, std::string("jbod merl-h 2u"), {},
                   &g_settings_sesshell, 0, 0, 0, 1},
        DetectCase{"ProductUpperCase", "pmc-jbod", kStd, std::string("QOR-4U60"), {}, &g_settings_sesshell, 0, 0, 0, 6},
        DetectCase{"ProductMatchesNoKey", "pmc-jbod", kStd, {}, {}, &g_settings_sesshell, 17, 2, 0, 7},
        /* sesfwup has no model-number rows: "t7741" names nothing there. */
        DetectCase{"FwupNoModelNumberKey", "pmc-jbod", kStd, std::string("T7741-J12"), {},
                   &g_settings_sesfwup, 17, 2, 0, 7},
        /* A page length of 257: malformed, though the device sent it all. */
        DetectCase{"PageLength257", "pmc-jbod", supported_page(Bytes(257, 0x01)), {}, {}, &g_settings_sesshell, 17, 2,
                   0, 0},
        /* The page cannot be read: the receive's result. */
        DetectCase{"PageUnreadable", "pmc-jbod", {}, {}, {"rdr/00=busy"}, &g_settings_sesshell, 8, 2, 0, 0}),
    venc_test::CaseName());

} // namespace

/* ---------------------------------------------------- open and initialise */

/* The lowest free descriptor number: a descriptor left open by a call moves it. */
int lowest_free_fd()
{
    const int fd = dup(0);
    if (fd >= 0)
        close(fd);
    return fd;
}

struct OpenCase {
    std::string name;
    std::string profile;
    std::vector<std::string> faults;
    uint32_t result;
    uint32_t platform; /* stored after success */
};

void PrintTo(const OpenCase &c, std::ostream *os)
{
    *os << c.name;
}

class OpenInit : public venc::HostTest, public ::testing::WithParamInterface<OpenCase> {
protected:
    venc::HostOptions options() const override
    {
        auto o = HostTest::options();
        o.profile = GetParam().profile;
        o.faults = GetParam().faults;
        return o;
    }
    void SetUp() override
    {
        kaSeaSettingsSelect(&g_settings_sesshell);
        HostTest::SetUp();
    }
    void TearDown() override
    {
        HostTest::TearDown();
        kaSeaSettingsSelect(nullptr);
        kaSetSesPlatform(KA_SES_PLATFORM_PMC);
    }
};

TEST_P(OpenInit, HandsOutTheHandleOrLeavesNothingOpen)
{
    const OpenCase &c = GetParam();
    kaSetSesPlatform(KA_SES_PLATFORM_UNKNOWN);
    const int free_before = lowest_free_fd();
    kaSeaEnc *enc = nullptr;
    EXPECT_EQ(kaSesToolEncInit(node().c_str(), &enc), c.result);
    if (c.result != 0) {
        EXPECT_EQ(enc, nullptr);
        EXPECT_EQ(lowest_free_fd(), free_before) << "the handle's descriptor was left open";
        return;
    }
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(kaGetSesPlatfrom(), c.platform);
    /* The generic manager owns the handle from here and destroys it. */
    EXPECT_EQ(kaInitSesToolMgr(enc), 0);
    EXPECT_EQ(kaGetSesToolMgr()->enc, enc);
    kaDestorySesToolMgr();
    EXPECT_EQ(kaGetSesToolMgr()->enc, nullptr);
    EXPECT_EQ(lowest_free_fd(), free_before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenInit,
    ::testing::Values(OpenCase{"Pmc", "pmc-jbod", {}, 0, KA_SES_PLATFORM_PMC},
                      OpenCase{"Lsi", "lsi-enclosure", {}, 0, KA_SES_PLATFORM_LSI},
                      /* The post-initialisation's "fru get" fails: still opened. */
                      OpenCase{"PmcPostInitFails", "pmc-jbod", {"sd/10@*=check:5/26/00"}, 0, KA_SES_PLATFORM_PMC},
                      OpenCase{"PmcNeverReady", "pmc-jbod", {"tur@*=notready"}, 12, 0},
                      OpenCase{"LsiNeverReady", "lsi-enclosure", {"tur@*=notready"}, 12, 0},
                      OpenCase{"PageUnreadable", "pmc-jbod", {"rdr/00@*=busy"}, 8, 0},
                      OpenCase{"NoPlatform", "quanta-jbe-isim7-18slot", {}, 17, 0}),
    venc_test::CaseName());
