/*
 * Where each initialisation ends when a step fails, against the virtual
 * enclosure; the light initialisation of an LSI shelf; the status snapshot.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "base/om_reason.h"
#include "scsi/om_scsi.h"
#include "cli_test_util.h"
#include "init_test_util.h"
#include "sleep_probe.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "ses_enc/enc_mgr/ka_enc_init.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/enti_sens/tests/enc_builder.h"
#include "testbed/host/venc_host_test.h"
#include "testbed/model/venc_cli.h"

namespace {

using namespace init_test;

/* pmc-jbod's "fru get": three answer pages behind one "no data yet". */
const Cmds kFru = {"sd 10", "rdr 10", "rdr 10", "rdr 10", "rdr 10"};

// A fresh handle on a virtual enclosure, with the sesdiag settings selected and the sleep probe
// running for the whole test. Tests add their faults after SetUp, so the creation of the handle
// never meets them.
class InitBase : public venc::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        if (HasFatalFailure())
            return;
        /* The waits of the sequence are recorded, not slept. */
        sleep_probe::start();
        kaSeaSettingsSelect(&g_settings_sesdiag);
        enc_ = kaSeaEncCreate(node().c_str());
        ASSERT_NE(enc_, nullptr);
        host().clear_log();
    }
    void TearDown() override
    {
        // Comes first and without a condition, as the probe must not stay active for tests of
        // another fixture.
        sleep_probe::stop();
        kaSeaSettingsSelect(nullptr);
        if (enc_)
            kaSeaEncDestroy(enc_);
        HostTest::TearDown();
    }
    // Returns the waits since the last call and starts a new recording. A call whose result is
    // dropped therefore works as a reset just before the step to be measured.
    std::vector<uint64_t> sleeps()
    {
        std::vector<uint64_t> ms;
        for (const auto &s : sleep_probe::stop())
            ms.push_back(s.ms);
        sleep_probe::start();
        return ms;
    }
    Cmds commands() const { return commands_of(log()); }
    // The ASSERT ends only this helper. After a spec that does not parse the test is marked as
    // failed but still runs on.
    void fault(const std::string &spec)
    {
        std::string err;
        ASSERT_TRUE(enclosure().add_fault(spec, &err)) << err;
    }
    // Entities and sensors of all lists together. 0 shows that the post-initialisation ended
    // before it built any list.
    uint32_t listed() const
    {
        uint32_t n = 0;
        for (const auto &l : enc_->enti_lists)
            n += l.count;
        for (const auto &l : enc_->sens_lists)
            n += l.count;
        return n;
    }

    kaSeaEnc *enc_ = nullptr;
};

// Keeps the default options of HostTest. The tests rely on that shelf being pmc-jbod: CLI page
// 10h, type 4 and 24 slots.
class PmcInit : public InitBase {};

/* 60 tries a second apart, then busy; nothing else is sent. */
TEST_F(PmcInit, UnitNeverReady)
{
    fault("tur@*=notready");
    EXPECT_EQ(kaSeaEncBasicInit(enc_), 18);
    // The comparison of the whole log shows both the number of tries and that no page read
    // follows.
    EXPECT_EQ(commands(), Cmds(60, "tur"));
}

/* The wait gives up at once on a transport failure; busy all the same. */
TEST_F(PmcInit, UnitUnreachable)
{
    fault("tur=errno:EIO");
    EXPECT_EQ(kaSeaEncBasicInit(enc_), 18);
    EXPECT_EQ(commands(), Cmds{"tur"});
}

TEST_F(PmcInit, SupportedPagesAnswerAtTheThirdTry)
{
    fault("rdr/00@1-2=busypage");
    // Empties the recording, so that only waits of the basic initialisation are counted.
    sleeps();
    EXPECT_EQ(kaSeaEncBasicInit(enc_), 0);
    // One wait after each of the two busy answers, none after the good one.
    EXPECT_EQ(sleeps(), (std::vector<uint64_t>{1000, 1000}));
    // kPages begins with "tur" and the "rdr 00" that succeeds. Skipping its first entry puts that
    // read third, behind the two written out here.
    EXPECT_EQ(commands(), cat({{"tur", "rdr 00", "rdr 00"}, Cmds(kPages.begin() + 1, kPages.end())}));
    EXPECT_EQ(kaSeaGetCliPageNo(enc_), 0x10u);
}

