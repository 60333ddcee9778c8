/*
 * The FRU store and restore on an open enclosure: the local canister's
 * serial number and the midplane flag a store hands on, which "fru --dbg
 * set" commands reach the CLI for a restore file, in which order, and what
 * the enclosure's FRU data is afterwards; and the automatic procedure, which
 * no option selects, up to a step that fails.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "base/om_reason.h"
#include "ses_enc/enc_mgr/ka_enc_fru.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "testbed/host/venc_host_test.h"
#include "testbed/model/venc_cli.h"
#include "tools/upgrade/ka_fru_info.h"
#include "tools/upgrade/ka_fru_restore.h"
#include "tools/upgrade/ka_fw_upgrade_mgr.h"
#include "tools/upgrade/ka_fw_upgrade_proc.h"
#include "tools/utility/ka_ses_platform.h"

namespace {

using Texts = std::vector<std::string>;

// Opens the enclosure in the test's own process and gives each case a handle and an empty
// temporary file. The cases call the store and restore functions directly, then read from the
// testbed's CLI model which commands arrived and what the FRU data has become.
class FruWriteBack : public venc::HostTest {
protected:
    // Reads profile_ at the time of the call, so a derived fixture can choose another profile in
    // its constructor, which runs before SetUp.
    venc::HostOptions options() const override
    {
        auto o = HostTest::options();
        o.profile = profile_;
        return o;
    }
    void SetUp() override
    {
        HostTest::SetUp();
        // Selected before the enclosure is opened; TearDown passes null again so that the choice
        // does not reach later tests in this process.
        kaSeaSettingsSelect(&g_settings_sesfwup);
        kaSeaSetMiddlePlainVpdFlag(0); /* process-wide; each case starts without it */
        ASSERT_EQ(kaFwUpgreadEncInit(node().c_str(), &enc_), 0u);
        char tmpl[] = "/tmp/fru_write_back_XXXXXX";
        // mkstemp serves to reserve a unique name; the descriptor is closed because the functions
        // under test take a path.
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        file_ = tmpl;
    }
    void TearDown() override
    {
        // Null when the open in SetUp failed or when a case has handed the handle to the manager
        // record; destroying it here as well would free it twice.
        if (enc_)
            kaSeaEncDestroy(enc_);
        unlink(file_.c_str());
        kaSeaSettingsSelect(nullptr);
        HostTest::TearDown();
    }

    // The temporary stream is closed at the end of the statement, so the whole text is in the file
    // before the next call reads it.
    void write(const std::string &text) { std::ofstream(file_, std::ios::trunc) << text; }

    // The texts in order of arrival, with repeats kept, so a comparison also proves the order and
    // that nothing else was sent.
    Texts cli_texts()
    {
        Texts out;
        for (const auto &r : venc::find_cli(enclosure())->requests())
            out.push_back(r.text);
        return out;
    }
    venc::FruValues values() { return venc::find_cli(enclosure())->fru()->values(); }

    std::string profile_ = "pmc-jbod-fru";
    kaSeaEnc *enc_ = nullptr;
    std::string file_;
};

struct FruWriteBackB : FruWriteBack {
    FruWriteBackB() { profile_ = "pmc-jbod-fru-b"; }
};

// Holds values for both canisters with the drive board first, so the cases can show which lines
// are left out and that the commands do not follow the file's order.
const std::string kStoredOnA = "drive_board:fru_pn:DB-PN\n"
                               "drive_board:fru_sn:DB-SN\n"
                               "canister_A:fru_pn:A-PN\n"
                               "canister_A:fru_sn:A-SN\n"
                               "canister_A:sas_address:50-01-5b-21-00-a4-e0-3f\n"
                               "canister_B:fru_pn:B-PN\n"
                               "canister_B:fru_sn:B-SN\n"
                               "canister_B:sas_address:50-01-5b-21-00-a4-e0-7f\n";

