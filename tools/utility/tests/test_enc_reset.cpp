/*
 * The reset's helpers and the search on the virtual host: the default
 * serial, the buffer copy, the time string, the maker rule, and the search
 * with an empty serial, over other shelves and past disks.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "base/om_buf.h"
#include "testbed/host/venc_host_test.h"
#include "testbed/model/venc_firmware.h"
#include "testbed/model/venc_model.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/enc_mgr/ka_fw_image_list.h"
#include "ses_enc/enc_mgr/ka_fw_upgrade.h"
#include "ses_enc/ses/ka_ses_fw.h"
#include "tools/utility/ka_enc_reboot.h"
#include "tools/utility/ka_enc_reset.h"

namespace {

// Checks the reset helpers on plain buffers, then the serial search and the engine reset against a
// virtual host. The search fixture places two extra shelves ahead of the main one, so the node
// that is returned tells which rule chose it. The reset fixture opens a real handle and gives the
// upgrade record a generated image file, whose kind decides how the engine resets. Results are
// judged by return codes, captured standard output and the host's command log, which must be
// cleared before the step under test.
TEST(EncResetHelpers, DefaultSerialHoldsFourteenBytesAndNoTerminator)
{
    kaSeaDataBuf sn = {};
    ASSERT_EQ(kaSeaSetEncDefaultSn(&sn), 0u);
    ASSERT_EQ(sn.len, 14u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(sn.data), sn.len), "7M2P5836914257");
    EXPECT_EQ(std::memchr(sn.data, 0, sn.len), nullptr);
    kaSeaRelDataBuf(&sn);
}

TEST(EncResetHelpers, CopyRefusesMissingOrEmptySourcesAndCopiesTheBytes)
{
    uint8_t bytes[] = {'K', 0x00, 'Z'};
    kaSeaDataBuf src = {bytes, sizeof bytes};
    // One source has bytes but length 0, the other a length but no bytes, so each half of the
    // emptiness check is tested alone.
    kaSeaDataBuf empty = {bytes, 0};
    kaSeaDataBuf none = {nullptr, 3};
    kaSeaDataBuf dst = {};
    EXPECT_EQ(kaSeaCopyDataBuffer(nullptr, &src), 3u);
    EXPECT_EQ(kaSeaCopyDataBuffer(&dst, nullptr), 3u);
    EXPECT_EQ(kaSeaCopyDataBuffer(&dst, &empty), 3u);
    EXPECT_EQ(kaSeaCopyDataBuffer(&dst, &none), 3u);
    ASSERT_EQ(kaSeaCopyDataBuffer(&dst, &src), 0u);
    ASSERT_EQ(dst.len, 3u);
    // The NUL in the middle matters: a copy that treated the data as a string would lose the 'Z'.
    EXPECT_EQ(std::memcmp(dst.data, bytes, 3), 0) << "bytes, a NUL among them";
    kaSeaRelDataBuf(&dst);
}

TEST(EncResetHelpers, TimeStringIsLocalTimeAndCutToTheBuffer)
{
    char buf[32];
    const time_t before = time(nullptr);
    const int n = kaSeaFmtTimeString2(buf, sizeof buf);
    const time_t after = time(nullptr);
    // The date takes 10 characters, the dash 1 and the three time fields 3 each, 20 in all.
    ASSERT_EQ(n, 20);
    EXPECT_TRUE(std::regex_match(buf, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}h[0-9]{2}h[0-9]{2}s")));
    bool matched = false;
    // The clock may tick between the calls, so any second from before to after is accepted.
    for (time_t t = before; t <= after && !matched; ++t) {
        tm lt{};
        localtime_r(&t, &lt);
        char want[32];
        strftime(want, sizeof want, "%Y-%m-%d-%Hh%Mh%Ss", &lt);
        matched = std::string(buf) == want;
    }
    EXPECT_TRUE(matched) << buf;
    char small[8];
    EXPECT_EQ(kaSeaFmtTimeString2(small, sizeof small), 20);
    // Eight bytes hold seven characters and the terminator, while the returned length is still
    // that of the full text.
    EXPECT_EQ(std::strlen(small), 7u);
}

/* Two maker shelves before the searched one, a non-maker one whose serial
 * is a prefix of the search serial, and one whose serial cannot be read. */
