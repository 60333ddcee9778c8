/*
 * The stateful FRU model behind the emulated CLI: the "fru get" report, the
 * "fru --dbg set" forms, VPD resets that take effect at the next power-on,
 * the unit serial number that follows the local canister, profiles that
 * extend others and the state saved across runs.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testbed/model/tests/venc_test_util.h"
#include "testbed/model/venc_cli.h"
#include "testbed/model/venc_fru.h"

#include <fstream>
#include <sstream>

namespace venc {
namespace {

using namespace venc::test;

class FruModelTest : public ::testing::Test {
protected:
    // The clock is set on each newly loaded enclosure, so the tests control its time from the
    // start.
    void open(const std::string &name)
    {
        std::string err;
        e_ = load_profile(name, &err);
        ASSERT_TRUE(e_) << err;
        e_->set_clock(clock_.clock());
    }

    /* One command in the sequenced frame; the answer's data joined. */
    std::string cli(const std::string &cmd)
    {
        // The frame is the page code, a length, the sequence number in byte 5, then the command
        // text with a closing NUL. "about" makes a page of 6 + 5 + 1 = 12 bytes, with a length
        // field of 8.
        std::vector<uint8_t> page = {0x10, 0, 0, 0, 0, uint8_t(++seq_)};
        page.insert(page.end(), cmd.begin(), cmd.end());
        page.push_back(0);
        page[2] = uint8_t((page.size() - 4) >> 8);
        page[3] = uint8_t(page.size() - 4);
        EXPECT_EQ(e_->execute(send_page(page)).status, 0) << cmd;
        std::string out;
        // The answer comes in segments, one for each read. Each has a 14-byte header with its data
        // length at byte 12, and bit 0 of byte 4 marks the last one. The limit of 100 reads keeps
        // a stream without that mark from hanging the test.
        for (int i = 0; i < 100; i++) {
            const ScsiResponse r = e_->execute(rdr(0x10));
            EXPECT_EQ(r.status, 0) << cmd;
            // An error or a frame too short for its header ends the loop, and the text gathered so
            // far is returned for the caller's comparison to judge.
            if (r.status != 0 || r.data_in.size() < 14)
                break;
            const uint16_t d = be16(r.data_in, 12);
            out.append(r.data_in.begin() + 14, r.data_in.begin() + 14 + d);
            if (r.data_in[4] & 0x01)
                break;
        }
        return out;
    }

    // The serial number follows the 4-byte header of VPD page 80h; an answer with no more than the
    // header gives an empty string.
    std::string unit_serial()
    {
        const ScsiResponse r = e_->execute(inquiry(true, 0x80, 255, 255));
        EXPECT_EQ(r.status, 0);
        return r.data_in.size() > 4 ? std::string(r.data_in.begin() + 4, r.data_in.end()) : std::string();
    }

    /* The CLI reset, then the enclosure back after its 30 seconds. */
    void reboot(const char *reset = "reset 0")
    {
        // The answer to the reset is not checked here. Profiles differ in the command they take,
        // so the caller can pass another one.
        cli(reset);
        /* Back, its unit attention taken and its not-ready time over. */
        clock_.advance_s(31);
        // The first command after power-on only collects the unit attention. The loop then steps
        // 10 seconds after each failure, so the not-ready time may last up to 100 seconds before
        // the final check fails.
        e_->execute(tur());
        for (int i = 0; i < 10 && e_->execute(tur()).status != 0; i++)
            clock_.advance_s(10);
        ASSERT_EQ(e_->execute(tur()).status, 0);
    }

    // Looked up anew on every call, so it follows e_ when a test replaces the enclosure.
    std::shared_ptr<FruModel> fru() { return find_cli(*e_)->fru(); }

    // Declared before e_ so that the clock is still there while the enclosure is destroyed.
    FakeClock clock_;
    std::unique_ptr<Enclosure> e_;
    uint16_t seq_ = 0;
};