TEST_F(PmcInit, SupportedPagesNeverAnswer)
{
    fault("rdr/00@*=errno:EIO");
    sleeps();
    EXPECT_NE(kaSeaEncBasicInit(enc_), 0);
    /* A second after the fifth failure too. */
    EXPECT_EQ(sleeps(), std::vector<uint64_t>(5, 1000));
    // Five reads are the limit; the chain then ends without asking for another page.
    EXPECT_EQ(commands(), cat({{"tur"}, Cmds(5, "rdr 00")}));
}

/* A page that cannot be read ends the chain right there. */
TEST_F(PmcInit, PageChainEndsAtTheFailingPage)
{
    for (const char *page : {"01", "02", "05", "07"}) {
        SCOPED_TRACE(page);
        // The fault of the round before would stop the chain at its own, earlier page. The handle
        // is kept, so each round also repeats the basic initialisation on a handle already used.
        enclosure().clear_faults();
        fault(std::string("rdr/") + page + "=check:5/24/00");
        host().clear_log();
        EXPECT_NE(kaSeaEncBasicInit(enc_), 0);
        const Cmds c = commands();
        // back() on an empty list is undefined, hence a fatal check.
        ASSERT_FALSE(c.empty());
        EXPECT_EQ(c.back(), std::string("rdr ") + page);
        // Together with the check above: the log is the beginning of kPages, cut right after the
        // page that failed. No retry and no later page is in it.
        EXPECT_EQ(c, Cmds(kPages.begin(), kPages.begin() + static_cast<long>(c.size())));
    }
}

/* A unit serial number that cannot be read does not stop the PMC chain. */
TEST_F(PmcInit, UnreadableUnitSerialNumberGoesOn)
{
    fault("inq/80=check:5/24/00");
    EXPECT_EQ(kaSeaEncBasicInit(enc_), 0);
    EXPECT_EQ(om_ses_enclosure_post_init(enc_, nullptr, nullptr), 0);
    // The refused inquiry is still logged, so the sequence is the same as without the fault. Only
    // the length below tells that nothing was stored.
    EXPECT_EQ(commands(), cat({kPages, kFru, {"inq std"}}));
    EXPECT_EQ(kaSeaGetSesEncStdUnistSn(enc_)->len, 0u);
    EXPECT_EQ(kaSeaGetEncType(enc_), 4u);
}

TEST_F(PmcInit, UnknownModelBuildsNothing)
{
    // Clears all three places a model is looked for: the product identification and the
    // descriptors of the canister (07h) and enclosure (0Eh) elements. One left alone could still
    // decide the model.
    enclosure().with_model([](venc::Model &m) {
        m.subenclosures[0].product = "RVK SHELF";
        for (auto &t : m.types)
            if (t.type == 0x07 || t.type == 0x0E)
                for (auto &e : t.elements)
                    e.descriptor = "Shelf part";
    });
    ASSERT_EQ(kaSeaEncBasicInit(enc_), 0);
    // The basic initialisation only reads pages and succeeds. The model is decided afterwards,
    // where 17 stands for no match and type 7 for an unknown model.
    EXPECT_EQ(om_ses_enclosure_post_init(enc_, nullptr, nullptr), 17);
    EXPECT_EQ(kaSeaGetEncType(enc_), 7u);
    // Neither "fru get" nor the standard inquiry is sent once the decision has failed.
    EXPECT_EQ(commands(), kPages);
    EXPECT_EQ(listed(), 0u);
    // The inventory is untouched as well, so the stop comes before the descriptors are taken
    // apart.
    EXPECT_EQ(enc_->groups[KA_SEA_ELEM_TYPE_PSU].elems[0].inv.count, 0);
}

TEST_F(PmcInit, FailedFruExchangeEndsThePostInitialisation)
{
    fault("sd/10=check:5/26/00");
    ASSERT_EQ(kaSeaEncBasicInit(enc_), 0);
    EXPECT_NE(om_ses_enclosure_post_init(enc_, nullptr, nullptr), 0);
    // The command never reached the CLI, so no answer is read and the inquiry is not sent either.
    EXPECT_EQ(commands(), cat({kPages, {"sd 10"}}));
    EXPECT_EQ(listed(), 0u);
}