/* Restore files at and above the record's caps, checked before anything
 * is wiped: a value the restore would write (the local canister's, and the
 * drive board's and the local SAS address with the midplane flag) must fit
 * whole; the peer's and the chassis's may overflow, they are never written. */
TEST_F(FruWriteBack, RestoreFilesAtAndAboveTheCaps)
{
    const auto lines = [](const std::string &line, int n) {
        std::string t;
        for (int i = 0; i < n; i++)
            t += line + std::to_string(i) + "\n";
        return t;
    };
    struct Case {
        const char *what;
        std::string text;
        int rc;
        const char *reason;
    };
    const Case cases[] = {
        {"four drive-board part numbers before the local one",
         lines("drive_board:fru_pn:DB", 4) + "canister_A:fru_pn:A-PN\ncanister_A:fru_sn:A-SN\n", -1,
         "line 5: canister_A:fru_pn would be dropped, the record holds 4 part numbers and the lines before fill them"},
        {"the local part number fourth", lines("drive_board:fru_pn:DB", 3) + "canister_A:fru_pn:A-PN\n", 0, ""},
        {"five local serial numbers", lines("canister_A:fru_sn:S", 5), -1,
         "line 5: canister_A:fru_sn would be dropped, the record holds 4 serial numbers and the lines before fill them"},
        {"the peer's and the chassis's beyond the caps",
         "canister_A:fru_sn:A-SN\n" + lines("canister_B:fru_sn:B", 3) + lines("chassis:fru_sn:C", 2) +
             lines("canister_B:sas_address:50-00-", 3),
         0, ""},
        /* The drive-board serial number sets the midplane flag. */
        {"a drive-board part number beyond the cap",
         "drive_board:fru_sn:DB-SN\n" + lines("canister_A:fru_pn:A", 4) + "drive_board:fru_pn:DB-PN\n", -1,
         "line 6: drive_board:fru_pn would be dropped, the record holds 4 part numbers and the lines before fill them"},
        {"the same without the midplane flag",
         "canister_A:fru_sn:A-SN\n" + lines("canister_A:fru_pn:A", 4) + "drive_board:fru_pn:DB-PN\n", 0, ""},
        {"the local SAS address third, with the flag",
         "drive_board:fru_sn:DB-SN\n" + lines("canister_B:sas_address:50-00-", 2) +
             "canister_A:sas_address:50-01\ncanister_A:fru_sn:A-SN\n",
         -1, "line 4: canister_A:sas_address would be dropped, the record holds 2 SAS addresses and the lines before fill them"},
        {"the same without the flag",
         lines("canister_B:sas_address:50-00-", 2) + "canister_A:sas_address:50-01\ncanister_A:fru_sn:A-SN\n", 0, ""},
        {"a local value of 64 characters", "canister_A:fru_sn:" + std::string(64, 's') + "\n", 0, ""},
        {"a local value of 65 characters", "# backup\ncanister_A:fru_sn:" + std::string(65, 's') + "\n", -1,
         "line 2: canister_A:fru_sn has a value of 65 characters, the record holds 64"},
        {"a peer value of 65 characters", "canister_A:fru_sn:S\ncanister_B:fru_sn:" + std::string(65, 's') + "\n", 0,
         ""},
        {"a chassis value, which no command writes back", "canister_A:fru_sn:A-SN\nchassis:fru_pn:CH-PN\n", -1,
         "line 2: chassis:fru_pn cannot be written back, no command writes a chassis value"},
        {"the store's own file", kStoredOnA, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kaSeaSetMiddlePlainVpdFlag(0);
        write(c.text);
        EXPECT_EQ(fru_restore_check_caps(enc_, file_.c_str()), c.rc);
        EXPECT_STREQ(om_reason(), c.reason);
    }
    EXPECT_TRUE(cli_texts().empty()) << "the check sends nothing";
}

/* A drive-board serial number that the full record drops sets no midplane
 * flag: the VPD reset leaves the midplane alone and the write-back leaves
 * the drive board alone, so the check lets its dropped lines pass. */
TEST_F(FruWriteBack, CheckTakesTheMidplaneFlagAsTheFileCheckLeavesIt)
{
    const std::string drive_sn = values().drive.sn;
    write("canister_A:fru_sn:S0\ncanister_A:fru_sn:S1\ncanister_A:fru_sn:S2\ncanister_A:fru_sn:S3\n"
          "drive_board:fru_sn:DB-SN\n"
          "canister_A:fru_pn:A-PN\n");
    EXPECT_EQ(fru_restore_check_caps(enc_, file_.c_str()), 0);
    EXPECT_STREQ(om_reason(), "");
    EXPECT_EQ(fru_check_exist_mp_info(enc_, file_.c_str()), 0);
    EXPECT_EQ(kaSeaGetMiddlePlainVpdFlag(), 0);
    EXPECT_EQ(fru_info_restore(enc_, file_.c_str()), 0u);
    EXPECT_EQ(cli_texts(), (Texts{"fru --dbg set --esm 0 0x0204 A-PN", "fru --dbg set --esm 0 0x0203 S0",
                                  "fru --dbg set --esm 0 0x0203 S1", "fru --dbg set --esm 0 0x0203 S2",
                                  "fru --dbg set --esm 0 0x0203 S3"}));
    EXPECT_EQ(values().drive.sn, drive_sn) << "the drive board keeps its own";
}

TEST_F(FruWriteBack, StoreHandsOnTheLocalSerialNumberAndTheMidplaneFlag)
{
    kaSeaDataBuf sn = {nullptr, 0};
    EXPECT_EQ(fru_info_store(enc_, file_.c_str(), &sn), 0u);
    // The length counts the characters of the serial number without a terminator.
    ASSERT_EQ(sn.len, 13u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(sn.data), sn.len), "ESA6630100231");
    // The store allocates the buffer and the caller releases it.
    kaSeaRelDataBuf(&sn);
    EXPECT_EQ(kaSeaGetMiddlePlainVpdFlag(), 1) << "the answer holds the drive board's serial number";
    const Texts sent = cli_texts();
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(sent.empty());
    for (const std::string &t : sent)
        EXPECT_EQ(t, "fru get");
}