TEST_F(FruModelTest, ReportShowsTheLocalCanisterFirstWithEveryPrefix)
{
    for (const char *name : {"pmc-jbod-fru", "pmc-jbod-fru-b"}) {
        SCOPED_TRACE(name);
        open(name);
        const std::string report = cli("fru get");
        EXPECT_GT(report.size(), 4096u) << "several KiB, more than one offset-frame segment";
        const size_t a = report.find("\r\nCanister A (ESM A) Information\r\n");
        const size_t b = report.find("\r\nCanister B (ESM B) Information\r\n");
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(b, std::string::npos);
        const bool local_b = std::string(name).ends_with("-b");
        // The canister that answers is printed first, so B comes before A just for the profile
        // whose local canister is B.
        EXPECT_EQ(local_b, b < a);
        for (const char *prefix : {"Board Part Number: ", "Board Serial Number: ", "Midplane Board Part Number: ",
                                   "Midplane Board Serial Number: ", "Manufacture Part Number: ",
                                   "Manufacture Serial Number: ", "Drive Board Part Number: ",
                                   "Drive Board Serial Number: ", "SAS Address: "})
            EXPECT_NE(report.find(std::string("\r\n") + prefix), std::string::npos) << prefix;
        EXPECT_NE(report.find("\r\nMidplane Board MFG Serial Number: 573059680A1\r\n"), std::string::npos);
        EXPECT_EQ(unit_serial(), local_b ? "ESB6630100232" : "ESA6630100231");
        EXPECT_EQ(cli("about").substr(0, 13), "PMC-Sierra SX") << "the extended profile's table stays";
    }
}

