/*
 * The enclosure answers each command as an SES target does: INQUIRY and VPD,
 * readiness and REQUEST SENSE, control pages applied to the model, refusals
 * with the sense a target gives, and the transfer cut to size.
 */
#include "testbed/model/tests/venc_test_util.h"

#include <gtest/gtest.h>

namespace venc::test {
namespace {

/* Sense-key specific bytes 15-17 of fixed sense: SKSV, C/D, field. */
struct FieldPointer {
    bool cdb;
    uint16_t field;
};

FieldPointer pointer(const ScsiResponse &r)
{
    EXPECT_GE(r.sense.size(), 18u);
    if (r.sense.size() < 18)
        return {false, 0xFFFF};
    EXPECT_TRUE(r.sense[15] & 0x80) << "SKSV";
    return {bool(r.sense[15] & 0x40), be16(r.sense, 16)};
}

TEST(Inquiry, StandardDataOfAnEnclosureServicesDevice)
{
    auto e = profile("pmc-jbod");
    ASSERT_TRUE(e);
    auto r = e->execute(inquiry(false, 0, 255, 255));
    ASSERT_EQ(r.status, 0);
    const auto &d = r.data_in;
    ASSERT_EQ(d.size(), 96u);
    EXPECT_EQ(d[0], 0x0D) << "peripheral device type: enclosure services";
    EXPECT_EQ(d[4] + 5u, d.size()) << "additional length";
    EXPECT_TRUE(d[6] & 0x40) << "ENCSERV";
    EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 16), "RVK     ");
    EXPECT_EQ(std::string(d.begin() + 32, d.begin() + 36), "0102");
    EXPECT_EQ(r.resid, 255 - 96);
}

/* The answer is cut to the allocation length and to the buffer offered;
 * resid is what the buffer did not receive. */
TEST(Inquiry, AllocationLengthAndTransferLengthCutTheAnswer)
{
    auto e = profile("pmc-jbod");
    ASSERT_TRUE(e);
    struct Case {
        uint16_t alloc;
        uint32_t dxfer;
        size_t bytes;
        int32_t resid;
    } cases[] = {{36, 255, 36, 219}, {255, 20, 20, 0}, {0, 64, 0, 64}, {96, 96, 96, 0}, {4096, 512, 96, 416}};
    for (const Case &c : cases) {
        auto r = e->execute(inquiry(false, 0, c.alloc, c.dxfer));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.data_in.size(), c.bytes) << c.alloc << "/" << c.dxfer;
        EXPECT_EQ(r.resid, c.resid) << c.alloc << "/" << c.dxfer;
    }
    // A diagnostic page the same way: the page length field stays whole.
    auto full = e->page(0x07).value();
    auto r = e->execute(rdr(0x07, 10, 4096));
    ASSERT_EQ(r.data_in.size(), 10u);
    EXPECT_EQ(r.resid, 4086);
    EXPECT_EQ(be16(r.data_in, 2) + 4u, full.size());
}

TEST(Inquiry, VitalProductDataPages)
{
    auto e = profile("pmc-jbod");
    ASSERT_TRUE(e);
    auto p00 = e->execute(inquiry(true, 0x00, 255, 255)).data_in;
    ASSERT_GE(p00.size(), 7u);
    EXPECT_EQ(std::vector<uint8_t>(p00.begin() + 4, p00.end()), (std::vector<uint8_t>{0x00, 0x80, 0x83}));
    EXPECT_EQ(be16(p00, 2) + 4u, p00.size());

    auto p80 = e->execute(inquiry(true, 0x80, 255, 255)).data_in;
    ASSERT_GE(p80.size(), 4u);
    EXPECT_EQ(p80[1], 0x80);
    EXPECT_EQ(std::string(p80.begin() + 4, p80.end()), e->identity().unit_serial);

    // Designators: {byte 0, byte 1, value} of each NAA one.
    auto p83 = e->execute(inquiry(true, 0x83, 255, 255)).data_in;
    ASSERT_EQ(be16(p83, 2) + 4u, p83.size());
    std::vector<std::tuple<uint8_t, uint8_t, uint64_t>> naa;
    for (size_t off = 4; off + 4 <= p83.size(); off += 4 + p83[off + 3])
        if ((p83[off + 1] & 0x0F) == 3)
            naa.emplace_back(p83[off], p83[off + 1], uint64_t(be32(p83, off + 4)) << 32 | be32(p83, off + 8));
    const Identity id = e->identity();
    ASSERT_EQ(naa.size(), 3u);
    EXPECT_EQ(naa[0], std::make_tuple(uint8_t(0x01), uint8_t(0x03), id.lu_name)) << "logical unit";
    EXPECT_EQ(naa[1], std::make_tuple(uint8_t(0x61), uint8_t(0x93), id.sas_address)) << "SAS target port, PIV";
    EXPECT_EQ(naa[2], std::make_tuple(uint8_t(0x61), uint8_t(0xA3), id.device_name)) << "SAS target device";
}

