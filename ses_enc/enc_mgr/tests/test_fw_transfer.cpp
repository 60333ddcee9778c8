/*
 * Firmware transfer, activation and resets against the virtual enclosure:
 * the chunk geometry of each method as the enclosure receives it and the
 * image it commits (SHA-256 equal to the file's), the activation with its
 * roll-back, the resets and the reboot onto the new revision, failures on
 * the k-th chunk, and images the initialisation refuses.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "fw_test_util.h"
#include "base/om_bytes.h"
#include "scsi/om_scsi_cmd.h"
#include "ses_enc/enc_mgr/ka_fw_image_list.h"
#include "ses_enc/enc_mgr/ka_fw_upgrade.h"
#include "ses_enc/ses/ka_ses_fw.h"
#include "testbed/host/venc_host_test.h"
#include "testbed/model/venc_firmware.h"
#include "testbed/proc/venc_proc.h"

namespace {

namespace fs = std::filesystem;

// The SCSI operation codes of SEND DIAGNOSTIC and WRITE BUFFER. Transfers, activations and resets
// in these tests arrive under one of the two, which is why sent() filters on them.
constexpr uint8_t kSendDiag = 0x1D;
constexpr uint8_t kWriteBuffer = 0x3B;

using fwtest::TempDir;

/* What the enclosure received of one command. */
struct Sent {
    uint8_t op;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> data;
};

// Runs the firmware client against a virtual enclosure through a real descriptor. The tests
// compare two views of a run: the commands in the enclosure's log, read by sent(), and what the
// firmware model behind fw_ made of them.
class FwTest : public venc::HostTest {
protected:
    venc::HostOptions options() const override
    {
        // The profile comes from a member, so a derived fixture changes the enclosure by setting
        // profile_ in its constructor, before SetUp() runs.
        auto o = HostTest::options();
        o.profile = profile_;
        return o;
    }
    void SetUp() override
    {
        // The host has to be up first, because enclosure() and node() are used right after it.
        HostTest::SetUp();
        kaSeaSettingsSelect(&g_settings_sesfwup);
        // With a manual clock a reboot lasts until the test advances the time, so reboot_done()
        // needs no real waiting.
        enclosure().set_clock(clock_.clock());
        fd_ = open(node().c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd_, 0);
        fw_ = venc::find_firmware(enclosure());
        ASSERT_TRUE(fw_);
        // Commands logged during set-up are dropped here, so the counts taken from sent() start
        // with the test's own commands.
        host().clear_log();
    }
    void TearDown() override
    {
        // TearDown() also runs when an assertion in SetUp() failed, possibly before the open,
        // hence the test for -1. The descriptor may also be the one that reboot_done() opened.
        if (fd_ >= 0)
            close(fd_);
        // The settings selection is global and would otherwise carry over into the next test of
        // the process.
        kaSeaSettingsSelect(nullptr);
        HostTest::TearDown();
    }
    /* The transfer and activation commands the enclosure saw. */
    std::vector<Sent> sent() const
    {
        std::vector<Sent> out;
        for (const venc::LogEntry &e : log()) {
            // The empty check must come before the look at cdb[0]. Other commands, such as the
            // INQUIRY of inquiry_revision(), are left out and do not disturb the counts.
            if (e.cdb.empty() || (e.cdb[0] != kSendDiag && e.cdb[0] != kWriteBuffer))
                continue;
            out.push_back({e.cdb[0], e.cdb, e.data_out});
        }
        return out;
    }
    // Adds a fault such as "sd/0e@2=check:5/26/00": the second SEND DIAGNOSTIC of page 0Eh ends
    // with that sense data. The ordinal counts from the moment the fault is added, not from the
    // start of the test, so add it directly before the call under test.
    void fault(const std::string &spec)
    {
        std::string error;
        ASSERT_TRUE(enclosure().add_fault(spec, &error)) << error;
    }

    std::string profile_ = "pmc-jbod";
    venc::ManualClock clock_;
    int fd_ = -1;
    std::shared_ptr<venc::FirmwareModel> fw_;
    TempDir dir_;
};

uint32_t be32(const std::vector<uint8_t> &v, size_t off)
{
    // A field beyond the end of the data reads as 0xFFFFFFFF, which no expected offset or size
    // equals, so a page that is too short fails the comparison instead of being read out of
    // bounds.
    return om::ByteReader(v).be32(off).value_or(0xFFFFFFFF);
}

uint32_t be24(const std::vector<uint8_t> &v, size_t off)
{
    return om::ByteReader(v).be24(off).value_or(0xFFFFFFFF);
}

struct Chunk {
    uint32_t offset;
    uint32_t bytes; /* parameter list (page methods) or transfer length */
};

// One download and the commands it must produce. The size is that of the whole file, header
// included, and the chunks are listed in sending order.
struct GeometryCase {
    const char *what;
    uint32_t method;
    uint8_t buffer_id;
    size_t size;
    std::vector<Chunk> chunks;
    const char *progress;
};