TEST_F(FruWriteBack, AutomaticProcedureKeepsTheRestoreFileWhenAStepFails)
{
    kaFwUpgradMgr *mgr = kaGetFwUpgradMgr();
    // The record takes over the opened handle, and the null package lets the procedure get past
    // its store and fail at step 2.
    kaInitFwUpgradMgr(enc_, nullptr); /* no package: the download step fails */
    // Points the procedure's store at the fixture's file, so the case can read it and TearDown
    // removes it.
    std::snprintf(mgr->restore_path, sizeof mgr->restore_path, "%s", file_.c_str());
    enc_ = nullptr; /* the record owns the handle now */
    testing::internal::CaptureStdout();
    const int rc = kaSeaEncUpgradeFullProceccAuto(mgr);
    // Text still in the stdio buffer would be missing from the captured output.
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(rc, 0);
    EXPECT_EQ(out, "Step1: store previous Vpd\n"
                   "store fru info ...\n"
                   "Step2: Download\n"
                   "Error: Unpak Fw Image Failed!\n"
                   "\nWarning: Please restore vpd configuration manually from backupfile " + file_ + "\n !!!"
                   "\nCmd: ./exe_binary  -d /dev/sg_xxx -R " + file_ + "\n");
    std::ifstream in(file_);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "drive_board:fru_pn:T6630-D1963-04") << "the stored values stay for the manual restore";
    // The procedure may have changed the record's handle, so the one found there now is destroyed,
    // not the one opened in SetUp.
    if (mgr->enc)
        kaSeaEncDestroy(mgr->enc);
    mgr->enc = nullptr;
    kaDestoryFwUpgradMgr();
}