/* Refusals carry fixed-format sense, ILLEGAL REQUEST, and point at the field. */
TEST(Refusals, UnsupportedOpcodesAndPages)
{
    auto e = profile("pmc-jbod");
    ASSERT_TRUE(e);
    struct Case {
        const char *what;
        ScsiRequest req;
        uint8_t asc;
        FieldPointer field;
    } cases[] = {
        {"opcode", data_in({0x5A, 0, 0x3F, 0, 0, 0, 0, 0xFF, 0xFF, 0}, 0xFFFF), 0x20, {true, 0}},
        {"VPD page", inquiry(true, 0xB1, 255, 255), 0x24, {true, 2}},
        {"page code without EVPD", inquiry(false, 0x80, 255, 255), 0x24, {true, 2}},
        {"diagnostic page", rdr(0x0F), 0x24, {true, 2}},
        {"buffer", data_in({0x3C, 0x02, 0xC4, 0, 0, 0, 0, 0x10, 0, 0}, 4096), 0x24, {true, 2}},
        {"control page", send_page({0x0F, 0, 0, 4, 0, 0, 0, 0}), 0x26, {false, 0}},
    };
    for (const Case &c : cases) {
        auto r = e->execute(c.req);
        EXPECT_EQ(r.status, 0x02) << c.what;
        ASSERT_GE(r.sense.size(), 18u) << c.what;
        EXPECT_EQ(r.sense[0], 0x70) << c.what;
        EXPECT_EQ(codes(r), (SenseCodes{5, c.asc, 0})) << c.what;
        auto p = pointer(r);
        EXPECT_EQ(p.cdb, c.field.cdb) << c.what;
        EXPECT_EQ(p.field, c.field.field) << c.what;
        EXPECT_TRUE(r.data_in.empty()) << c.what;
    }
}

TEST(Refusals, ACdbCutShortReadsAsZerosWhereBytesAreMissing)
{
    // REPORT LUNS is a 12-byte command: sent in 6 bytes, its allocation
    // length (bytes 6-9) is zero, which is no error.
    auto e = profile("pmc-jbod");
    ASSERT_TRUE(e);
    auto r = e->execute(data_in({0xA0, 0, 0, 0, 0, 0}, 16));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.data_in.empty());
    EXPECT_EQ(r.resid, 16);
    auto whole = e->execute(data_in({0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0}, 16));
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.data_in.size(), 16u);
    EXPECT_EQ(e->log()[0].cdb.size(), 6u) << "the log keeps what was sent";
}