TEST_F(FwTest, EachMethodSendsItsChunksAndTheEnclosureCommitsTheFile)
{
    // Images are cut at 2048 bytes. For 5001 bytes the last piece holds 5001 - 4096 = 905 bytes:
    // microcode pads it to 908 and adds 24 bytes of page header, giving 932, while string_out adds
    // 9 bytes without padding, giving 914. WRITE BUFFER adds nothing, and with buffer id 3 the
    // file goes out in one command.
    const GeometryCase cases[] = {
        {"microcode 5001", 0, 0, 5001, {{0, 2072}, {2048, 2072}, {4096, 932}},
         "    Upgrade current image progress ### [0%] ###\n"
         "    Upgrade current image progress ### [100%] ###\n"},
        {"microcode 4096", 0, 0, 4096, {{0, 2072}, {2048, 2072}},
         "    Upgrade current image progress ### [0%] ###\n"
         "    Upgrade current image progress ### [100%] ###\n"},
        {"microcode 2046", 0, 0, 2046, {{0, 2072}}, "    Upgrade current image progress ### [100%] ###\n"},
        {"string_out 5001", 1, 0, 5001, {{0, 2057}, {2048, 2057}, {4096, 914}},
         "    Upgrade current image progress ### [0%] ###\n"
         "    Upgrade current image progress ### [100%] ###\n"},
        {"write_buffer 4097", 2, 0, 4097, {{0, 2048}, {2048, 2048}, {4096, 1}},
         "    Upgrade current image progress ### [100%] ###\n"},
        {"write_buffer id 3", 2, 3, 4097, {{0, 4097}}, "    Upgrade current image progress ### [100%] ###\n"},
    };
    uint32_t seed = 7;
    for (const GeometryCase &c : cases) {
        SCOPED_TRACE(c.what);
        host().clear_log();
        // The header length is subtracted so that the finished file has exactly c.size bytes. A
        // new seed per case gives each image other contents, so a commit left from the case before
        // cannot match the hash.
        const auto image = venc::make_test_image(venc::FW_KIND_UVT, "0203", c.size - venc::FW_HEADER_LEN, seed++);
        const std::string path = dir_.write("img.bin", image);
        kaSeaEncUpgradePrivPara priv;
        ASSERT_EQ(kaSeaInitEncUpgradePrivPara(path.c_str(), c.method, c.buffer_id, &priv), 0);
        testing::internal::CaptureStdout();
        // The result is kept and asserted after the release, since a failing ASSERT leaves the
        // test at once and would skip the release.
        const int rc = ses_firmware_download(fd_, &priv);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.progress);
        kaSeaRelEncUpgradePrivPara(&priv);
        ASSERT_EQ(rc, 0);

        const auto s = sent();
        // Has to be an ASSERT: the loop below indexes c.chunks with the positions of s.
        ASSERT_EQ(s.size(), c.chunks.size());
        uint32_t delivered = 0;
        for (size_t i = 0; i < s.size(); i++) {
            SCOPED_TRACE(i);
            const Sent &cmd = s[i];
            if (c.method == 2) {
                ASSERT_EQ(cmd.op, kWriteBuffer);
                // The mode sits in the low five bits of byte 1. Mode 0Eh downloads with offsets,
                // saves, and defers the activation, so a finished transfer does not yet switch the
                // firmware.
                EXPECT_EQ(cmd.cdb[1] & 0x1F, 0x0E);
                EXPECT_EQ(cmd.cdb[2], c.buffer_id);
                // WRITE BUFFER carries offset and length as 24-bit fields of the CDB, and its data
                // is the bare piece of the image. This is also what bounds the image size for this
                // method.
                EXPECT_EQ(be24(cmd.cdb, 3), c.chunks[i].offset);
                EXPECT_EQ(be24(cmd.cdb, 6), c.chunks[i].bytes);
                EXPECT_EQ(cmd.data.size(), c.chunks[i].bytes);
                delivered += c.chunks[i].bytes;
                continue;
            }
            ASSERT_EQ(cmd.op, kSendDiag);
            ASSERT_EQ(cmd.data.size(), c.chunks[i].bytes);
            EXPECT_EQ(cmd.cdb[1], 0x10); /* PF, no self test */
            const std::vector<uint8_t> &p = cmd.data;
            if (c.method == 0) {
                // The payload with its padding. For the last chunk of 5001 bytes this is 932 - 24
                // = 908, while the data length field at byte 20 says 905, so three zero bytes must
                // follow the data.
                const uint32_t len = c.chunks[i].bytes - 24;
                const uint32_t data_len = be32(p, 20);
                EXPECT_EQ(p[0], 0x0E);
                // The page length does not count the first four bytes: 24 + len - 4 = len + 20.
                EXPECT_EQ(om::ByteReader(p).be16(2).value_or(0), len + 20);
                EXPECT_EQ(be32(p, 4), 0u);
                EXPECT_EQ(p[8], 0x0E);
                EXPECT_EQ(be32(p, 12), c.chunks[i].offset);
                EXPECT_EQ(be32(p, 16), c.size);
                EXPECT_EQ(len % 4, 0u);
                // Both operands are unsigned, so a data length above the payload wraps to a huge
                // value and fails here too, before the total is built from it.
                EXPECT_LE(len - data_len, 3u);
                for (uint32_t k = data_len; k < len; k++)
                    EXPECT_EQ(p[24 + k], 0);
                delivered += data_len;
            } else {
                EXPECT_EQ(p[0], 0x04);
                // Nine bytes precede the image data: four of page header, one byte 01h and the
                // 32-bit offset. A full chunk is therefore 2048 + 9 = 2057 bytes with a page
                // length of 2053.
                EXPECT_EQ(om::ByteReader(p).be16(2).value_or(0), c.chunks[i].bytes - 4);
                EXPECT_EQ(p[4], 0x01);
                EXPECT_EQ(be32(p, 5), c.chunks[i].offset);
                delivered += c.chunks[i].bytes - 9;
            }
        }
        // Padding and page headers were left out of the sum, so it must come to the file size
        // exactly; a lost or repeated piece would show here.
        EXPECT_EQ(delivered, c.size);
        const auto d = fw_->deliveries();
        ASSERT_FALSE(d.empty());
        EXPECT_TRUE(d.back().committed);
        EXPECT_EQ(d.back().size, c.size);
        EXPECT_EQ(venc::sha256_hex(d.back().sha), venc::sha256_hex(venc::sha256(image.data(), image.size())));
    }
}