TEST_F(FruWriteBack, TwoRunsInTheSameSecondGetTwoSessions)
{
    /* Another running sesfwup holds the session ids of this second and the
     * next two. */
    const uint16_t now = static_cast<uint16_t>(std::time(nullptr) & 0xFFFF);
    // Called for its side effect: the lock files below can be created only if the directory
    // exists.
    const int dirfd = ses_open_private_dir(KA_SEA_SCRATCH_PARENT, KA_SEA_SCRATCH_REL);
    ASSERT_GE(dirfd, 0);
    close(dirfd);
    /* A test of another binary running sesfwup at the same moment may hold
     * one of them already: held all the same, and its file is not ours to
     * remove. */
    std::vector<int> held;
    std::vector<std::string> ours;
    for (uint16_t i = 0; i < 3; i++) {
        // The cast makes the ids wrap at 16 bits: with now at 65535 the next id is 0.
        const std::string lock = "/tmp/RVK_QNB/ses/" + std::to_string(static_cast<uint16_t>(now + i)) + ".lock";
        const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << lock << ": " << std::strerror(errno);
        // flock locks belong to the open file description, so these locks also conflict with the
        // one the record tries to take in this same process. LOCK_NB turns a lock held elsewhere
        // into EWOULDBLOCK instead of a wait.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            ours.push_back(lock);
        else
            ASSERT_EQ(errno, EWOULDBLOCK) << lock;
        // The descriptor stays open until the end, since closing it would release the lock.
        held.push_back(fd);
    }
    kaFwUpgradMgr *mgr = kaGetFwUpgradMgr();
    kaInitFwUpgradMgr(enc_, nullptr);
    /* Virtual time runs fast and other runs may be under way: the id is not
     * known, only that it is none of those held. */
    const uint16_t id = mgr->session_id;
    EXPECT_TRUE(id != now && id != static_cast<uint16_t>(now + 1) && id != static_cast<uint16_t>(now + 2)) << id;
    const std::string own = "/tmp/RVK_QNB/ses/" + std::to_string(id) + ".lock";
    EXPECT_EQ(access(own.c_str(), F_OK), 0) << "held while the run lasts";
    // The fixture still owns the handle here and destroys it in TearDown, so it is taken out of
    // the record first.
    mgr->enc = nullptr;
    kaDestoryFwUpgradMgr();
    for (int fd : held)
        close(fd);
    for (const std::string &lock : ours)
        unlink(lock.c_str());
    EXPECT_NE(access(own.c_str(), F_OK), 0) << "the run's own lock goes with it";
}

TEST_F(FruWriteBack, WithTheMidplaneFlagTheDriveBoardAndTheSasAddressComeBack)
{
    write(kStoredOnA);
    // Finds the drive board's serial number in the file and sets the midplane flag, which the
    // restore then goes by; so it has to run first.
    EXPECT_EQ(fru_check_exist_mp_info(enc_, file_.c_str()), 1);
    EXPECT_EQ(kaSeaGetMiddlePlainVpdFlag(), 1);
    EXPECT_EQ(fru_info_restore(enc_, file_.c_str()), 0u);
    // The commands go out by canister and then drive board, part number before serial number,
    // although the file starts with the drive board. The SAS address is sent with its last pair
    // cleared, 3f to 00.
    EXPECT_EQ(cli_texts(), (Texts{
                               "fru --dbg set --esm 0 0x0204 A-PN",
                               "fru --dbg set --esm 0 0x0203 A-SN",
                               "fru --dbg set -encl 0 0x0115 50-01-5b-21-00-a4-e0-00",
                               "fru --dbg set -encl 0 0x0107   DB-PN",
                               "fru --dbg set -encl 0 0x0106   DB-SN",
                           }))
        << "canister B's values are discarded on canister A";
    const venc::FruValues v = values();
    EXPECT_EQ(v.canister[0].pn, "A-PN");
    EXPECT_EQ(v.canister[0].sn, "A-SN");
    EXPECT_EQ(v.canister[0].sas, "50-01-5b-21-00-a4-e0-00");
    EXPECT_EQ(v.drive.pn, "DB-PN");
    EXPECT_EQ(v.drive.sn, "DB-SN");
    EXPECT_EQ(v.canister[1].sn, "ESB6630100232");
}