TEST(Readiness, ScriptedNotReadyPeriodAndRequestSense)
{
    std::string err;
    auto cfg = parse_profile(R"({"identity": {"vendor": "X"}, "not_ready": [[0, 5], [20, 2]]})", &err);
    ASSERT_TRUE(cfg) << err;
    FakeClock clock;
    Enclosure e(*cfg, clock.clock());
    struct Step {
        double at_s;
        bool ready;
    } steps[] = {{0.5, false}, {4.9, false}, {5.1, true}, {19.0, true}, {20.5, false}, {22.5, true}};
    double t = 0;
    for (const Step &s : steps) {
        clock.advance_s(s.at_s - t);
        t = s.at_s;
        auto r = e.execute(tur());
        if (s.ready) {
            EXPECT_EQ(r.status, 0) << s.at_s;
            continue;
        }
        EXPECT_EQ(r.status, 0x02) << s.at_s;
        EXPECT_EQ(codes(r), (SenseCodes{2, 0x04, 0x01})) << s.at_s;
    }
    // While not ready, REQUEST SENSE reports it with GOOD status; DESC=1
    // asks for descriptor format.
    clock.now -= uint64_t(2e9);
    auto fixed = e.execute(data_in({0x03, 0, 0, 0, 252, 0}, 252));
    EXPECT_EQ(fixed.status, 0);
    ASSERT_EQ(fixed.data_in.size(), 18u);
    EXPECT_EQ(fixed.data_in[0], 0x70);
    EXPECT_EQ(fixed.data_in[2], 0x02);
    auto desc = e.execute(data_in({0x03, 1, 0, 0, 252, 0}, 252));
    ASSERT_GE(desc.data_in.size(), 8u);
    EXPECT_EQ(desc.data_in[0], 0x72);
    EXPECT_EQ(desc.data_in[1], 0x02);
    EXPECT_EQ(desc.data_in[2], 0x04);
    EXPECT_EQ(desc.data_in[3], 0x01);
}

TEST(Readiness, RequestSenseKeepsNothingOfASenseAlreadyReturned)
{
    // The sense of a CHECK CONDITION travels with it; a REQUEST SENSE after
    // it finds nothing, as on any SAS target.
    auto e = profile("pmc-jbod");
    ASSERT_TRUE(e);
    std::string error;
    ASSERT_TRUE(e->add_fault("tur=check:3/11/00", &error)) << error;
    auto refused = e->execute(rdr(0x0F));
    ASSERT_EQ(refused.status, 0x02);
    EXPECT_EQ(codes(refused), (SenseCodes{5, 0x24, 0x00}));
    auto injected = e->execute(tur());
    ASSERT_EQ(injected.status, 0x02);
    EXPECT_EQ(codes(injected), (SenseCodes{3, 0x11, 0x00}));
    for (int i = 0; i < 2; i++) {
        auto rs = e->execute(data_in({0x03, 0, 0, 0, 18, 0}, 18));
        EXPECT_EQ(rs.status, 0);
        ASSERT_EQ(rs.data_in.size(), 18u);
        EXPECT_EQ(rs.data_in[0], 0x70);
        EXPECT_EQ(rs.data_in[2], 0x00) << "NO SENSE";
        EXPECT_EQ(rs.data_in[12], 0x00);
        EXPECT_EQ(rs.data_in[13], 0x00);
    }
}

/* Fixture: pmc-jbod and the offsets of its array device slots in page 02h. */
class Control : public ::testing::Test {
protected:
    void SetUp() override
    {
        e_ = profile("pmc-jbod");
        ASSERT_TRUE(e_);
        status_ = e_->page(0x02).value();
    }
    /* The control page a client builds from the status page: SELECT clear. */
    std::vector<uint8_t> control() const
    {
        std::vector<uint8_t> c(status_.size(), 0);
        c[0] = 0x02;
        c[2] = status_[2];
        c[3] = status_[3];
        std::copy(status_.begin() + 4, status_.begin() + 8, c.begin() + 4);
        return c;
    }
    // Slots are the first type: overall at 8, slot n at 12 + 4n.
    static size_t slot(int n) { return 12 + 4 * size_t(n); }
    std::unique_ptr<Enclosure> e_;
    std::vector<uint8_t> status_;
};