TEST_F(FruModelTest, SetFormsAnswerDoneAndChangeTheModel)
{
    // The cases run in order against one model. A value may hold spaces, as "PN-NEW 01" does,
    // while extra spaces in front of it are dropped. The refused forms are another canister's
    // number, an unknown field and an absent value.
    open("pmc-jbod-fru");
    struct Case {
        const char *cmd;
        const char *answer;
    } cases[] = {
        {"fru --dbg set --esm 0 0x0204 PN-NEW 01", "Done\r\n"},
        {"fru --dbg set --esm 0 0x0203 SN-NEW", "Done\r\n"},
        {"fru --dbg set -encl 0 0x0115 50-01-5b-21-00-a4-e0-00", "Done\r\n"},
        {"fru --dbg set -encl 0 0x0107   DB-PN", "Done\r\n"},
        {"fru --dbg set -encl 0 0x0106   DB-SN", "Done\r\n"},
        {"fru --dbg set --esm 1 0x0203 PEER", "Error: ESM 1 is not this ESM\r\n"},
        {"fru --dbg set --esm 0 0x0999 X", "Error: invalid argument\r\n"},
        {"fru --dbg set --esm 0 0x0203", "Error: invalid argument\r\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cli(c.cmd), c.answer) << c.cmd;
    // A value of 65 characters is too long, and it is refused rather than cut.
    EXPECT_EQ(cli("fru --dbg set --esm 0 0x0203 " + std::string(65, 'x')), "Error: invalid argument\r\n");

    const FruValues v = fru()->values();
    EXPECT_EQ(v.canister[0].pn, "PN-NEW 01");
    // The refused commands also aimed at field 0x0203, so this value shows that they wrote
    // nothing.
    EXPECT_EQ(v.canister[0].sn, "SN-NEW");
    EXPECT_EQ(v.canister[0].sas, "50-01-5b-21-00-a4-e0-00");
    EXPECT_EQ(v.canister[1].sn, "ESB6630100232");
    EXPECT_EQ(v.drive.pn, "DB-PN");
    EXPECT_EQ(v.drive.sn, "DB-SN");
    const std::string report = cli("fru get");
    EXPECT_NE(report.find("\r\nBoard Serial Number: SN-NEW\r\n"), std::string::npos);
    EXPECT_NE(report.find("\r\nDrive Board Serial Number: DB-SN\r\n"), std::string::npos);
    EXPECT_EQ(unit_serial(), "ESA6630100231") << "the unit serial number is taken at power-on";
    // The report already shows the new serial number; only the restart carries it into the VPD
    // page.
    reboot();
    EXPECT_EQ(unit_serial(), "SN-NEW");
}

TEST_F(FruModelTest, DiagnosticModeVpdResetTakesEffectAtTheNextPowerOn)
{
    open("kalta-jbod-fru");
    // The same command succeeds below, after the mode is entered, so the mode alone decides.
    EXPECT_EQ(cli("vpd reset -c 0"), "Error: permission denied, enter the diagnostic mode first\r\n");
    EXPECT_EQ(cli("**<kos_vamul>**"), "Diagnostic mode\r\n");
    EXPECT_EQ(cli("vpd reset -m 0 1"), "vpd reset success\r\n");
    EXPECT_EQ(cli("vpd reset -c 0"), "vpd reset success\r\n");
    EXPECT_EQ(cli("vpd reset -d 0 1"), "Error: invalid argument\r\n") << "the other firmware's form";
    EXPECT_EQ(cli("vpd reset -c 2"), "Error: invalid argument\r\n");
    // Leaving the mode gives an empty answer, so the model is asked directly whether it took
    // effect.
    EXPECT_EQ(cli("exit"), "");
    EXPECT_FALSE(fru()->diagnostic_mode());

    EXPECT_EQ(fru()->values().canister[0].sn, "ESA5527600D33") << "nothing changes before the reboot";
    // This profile takes the reset command without an argument. The pending resets are carried out
    // as the enclosure restarts.
    reboot("reset");
    const FruValues v = fru()->values();
    EXPECT_EQ(v.canister[0].sn, "7M2P5836914257");
    EXPECT_EQ(v.canister[0].pn, "000000000000");
    EXPECT_EQ(v.canister[0].sas, "00-00-00-00-00-00-00-00");
    EXPECT_EQ(v.drive.sn, "000000000000");
    EXPECT_EQ(v.canister[1].sn, "ESB5527600D33") << "the peer canister was not reset";
    EXPECT_EQ(v.canister[1].sas, "50-01-5b-22-00-b4-00-7f");
    // The unit serial number is taken after the pending reset is applied, so one restart is enough
    // for both.
    EXPECT_EQ(unit_serial(), "7M2P5836914257");
}

// Canister B is local in this profile, so resetting number 1 changes index 1 and the unit serial
// number, while canister A keeps its values. The -m form belongs to the other firmware and is
// refused.
TEST_F(FruModelTest, HunaFormNeedsNoDiagnosticMode)
{
    open("pmc-jbod-fru-b");
    EXPECT_EQ(cli("vpd reset -e 1"), "vpd reset success\r\n");
    EXPECT_EQ(cli("vpd reset -m 0 1"), "Error: invalid argument\r\n");
    reboot();
    EXPECT_EQ(fru()->values().canister[1].sn, "7M2P5836914257");
    EXPECT_EQ(fru()->values().canister[0].sn, "ESA6630100231");
    EXPECT_EQ(unit_serial(), "7M2P5836914257");
}

TEST_F(FruModelTest, SavedStateBuildsTheSameEnclosure)
{
    open("pmc-jbod-fru");
    // A set value is in the model at once, while a VPD reset is only noted as pending. The saved
    // state has to carry both kinds of change.
    cli("fru --dbg set --esm 0 0x0203 SAVED-SN");
    cli("vpd reset -d 1 1");
    const nlohmann::json state = saved_state(*e_);
    EXPECT_TRUE(state["fru"]["pending"]["bank_1"].get<bool>());

    std::ifstream in(profile_dir() + "/pmc-jbod-fru.json");
    std::stringstream text;
    text << in.rdbuf();
    std::string err;
    auto cfg = parse_profile(text.str(), &err);
    ASSERT_TRUE(cfg) << err;
    // The state goes into the configuration before the enclosure is built, because the unit serial
    // number is fixed at that point. That is why SAVED-SN appears below without a reboot.
    ASSERT_TRUE(apply_saved_state(*cfg, state, &err)) << err;
    e_ = make_enclosure(std::move(*cfg), &err);
    ASSERT_TRUE(e_) << err;
    // The rebuilt enclosure knows nothing of the earlier clock and must be given it again, or
    // reboot() could not move its time.
    e_->set_clock(clock_.clock());
    EXPECT_EQ(unit_serial(), "SAVED-SN");
    // Building from the state does not count as the power-on that a pending reset waits for, so
    // the old value is still there.
    EXPECT_EQ(fru()->values().drive.sn, "MP6630573059");
    reboot();
    EXPECT_EQ(fru()->values().drive.sn, "000000000000") << "the pending reset came along";

    /* Saved while rebooting: as the enclosure comes back. */
    cli("vpd reset -e 0");
    cli("reset 0");
    ASSERT_TRUE(e_->vanished());
    // While the enclosure is away, the saved state already has the default serial number and no
    // pending flag. A later run would otherwise apply the reset a second time.
    EXPECT_EQ(saved_state(*e_)["fru"]["canister_a"]["sn"], "7M2P5836914257");
    EXPECT_FALSE(saved_state(*e_)["fru"]["pending"]["canister_a"].get<bool>());
}

TEST_F(FruModelTest, BrokenStateOrProfileIsRefused)
{
    std::string err;
    auto cfg = parse_profile(R"({"extends": "no-such-profile"})", &err);
    EXPECT_FALSE(cfg);
    // The message has to name the profile that could not be found.
    EXPECT_NE(err.find("no-such-profile"), std::string::npos);
    // This configuration is valid, so the refusal that follows can only come from the state, where
    // a number stands in place of a canister object.
    cfg = parse_profile(R"({"extends": "pmc-jbod-fru"})", &err);
    ASSERT_TRUE(cfg) << err;
    EXPECT_FALSE(apply_saved_state(*cfg, nlohmann::json::parse(R"({"fru": {"canister_a": 5}})"), &err));
    EXPECT_FALSE(FruConfig::from_json(nlohmann::json::parse(R"({"local": "C"})"), &err));
}

} // namespace
} // namespace venc