TEST_F(PmcInit, ShortFruAnswersAreAskedFiveTimes)
{
    // An answer of 100 bytes is too short to be taken as the FRU data.
    venc::find_cli(enclosure())->set_answer("fru get", {cli_test::bytes(cli_test::pattern(100)), 0u, {}});
    ASSERT_EQ(kaSeaEncBasicInit(enc_), 0);
    EXPECT_EQ(om_ses_enclosure_post_init(enc_, nullptr, nullptr), 0);
    Cmds fru;
    // Each try sends the command again before it reads, rather than reading the old answer once
    // more.
    for (int i = 0; i < 5; i++)
        fru.insert(fru.end(), {"sd 10", "rdr 10"});
    // After the fifth short answer the initialisation goes on and returns 0, unlike after a
    // refused command, which ends it.
    EXPECT_EQ(commands(), cat({kPages, fru, {"inq std"}}));
    /* The part number decided the model, so the serial number stays zero. */
    EXPECT_EQ(std::string(enc_->sn, 20), std::string(20, '\0'));
    EXPECT_GT(listed(), 0u);
}

TEST_F(PmcInit, SnapshotOfScannedTypes)
{
    ASSERT_EQ(kaSeaEncInit(enc_), 0);
    // The check for data comes first, since an element without a status view would hand memcmp a
    // null pointer.
    auto same = [](const kaSeaElem &e) {
        return e.elem_stat.data && std::memcmp(e.prev_stat, e.elem_stat.data, 4) == 0;
    };
    auto zero = [](const kaSeaElem &e) {
        static const uint8_t z[4] = {};
        return std::memcmp(e.prev_stat, z, 4) == 0;
    };
    const kaSeaElemGroup &slots = enc_->groups[KA_SEA_ELEM_TYPE_ADSLOT];
    ASSERT_EQ(slots.count, 24);
    for (uint32_t i = 0; i < slots.count; i++)
        EXPECT_TRUE(same(slots.elems[i])) << "slot " << i;
    /* Some slots are "not installed" (05h): the snapshot copies them too. */
    EXPECT_EQ(slots.elems[23].prev_stat[0] & 0x0F, 0x05);
    const kaSeaElemGroup &cool = enc_->groups[KA_SEA_ELEM_TYPE_COOLING];
    // Element 0 of the cooling type stands for the group of fans and gets no snapshot, so the loop
    // for the single fans starts at 1.
    EXPECT_TRUE(zero(cool.elems[0])) << "fan group";
    for (uint32_t i = 1; i < cool.count; i++)
        EXPECT_TRUE(same(cool.elems[i])) << "fan " << i;
    // These types are not part of the snapshot, and their earlier status stays at the zeros it
    // began with.
    for (uint32_t t : {KA_SEA_ELEM_TYPE_SASCONN, KA_SEA_ELEM_TYPE_CURRENT, KA_SEA_ELEM_TYPE_AUD_ALARM})
        for (uint32_t i = 0; i < enc_->groups[t].count; i++)
            EXPECT_TRUE(zero(enc_->groups[t].elems[i])) << "type " << t << " element " << i;
    // For these types the copy covers every element, the first one included.
    for (uint32_t t : {KA_SEA_ELEM_TYPE_PSU, KA_SEA_ELEM_TYPE_ENC_SC_ELECTRONICS, KA_SEA_ELEM_TYPE_ENCLOSURE,
                       KA_SEA_ELEM_TYPE_TEMPERATURE, KA_SEA_ELEM_TYPE_VOLTAGE})
        for (uint32_t i = 0; i < enc_->groups[t].count; i++)
            EXPECT_TRUE(same(enc_->groups[t].elems[i])) << "type " << t << " element " << i;
    /* The canister of side A answers here. */
    EXPECT_EQ(kaSeaGetSystemBoardEntityId(enc_), 0u);
}

/* The refresh before an entity control reads page 02h again, rebuilds the
 * control page from it and hands out the entity's element; a failed read
 * is passed through with the out argument untouched. */
