/*
 * The firmware store on the wire: the Download Microcode status page through
 * a download, the generation code, images that are not test images, the
 * toggle forms, reboots (any reset starts the flagged partitions; one that
 * never ends) and the state a later run takes over.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "testbed/model/tests/venc_test_util.h"
#include "testbed/model/venc_firmware.h"

namespace venc::test {
namespace {

/* Page 0Eh as SES lays it out, written here from the standard. */
std::vector<uint8_t> mc_page(uint32_t gen, uint8_t mode, uint32_t offset, uint32_t image_len,
                             const std::vector<uint8_t> &data)
{
    // Rounds the data up to a multiple of four: 66 bytes become 68, and 952 stay 952. The page
    // length is the padded size plus 20, the part of the 24-byte header that follows the length
    // field.
    const uint32_t padded = static_cast<uint32_t>((data.size() + 3) / 4 * 4);
    std::vector<uint8_t> p(24 + padded, 0);
    p[0] = 0x0E;
    p[2] = uint8_t((padded + 20) >> 8);
    p[3] = uint8_t(padded + 20);
    for (int i = 0; i < 4; i++) {
        p[4 + i] = uint8_t(gen >> (24 - 8 * i));
        p[12 + i] = uint8_t(offset >> (24 - 8 * i));
        p[16 + i] = uint8_t(image_len >> (24 - 8 * i));
        // The true data length, without padding. The receiver needs it to drop the fill bytes, or
        // they would end up in the image and change its hash.
        p[20 + i] = uint8_t(data.size() >> (24 - 8 * i));
    }
    p[8] = mode;
    std::copy(data.begin(), data.end(), p.begin() + 24);
    return p;
}

// A hand-moved clock that starts at one second. The value is atomic, so a reader on another thread
// gets a whole value.
struct Clock {
    std::atomic<uint64_t> now{1000000000ull};
    // The returned function holds a pointer to this object, so the Clock must outlive the
    // enclosure it is given to. The fixture and the tests declare it first for that reason.
    venc::Clock fn() { return [this] { return now.load(); }; }
    void advance_s(uint64_t s) { now += s * 1000000000ull; }
};

// Runs commands against the enclosure and looks at the same moment into its firmware model, so
// each test can compare what the wire reports with what the store holds.
class FirmwareStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // profile_ is read here and not at construction, so a derived fixture can choose another
        // profile in its constructor.
        e_ = profile(profile_);
        ASSERT_TRUE(e_);
        e_->set_clock(clock_.fn());
        fw_ = find_firmware(*e_);
        ASSERT_TRUE(fw_);
    }
    std::vector<uint8_t> status_page()
    {
        auto r = e_->execute(rdr(0x0E));
        EXPECT_EQ(r.status, 0);
        return r.data_in;
    }
    std::string revision()
    {
        auto r = e_->execute(inquiry(false, 0, 96, 96));
        EXPECT_EQ(r.status, 0);
        // Bytes 32 to 35 of standard INQUIRY data are the product revision. It shows the running
        // firmware, so it changes at a reboot and not at a download.
        return r.data_in.size() >= 36 ? std::string(r.data_in.begin() + 32, r.data_in.begin() + 36) : "";
    }
    // Call it right after a command that caused a reset; it fails if the enclosure is still there.
    // The steps depend on their order: the comeback starts the not-ready time and leaves a unit
    // attention, and both must be gone before the next real command can succeed.
    void pass_reboot()
    {
        ASSERT_TRUE(e_->vanished());
        clock_.advance_s(10);
        ASSERT_FALSE(e_->vanished());
        clock_.advance_s(6);        /* past the not-ready time after power-on */
        e_->execute(tur());         /* takes the unit attention */
    }

    std::string profile_ = "pmc-jbod";
    Clock clock_;
    std::unique_ptr<Enclosure> e_;
    std::shared_ptr<FirmwareModel> fw_;
};