TEST_F(Control, OnlySelectedElementsChange)
{
    auto c = control();
    c[slot(3)] = 0x80;                  // SELECT
    c[slot(3) + 2] = 0x02;              // RQST IDENT
    c[slot(4) + 2] = 0x02;              // RQST IDENT without SELECT
    c[slot(5)] = 0x80;
    c[slot(5) + 3] = 0x20;              // RQST FAULT
    auto r = e_->execute(send_page(c));
    ASSERT_EQ(r.status, 0) << int(codes(r).asc);
    auto after = e_->page(0x02).value();
    EXPECT_EQ(after[slot(3) + 2] & 0x02, 0x02) << "IDENT";
    EXPECT_EQ(after[slot(4) + 2] & 0x02, 0) << "not selected";
    EXPECT_EQ(after[slot(5) + 3] & 0x20, 0x20) << "FAULT REQSTD";
    for (size_t off = 8; off < after.size(); off += 4) {
        if (off == slot(3) || off == slot(5))
            continue;
        EXPECT_TRUE(std::equal(after.begin() + off, after.begin() + off + 4, status_.begin() + off)) << off;
    }
    EXPECT_EQ(e_->generation(), be32(status_, 4)) << "controls leave the configuration alone";
}

TEST_F(Control, SelectedOverallControlAppliesToUnselectedElements)
{
    auto c = control();
    c[8] = 0x80;                        // overall SELECT
    c[8 + 2] = 0x02;                    // RQST IDENT for every slot
    c[slot(7)] = 0x80;                  // slot 7 selected on its own, no ident
    ASSERT_EQ(e_->execute(send_page(c)).status, 0);
    auto after = e_->page(0x02).value();
    for (int n = 0; n < 24; n++)
        EXPECT_EQ(after[slot(n) + 2] & 0x02, n == 7 ? 0 : 0x02) << n;
}

TEST_F(Control, StaleGenerationCodeIsRefusedAndCounted)
{
    auto c = control();
    c[slot(0)] = 0x80;
    c[slot(0) + 2] = 0x02;
    c[7] ^= 0x01;                       // a generation the enclosure no longer has
    auto r = e_->execute(send_page(c));
    EXPECT_EQ(r.status, 0x02);
    EXPECT_EQ(codes(r), (SenseCodes{5, 0x26, 0x00}));
    auto p = pointer(r);
    EXPECT_FALSE(p.cdb);
    EXPECT_EQ(p.field, 4) << "the expected generation code field";
    EXPECT_EQ(e_->stale_generation_refusals(), 1u);
    EXPECT_EQ(e_->page(0x02).value(), status_) << "nothing changed";
}

TEST_F(Control, LengthsThatDisagreeAreRefused)
{
    auto c = control();
    // Parameter list length longer than the data sent.
    auto longer = send_page(c);
    longer.cdb[4] += 4;
    auto r = e_->execute(longer);
    EXPECT_EQ(codes(r), (SenseCodes{5, 0x1A, 0x00}));
    // Page length field that disagrees with the parameter list.
    auto lying = c;
    lying[3] -= 4;
    r = e_->execute(send_page(lying));
    EXPECT_EQ(codes(r), (SenseCodes{5, 0x24, 0x00}));
    EXPECT_EQ(pointer(r).field, 3);
    // Consistent header, but fewer descriptors than the configuration has.
    auto fewer = c;
    fewer.resize(fewer.size() - 4);
    fewer[3] -= 4;
    r = e_->execute(send_page(fewer));
    EXPECT_EQ(codes(r), (SenseCodes{5, 0x26, 0x00}));
    EXPECT_EQ(e_->page(0x02).value(), status_);
}

TEST_F(Control, ThresholdsWrittenShowInBothPages)
{
    auto th = e_->page(0x05).value();
    th[1] = 0;
    // The inlet sensor reads 24 C (44); warn from 20 C (40), critical at 60 C.
    Model m = e_->model();
    size_t off = 8, inlet = 0;
    for (const ElementType &t : m.types) {
        off += 4;
        if (t.type == 0x04) {
            inlet = off;
            break;
        }
        off += 4 * t.elements.size();
    }
    ASSERT_NE(inlet, 0u);
    th[inlet] = 80;
    th[inlet + 1] = 40;
    ASSERT_EQ(e_->execute(send_page(th)).status, 0);
    EXPECT_EQ(e_->page(0x05).value()[inlet + 1], 40);
    auto st = e_->page(0x02).value();
    EXPECT_EQ(st[inlet] & 0x0F, 3) << "noncritical";
    EXPECT_EQ(st[inlet + 3] & 0x0F, 0x04) << "OT WARNING";
    EXPECT_EQ(st[1] & 0x04, 0x04) << "NON-CRIT in the page header";
}

