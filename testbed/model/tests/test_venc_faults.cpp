/*
 * Faults on demand (grammar, per-occurrence counting, each kind) and the
 * command log.
 */
#include "testbed/model/tests/venc_test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace venc::test {
namespace {

// The forms are written opcode[/page][@occurrences]=kind[:arguments], and every check reads back
// one field that the text should have set. Each parse replaces f, so the ASSERT after it guards
// the dereferences that follow.
TEST(FaultGrammar, ParsesEachForm)
{
    std::string err;
    // A single number makes a range of one: @3 gives first = last = 3. The kind "busy" is stored
    // as a plain status fault with SCSI status 08h.
    auto f = parse_fault("rdr/02@3=busy", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_EQ(f->match.opcode, 0x1C);
    EXPECT_EQ(f->match.page, 0x02);
    EXPECT_EQ(f->first, 3u);
    EXPECT_EQ(f->last, 3u);
    EXPECT_EQ(f->kind, FaultKind::Status);
    EXPECT_EQ(f->status, 0x08);

    f = parse_fault("tur@2-4=notready", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_EQ(f->first, 2u);
    EXPECT_EQ(f->last, 4u);
    EXPECT_EQ(f->sense.key, 2);

    // Opcode and page can also be given as hex numbers. The open range "2+" is stored as first = 2
    // and last = UINT32_MAX, so no separate open-ended flag has to be checked. The trailing "desc"
    // asks for descriptor-format sense.
    f = parse_fault("0x1d/0x05@2+=check:5/26/00:desc", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_EQ(f->match.opcode, 0x1D);
    EXPECT_EQ(f->match.page, 0x05);
    EXPECT_EQ(f->last, UINT32_MAX);
    EXPECT_TRUE(f->descriptor_sense);
    EXPECT_EQ(f->sense.asc, 0x26);

    f = parse_fault("inq/std@*=errno:ENXIO", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_TRUE(f->match.standard_inquiry);
    EXPECT_EQ(f->err, ENXIO);

    f = parse_fault("rdr/01=lie:-8", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_EQ(f->delta, -8);
    // "any" leaves the opcode unset, which is how a match on every command is told from a match on
    // opcode 00h, TEST UNIT READY.
    f = parse_fault("any=reset:30:newnode", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_FALSE(f->match.opcode);
    EXPECT_EQ(f->count, 30u);
    EXPECT_TRUE(f->new_node);
    // A reset can also say how its own command is lost: an errno, or a timeout. The two are kept
    // in separate fields, and newnode is independent of them, so each parse here checks that the
    // other options stayed off.
    f = parse_fault("sd/10@4=reset:60:newnode:errno:ENODEV", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_TRUE(f->new_node);
    EXPECT_EQ(f->lost_errno, ENODEV);
    EXPECT_FALSE(f->lost_timeout);
    f = parse_fault("sd/10=reset:60:timeout", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_TRUE(f->lost_timeout);
    EXPECT_FALSE(f->new_node);
    // The arguments of "change" use different bases: the offset 9 is a plain count and the mask ff
    // is hex, giving FFh to XOR in.
    f = parse_fault("rdr/07=change:9:ff", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_EQ(f->offset, 9u);
    EXPECT_EQ(f->xor_mask, 0xFF);

    f = parse_fault("inq/std@boot1:3=errno:EIO", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_EQ(f->boot, 1u);
    EXPECT_EQ(f->first, 3u);
    EXPECT_EQ(f->last, 3u);
    f = parse_fault("rdr/01@boot2=busy", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_EQ(f->boot, 2u);
    EXPECT_EQ(f->first, 1u) << "the first of that power-on";
    // boot is optional. boot0 is a real value, the power-on the enclosure starts with, and must
    // stay distinct from no boot at all, which the plain "tur@2" below yields.
    f = parse_fault("tur@boot0:2+=busy", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_EQ(f->boot, 0u);
    EXPECT_EQ(f->last, UINT32_MAX);
    EXPECT_FALSE(parse_fault("tur@2=busy", &err)->boot);

    // Semicolons separate faults in a list; parse_faults returns them together or, as the next
    // test shows, refuses the whole text.
    auto many = parse_faults("tur=busy;rdr/02@2=timeout", &err);
    ASSERT_TRUE(many) << err;
    EXPECT_EQ(many->size(), 2u);
}

TEST(FaultGrammar, RejectsMalformedSpecs)
{
    // The near misses mark the edges of the grammar: occurrences and boot counts start at 1, so @0
    // and boot1:0 fail, and 3-2 runs backwards. "lie" needs a sign or "=", so a bare 8 fails. A
    // sense key has four bits, and hex 10 is 16. One bad entry spoils a list, as in
    // "tur=busy;inq=what".
    for (const char *bad : {"rdr/02", "xyz=busy", "rdr/zz=busy", "rdr@0=busy", "rdr@3-2=busy",
                            "rdr=errno:EWHAT", "rdr=check:5/26", "rdr=check:10/00/00", "rdr=short:x",
                            "rdr=lie:8", "rdr=gone:EIO", "rdr=reset", "rdr=reset:5:later", "rdr=reset:5:errno:EWHAT",
                            "rdr=reset:5:timeout:newnode", "rdr=sense:7",
                            "rdr=frobnicate", "tur=busy;inq=what", "tur@boot=busy", "tur@bootx:1=busy",
                            "tur@boot1:=busy", "tur@boot1:0=busy", "tur@boot-1=busy"}) {
        // A fresh string for each spec, so a message left from the previous one cannot satisfy the
        // check that this refusal explained itself.
        std::string err;
        EXPECT_FALSE(parse_faults(bad, &err)) << bad;
        EXPECT_FALSE(err.empty()) << bad;
    }
}

// Gives each test its own pmc-jbod enclosure running on a hand-moved clock. Delays of seconds or
// an hour then pass at once, and timestamps and reboot boundaries can be checked exactly.
class Faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        e_ = profile("pmc-jbod");
        ASSERT_TRUE(e_);
        e_->set_clock(clock_.clock());
    }
    // An ASSERT in a helper returns from the helper alone. A spec that fails to parse marks the
    // test failed, but the test body goes on without that fault.
    void fault(const std::string &spec)
    {
        std::string err;
        ASSERT_TRUE(e_->add_fault(spec, &err)) << err;
    }
    // Declared before e_ and so destroyed after it, because the enclosure keeps the time function
    // taken from this clock.
    FakeClock clock_;
    std::unique_ptr<Enclosure> e_;
};

TEST_F(Faults, CountOccurrencesOfTheMatchingCommandOnly)
{
    fault("rdr/02@3=busy");
    std::vector<uint8_t> seen;
    // The two pages alternate, so a count over all commands would show up: occurrence 3 would then
    // be the second read of page 01h. Counted per match, it is the third read of page 02h, at i =
    // 2.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(e_->execute(rdr(0x01)).status, 0) << "other pages neither fail nor count";
        seen.push_back(e_->execute(rdr(0x02)).status);
    }
    EXPECT_EQ(seen, (std::vector<uint8_t>{0, 0, 0x08, 0, 0}));
}

TEST_F(Faults, StatusAndSenseKinds)
{
    // Four faults share one match but name different occurrences, so four identical commands walk
    // through them in order and the fifth is answered normally.
    fault("tur@1=check:6/29/00");
    fault("tur@2=check:5/24/00:desc");
    // Raw sense is returned byte for byte. The 30 hex digits make 15 bytes in fixed format (70h),
    // with the key 0Bh in byte 2 and the additional sense code 47h in byte 12.
    fault("tur@3=sense:70000b000000000a00000000470000");
    fault("tur@4=status:18");
    auto r = e_->execute(tur());
    EXPECT_EQ(r.status, 0x02);
    EXPECT_EQ(codes(r), (SenseCodes{6, 0x29, 0}));
    r = e_->execute(tur());
    ASSERT_GE(r.sense.size(), 8u);
    // Descriptor format starts with 72h and moves the fields: the key is in byte 1 and the
    // additional sense code in byte 2, not in bytes 2 and 12 as in fixed format.
    EXPECT_EQ(r.sense[0], 0x72);
    EXPECT_EQ(r.sense[1], 5);
    EXPECT_EQ(r.sense[2], 0x24);
    r = e_->execute(tur());
    EXPECT_EQ(r.sense.size(), 15u);
    EXPECT_EQ(r.sense[12], 0x47);
    r = e_->execute(tur());
    EXPECT_EQ(r.status, 0x18);
    // A bare status brings no sense data, even though it is not GOOD; callers must not expect
    // sense for every failure.
    EXPECT_TRUE(r.sense.empty());
    EXPECT_EQ(e_->execute(tur()).status, 0);
}

TEST_F(Faults, TransportErrnoAndTimeout)
{
    // Two ways to fail below SCSI. With errno the ioctl itself fails. With timeout the ioctl
    // succeeds and the failure is in the host status, 03h, while the SCSI status reads 0, so a
    // caller that looks at the status alone would take it for success.
    fault("inq/80=errno:EIO");
    fault("rdr/01=timeout");
    auto r = e_->execute(inquiry(true, 0x80, 255, 255));
    EXPECT_EQ(r.ioctl_errno, EIO);
    EXPECT_TRUE(r.data_in.empty());
    r = e_->execute(rdr(0x01));
    EXPECT_EQ(r.ioctl_errno, 0);
    EXPECT_EQ(r.host_status, 0x03);
    EXPECT_EQ(r.status, 0);
    // The residual is 0 although no data arrived, so it cannot be used to detect the timeout.
    EXPECT_EQ(r.resid, 0);
    EXPECT_TRUE(r.data_in.empty());
    EXPECT_EQ(e_->execute(inquiry(true, 0x80, 255, 255)).ioctl_errno, 0) << "the first only";
}

TEST_F(Faults, DataFaultsAlterTheAnswer)
{
    // The unaltered page is taken from the model first, as the reference for each answer below.
    // page() is not a command: it adds nothing to the log.
    const auto p07 = e_->page(0x07).value();
    fault("rdr/07@1=short:20");
    fault("rdr/07@2=lie:+8");
    fault("rdr/07@3=lie:=0");
    fault("rdr/07@4=change");
    fault("rdr/07@5=busypage");
    auto r = e_->execute(rdr(0x07));
    EXPECT_EQ(r.data_in, std::vector<uint8_t>(p07.begin(), p07.begin() + 20));
    // rdr() asks for FFFFh bytes by default. The residual is worked out from what was delivered
    // after the cut, 65535 - 20 = 65515, so the short transfer is reported honestly.
    EXPECT_EQ(r.resid, 0xFFFF - 20);
    r = e_->execute(rdr(0x07));
    EXPECT_EQ(r.data_in.size(), p07.size()) << "the page itself stays";
    // "lie" rewrites the length field in bytes 2 and 3 and leaves the data alone. A signed value
    // is added to the true length, and "=0" in the next read replaces it.
    EXPECT_EQ(be16(r.data_in, 2), be16(p07, 2) + 8);
    EXPECT_EQ(be16(e_->execute(rdr(0x07)).data_in, 2), 0);
    r = e_->execute(rdr(0x07));
    ASSERT_EQ(r.data_in.size(), p07.size());
    // Without arguments, "change" flips the lowest bit of the last byte, leaving size and header
    // intact.
    EXPECT_EQ(r.data_in.back(), p07.back() ^ 1);
    // In SES, page 09h with bit 0 of byte 1 set is the Enclosure Busy page, which a device may
    // return in place of the page asked for. The command still ends with status 0, so the reader
    // has to check the page code.
    EXPECT_EQ(e_->execute(rdr(0x07)).data_in, (std::vector<uint8_t>{0x09, 0x01, 0, 0}));
    EXPECT_EQ(e_->execute(rdr(0x07)).data_in, p07) << "steady again";
}

TEST_F(Faults, GenerationBumpShowsEverywhereAndStalesOldControls)
{
    // Taken before the bump, so st keeps the old generation code in bytes 4 to 7. It serves later
    // as the stale control page.
    const auto st = e_->page(0x02).value();
    const uint32_t gen = be32(st, 4);
    fault("rdr/02=bump");
    auto r = e_->execute(rdr(0x02));
    EXPECT_EQ(be32(r.data_in, 4), gen + 1);
    // The generation code belongs to the configuration, so one bump seen through page 02h has to
    // appear in every other page that carries it.
    for (uint8_t code : {0x01, 0x05, 0x07, 0x0A})
        EXPECT_EQ(be32(e_->page(code).value(), 4), gen + 1) << int(code);
    // The old status page is sent back as a control page with its flag byte cleared. Its
    // generation code is now one behind, which gives 5/26/00, invalid field in parameter list.
    auto c = st;
    c[1] = 0;
    auto refused = e_->execute(send_page(c));
    EXPECT_EQ(codes(refused), (SenseCodes{5, 0x26, 0}));
    EXPECT_EQ(e_->stale_generation_refusals(), 1u);
}

TEST_F(Faults, GoneForGood)
{
    // Unlike a reset, "gone" fails its own command and has no way back. An hour on the clock
    // changes nothing, and an INQUIRY, which the fault does not match, gets the same errno.
    fault("rdr/02@2=gone:ENXIO");
    EXPECT_EQ(e_->execute(rdr(0x02)).ioctl_errno, 0);
    EXPECT_FALSE(e_->vanished());
    EXPECT_EQ(e_->execute(rdr(0x02)).ioctl_errno, ENXIO);
    EXPECT_TRUE(e_->vanished());
    clock_.advance_s(3600);
    EXPECT_EQ(e_->execute(inquiry(false, 0, 36, 36)).ioctl_errno, ENXIO);
    EXPECT_TRUE(e_->vanished());
}

TEST_F(Faults, ResetVanishesAndComesBackFresh)
{
    fault("tur@2=reset:30:newnode");
    EXPECT_EQ(e_->execute(tur()).status, 0);
    EXPECT_EQ(e_->execute(tur()).status, 0) << "the triggering command is answered";
    EXPECT_TRUE(e_->vanished());
    // The wish for a new device node is readable while the enclosure is away. The incarnation
    // still reads 0, because it counts comebacks and not disappearances.
    EXPECT_TRUE(e_->reappear_node());
    EXPECT_EQ(e_->incarnation(), 0u);
    // 29 s and then 1 s test the edge: away at 29, back at exactly 30. While away, commands fail
    // with ENODEV.
    clock_.advance_s(29);
    EXPECT_EQ(e_->execute(tur()).ioctl_errno, ENODEV);
    clock_.advance_s(1);
    EXPECT_FALSE(e_->vanished());
    EXPECT_EQ(e_->incarnation(), 1u);
    // INQUIRY passes the unit attention; the next command gets it, once.
    EXPECT_EQ(e_->execute(inquiry(false, 0, 36, 36)).status, 0);
    auto r = e_->execute(tur());
    EXPECT_EQ(codes(r), (SenseCodes{6, 0x29, 0x00}));
    // pmc-jbod is not ready for 5 s after coming back.
    r = e_->execute(tur());
    EXPECT_EQ(codes(r), (SenseCodes{2, 0x04, 0x01}));
    // The clock stands still during commands, so these 5 s are measured from the comeback itself,
    // when the not-ready time began.
    clock_.advance_s(5);
    EXPECT_EQ(e_->execute(tur()).status, 0);
}

/* A command carried out and lost: the host sees the failure, the device
 * reboots behind it all the same. */
TEST_F(Faults, ResetBehindALostCommand)
{
    for (const std::string spec : {"tur@1=reset:10:timeout", "tur@1=reset:10:errno:EIO"}) {
        SCOPED_TRACE(spec);
        // Builds a new enclosure for each spec. The earlier fault, its counter and its reboot go
        // with the old one, so incarnation 1 below is the first comeback in both rounds.
        SetUp();
        fault(spec);
        const auto r = e_->execute(tur());
        EXPECT_EQ(r.host_status, spec.ends_with("timeout") ? 0x03 : 0);
        EXPECT_EQ(r.ioctl_errno, spec.ends_with("EIO") ? EIO : 0);
        EXPECT_TRUE(e_->vanished());
        clock_.advance_s(10);
        EXPECT_EQ(e_->incarnation(), 1u);
        EXPECT_EQ(codes(e_->execute(tur())), (SenseCodes{6, 0x29, 0x00}));
    }
    /* A restart too short for the host to notice: the same device. */
    SetUp();
    // After "restart" the enclosure does not vanish and its incarnation stays 0. The unit
    // attention on the next command is the one sign checked here that it rebooted.
    fault("tur@1=restart");
    EXPECT_EQ(e_->execute(tur()).status, 0);
    EXPECT_FALSE(e_->vanished());
    EXPECT_EQ(e_->incarnation(), 0u);
    EXPECT_EQ(codes(e_->execute(tur())), (SenseCodes{6, 0x29, 0x00}));
}

/* A fault of one power-on: armed only during the power-on that the B-th
 * reboot began (comebacks and restarts alike), and counting only that
 * power-on's commands. */
TEST_F(Faults, ABootFaultCountsFromItsPowerOn)
{
    fault("tur@boot1:2=busy");
    fault("tur@boot2:*=status:18");
    // Without a boot, occurrences count over the whole life of the enclosure. This fault therefore
    // fires on the very first command and not again on the first one of boot 1 or boot 2.
    fault("tur@1=reset:10");
    std::vector<uint8_t> seen;
    seen.push_back(e_->execute(tur()).status); /* the reset's own command */
    for (int i = 0; i < 3; i++)
        seen.push_back(e_->execute(tur()).ioctl_errno == ENODEV ? 0xFF : 0);
    clock_.advance_s(10);
    EXPECT_EQ(codes(e_->execute(tur())), (SenseCodes{6, 0x29, 0x00})) << "the first of boot 1";
    clock_.advance_s(5);
    // This is the second TEST UNIT READY of boot 1, after the one that took the unit attention, so
    // boot1:2 answers 08h. The next is the third and passes. Had the three commands sent while
    // away counted, the fault would have been used up before the comeback.
    seen.push_back(e_->execute(tur()).status);
    seen.push_back(e_->execute(tur()).status);
    EXPECT_EQ(seen, (std::vector<uint8_t>{0, 0xFF, 0xFF, 0xFF, 0x08, 0})) << "commands while away count for none";
    fault("inq/std=restart");
    EXPECT_EQ(e_->execute(inquiry(false, 0, 36, 36)).status, 0);
    // The restart leaves a unit attention pending, yet the answer is 18h: a firing fault goes
    // before the enclosure's own answer. "*" covers every occurrence, so the second command gets
    // it too.
    EXPECT_EQ(e_->execute(tur()).status, 0x18) << "boot 2: a restart in place";
    EXPECT_EQ(e_->execute(tur()).status, 0x18);
}

TEST_F(Faults, FirstFiringFaultWinsAndEachCountsItsOwn)
{
    // Order of adding decides which fault wins. On the second command both match and "any"
    // answers, but the tur fault still counts it. If a beaten fault did not count, its range 1-3
    // would reach the fourth command, which must pass.
    fault("any@2=busy");
    fault("tur@1-3=notready");
    EXPECT_EQ(codes(e_->execute(tur())).key, 2) << "1st any, 1st tur";
    EXPECT_EQ(e_->execute(tur()).status, 0x08) << "2nd any wins over 2nd tur";
    EXPECT_EQ(codes(e_->execute(tur())).key, 2) << "3rd tur";
    EXPECT_EQ(e_->execute(tur()).status, 0);
}

TEST_F(Faults, LogRecordsEveryCommand)
{
    // Occurrence 2 of this match is the third command overall, so the fault shows in log[2].
    fault("rdr/02@2=check:5/24/00");
    e_->execute(inquiry(false, 0, 36, 255));
    clock_.advance_s(1.5);
    // The CDB asks for 100h bytes but the buffer holds 200h. The log has to keep them apart: 100h
    // bytes delivered and a residual of 200h - 100h = 100h.
    e_->execute(rdr(0x02, 0x100, 0x200));
    e_->execute(rdr(0x02));
    auto c = e_->page(0x02).value();
    c[1] = 0;
    e_->execute(send_page(c));

    auto log = e_->log();
    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 0; i < log.size(); i++)
        EXPECT_EQ(log[i].seq, i + 1);
    EXPECT_EQ(log[1].time_ns - log[0].time_ns, 1500000000ull);
    EXPECT_EQ(log[0].data_in_len, 36u);
    EXPECT_EQ(log[0].resid, 255 - 36);
    EXPECT_EQ(log[1].cdb, (std::vector<uint8_t>{0x1C, 0x01, 0x02, 0x01, 0x00, 0x00}));
    EXPECT_EQ(log[1].data_in_len, 0x100u);
    EXPECT_EQ(log[1].resid, 0x100);
    EXPECT_EQ(log[2].status, 0x02);
    EXPECT_EQ(log[2].sense.at(12), 0x24);
    // The log names the fault by its spec text, so an entry can be traced to the fault that shaped
    // it.
    EXPECT_EQ(log[2].fault, "rdr/02@2=check:5/24/00");
    EXPECT_EQ(log[3].data_out, c);
    EXPECT_EQ(log[3].dxfer_len, c.size());

    EXPECT_EQ(filter_log(log, "rdr/02").size(), 2u);
    // A SEND DIAGNOSTIC CDB has no page code field, so this match has to use the first byte of the
    // data sent. For the reads the page code is in the CDB.
    EXPECT_EQ(filter_log(log, "sd/02").size(), 1u);
    EXPECT_EQ(filter_log(log, "inq/std").size(), 1u);

    auto j = nlohmann::json::parse(log_entry_json(log[2]));
    EXPECT_EQ(j["seq"], 3);
    EXPECT_EQ(j["cdb"], "1c0102ffff00");
    EXPECT_EQ(j["status"], 2);
    EXPECT_EQ(j["fault"], "rdr/02@2=check:5/24/00");

    // The process ID keeps test processes running at the same time from writing to one another's
    // file.
    auto path = std::filesystem::temp_directory_path() / ("venc-log-" + std::to_string(::getpid()) + ".jsonl");
    std::string err;
    ASSERT_TRUE(write_log_jsonl(log, path.string(), &err)) << err;
    std::ifstream f(path);
    int lines = 0;
    for (std::string line; std::getline(f, line); lines++)
        EXPECT_EQ(nlohmann::json::parse(line)["seq"], lines + 1);
    EXPECT_EQ(lines, 4);
    std::filesystem::remove(path);
}

TEST_F(Faults, LogFileFollowsCommandsAsTheyCome)
{
    auto path = std::filesystem::temp_directory_path() / ("venc-live-" + std::to_string(::getpid()) + ".jsonl");
    std::string err;
    ASSERT_TRUE(e_->set_log_file(path.string(), &err)) << err;
    e_->execute(tur());
    e_->execute(rdr(0x00));
    // The file is read while the enclosure still has it as its log, so each line must have reached
    // the file by the time execute() returns. A buffered writer would leave fewer than two lines
    // here.
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(lines[1])["cdb"], "1c0100ffff00");
    std::filesystem::remove(path);
}

/* Commands from several threads while another reads the log: every command
 * logged once, sequence numbers unique. */
TEST(Log, ThreadSafe)
{
    auto e = profile("pmc-jbod");
    ASSERT_TRUE(e);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&e] {
            for (int i = 0; i < 100; i++)
                e->execute(rdr(0x02));
        });
    size_t reads = 0;
    // These reads race with the writers on purpose. How much each sees depends on timing, so all
    // that can be checked is the ceiling: 50 snapshots of at most 400 entries.
    for (int i = 0; i < 50; i++)
        reads += e->log().size();
    for (auto &t : threads)
        t.join();
    // Taken after all the joins, so the log is complete: 4 threads times 100 commands.
    auto log = e->log();
    ASSERT_EQ(log.size(), 400u);
    std::set<uint64_t> seqs;
    for (const LogEntry &l : log)
        seqs.insert(l.seq);
    EXPECT_EQ(seqs.size(), 400u);
    // With numbers starting at 1, 400 distinct values whose largest is 400 leave no gaps.
    EXPECT_EQ(*seqs.rbegin(), 400u);
    EXPECT_LE(reads, 50u * 400u);
}

} // namespace
} // namespace venc::test