TEST_F(FirmwareStore, StatusPageFollowsTheDownload)
{
    // The length argument is the payload alone, so taking off the header makes the whole image
    // exactly 3000 bytes.
    const auto img = make_test_image(FW_KIND_UVT, "0999", 3000 - FW_HEADER_LEN);
    auto p = status_page();
    // Eight bytes of page header and one 16-byte descriptor. Byte 10 is the download status, bytes
    // 12 to 15 give the largest image (16 << 20 = 16777216 bytes), and bytes 20 to 23 give the
    // next expected offset.
    ASSERT_EQ(p.size(), 24u);
    EXPECT_EQ(p[0], 0x0E);
    EXPECT_EQ(be16(p, 2), 20);
    EXPECT_EQ(be32(p, 4), 0u);
    EXPECT_EQ(p[10], 0x00);
    EXPECT_EQ(be32(p, 12), 16u << 20);

    const std::vector<uint8_t> first(img.begin(), img.begin() + 2048);
    const std::vector<uint8_t> rest(img.begin() + 2048, img.end());
    /* The configuration's generation code is 1; the store expects 0. */
    EXPECT_EQ(codes(e_->execute(send_page(mc_page(1, 0x0E, 0, 3000, first)))), (SenseCodes{5, 0x26, 0}));
    EXPECT_EQ(e_->execute(send_page(mc_page(0, 0x0E, 0, 3000, first))).status, 0);
    p = status_page();
    EXPECT_EQ(p[10], 0x01);
    EXPECT_EQ(be32(p, 20), 2048u);
    // This refusal does not end the download: the same chunk at the same offset is accepted next
    // with mode 0Eh.
    EXPECT_EQ(codes(e_->execute(send_page(mc_page(0, 0x07, 2048, 3000, rest)))), (SenseCodes{5, 0x26, 0}));
    EXPECT_EQ(e_->execute(send_page(mc_page(0, 0x0E, 2048, 3000, rest))).status, 0);
    p = status_page();
    // In SES, 13h means that the download is complete and the new code waits for activation. The
    // image is now in partition 1, while partition 0 still runs.
    EXPECT_EQ(p[10], 0x13);
    EXPECT_EQ(fw_->kind(FW_KIND_UVT).part[1].revision, "0999");
    EXPECT_EQ(fw_->kind(FW_KIND_UVT).part[1].sha, sha256(img.data(), img.size()));

    /* A chunk out of order discards the download. */
    EXPECT_EQ(e_->execute(send_page(mc_page(0, 0x0E, 0, 3000, first))).status, 0);
    // 2048 bytes have arrived, so 2048 is the offset due and 2052 leaves a gap. Status 80h reports
    // the discarded download, and the delivery count stays at the one image that arrived whole.
    EXPECT_EQ(codes(e_->execute(send_page(mc_page(0, 0x0E, 2052, 3000, rest)))), (SenseCodes{5, 0x26, 0}));
    EXPECT_EQ(status_page()[10], 0x80);
    EXPECT_EQ(fw_->deliveries().size(), 1u);
}

TEST_F(FirmwareStore, AnImageWithoutTheTestHeaderIsNotCommitted)
{
    const std::vector<uint8_t> junk(1000, 0xA5);
    // The transfer itself succeeds. A bad image is reported afterwards through page 0Eh, where 81h
    // means image error, so a sender that checks only the command status would miss it.
    EXPECT_EQ(e_->execute(send_page(mc_page(0, 0x0E, 0, 1000, junk))).status, 0);
    EXPECT_EQ(status_page()[10], 0x81);
    const auto d = fw_->deliveries();
    ASSERT_EQ(d.size(), 1u);
    // The delivery is recorded with the hash of the bytes as sent even though nothing was
    // committed. Partition 1 keeps its initial hash.
    EXPECT_FALSE(d[0].committed);
    EXPECT_EQ(d[0].sha, sha256(junk.data(), junk.size()));
    EXPECT_EQ(fw_->kind(FW_KIND_UVT).part[1].sha, Sha256{});
}

TEST_F(FirmwareStore, AnyResetStartsTheFlaggedPartitions)
{
    const auto img = make_test_image(FW_KIND_UVT, "0555", 100);
    /* String Out: offset, then data; the header tells where it ends. */
    std::vector<uint8_t> so = {0x04, 0, 0, uint8_t(img.size() + 5), 0x01, 0, 0, 0, 0};
    so.insert(so.end(), img.begin(), img.end());
    ASSERT_EQ(e_->execute(send_page(so)).status, 0);
    // The two payload bytes are toggles, the first for FW_KIND_UVT and the second for
    // FW_KIND_UVT_CFG. Both at once is refused, and so is the one-byte form, which another profile
    // takes.
    EXPECT_EQ(codes(e_->execute(send_page({0x91, 0, 0, 2, 1, 1}))), (SenseCodes{5, 0x26, 0}));
    EXPECT_EQ(codes(e_->execute(send_page({0x91, 0, 0, 1, 0}))), (SenseCodes{5, 0x26, 0}));
    ASSERT_EQ(e_->execute(send_page({0x91, 0, 0, 2, 1, 0})).status, 0);
    // A toggle moves the boot flag only. The running partition, and with it the revision, stays as
    // it is until a reset.
    EXPECT_EQ(revision(), "0102");

    std::string error;
    ASSERT_TRUE(e_->add_fault("tur=reset:10", &error)) << error;
    e_->execute(tur());
    pass_reboot();
    EXPECT_EQ(revision(), "0555");
    EXPECT_EQ(fw_->kind(FW_KIND_UVT).running, 1);

    /* Toggled back and reset by the String Out reset subcommand. */
    ASSERT_EQ(e_->execute(send_page({0x91, 0, 0, 2, 1, 0})).status, 0);
    ASSERT_EQ(e_->execute(send_page({0x04, 0, 0, 2, 0x02, 1})).status, 0);
    EXPECT_EQ(fw_->reboots(), 1u);
    pass_reboot();
    EXPECT_EQ(revision(), "0102");
}