/* Vendor pages and buffers go to their handlers; a handler's reset request
 * takes effect after its reply. */
struct EchoHandler : PageHandler, BufferHandler {
    std::vector<uint8_t> last;
    Outcome receive(uint8_t page, HandlerContext &, std::vector<uint8_t> *out) override
    {
        *out = {page, 0, 0, 2, 0xAB, 0xCD};
        return Outcome::ok();
    }
    Outcome send(uint8_t, std::span<const uint8_t> data, HandlerContext &ctx) override
    {
        last.assign(data.begin(), data.end());
        if (data.size() > 4 && data[4] == 'R')
            ctx.reset_after_s = 10;
        return Outcome::ok();
    }
    Outcome write_buffer(uint8_t mode, uint8_t, uint32_t, std::span<const uint8_t> data, HandlerContext &) override
    {
        if (mode != 1)
            return Outcome::bad_cdb(1);
        last.assign(data.begin(), data.end());
        return Outcome::ok();
    }
    Outcome read_buffer(uint8_t, uint8_t, uint32_t, uint32_t, HandlerContext &, std::vector<uint8_t> *out) override
    {
        *out = last;
        return Outcome::ok();
    }
};

TEST(Handlers, VendorPagesAndBuffersReachTheirHandlers)
{
    std::string err;
    auto cfg = parse_profile(R"({"identity": {"vendor": "X"}, "advertised_pages": ["10"]})", &err);
    ASSERT_TRUE(cfg) << err;
    FakeClock clock;
    Enclosure e(*cfg, clock.clock());
    auto unhandled = e.execute(rdr(0x10));
    EXPECT_EQ(codes(unhandled), (SenseCodes{5, 0x24, 0})) << "listed, but no handler yet";
    auto h = std::make_shared<EchoHandler>();
    e.set_page_handler(0x10, h);
    e.set_buffer_handler(0xC4, h);

    auto p00 = e.execute(rdr(0x00)).data_in;
    EXPECT_NE(std::find(p00.begin() + 4, p00.end(), 0x10), p00.end()) << "a handled page is listed";
    EXPECT_EQ(e.execute(rdr(0x10, 5)).data_in, (std::vector<uint8_t>{0x10, 0, 0, 2, 0xAB}));
    ASSERT_EQ(e.execute(send_page({0x10, 0, 0, 2, 'x', 0})).status, 0);
    EXPECT_EQ(h->last, (std::vector<uint8_t>{0x10, 0, 0, 2, 'x', 0}));

    auto wb = data_out({0x3B, 0x01, 0xC4, 0, 0, 0, 0, 0, 3, 0}, {'a', 'b', 'c'});
    EXPECT_EQ(e.execute(wb).status, 0);
    auto rb = e.execute(data_in({0x3C, 0x01, 0xC4, 0, 0, 0, 0, 0x10, 0, 0}, 4096));
    EXPECT_EQ(rb.data_in, (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(rb.resid, 4093);
    wb.cdb[1] = 0x02;
    auto refused = e.execute(wb);
    EXPECT_EQ(codes(refused), (SenseCodes{5, 0x24, 0}));

    ASSERT_EQ(e.execute(send_page({0x10, 0, 0, 2, 'R', 0})).status, 0);
    EXPECT_TRUE(e.vanished());
    clock.advance_s(10);
    EXPECT_FALSE(e.vanished());
    EXPECT_EQ(e.incarnation(), 1u);
}

} // namespace
} // namespace venc::test