class FindEnc : public venc::HostTest {
protected:
    // Both extra shelves come before the main one and take the first two nodes, which makes the
    // main one /dev/sg2. Their vendor is not the maker's, so the maker rule can choose only the
    // main shelf.
    venc::HostOptions options() const override
    {
        auto o = HostTest::options();
        venc::ExtraDevice prefix;
        prefix.profile = "pmc-jbod";
        prefix.vendor = "ACME";
        prefix.unit_serial = "K663057305";
        prefix.before = true;
        venc::ExtraDevice unreadable;
        unreadable.profile = "lsi-enclosure";
        unreadable.vendor = "ACME";
        unreadable.serial_unreadable = true;
        unreadable.before = true;
        o.extra = {prefix, unreadable};
        return o;
    }
    /* Search for serial; the node found, or "" when none. */
    std::string find(const std::string &serial)
    {
        kaSeaDataBuf sn = {reinterpret_cast<uint8_t *>(const_cast<char *>(serial.data())),
                           static_cast<uint32_t>(serial.size())};
        // The filler text would show up as the result if the search reported success without
        // writing a node name.
        char node[KA_SEA_NODE_NAME_SIZE] = "untouched";
        return kaSeaFindEncBySn(&sn, node) == 1 ? std::string(node) : std::string();
    }
};

TEST_F(FindEnc, TheEqualSerialWinsOverPrefixAndMakerRules)
{
    ASSERT_EQ(node(), "/dev/sg2");
    // The last character differs from the main shelf's serial. The ten characters of K663057305
    // agree with the start of the searched one, so /dev/sg0 qualifies by prefix before /dev/sg2
    // does by maker, and the first wins.
    EXPECT_EQ(find("K6630573059680A1"), "/dev/sg2");
    /* No equal serial: the prefix rule and the maker rule both qualify. */
    EXPECT_EQ(find("K6630573059680A2"), "/dev/sg0");
    // Compared over three characters, ZZZ agrees with no serial. The shelf with the unreadable
    // serial is passed over too.
    EXPECT_EQ(find("ZZZ"), "/dev/sg2") << "only the maker rule";
    EXPECT_EQ(host().disk_commands(), 0u) << "disks are never opened";
}

TEST_F(FindEnc, AnEmptySerialOpensNothing)
{
    kaSeaDataBuf sn = {nullptr, 0};
    char node[KA_SEA_NODE_NAME_SIZE] = "";
    EXPECT_EQ(kaSeaFindEncBySn(&sn, node), 0);
    EXPECT_STREQ(node, "");
    // An empty log shows that no command reached a device, so the empty serial was turned down
    // before any was queried.
    EXPECT_TRUE(log().empty());
}

TEST_F(FindEnc, TheMakerRuleReadsTheVendor)
{
    // The node is opened here because the function takes a descriptor; closing it stays with the
    // caller.
    for (const auto &[path, maker] : {std::pair<std::string, int>{"/dev/sg0", 0}, {"/dev/sg2", 1}}) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(kaSeaIsRVKEnc(fd), maker) << path;
        close(fd);
    }
}

/* The firmware engine's reset, then the handle closed and the wait; a reset
 * the engine refuses leaves the handle open and waits for nothing. */
class UpgReset : public venc::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        /* One file per process: the cases run side by side. */
        image_ = std::string(::testing::TempDir()) + "upg_reset_image_" + std::to_string(getpid()) + ".bin";
        const auto img = venc::make_test_image(venc::FW_KIND_UVT, "0777", 2000);
        std::FILE *f = std::fopen(image_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(img.data(), 1, img.size(), f), img.size());
        std::fclose(f);
        enc_ = kaSeaEncCreate(node().c_str());
        ASSERT_NE(enc_, nullptr);
        // The descriptor comes from enc_, so both address the same device and the test never
        // closes it separately.
        up_.fd = kaSeaGetEncDevHandle(enc_);
        // The list head must be initialised before a test adds an image and before TearDown
        // destroys the list.
        list_init(&up_.image_list);
    }
    void TearDown() override
    {
        kaSeaFwImageListDestroy(&up_.image_list);
        // A successful reset has already destroyed the handle and emptied enc_; only a refused one
        // leaves it to be destroyed here.
        if (enc_)
            kaSeaEncDestroy(enc_);
        std::remove(image_.c_str());
        HostTest::TearDown();
    }
    std::string image_;
    kaSeaEnc *enc_ = nullptr;
    kaSeaFwUpgrade up_ = {};
};