/* A partition written by a download that did not end whole holds no valid
 * image: the toggle onto it is refused and counted on page 91h, and a
 * whole image makes it bootable again. Page 0Eh follows the String Out and
 * WRITE BUFFER downloads as well. */
TEST_F(FirmwareStore, AToggleOntoAPartitionWithoutAValidImageIsRefused)
{
    auto img = make_test_image(FW_KIND_UVT, "0666", 100);
    img[15] = static_cast<uint8_t>(img[15] + 1); /* the header promises one byte more */
    // The page length counts the subcommand byte, the four offset bytes and the image: 1 + 4 + 116
    // = 121. It is written as a single byte, so images in this form must stay at 250 bytes or
    // less.
    std::vector<uint8_t> so = {0x04, 0, 0, uint8_t(img.size() + 5), 0x01, 0, 0, 0, 0};
    so.insert(so.end(), img.begin(), img.end());
    ASSERT_EQ(e_->execute(send_page(so)).status, 0);
    EXPECT_EQ(status_page()[10], 0x01) << "the String Out download awaits its last byte";
    // The partition stops being valid while the download is still open, with 116 of the promised
    // 117 bytes written.
    EXPECT_FALSE(fw_->kind(FW_KIND_UVT).part[1].valid);

    EXPECT_EQ(codes(e_->execute(send_page({0x91, 0, 0, 2, 1, 0}))), (SenseCodes{5, 0x26, 0}));
    EXPECT_EQ(fw_->kind(FW_KIND_UVT).boot_flag, 0);
    EXPECT_EQ(fw_->toggle_refusals(), 1u);
    auto r = e_->execute(rdr(0x91));
    ASSERT_EQ(r.status, 0);
    // The two groups differ in their last byte, 0 for the partition just spoiled and 1 for the
    // untouched one. After them come the refusal count, 1, and the kind that was refused.
    EXPECT_EQ(r.data_in, (std::vector<uint8_t>{0x91, 0, 0, 12, /* uvt */ 0, 0, 1, 0, /* uvt_cfg */ 0, 0, 1, 1,
                                               0, 1, FW_KIND_UVT, 0}));
    /* The configuration partition is untouched and toggles. */
    ASSERT_EQ(e_->execute(send_page({0x91, 0, 0, 2, 0, 1})).status, 0);

    const auto good = make_test_image(FW_KIND_UVT, "0777", 100);
    // WRITE BUFFER starts a fresh download at offset 0 and replaces the unfinished String Out one.
    // The length field is bytes 6 to 8 of the CDB, and 116 fits into the last of them.
    ASSERT_EQ(e_->execute(data_out({0x3B, 0x0E, 0, 0, 0, 0, 0, 0, uint8_t(good.size()), 0}, good)).status, 0);
    EXPECT_EQ(status_page()[10], 0x13) << "the WRITE BUFFER download is complete";
    EXPECT_TRUE(fw_->kind(FW_KIND_UVT).part[1].valid);
    ASSERT_EQ(e_->execute(send_page({0x91, 0, 0, 2, 1, 0})).status, 0);
    EXPECT_EQ(fw_->kind(FW_KIND_UVT).boot_flag, 1);
    EXPECT_EQ(fw_->toggle_refusals(), 1u);
}

