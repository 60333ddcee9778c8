/*
 * The VPD reader against the virtual enclosure and the replayed captures:
 * pages fetched in one or two INQUIRYs, answers cut short, lying or of
 * another page, the unit serial number, and page 83h's keys from the
 * enclosure's identity.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ses_enc/ses/tests/ses_test_util.h"
#include "sg_parser/kaSeaSgVpd.h"
#include "testbed/host/venc_host.h"
#include "testbed/model/venc_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Most significant byte first, as in a key: i = 0 shifts by 56 and takes the top byte, i = 7
// shifts by 0.
Bytes be64(uint64_t v)
{
    Bytes b(8);
    for (int i = 0; i < 8; i++)
        b[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    return b;
}

/* A host serving the named profile, changed before it is built. */
class VpdHost {
public:
    // A constructor cannot use ASSERT macros, so each failed step stores its reason in error_ and
    // returns with fd_ still -1. Tests must check ok() before using the host.
    explicit VpdHost(const std::string &profile, const std::function<void(venc::Config &)> &change = {})
    {
        const auto text = sestest::read_text(venc::profile_dir() + "/" + profile + ".json");
        if (!text) {
            error_ = "no profile " + profile;
            return;
        }
        auto cfg = venc::parse_profile(*text, &error_);
        if (!cfg)
            return;
        if (change)
            change(*cfg);
        // Copied after the change has been applied, so the values the tests expect follow the
        // altered profile.
        identity_ = cfg->identity;
        auto enclosure = venc::make_enclosure(*cfg, &error_);
        if (!enclosure)
            return;
        host_ = std::make_unique<venc::Host>(std::move(enclosure), venc::HostOptions{});
        if (!host_->ok()) {
            error_ = host_->error();
            return;
        }
        fd_ = open(host_->enclosure_node().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            error_ = "cannot open " + host_->enclosure_node();
        // Drops what was logged up to and including the open, so inquiries() counts only what the
        // test itself causes.
        host_->clear_log();
    }
    ~VpdHost()
    {
        // The destructor body runs before the members are destroyed, so the descriptor is closed
        // while the host still exists.
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    const std::string &error() const { return error_; }
    int fd() const { return fd_; }
    venc::Host &host() { return *host_; }
    const venc::Identity &identity() const { return identity_; }
    size_t inquiries(const char *page) const { return venc::filter_log(host_->log(), std::string("inq/") + page).size(); }
    // Returns void because ASSERT_TRUE requires it. A rejected spec fails the test but ends only
    // this function, not its caller.
    void fault(const std::string &spec)
    {
        std::string err;
        ASSERT_TRUE(host_->enclosure().add_fault(spec, &err)) << err;
    }

private:
    std::unique_ptr<venc::Host> host_;
    venc::Identity identity_;
    std::string error_;
    int fd_ = -1;
};

// The record starts zeroed and is freed on scope exit, whatever the fetch returned, since the
// fetch leaves its data to the caller.
struct Page {
    kaSeaPageBuf buf{};
    ~Page() { cpk_data_free(&buf); }
    Bytes bytes() const { return Bytes(buf.data, buf.data + buf.len); }
};

// Starts as the empty record the serial number call asks for. A failed call leaves data null, and
// then there is nothing to release.
struct Serial {
    kaSeaDataBuf buf{};
    ~Serial()
    {
        if (buf.data)
            kaSeaRelDataBuf(&buf);
    }
    // Built from pointer and length, so the serial number needs no terminating zero.
    std::string text() const { return std::string(reinterpret_cast<const char *>(buf.data), buf.len); }
};

TEST(VpdVenc, UnitSerialNumber)
{
    VpdHost h("pmc-jbod");
    ASSERT_TRUE(h.ok()) << h.error();
    Serial sn;
    ASSERT_EQ(kaSeaGetUnitSerialNumer(h.fd(), &sn.buf), 0u);
    EXPECT_EQ(sn.text(), h.identity().unit_serial);
    EXPECT_EQ(h.inquiries("80"), 1u);
}

TEST(VpdVenc, OneInquiryUpTo252BytesTwoAbove)
{
    // The header adds 4 bytes: a serial of 248 gives a 252-byte page and one INQUIRY, 249 gives
    // 253 and two. The 1000-byte serial also needs both bytes of the length field.
    for (size_t serial_len : {247u, 248u, 249u, 1000u}) {
        VpdHost h("pmc-jbod", [&](venc::Config &c) { c.identity.unit_serial = std::string(serial_len, 'Q') + ""; });
        ASSERT_TRUE(h.ok()) << h.error();
        Page p;
        ASSERT_EQ(kaSeaSgVpdFetchPageContent(h.fd(), 0x80, &p.buf), 0u) << serial_len;
        EXPECT_EQ(p.buf.len, serial_len + 4) << serial_len;
        // Counted before the serial number is read, because that call fetches page 80h again and
        // would add its own INQUIRYs to the log.
        EXPECT_EQ(h.inquiries("80"), serial_len + 4 <= 252 ? 1u : 2u) << serial_len;
        Serial sn;
        ASSERT_EQ(kaSeaGetUnitSerialNumer(h.fd(), &sn.buf), 0u);
        EXPECT_EQ(sn.text(), std::string(serial_len, 'Q'));
    }
}

TEST(VpdVenc, DeviceIdentificationKeys)
{
    VpdHost h("pmc-jbod");
    ASSERT_TRUE(h.ok()) << h.error();
    Page p;
    ASSERT_EQ(kaSeaSgVpdFetchPageContent(h.fd(), 0x83, &p.buf), 0u);
    list_head ids;
    list_init(&ids);
    EXPECT_EQ(decode_id_vpd(p.buf.data, static_cast<int>(p.buf.len), 0, 1, 0, &ids), 0);
    std::vector<Bytes> keys;
    for (list_head *q = ids.next; q != &ids; q = q->next) {
        const auto *id = list_entry(q, kaSgVpdId, link);
        keys.emplace_back(id->key, id->key + 8);
    }
    // The keys were copied out above, so the list can go before the comparison, and a mismatch
    // leaks nothing.
    kaSgVpdFreeIds(&ids);
    const auto &id = h.identity();
    // Selection 0 gives association order: the logical unit name, then the target port's SAS
    // address and relative port 1 (00 01 and six zeros), and last the target device name.
    EXPECT_EQ(keys, (std::vector<Bytes>{be64(id.lu_name), be64(id.sas_address), Bytes{0, 1, 0, 0, 0, 0, 0, 0},
                                        be64(id.device_name)}));
}

TEST(VpdVenc, BadAnswers)
{
    struct Case {
        const char *what;
        std::function<void(venc::Config &)> change;
        const char *fault;
        uint8_t page;
        uint32_t rc;
        size_t len; /* used length on success */
    };
    // 600 characters make a 604-byte page, beyond the 252 bytes of a single INQUIRY, so that there
    // is a second answer for the @2 faults to hit.
    const auto long_serial = [](venc::Config &c) { c.identity.unit_serial = std::string(600, 'L'); };
    // The plain page 80h is 20 bytes long. Lowering its length by 4 gives 16 used bytes; raising
    // it by 100 still gives 20, as no more arrive. A short answer is therefore a success with
    // fewer bytes. Announcing 65535 makes 65539 with the header, over the limit, hence 97.
    const Case cases[] = {
        {"another page", {}, "inq/80=change:1:03", 0x80, 97, 0},
        {"length above 65535", {}, "inq/80=lie:=65535", 0x80, 97, 0},
        {"second answer of another page", long_serial, "inq/80@2=change:1:03", 0x80, 97, 0},
        {"second answer cut short", long_serial, "inq/80@2=short:300", 0x80, 0, 300},
        {"first answer cut short", {}, "inq/80=short:10", 0x80, 0, 10},
        {"length lowered", {}, "inq/80=lie:-4", 0x80, 0, 16},
        {"length raised past what arrives", {}, "inq/80=lie:+100", 0x80, 0, 20},
        {"refused", {}, "inq/80=check:5/24/00", 0x80, 2, 0},
        {"second answer refused", long_serial, "inq/80@2=check:5/24/00", 0x80, 2, 0},
        {"transport failure", {}, "inq/83=errno:EIO", 0x83, static_cast<uint32_t>(-1), 0},
    };
    for (const auto &c : cases) {
        VpdHost h("pmc-jbod", c.change);
        ASSERT_TRUE(h.ok()) << h.error();
        // Set once the node is open, so the fault meets the fetch under test.
        h.fault(c.fault);
        Page p;
        EXPECT_EQ(kaSeaSgVpdFetchPageContent(h.fd(), c.page, &p.buf), c.rc) << c.what;
        // On failure the expected length is 0 and the data pointer null, also when the first
        // answer had arrived and the second one failed.
        EXPECT_EQ(p.buf.len, c.len) << c.what;
        if (c.rc != 0) {
            EXPECT_EQ(p.buf.data, nullptr) << c.what;
        }
    }
}

TEST(VpdVenc, SerialFromBadPages)
{
    struct Case {
        const char *what;
        const char *fault;
        uint32_t rc;
    };
    // A page cut to 10 bytes is a success for the fetch, but its header announces 16 characters
    // and 6 are there, so the serial number call returns 2. Lowering the length by 1 leaves a
    // consistent page with 15 characters. The 97 is the fetch's own result passed on.
    const Case cases[] = {
        {"empty page", "inq/80=lie:=0", 2},
        {"cut short", "inq/80=short:10", 2},
        {"length lowered", "inq/80=lie:-1", 0},
        {"another page", "inq/80=change:1:03", 97},
    };
    for (const auto &c : cases) {
        VpdHost h("pmc-jbod");
        ASSERT_TRUE(h.ok()) << h.error();
        h.fault(c.fault);
        Serial sn;
        EXPECT_EQ(kaSeaGetUnitSerialNumer(h.fd(), &sn.buf), c.rc) << c.what;
        if (c.rc != 0) {
            EXPECT_EQ(sn.buf.data, nullptr) << c.what;
            EXPECT_EQ(sn.buf.len, 0u) << c.what;
        } else {
            // The last character falls outside the announced length and is dropped.
            EXPECT_EQ(sn.text(), h.identity().unit_serial.substr(0, h.identity().unit_serial.size() - 1)) << c.what;
        }
    }
}

/* ------------------------------------------------------------- captures */

TEST(VpdCaptures, VendorPageAsCaptured)
{
    const std::string path = sestest::captures_dir() + "/emc-eses-pmc-inquiry/vpd-c0.hex";
    const auto file = sestest::read_hex(path);
    ASSERT_TRUE(file) << path;
    VpdHost h("emc-eses-pmc-inquiry");
    ASSERT_TRUE(h.ok()) << h.error();
    Page p;
    ASSERT_EQ(kaSeaSgVpdFetchPageContent(h.fd(), 0xC0, &p.buf), 0u);
    const size_t whole = (size_t{(*file)[2]} << 8 | (*file)[3]) + 4;
    EXPECT_EQ(p.bytes(), Bytes(file->begin(), file->begin() + std::min(whole, file->size())));
    EXPECT_EQ(h.inquiries("c0"), whole > 252 ? 2u : 1u);
}

TEST(VpdCaptures, ShelfWithoutVpd)
{
    VpdHost h("lsi-sasx28-misnamed-inquiry");
    ASSERT_TRUE(h.ok()) << h.error();
    Serial sn;
    EXPECT_EQ(kaSeaGetUnitSerialNumer(h.fd(), &sn.buf), 2u) << "CHECK CONDITION";
    EXPECT_EQ(sn.buf.data, nullptr);
    Page p;
    EXPECT_EQ(kaSeaSgVpdFetchPageContent(h.fd(), 0x83, &p.buf), 2u);
    EXPECT_EQ(p.buf.data, nullptr);
}

} // namespace