TEST_F(UpgReset, StringOutResetThenTheWait)
{
    ASSERT_EQ(kaCreateAndAddImageFileItemExt(&up_, image_.c_str(), 1 /* string_out */, 0), 0);
    // Drops the commands sent while opening, so the log checked below holds only those of the
    // reset.
    host().clear_log();
    testing::internal::CaptureStdout();
    EXPECT_EQ(kaSeaEncUpgReset(&enc_, &up_), 0u);
    const std::string out = testing::internal::GetCapturedStdout();
    std::string dots;
    for (int i = 0; i < 30; i++)
        dots += "..";
    // Each row has 30 pairs of dots. Two rows make 60 pairs, which at half a second each give the
    // 30 seconds.
    EXPECT_EQ(out, "Reset JBOD ...\nPlease wait 30 seconds ...\n" + dots + "\n" + dots + "\nReset JBOD successfully!\n");
    EXPECT_EQ(enc_, nullptr) << "the handle is gone with the reset";
    std::vector<std::vector<uint8_t>> sent;
    // 1Dh is SEND DIAGNOSTIC. Collecting every one of them lets the comparison below also fail on
    // a second reset.
    for (const auto &e : log())
        if (!e.cdb.empty() && e.cdb[0] == 0x1D)
            sent.push_back(e.data_out);
    // Bytes 2 and 3 are the page length, 0002h, matching the two data bytes that follow.
    EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{{0x04, 0, 0, 2, 2, 1}})) << "one String Out reset";
}

/* What became of the engine's reset request, told to the caller: refused
 * (nothing to send, a status, an errno from before the command ran) returns
 * at once with the handle kept; a lost request waits, and is done only when
 * the shelf showed a reboot. */
TEST_F(UpgReset, EngineResetOutcomes)
{
    struct Case {
        const char *what;
        uint32_t method;
        const char *fault;
        uint32_t rc;
        kaSeaResetOutcome outcome;
    };
    const Case cases[] = {
        {"microcode offers no reset", 0, nullptr, 17, KA_SEA_RESET_REFUSED},
        {"busy", 1, "sd/04=busy", 8, KA_SEA_RESET_REFUSED},
        {"EPERM", 1, "sd/04=errno:EPERM", 0xFFFFFFFFu, KA_SEA_RESET_REFUSED},
        {"lost, nothing behind it", 1, "sd/04=errno:EIO", KA_SEA_REBOOT_NOT_REBOOTED, KA_SEA_RESET_UNKNOWN},
        {"lost, a reboot behind it", 1, "sd/04=timeout:applied", 0, KA_SEA_RESET_UNKNOWN},
        {"taken", 1, nullptr, 0, KA_SEA_RESET_SENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!enc_) {
            enc_ = kaSeaEncCreate(node().c_str());
            ASSERT_NE(enc_, nullptr);
            up_.fd = kaSeaGetEncDevHandle(enc_);
        }
        kaSeaFwImageListDestroy(&up_.image_list);
        ASSERT_EQ(kaCreateAndAddImageFileItemExt(&up_, image_.c_str(), c.method, 0), 0);
        enclosure().clear_faults();
        std::string err;
        if (c.fault) {
            ASSERT_TRUE(enclosure().add_fault(c.fault, &err)) << err;
        }
        kaSeaEnc *const before = enc_;
        kaSeaResetOutcome o = KA_SEA_RESET_SENT;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(kaSeaEncUpgReset(&enc_, &up_, &o), c.rc);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string errs = testing::internal::GetCapturedStderr();
        EXPECT_EQ(o, c.outcome);
        if (c.outcome == KA_SEA_RESET_REFUSED) {
            EXPECT_EQ(out, "Reset JBOD ...\n");
            EXPECT_EQ(errs, "Error: reset command could not be sent\n");
            EXPECT_EQ(enc_, before) << "the handle stays";
        } else {
            EXPECT_EQ(enc_, nullptr);
            EXPECT_EQ(out.find("Reset JBOD successfully!") != std::string::npos, c.rc == 0) << out;
            EXPECT_EQ(errs, c.rc == 0 ? "" : "Error: the enclosure did not reboot\n");
        }
    }
}

} // namespace