TEST_F(FirmwareStore, WriteBufferTakesOnlyItsTwoModes)
{
    const auto img = make_test_image(4, "0001", 10);
    // 26 is the 16-byte header plus 10 bytes of payload. A mode that is not taken gives 5/24/00,
    // invalid field in CDB, and not the 5/26/00 used for faults in a page that was sent.
    EXPECT_EQ(codes(e_->execute(data_out({0x3B, 0x05, 0, 0, 0, 0, 0, 0, 26, 0}, img))),
              (SenseCodes{5, 0x24, 0}));
    ASSERT_EQ(e_->execute(data_out({0x3B, 0x0E, 7, 0, 0, 0, 0, 0, 26, 0}, img)).status, 0);
    EXPECT_EQ(fw_->deliveries().back().buffer_id, 7);
    // The image landed in kind 4 although buffer ID 7 was given: the image header selects the
    // kind, and the buffer ID is just recorded with the delivery.
    EXPECT_EQ(fw_->kind(4).part[1].revision, "0001");
    EXPECT_EQ(codes(e_->execute(data_out({0x3B, 0x0E, 0xC4, 0, 0, 0, 0, 0, 26, 0}, img))),
              (SenseCodes{5, 0x24, 0}));
    // Mode 0Fh activates what was downloaded and moves no data. The command is answered first and
    // the enclosure vanishes behind it.
    EXPECT_EQ(e_->execute(data_in({0x3B, 0x0F, 7, 0, 0, 26, 0, 0, 0, 0}, 0)).status, 0);
    EXPECT_TRUE(e_->vanished());
}

TEST_F(FirmwareStore, StateCarriesOverToAnotherEnclosure)
{
    const auto img = make_test_image(FW_KIND_UVT_CFG, "C123", 50);
    ASSERT_EQ(e_->execute(send_page(mc_page(0, 0x0E, 0, uint32_t(img.size()), img))).status, 0);
    ASSERT_EQ(e_->execute(send_page({0x91, 0, 0, 2, 0, 1})).status, 0);
    auto other = profile("pmc-jbod");
    auto fw2 = find_firmware(*other);
    ASSERT_TRUE(fw2);
    std::string error;
    ASSERT_TRUE(fw2->load_state(fw_->state(), &error)) << error;
    // The image has 66 bytes and travelled padded to 68. Equal hashes show that the two fill bytes
    // were dropped and that the hash survived the trip through JSON.
    EXPECT_EQ(fw2->kind(FW_KIND_UVT_CFG).part[1].sha, sha256(img.data(), img.size()));
    EXPECT_EQ(fw2->kind(FW_KIND_UVT_CFG).boot_flag, 1);
    // A state that cannot be read is refused without damage: the boot flag loaded just before is
    // still set.
    EXPECT_FALSE(fw2->load_state(nlohmann::json{{"kinds", 3}}, &error));
    EXPECT_EQ(fw2->kind(FW_KIND_UVT_CFG).boot_flag, 1);
}

TEST(FirmwareStoreConfig, AnEnclosureThatNeverComesBack)
{
    Clock clock;
    std::string error;
    auto cfg = parse_profile(R"({"name": "x", "identity": {"vendor": "RVK", "product": "P", "revision": "0100"},
                                "plugins": [{"name": "firmware", "reboot": null}]})",
                             &error);
    ASSERT_TRUE(cfg) << error;
    auto e = make_enclosure(*cfg, &error);
    ASSERT_TRUE(e) << error;
    e->set_clock(clock.fn());
    ASSERT_EQ(e->execute(send_page({0x04, 0, 0, 2, 0x02, 1})).status, 0);
    clock.advance_s(1000000);
    EXPECT_TRUE(e->vanished());
    EXPECT_FALSE(FirmwareConfig::from_json(nlohmann::json{{"toggle_form", 4}}, &error));
}

class ShortFormStore : public FirmwareStore {
protected:
    // Runs before SetUp(), which loads whatever profile_ names by then.
    ShortFormStore() { profile_ = "tovak-rbod"; }
};

TEST_F(ShortFormStore, OnlyTheFiveBytePageIsTaken)
{
    // This profile takes one payload byte and refuses the two-byte form that pmc-jbod requires.
    // The value 1 toggles the configuration kind and leaves FW_KIND_UVT alone; 2 is out of range.
    EXPECT_EQ(codes(e_->execute(send_page({0x91, 0, 0, 2, 1, 0}))), (SenseCodes{5, 0x26, 0}));
    EXPECT_EQ(codes(e_->execute(send_page({0x91, 0, 0, 1, 2}))), (SenseCodes{5, 0x26, 0}));
    ASSERT_EQ(e_->execute(send_page({0x91, 0, 0, 1, 1})).status, 0);
    EXPECT_EQ(fw_->kind(FW_KIND_UVT_CFG).boot_flag, 1);
    EXPECT_EQ(fw_->kind(FW_KIND_UVT).boot_flag, 0);
}

} // namespace
} // namespace venc::test