// On canister B the commands carry --esm 1 and B's values. With the flag at 0 neither the drive
// board nor the SAS address is sent; a sent address would end in 00, while the one read back still
// ends in 7f.
TEST_F(FruWriteBackB, WithoutTheFlagOnlyTheLocalCanisterIsWritten)
{
    write("drive_board:fru_pn:DB-PN\n" /* a part number alone sets no flag */
          "canister_A:fru_sn:A-SN\n"
          "canister_B:fru_pn:B-PN\n"
          "canister_B:fru_sn:B SN with blanks\n"
          "canister_B:sas_address:50-01-5b-21-00-a4-e0-7f\n");
    EXPECT_EQ(fru_check_exist_mp_info(enc_, file_.c_str()), 0);
    EXPECT_EQ(fru_info_restore(enc_, file_.c_str()), 0u);
    // A value with blanks goes into the command as it is, without quotes.
    EXPECT_EQ(cli_texts(), (Texts{"fru --dbg set --esm 1 0x0204 B-PN", "fru --dbg set --esm 1 0x0203 B SN with blanks"}));
    EXPECT_EQ(values().canister[1].sn, "B SN with blanks");
    EXPECT_EQ(values().canister[1].sas, "50-01-5b-21-00-a4-e0-7f");
}

TEST_F(FruWriteBack, AFailingItemDoesNotStopTheOthers)
{
    // The item that fails comes first in the file, so the two commands after it show that the
    // restore goes on. The serial number has the full 64 characters.
    write("chassis:fru_pn:CH-PN\n"
          "canister_A:fru_sn:" + std::string(64, 's') + "\n"
          "canister_A:fru_pn:A-PN\n");
    // The failure of one item is still the result of the whole restore, even though the other
    // items were written.
    EXPECT_EQ(fru_info_restore(enc_, file_.c_str()), 17u) << "the chassis has no command";
    EXPECT_EQ(cli_texts(), (Texts{"fru --dbg set --esm 0 0x0204 A-PN", "fru --dbg set --esm 0 0x0203 " + std::string(64, 's')}));
    EXPECT_EQ(values().canister[0].sn, std::string(64, 's'));
}

// From the same file the full restore uses, this variant sends one command: no part number, no SAS
// address, no drive board and nothing of canister B.
TEST_F(FruWriteBack, CanisterSerialNumbersAlone)
{
    write(kStoredOnA);
    EXPECT_EQ(fru_info_restore_can_sn(enc_, file_.c_str()), 0u);
    EXPECT_EQ(cli_texts(), (Texts{"fru --dbg set --esm 0 0x0203 A-SN"}));
}

TEST_F(FruWriteBack, ARefusedFileSendsNothing)
{
    // Eight good lines come before the bad one. 7Fh lies just above the accepted range 20h-7Eh,
    // and the file is read completely before a command goes out, so nothing is half restored.
    write(kStoredOnA + "canister_A:fru_pn:bad\x7f\n");
    EXPECT_EQ(fru_info_restore(enc_, file_.c_str()), static_cast<uint32_t>(KA_SEA_INV_BAD_LINE));
    // The refused file also yields no midplane flag, although its good lines hold a drive board
    // serial number.
    EXPECT_EQ(fru_check_exist_mp_info(enc_, file_.c_str()), 0);
    EXPECT_TRUE(cli_texts().empty());
}

} // namespace