TEST_F(PmcInit, EntityControlRefresh)
{
    ASSERT_EQ(kaSeaEncInit(enc_), 0);
    const kaSeaEntityList &slots = enc_->enti_lists[KA_SES_ENTI_DEVICE_SLOT];
    ASSERT_GT(slots.count, 1);
    // Taken before the refresh. That the call later hands out the same pointer shows that elements
    // are updated in place and not allocated anew.
    kaSeaElem *const slot1 = slots.entitys[1].elem;
    ASSERT_NE(slot1, nullptr);
    ASSERT_NE(slot1->elem_stat.data, nullptr);
    /* The shelf now reports slot 1 critical (02h); the handle has not seen it. */
    enclosure().with_model([](venc::Model &m) {
        for (auto &t : m.types)
            if (t.type == KA_SEA_ELEM_TYPE_ADSLOT)
                t.elements[1].status[0] = 0x02;
    });
    // Makes sure the change is not visible yet, or the check after the refresh would prove
    // nothing.
    EXPECT_NE(slot1->elem_stat.data[0] & 0x0F, 0x02);
    kaSeaPageBuf &ctrl = enc_->pages[KA_SEA_PAGE_ENC_CTRL];
    ASSERT_NE(ctrl.data, nullptr);
    ASSERT_GT(ctrl.len, 8u);
    // Marks everything behind the 8 byte page header, so that any byte rewritten by the refresh
    // can be told from the old contents.
    std::memset(ctrl.data + 8, 0xA5, static_cast<size_t>(ctrl.len - 8));
    host().clear_log();

    kaSeaElem *e = nullptr;
    EXPECT_EQ(ses_entity_refresh_ctrl(enc_, 1, KA_SES_ENTI_DEVICE_SLOT, &e), 0);
    EXPECT_EQ(e, slot1);
    // One read of page 02h is all it takes; the configuration is not read again.
    EXPECT_EQ(commands(), Cmds{"rdr 02"});
    ASSERT_NE(slot1->elem_stat.data, nullptr);
    EXPECT_EQ(slot1->elem_stat.data[0] & 0x0F, 0x02) << "the status view shows the page just read";
    EXPECT_EQ(ctrl.data[0], 0x02);
    bool rebuilt = false;
    // One changed byte is enough. The test shows that the page was rebuilt, not what each element
    // holds.
    for (uint64_t i = 8; i < ctrl.len; i++)
        rebuilt = rebuilt || ctrl.data[i] != 0xA5;
    EXPECT_TRUE(rebuilt) << "the control page was built again from the status page";

    /* Out of range: refreshed all the same, then -2. */
    host().clear_log();
    // A marker that is never dereferenced, only compared, to see whether the out argument was
    // written.
    e = reinterpret_cast<kaSeaElem *>(0x1);
    // The count is the first instance past the end: with 24 slots the last valid one is 23.
    EXPECT_EQ(ses_entity_refresh_ctrl(enc_, slots.count, KA_SES_ENTI_DEVICE_SLOT, &e), -2);
    EXPECT_EQ(e, reinterpret_cast<kaSeaElem *>(0x1));
    EXPECT_EQ(commands(), Cmds{"rdr 02"});

    fault("rdr/02=check:5/24/00");
    host().clear_log();
    const int rc = ses_entity_refresh_ctrl(enc_, 0, KA_SES_ENTI_DEVICE_SLOT, &e);
    EXPECT_NE(rc, 0);
    // The code of the failed read must stay distinct from -2, which a caller takes as an instance
    // out of range.
    EXPECT_NE(rc, -2);
    EXPECT_EQ(e, reinterpret_cast<kaSeaElem *>(0x1)) << "nothing handed out after a failed refresh";
    EXPECT_EQ(commands(), Cmds{"rdr 02"});
}

