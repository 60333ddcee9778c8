/*
 * Page 0Ah of the virtual enclosure into the handle's disk records: one per
 * SAS device slot, with the slot number and the last phy's addresses of the
 * enclosure's element model and as sg_ses reads the same page, on shelves
 * that list controller electronics, expanders and ports behind or before
 * their slots; a handle that only had the light initialisation gets the
 * decode's no-configuration code.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <umockdev.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ses_enc/enc_mgr/ka_enc_init.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_page.h"
#include "ses_enc/ses/tests/ses_test_util.h"
#include "testbed/case_name.h"
#include "testbed/host/venc_host.h"

namespace {

using json = nlohmann::json;
using sestest::SlotRec;

struct Shelf {
    const char *what;
    const char *profile;
    bool others_first = false; /* controller electronics, expander and ports moved before the slots */
};

void PrintTo(const Shelf &s, std::ostream *os)
{
    *os << s.what;
}

/* The profile's enclosure; with others_first its controller electronics and
 * expander types first, then a SCSI target port with the controller
 * electronics' phys and SCC controller electronics marked "aes" (a type SES
 * gives no additional status), then the rest. */
std::unique_ptr<venc::Enclosure> build(const Shelf &s, std::string *err)
{
    if (!s.others_first)
        return venc::load_profile(s.profile, err);
    const auto text = sestest::read_text(std::string(SESENC_SOURCE_DIR) + "/testbed/profiles/" + s.profile + ".json");
    if (!text) {
        *err = "no profile file";
        return nullptr;
    }
    json j = json::parse(*text);
    json first = json::array(), rest = json::array();
    for (const json &t : j["types"])
        (t["type"] == 0x07 || t["type"] == 0x18 ? first : rest).push_back(t);
    for (const json &t : json(first)) {
        if (t["type"] != 0x07)
            continue;
        json port = t, scc = t;
        port["type"] = 0x14;
        port["text"] = "TargetPort";
        scc["type"] = 0x08;
        scc["text"] = "SCC";
        first.push_back(port);
        first.push_back(scc);
    }
    /* The expander's phys name the slots by element index: they moved by
     * the elements now before them. */
    size_t moved = 0;
    for (const json &t : first)
        moved += t.value("count", t.value("elements", json::array()).size());
    for (json &t : first)
        for (json &e : t["elements"])
            for (json &phy : e["phys"])
                if (phy.contains("other_index") && phy["other_index"] != 255)
                    phy["other_index"] = phy["other_index"].get<size_t>() + moved;
    for (const json &t : rest)
        first.push_back(t);
    j["types"] = first;
    j["name"] = std::string(s.profile) + "-others-first";
    return venc::load_profile_text(j.dump(), err);
}

class AesVenc : public ::testing::TestWithParam<Shelf> {
protected:
    void SetUp() override
    {
        std::string err;
        auto enc = build(GetParam(), &err);
        ASSERT_TRUE(enc) << err;
        host_ = std::make_unique<venc::Host>(std::move(enc), venc::HostOptions{});
        ASSERT_TRUE(host_->ok()) << host_->error();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "not under the umockdev preload: run through ctest";
    }
    venc::Enclosure &enclosure() { return host_->enclosure(); }
    std::string node() const { return host_->enclosure_node(); }
    /* Reads page 0Ah and decodes it into the handle; the decode's result. */
    int decode_page(kaSeaEnc *enc)
    {
        kaSeaPageBuf page{};
        EXPECT_EQ(ses_process_status_page(enc->fd, 0x0A, &page), 0);
        const int rc = ses_decode_add_elem_desc_page(&page, enc);
        std::free(page.data);
        return rc;
    }
    /* sg_ses's reading of the enclosure's page 0Ah. */
    std::string sg_ses() const
    {
        std::string out;
        if (FILE *p = popen(("sg_ses --page=0xa " + node() + " 2>&1").c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0)
                out.append(buf, n);
            EXPECT_EQ(pclose(p), 0) << out;
        }
        return out;
    }
    std::unique_ptr<venc::Host> host_;
};

TEST_P(AesVenc, DiskRecordsFollowTheModelAsSgSes)
{
    std::vector<SlotRec> expected;
    bool others = false; /* descriptors of other types in the page */
    for (const auto &t : enclosure().model().types) {
        if (t.type != 0x01 && t.type != 0x17) {
            for (const auto &e : t.elements)
                others = others || e.aes;
            continue;
        }
        for (const auto &e : t.elements) {
            if (!e.aes || e.phys.empty())
                continue;
            const auto &last = e.phys.back();
            expected.push_back({e.slot_number, static_cast<int>(last.target_ports & 1u), last.attached_sas_address,
                                last.sas_address});
        }
    }
    ASSERT_FALSE(expected.empty()) << "the profile's slots carry additional status";
    EXPECT_TRUE(others) << "the page lists controller electronics or expanders too";

    kaSeaEnc *enc = kaSeaEncCreate(node().c_str());
    ASSERT_NE(enc, nullptr);
    ASSERT_EQ(kaSeaEncBasicInit(enc), 0);
    ASSERT_EQ(ses_buildEntiSensTypeList(enc), 0);
    EXPECT_EQ(decode_page(enc), 0);
    EXPECT_EQ(sestest::hdd_records(enc), expected);
    kaSeaEncDestroy(enc);
    if (std::system("command -v sg_ses >/dev/null 2>&1") == 0) {
        EXPECT_EQ(sestest::parse_sg_ses_slots(sg_ses()), expected);
    }
}

TEST_P(AesVenc, LightInitialisationGivesNoConfiguration)
{
    kaSeaEnc *enc = kaSeaEncCreate(node().c_str());
    ASSERT_NE(enc, nullptr);
    ASSERT_EQ(kaSeaEncLightLevelInit(enc), 0);
    EXPECT_EQ(decode_page(enc), KA_SEA_AES_NO_MODEL);
    EXPECT_TRUE(sestest::hdd_records(enc).empty());
    kaSeaEncDestroy(enc);
}

const Shelf kShelves[] = {
    {"pmc_jbod", "pmc-jbod"},
    {"lsi_enclosure", "lsi-enclosure"},
    {"lsi_enclosure_others_first", "lsi-enclosure", true},
};

INSTANTIATE_TEST_SUITE_P(Shelves, AesVenc, ::testing::ValuesIn(kShelves), venc_test::CaseName());

} // namespace