// 512000 bytes make 250 chunks of 2048. The progress lines fall on chunks 0, 100 and 200, where
// 100 * 2048 = 204800 bytes are 40% of the image, and the last line reports the end.
TEST_F(FwTest, LargeImageShowsProgressEveryHundredChunks)
{
    const auto image = venc::make_test_image(venc::FW_KIND_UVT, "0300", 512000 - venc::FW_HEADER_LEN);
    const std::string path = dir_.write("big.bin", image);
    kaSeaEncUpgradePrivPara priv;
    ASSERT_EQ(kaSeaInitEncUpgradePrivPara(path.c_str(), KA_SEA_UPGRADE_MICROCODE, 0, &priv), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(ses_firmware_download(fd_, &priv), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "    Upgrade current image progress ### [0%] ###\n"
              "    Upgrade current image progress ### [40%] ###\n"
              "    Upgrade current image progress ### [80%] ###\n"
              "    Upgrade current image progress ### [100%] ###\n");
    kaSeaRelEncUpgradePrivPara(&priv);
    EXPECT_EQ(sent().size(), 250u);
    EXPECT_EQ(fw_->deliveries().back().sha, venc::sha256(image.data(), image.size()));
}

// A fault on the k-th chunk and what must come back. A check condition is packed from the low byte
// up as status, sense key and additional sense code: check:5/26/00 gives 0x00260502. A busy status
// comes back as 0x08 and a timeout as -1.
struct ChunkFault {
    const char *spec;
    uint32_t method;
    int result;
    size_t commands; /* transfer commands the enclosure saw */
};

TEST_F(FwTest, AFailingChunkEndsTheTransferWithItsResult)
{
    // The commands column equals the ordinal of the fault, which shows that the failing chunk is
    // neither repeated nor followed by another one.
    const ChunkFault cases[] = {
        {"sd/0e@2=check:5/26/00", 0, 0x00260502, 2},
        {"sd/04@3=busy", 1, 0x08, 3},
        {"wb@2=timeout", 2, -1, 2},
        {"sd/0e@1=timeout", 0, -1, 1},
        {"wb/00@3=check:4/44/00", 2, 0x00440402, 3},
    };
    const auto image = venc::make_test_image(venc::FW_KIND_UVT, "0203", 6000);
    const std::string path = dir_.write("img.bin", image);
    for (const ChunkFault &c : cases) {
        SCOPED_TRACE(c.spec);
        // Faults stay armed until cleared, so the previous case's must go before the next is
        // added.
        enclosure().clear_faults();
        fault(c.spec);
        host().clear_log();
        const size_t before = fw_->deliveries().size();
        kaSeaEncUpgradePrivPara priv;
        ASSERT_EQ(kaSeaInitEncUpgradePrivPara(path.c_str(), c.method, 0, &priv), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(ses_firmware_download(fd_, &priv), c.result);
        testing::internal::GetCapturedStdout();
        kaSeaRelEncUpgradePrivPara(&priv);
        EXPECT_EQ(sent().size(), c.commands);
        // A broken transfer must not count as a delivery; the number is compared with the one
        // before because the model keeps its list over the whole test.
        EXPECT_EQ(fw_->deliveries().size(), before);
    }
}

/* A test image whose header says one byte more than it carries. */
std::vector<uint8_t> image_one_byte_short(size_t n)
{
    auto image = venc::make_test_image(venc::FW_KIND_UVT, "0204", n);
    image[15] = static_cast<uint8_t>(image[15] + 1);
    return image;
}

/* After the last chunk, and only then, the download status is read once;
 * an image the enclosure did not take fails the transfer with its status
 * in the record, and its partition is left without a valid image. */
TEST_F(FwTest, ATransferCountsOnlyWhenTheEnclosureTookTheImage)
{
    struct Case {
        const char *what;
        uint32_t method;
        bool short_image;
        const char *fault;
        int rc;
        int status_rc;     /* 0: dl_status holds the enclosure's word */
        uint8_t status;
    };
    const Case cases[] = {
        {"microcode, whole image", 0, false, nullptr, 0, 0, 0x13},
        {"string_out, whole image", 1, false, nullptr, 0, 0, 0x13},
        {"write_buffer, whole image", 2, false, nullptr, 0, 0, 0x13},
        /* The enclosure checks the image against page 0Eh's image length. */
        {"microcode, header one byte long", 0, true, nullptr, KA_SEA_FW_NOT_TAKEN, 0, 0x81},
        /* It waits for the byte the header promises. */
        {"string_out, header one byte long", 1, true, nullptr, KA_SEA_FW_NOT_TAKEN, 0, 0x01},
        {"write_buffer, header one byte long", 2, true, nullptr, KA_SEA_FW_NOT_TAKEN, 0, 0x01},
        {"microcode, status page refused", 0, false, "rdr/0e=check:5/24/00", KA_SEA_FW_NOT_TAKEN, 0x00240502, 0},
        {"string_out, status read busy", 1, false, "rdr/0e=busy", KA_SEA_FW_NOT_TAKEN, 0x08, 0},
        /* An enclosure without the status page: WRITE BUFFER's GOOD stands. */
        {"write_buffer, status page refused", 2, false, "rdr/0e=check:5/24/00", 0, 0x00240502, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        enclosure().clear_faults();
        if (c.fault)
            fault(c.fault);
        host().clear_log();
        const auto image = c.short_image ? image_one_byte_short(5001) : venc::make_test_image(venc::FW_KIND_UVT, "0204", 5001);
        const std::string path = dir_.write("img.bin", image);
        kaSeaEncUpgradePrivPara priv;
        ASSERT_EQ(kaSeaInitEncUpgradePrivPara(path.c_str(), c.method, 0, &priv), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(ses_firmware_download(fd_, &priv), c.rc);
        testing::internal::GetCapturedStdout();
        kaSeaRelEncUpgradePrivPara(&priv);
        EXPECT_EQ(priv.dl_status_rc, c.status_rc);
        if (c.status_rc == 0) {
            EXPECT_EQ(priv.dl_status, c.status);
        }
        const auto all = log();
        const auto reads = venc::filter_log(all, "rdr/0e");
        ASSERT_EQ(reads.size(), 1u) << "one status read";
        EXPECT_EQ(reads[0].seq, all.back().seq) << "after the last chunk";
        const venc::FwKind uvt = fw_->kind(venc::FW_KIND_UVT);
        EXPECT_EQ(uvt.part[1 - uvt.running].valid, !c.short_image);
    }
}

// Builds the pages by hand, since a normal download begins at offset 0. Each of the three methods
// here opens with a later offset, which the enclosure must refuse because the bytes before it have
// not arrived.
TEST_F(FwTest, TheEnclosureRefusesAnOffsetOutOfOrder)
{
    kaSeaEncUpgradePrivPara priv{};
    priv.image_size = 4096;
    priv.download_mode = KA_SEA_FW_DL_MODE;
    const std::vector<uint8_t> data(2048, 0x5A);
    uint8_t page[KA_SEA_FW_MC_PAGE_MAX];
    const uint32_t len = build_download_microcode_page(page, &priv, 2048, data.data(), 2048, 0);
    EXPECT_EQ(om_scsi_senddiag(fd_, 0, 1, 0, 0, 0, len, page, 30), 0x00260502);
    uint8_t so[KA_SEA_FW_SO_PAGE_MAX];
    const uint32_t so_len = build_string_out_page(so, &priv, 4096, data.data(), 2048);
    EXPECT_EQ(om_scsi_senddiag(fd_, 0, 1, 0, 0, 0, so_len, so, 30), 0x00260502);
    EXPECT_NE(om_scsi_write_buffer(fd_, 0x0E, 0, 2048, 2048, data.data(), 30), 0);
    EXPECT_TRUE(fw_->deliveries().empty());
}

TEST_F(FwTest, AWriteBufferTooLargeForTheKernelFailsTheDownload)
{
    /* One command above the queue's limit: the sg driver refuses it. */
    const auto image = venc::make_test_image(venc::FW_KIND_UVT, "0203", (1u << 20) + 100);
    const std::string path = dir_.write("huge.bin", image);
    kaSeaEncUpgradePrivPara priv;
    // Buffer id 3 is what puts the file into a single command; under id 0 this method would cut it
    // into pieces of 2048 bytes.
    ASSERT_EQ(kaSeaInitEncUpgradePrivPara(path.c_str(), KA_SEA_UPGRADE_WRITE_BUFFER, 3, &priv), 0);
    EXPECT_EQ(ses_firmware_download(fd_, &priv), -1);
    kaSeaRelEncUpgradePrivPara(&priv);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(fw_->deliveries().empty());
}

// Goes from files the initialisation turns down to records the download itself turns down. None of
// it may reach the enclosure, which the last check confirms for the whole test.
TEST_F(FwTest, UnusableImagesAreRefusedAtInitialisation)
{
    const std::string empty = dir_.write("empty.bin", std::string());
    const std::string good = dir_.write("good.bin", venc::make_test_image(3, "0203", 100));
    // A plain blocking open of a FIFO for reading waits for a writer, and there is none here, so
    // the initialisation has to get past this path without hanging.
    const std::string fifo = dir_.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir_.path() + "/link.bin";
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    const std::string big = dir_.path() + "/sparse.bin";
    {
        const int f = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(f, 0);
        // 1 << 24 is one more than the largest value a 24-bit field can hold. WRITE BUFFER must
        // refuse that size, while the microcode page with its 32-bit fields accepts it. The file
        // is sparse and takes up next to no disk space.
        ASSERT_EQ(ftruncate(f, 1 << 24), 0);
        close(f);
    }
    const std::string noperm = dir_.write("noperm.bin", std::string("abc"));
    chmod(noperm.c_str(), 0);

    kaSeaEncUpgradePrivPara priv;
    for (uint32_t m = 0; m < 3; m++)
        EXPECT_EQ(kaSeaInitEncUpgradePrivPara(empty.c_str(), m, 0, &priv), -1) << m;
    EXPECT_EQ(kaSeaInitEncUpgradePrivPara(fifo.c_str(), 0, 0, &priv), -1);
    EXPECT_EQ(kaSeaInitEncUpgradePrivPara(dir_.path().c_str(), 0, 0, &priv), -1);
    EXPECT_EQ(kaSeaInitEncUpgradePrivPara((dir_.path() + "/missing").c_str(), 0, 0, &priv), -1);
    // The flag before the record decides about symbolic links: with true the link is refused, with
    // false the same link is followed further down.
    EXPECT_EQ(ses_init_upgrade_priv_para(link.c_str(), 0, 0, true, &priv), -1);
    EXPECT_EQ(kaSeaInitEncUpgradePrivPara(big.c_str(), KA_SEA_UPGRADE_WRITE_BUFFER, 0, &priv), -1);
    ASSERT_EQ(kaSeaInitEncUpgradePrivPara(big.c_str(), KA_SEA_UPGRADE_MICROCODE, 0, &priv), 0);
    EXPECT_EQ(priv.image_size, 1u << 24);
    // The initialisation reads just the head of the file, up to KA_SEA_FW_HEAD_MAX bytes, although
    // the image here has 16 MiB.
    EXPECT_EQ(priv.bytes_read, KA_SEA_FW_HEAD_MAX);
    kaSeaRelEncUpgradePrivPara(&priv);
    if (geteuid() != 0) { /* root reads it anyway */
        EXPECT_EQ(kaSeaInitEncUpgradePrivPara(noperm.c_str(), 0, 0, &priv), -1);
    }

    /* The file changed after the initialisation: nothing is sent. */
    ASSERT_EQ(ses_init_upgrade_priv_para(link.c_str(), 1, 0, false, &priv), 0);
    // The record was filled through the link, and truncating the target changes the same file. Its
    // size no longer agrees with the one taken at the initialisation, so the download ends with
    // -22.
    EXPECT_EQ(truncate(good.c_str(), 50), 0);
    EXPECT_EQ(ses_firmware_download(fd_, &priv), -22);
    kaSeaRelEncUpgradePrivPara(&priv);
    // The release leaves -1 behind, so the record no longer names a descriptor number that the
    // process may reuse.
    EXPECT_EQ(priv.image_fd, -1);

    /* Records that no initialisation filled. */
    EXPECT_EQ(ses_firmware_download(fd_, nullptr), 3);
    auto *blank = new kaSeaEncUpgradePrivPara{};
    // Zero-filling alone would leave descriptor 0, which is standard input, so -1 is set
    // explicitly. With size 0 the download stops at -22; once a size is set it gets as far as the
    // missing descriptor and gives -19.
    blank->image_fd = -1;
    blank->download_enabled = 1;
    EXPECT_EQ(ses_firmware_download(fd_, blank), -22);
    blank->image_size = 10;
    EXPECT_EQ(ses_firmware_download(fd_, blank), -19);
    delete blank;
    EXPECT_TRUE(sent().empty());
}

/* An upgrade record over this enclosure with the list of a conf file. */
class FwUpgradeTest : public FwTest {
protected:
    void SetUp() override
    {
        // The base fixture opens fd_, which the upgrade record copies. The list head is
        // initialised here as well, because TearDown() destroys the list even in tests that never
        // read a conf file.
        FwTest::SetUp();
        up_.fd = fd_;
        up_.enc_type = enc_type_;
        list_init(&up_.image_list);
    }
    void TearDown() override
    {
        kaSeaFwImageListDestroy(&up_.image_list);
        FwTest::TearDown();
    }
    /* Images a.bin (uvt_cfg) and b.bin (uvt), both by method. */
    void read_list(const char *method_a, const char *method_b)
    {
        cfg_img_ = venc::make_test_image(venc::FW_KIND_UVT_CFG, "C777", 3000, 3);
        uvt_img_ = venc::make_test_image(venc::FW_KIND_UVT, "0777", 5000, 4);
        dir_.write("a.bin", cfg_img_);
        dir_.write("b.bin", uvt_img_);
        const std::string conf = "platform: merl3.5\nversion: 0777\nimage: a.bin uvt_cfg " +
                                 std::string(method_a) + "\nimage: b.bin uvt " + method_b + "\n";
        const std::vector<uint8_t> text(conf.begin(), conf.end());
        const std::string list = dir_.write("fw.conf", text);
        // Starts at a value the conf file does not stand for, so an output that was left unwritten
        // would be noticed. The platform merl3.5 must come back as 2, the enclosure type this
        // fixture uses by default.
        uint32_t platform = 99;
        char version[4];
        ASSERT_EQ(kaSeaFwImageListRetrieve(dir_.path().c_str(), list.c_str(), &platform, version,
                                           &up_.image_list),
                  0);
        EXPECT_EQ(platform, 2u);
    }
    /* Brings the enclosure back from its reboot and reopens it. */
    void reboot_done()
    {
        ASSERT_TRUE(enclosure().vanished());
        clock_.advance_s(11);
        EXPECT_FALSE(enclosure().vanished());
        host().sync();
        close(fd_);
        // The old descriptor belongs to the device from before the reboot, so node() is asked
        // again, and the upgrade record needs the new descriptor as well.
        fd_ = open(node().c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd_, 0);
        up_.fd = fd_;
    }
    std::string inquiry_revision()
    {
        uint8_t inq[96] = {};
        EXPECT_EQ(om_scsi_std_inq(fd_, 0, 0, sizeof inq, inq, 30), 0);
        // Bytes 32 to 35 of the standard INQUIRY data hold the product revision, which has no
        // terminator, hence the explicit length of 4.
        return std::string(reinterpret_cast<char *>(inq + 32), 4);
    }
    std::vector<std::vector<uint8_t>> toggle_pages() const
    {
        std::vector<std::vector<uint8_t>> out;
        // The emptiness check guards data[0], as a command without a parameter list has no page
        // code to look at.
        for (const Sent &s : sent())
            if (s.op == kSendDiag && !s.data.empty() && s.data[0] == 0x91)
                out.push_back(s.data);
        return out;
    }

    uint32_t enc_type_ = 2;
    kaSeaFwUpgrade up_{};
    std::vector<uint8_t> cfg_img_, uvt_img_;
};

TEST_F(FwUpgradeTest, DownloadActivateResetBootsTheNewRevision)
{
    read_list("string_out", "string_out");
    testing::internal::CaptureStdout();
    ASSERT_EQ(kaSeaEncDoFwUpgradeDownload(&up_), 0);
    ASSERT_EQ(kaSeaEncDoFwUpgradeMarkDeferMc(&up_), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string progress = "    Upgrade current image progress ### [0%] ###\n"
                                 "    Upgrade current image progress ### [100%] ###\n";
    // The uvt image goes first although the conf file names it second, and the toggles start once
    // both downloads are complete.
    EXPECT_EQ(out, "Download  [ uvt ] image to JBOD Begin...\n" + progress +
                       "Download uvt image to JBOD Successfully!\n"
                       "Download  [ uvt_cfg ] image to JBOD Begin...\n" + progress +
                       "Download uvt_cfg image to JBOD Successfully!\n"
                       "Toggle [ uvt ] partition in JBOD Successfully\n"
                       "Toggle [ uvt_cfg ] partition in JBOD Successfully\n");
    const auto pages = toggle_pages();
    ASSERT_EQ(pages.size(), 2u);
    // The long form carries two bytes after the page header, the first for uvt and the second for
    // uvt_cfg; a 1 flips that partition's boot flag.
    EXPECT_EQ(pages[0], (std::vector<uint8_t>{0x91, 0, 0, 2, 1, 0}));
    EXPECT_EQ(pages[1], (std::vector<uint8_t>{0x91, 0, 0, 2, 0, 1}));
    const venc::FwKind uvt = fw_->kind(venc::FW_KIND_UVT);
    EXPECT_EQ(uvt.part[1].sha, venc::sha256(uvt_img_.data(), uvt_img_.size()));
    EXPECT_EQ(uvt.boot_flag, 1);
    EXPECT_EQ(fw_->kind(venc::FW_KIND_UVT_CFG).part[1].revision, "C777");
    // The new image sits in partition 1 and the boot flag points to it, but the enclosure goes on
    // running the old revision until the reset.
    EXPECT_EQ(inquiry_revision(), "0102");

    host().clear_log();
    EXPECT_EQ(kaSeaEncDoFwUpgradeReset(&up_), 0);
    const auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    // Images sent by string_out are reset through a page 04h as well, here with a two-byte body in
    // place of an offset and data.
    EXPECT_EQ(s[0].data, (std::vector<uint8_t>{0x04, 0, 0, 2, 2, 1}));
    reboot_done();
    EXPECT_EQ(inquiry_revision(), "0777");
    EXPECT_EQ(fw_->kind(venc::FW_KIND_UVT).running, 1);
}

TEST_F(FwUpgradeTest, ResetFollowsTheMethodOfTheFirstImageLine)
{
    read_list("microcode", "write_buffer");
    // There is no reset for a list whose first line says microcode, nor for an empty list: both
    // give 17 without sending a command. The write_buffer of the second line makes no difference.
    EXPECT_EQ(kaSeaEncDoFwUpgradeReset(&up_), 17);
    EXPECT_TRUE(sent().empty());
    kaSeaFwImageListDestroy(&up_.image_list);
    EXPECT_EQ(kaSeaEncDoFwUpgradeReset(&up_), 17);

    read_list("write_buffer", "microcode");
    EXPECT_EQ(kaSeaEncDoFwUpgradeReset(&up_), 0);
    const auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].op, kWriteBuffer);
    // Mode 0Fh activates deferred microcode. It carries no data, so the length field must be 0.
    EXPECT_EQ(s[0].cdb[1] & 0x1F, 0x0F);
    EXPECT_EQ(be24(s[0].cdb, 3), cfg_img_.size()); /* the image size as the offset */
    EXPECT_EQ(be24(s[0].cdb, 6), 0u);
    EXPECT_EQ(fw_->reboots(), 1u);
    reboot_done();
    EXPECT_EQ(inquiry_revision(), "0102"); /* nothing was toggled */
}

// The faults of one activation with the text, the result and the two boot flags it must leave. A
// spec may join several faults with a semicolon.
struct ToggleFault {
    const char *what;
    const char *spec;
    int result;
    const char *out;
    const char *err;
    uint8_t uvt_flag, cfg_flag;
};

// The activation toggles uvt, then uvt_cfg. A refused toggle is tried three times; one that timed
// out is not repeated, because a toggle is a flip and a second one could undo the first. On
// failure the uvt flag is flipped back, under the same rules.
TEST_F(FwUpgradeTest, ActivationRollsBackWhatItToggled)
{
    // Ordinals follow the page order: 1 is uvt, 2 to 4 are the tries for uvt_cfg, and 5 onwards is
    // the roll-back. In the last case the roll-back's -1 replaces the 0x00260502 that caused it.
    const ToggleFault cases[] = {
        {"uvt_cfg refused three times", "sd/91@2-4=check:5/26/00", 0x00260502,
         "Toggle [ uvt ] partition in JBOD Successfully\n"
         "Toggle [ uvt_cfg ] partition in JBOD Failed\n"
         "Toggle [ uvt_cfg ] partition in JBOD Failed\n"
         "Toggle [ uvt_cfg ] partition in JBOD Failed\n"
         "Toggle Roll back [ uvt ] partition in JBOD Successfully\n",
         "", 0, 0},
        {"uvt_cfg applied, then timed out", "sd/91@2=timeout:applied", -1,
         "Toggle [ uvt ] partition in JBOD Successfully\n"
         "Toggle [ uvt_cfg ] partition in JBOD Failed\n"
         "Toggle Roll back [ uvt ] partition in JBOD Successfully\n",
         "Warning: Toggle [ uvt_cfg ] partition result unknown, check its boot flag!\n", 0, 1},
        {"the first uvt item refused", "sd/91@1-3=busy", 0x08,
         "Toggle [ uvt ] partition in JBOD Failed\n"
         "Toggle [ uvt ] partition in JBOD Failed\n"
         "Toggle [ uvt ] partition in JBOD Failed\n",
         "", 0, 0},
        {"the roll-back fails too", "sd/91@2-7=check:5/26/00", 0x00260502,
         "Toggle [ uvt ] partition in JBOD Successfully\n"
         "Toggle [ uvt_cfg ] partition in JBOD Failed\n"
         "Toggle [ uvt_cfg ] partition in JBOD Failed\n"
         "Toggle [ uvt_cfg ] partition in JBOD Failed\n"
         "Toggle Roll back [ uvt ] partition in JBOD Failed\n"
         "Toggle Roll back [ uvt ] partition in JBOD Failed\n"
         "Toggle Roll back [ uvt ] partition in JBOD Failed\n",
         "", 1, 0},
        {"the roll-back times out", "sd/91@2-4=check:5/26/00;sd/91@5=timeout", -1,
         "Toggle [ uvt ] partition in JBOD Successfully\n"
         "Toggle [ uvt_cfg ] partition in JBOD Failed\n"
         "Toggle [ uvt_cfg ] partition in JBOD Failed\n"
         "Toggle [ uvt_cfg ] partition in JBOD Failed\n"
         "Toggle Roll back [ uvt ] partition in JBOD Failed\n",
         "Warning: Toggle [ uvt ] partition result unknown, check its boot flag!\n", 1, 0},
    };
    read_list("string_out", "string_out");
    for (const ToggleFault &c : cases) {
        SCOPED_TRACE(c.what);
        /* Every case starts from flags 0. */
        enclosure().clear_faults();
        for (uint8_t k : {venc::FW_KIND_UVT, venc::FW_KIND_UVT_CFG}) {
            // A toggle flips the flag, so it may be sent just for a flag that stands at 1. The
            // second case leaves uvt_cfg at 1, for instance, and the fourth leaves uvt at 1.
            if (fw_->kind(k).boot_flag) {
                ASSERT_EQ(ses_firmware_toggle(fd_, 0, k == venc::FW_KIND_UVT ? 0 : 1), 0);
            }
        }
        // Added after the flips above, so that ordinal 1 is the first page of the activation.
        fault(c.spec);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(kaSeaEncDoFwUpgradeMarkDeferMc(&up_), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(fw_->kind(venc::FW_KIND_UVT).boot_flag, c.uvt_flag);
        EXPECT_EQ(fw_->kind(venc::FW_KIND_UVT_CFG).boot_flag, c.cfg_flag);
    }
}

// On request both partitions are toggled independently, uvt_cfg first. Unlike the activation there
// is no second try and no roll-back: the refused uvt_cfg does not keep uvt from being flipped, and
// its code is what the call returns.
TEST_F(FwUpgradeTest, ToggleOnRequestGivesTheFirstFailure)
{
    fault("sd/91@1=check:5/26/00");
    testing::internal::CaptureStdout();
    EXPECT_EQ(kaSeaEncTogglePartition(&up_, 1, 1), 0x00260502);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Toggle [ uvt_cfg ] partition in JBOD Failed\n"
              "Toggle [ uvt ] partition in JBOD Successfully\n");
    EXPECT_EQ(fw_->kind(venc::FW_KIND_UVT).boot_flag, 1);
    // An item number of 2 gives 0 without sending a page, so the count stays at the two pages from
    // before.
    EXPECT_EQ(ses_firmware_toggle(fd_, 0, 2), 0);
    EXPECT_EQ(toggle_pages().size(), 2u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kaSeaEncTogglePartition(&up_, 0, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

bool have(const char *program)
{
    // Asks the shell, whose exit status is 0 when the program is found. The name goes into the
    // command text unquoted, so pass a plain word.
    return venc::proc::run({"sh", "-c", std::string("command -v ") + program}).status == 0;
}

// Checks the virtual enclosure with the sg3_utils programs as independent senders, so the model is
// not measured by this client alone.
TEST_F(FwTest, ThePeersDeliverImagesTheEnclosureCommits)
{
    if (!have("sg_ses_microcode") || !have("sg_write_buffer"))
        GTEST_SKIP() << "sg3-utils not installed";
    const auto image = venc::make_test_image(venc::FW_KIND_UVT, "0404", 5001 - venc::FW_HEADER_LEN, 9);
    const std::string path = dir_.write("peer.bin", image);
    const venc::Sha256 want = venc::sha256(image.data(), image.size());
    const std::vector<std::vector<std::string>> runs = {
        {"sg_ses_microcode", "-m", "dmc_offs_defer", "-b", "2048", "-I", path, node()},
        {"sg_write_buffer", "--mode=dmc_offs_defer", "--bpw=2048", "--in=" + path, node()},
    };
    venc::proc::Options merged;
    // Error output is merged into r.out, so a failed assertion shows what the tool complained
    // about.
    merged.merge_err = true;
    for (const auto &argv : runs) {
        SCOPED_TRACE(argv[0]);
        const size_t before = fw_->deliveries().size();
        const auto r = venc::proc::run(argv, merged);
        ASSERT_EQ(r.status, 0) << r.out;
        const auto d = fw_->deliveries();
        ASSERT_EQ(d.size(), before + 1);
        EXPECT_TRUE(d.back().committed);
        EXPECT_EQ(d.back().sha, want);
    }
    const auto r = venc::proc::run({"sg_write_buffer", "--mode=activate_mc", node()}, merged);
    EXPECT_EQ(r.status, 0) << r.out;
    // Both tools used the deferred mode, so the two downloads caused no reboot; the single one
    // counted comes from activate_mc.
    EXPECT_EQ(fw_->reboots(), 1u);
}

class FwShortFormTest : public FwUpgradeTest {
protected:
    FwShortFormTest()
    {
        // Set in the constructor because SetUp() reads both: the profile while the host is built,
        // the type when the upgrade record is filled.
        profile_ = "tovak-rbod";
        enc_type_ = 5;
    }
};

TEST_F(FwShortFormTest, TypeFiveTakesOnlyTheFiveBytePage)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(kaSeaEncTogglePartition(&up_, 1, 1), 0);
    testing::internal::GetCapturedStdout();
    const auto pages = toggle_pages();
    ASSERT_EQ(pages.size(), 2u);
    // The short form has a page length of 1 and names the partition by number in its single byte:
    // 1 for uvt_cfg, which is toggled first, then 0 for uvt.
    EXPECT_EQ(pages[0], (std::vector<uint8_t>{0x91, 0, 0, 1, 1}));
    EXPECT_EQ(pages[1], (std::vector<uint8_t>{0x91, 0, 0, 1, 0}));
    EXPECT_EQ(fw_->kind(venc::FW_KIND_UVT).boot_flag, 1);
    EXPECT_EQ(fw_->kind(venc::FW_KIND_UVT_CFG).boot_flag, 1);
    EXPECT_EQ(ses_firmware_toggle(fd_, 0, 0), 0x00260502); /* the 6-byte page */
}

TEST_F(FwTest, TheLongFormIsTheOnlyOneElsewhere)
{
    // The middle argument selects the short form, which this profile refuses. The long form with
    // item 1 then flips uvt_cfg.
    EXPECT_EQ(ses_firmware_toggle(fd_, 1, 0), 0x00260502);
    EXPECT_EQ(ses_firmware_toggle(fd_, 0, 1), 0);
    EXPECT_EQ(fw_->kind(venc::FW_KIND_UVT_CFG).boot_flag, 1);
}

} // namespace