TEST(InitNull, Handles)
{
    // The codes differ by function: 2 from the two initialisations, -2 from the second phase, -1
    // from the dump.
    EXPECT_EQ(kaSeaEncLightLevelInit(nullptr), 2);
    EXPECT_EQ(kaSeaEncBasicInit(nullptr), 2);
    EXPECT_EQ(om_ses_enclosure_post_init(nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(kaSeaDumpSesEnc(nullptr), -1);
}

/* The thread's last answer, as the command layer leaves it. */
om_scsi_result answered(uint8_t status, uint16_t host, std::vector<uint8_t> sense)
{
    // The vector is a parameter and lives until the function returns, so the sense pointer stays
    // valid while the result is processed.
    sg_io_hdr_t hdr{};
    hdr.status = status;
    hdr.host_status = host;
    // 08h is the driver status that goes with sense data; without any sense bytes it stays 0.
    hdr.driver_status = sense.empty() ? 0 : 0x08;
    hdr.sbp = sense.data();
    hdr.mx_sb_len = static_cast<unsigned char>(sense.size());
    hdr.sb_len_wr = static_cast<unsigned char>(sense.size());
    return om_scsi_process_result(&hdr);
}

/* A failed page read names the answer only when the code it gave is that
 * answer (or its status byte, all the wrappers keep): a step that failed
 * without a command of its own never names an earlier command's answer. */
TEST(PageFailureReason, NamesOnlyTheAnswerOfTheFailingRead)
{
    // Fixed format sense data: key 05h in byte 2, additional length 10 in byte 7, code 24h and
    // qualifier 00h in bytes 12 and 13. That makes 14 bytes in all.
    const std::vector<uint8_t> invalid_field = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00};
    struct Case {
        const char *what;
        uint8_t status;
        uint16_t host;
        std::vector<uint8_t> sense;
        // Given to the function apart from the answer, so a case can pair a code with an answer it
        // did not come from.
        int rc;
        const char *reason;
    };
    // A return code of -1 is used twice. With host status 03h behind it the text names the
    // time-out, while after a GOOD answer the same code reads "short or malformed (-1)". The last
    // case turns this round: code 10 does not belong to the time-out before it, so the time-out is
    // not mentioned.
    const Case cases[] = {
        {"check condition, folded", 0x02, 0, invalid_field, 0x02,
         "page 02h (Enclosure Status) could not be read: CHECK CONDITION, ILLEGAL REQUEST, 24h/00h (INVALID FIELD IN CDB)"},
        {"busy", 0x08, 0, {}, 0x08, "page 02h (Enclosure Status) could not be read: BUSY"},
        {"time-out", 0x00, 0x03, {}, -1, "page 02h (Enclosure Status) could not be read: host status 03h (time-out)"},
        {"no memory after an earlier check condition", 0x02, 0, invalid_field, KA_SEA_NO_MEMORY,
         "page 02h (Enclosure Status) could not be read: no memory"},
        {"no data buffer after an earlier busy", 0x08, 0, {}, KA_SEA_DATABUF_NO_MEMORY,
         "page 02h (Enclosure Status) could not be read: no memory"},
        {"another page after GOOD", 0x00, 0, {}, KA_SEA_WRONG_PAGE,
         "page 02h (Enclosure Status) came back short or malformed (-1)"},
        {"a short page after an earlier time-out", 0x00, 0x03, {}, KA_SEA_SHORT_PAGE,
         "page 02h (Enclosure Status) came back short or malformed (10)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Called for its side effect, the last answer of this thread; the result itself is not
        // needed.
        answered(c.status, c.host, c.sense);
        ses_reason_page_failed(KA_SEA_DPC_ENC_STATUS, "Enclosure Status", c.rc);
        EXPECT_STREQ(om_reason(), c.reason);
    }
}

/* Elements without a status view get no snapshot; an entry without an
 * element ends it with 17. */
TEST(Snapshot, PassesOverElementsWithoutStatus)
{
    EncBuilder b;
    b.type(KA_SEA_ELEM_TYPE_PSU, "PSU", {"PSU A", "PSU B", "PSU C"});
    auto enc = b.build_ptr();
    ASSERT_EQ(ses_analyse_desc_inventory(enc.get()), 0);
    // The snapshot goes through the entity and sensor lists, so these have to be built before it.
    ASSERT_EQ(ses_buildEntiSensTypeList(enc.get()), 0);
    kaSeaElem *e = enc->groups[KA_SEA_ELEM_TYPE_PSU].elems;
    // Takes the status view from PSU B only, to leave a gap between two elements that have one.
    e[1].elem_stat = kaSeaPageBuf{};
    EXPECT_EQ(ses_storePreviousStatus(enc.get()), 0);
    EXPECT_EQ(e[0].prev_stat[0], 0x01);
    EXPECT_EQ(e[0].prev_stat[3], 0x00);
    EXPECT_EQ(e[1].prev_stat[0], 0x00);
    // Byte 3 differs from element to element, 00h for the first and 02h for the third, so the copy
    // must come from the right one.
    EXPECT_EQ(e[2].prev_stat[3], 0x02);
    // Cleared so that a copy made by the second run would be seen.
    std::memset(e[2].prev_stat, 0, 4);
    enc->enti_lists[KA_SES_ENTI_POWER_SUPPLY].entitys[1].elem = nullptr;
    EXPECT_EQ(ses_storePreviousStatus(enc.get()), 17);
    EXPECT_EQ(e[2].prev_stat[0], 0x00) << "entries after the gap keep theirs";
}

class LsiInit : public InitBase {
protected:
    venc::HostOptions options() const override
    {
        // Everything but the profile stays as in the other tests, the settings selected by
        // InitBase included.
        auto o = HostTest::options();
        o.profile = "lsi-brenn-jbod";
        return o;
    }
};

TEST_F(LsiInit, LightWithUnitSerialNumber)
{
    EXPECT_EQ(kaSeaEncLightLevelInit(enc_), 0);
    // Page 00h, the list of supported inquiry pages, is asked before 80h. None of the enclosure's
    // own pages is read.
    EXPECT_EQ(commands(), (Cmds{"tur", "inq std", "inq 00", "inq 80"}));
    const kaSeaDataBuf *usn = kaSeaGetSesEncStdUnistSn(enc_);
    EXPECT_EQ(cli_test::text_of(*usn), "500605B00D1A0000");
    // Four characters without a NUL, hence the length in the comparison below.
    char rev[4];
    ASSERT_EQ(kaSeaGetSesEncRevision(enc_, rev, sizeof rev), 0);
    EXPECT_EQ(std::string(rev, 4), "0611");
    /* Page 01h was never read: identifier 0, canister B. */
    EXPECT_EQ(kaSeaGetSystemBoardEntityId(enc_), 1u);
    EXPECT_EQ(listed(), 0u);
}

TEST_F(LsiInit, SesfwupSkipsTheUnitSerialNumber)
{
    // Replaces the sesdiag settings from SetUp; it has to happen before the initialisation to have
    // an effect.
    kaSeaSettingsSelect(&g_settings_sesfwup);
    EXPECT_EQ(kaSeaEncLightLevelInit(enc_), 0);
    EXPECT_EQ(commands(), (Cmds{"tur", "inq std"}));
    EXPECT_EQ(kaSeaGetSesEncStdUnistSn(enc_)->len, 0u);
}

TEST_F(LsiInit, UnreadableUnitSerialNumber)
{
    fault("inq/80@*=check:5/24/00");
    const int rc = kaSeaEncLightLevelInit(enc_);
    EXPECT_NE(rc, 0);
    // 17 is what a failed revision inquiry gives here, so a caller can tell the two failures
    // apart.
    EXPECT_NE(rc, 17);
    EXPECT_EQ(commands(), (Cmds{"tur", "inq std", "inq 00", "inq 80"}));
    host().clear_log();
    kaSeaSettingsSelect(&g_settings_sesfwup);
    // The fault on page 80h is still set. The same handle now succeeds because these settings
    // never ask for that page.
    EXPECT_EQ(kaSeaEncLightLevelInit(enc_), 0);
}

TEST_F(LsiInit, FirmwareRevisionFails)
{
    fault("inq/std=check:5/24/00");
    EXPECT_EQ(kaSeaEncLightLevelInit(enc_), 17);
    // Without a firmware revision the unit serial number is not tried at all.
    EXPECT_EQ(commands(), (Cmds{"tur", "inq std"}));
}

TEST_F(LsiInit, NotReady)
{
    fault("tur@*=busy");
    EXPECT_EQ(kaSeaEncLightLevelInit(enc_), 18);
    // A busy answer is retried just like "not ready": 60 tries, then 18.
    EXPECT_EQ(commands(), Cmds(60, "tur"));
}

} // namespace
