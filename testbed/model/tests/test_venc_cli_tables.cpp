/*
 * The diagnostic dump's CLI command tables on every CLI profile: each command
 * answers (not as an unknown one), the answers differ, one is empty and some
 * take several pages; and failures scripted per command and attempt.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/model/venc_cli.h"
#include "testbed/model/tests/venc_cdb.h"
#include "testbed/model/venc_eventlog.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The commands are sent in this order to one enclosure. Entries that differ only in their numbers
// must still get different answers. The uneven spacing is harmless because commands are normalized
// before they are looked up.
const std::vector<std::string> kCommon = {
    "about", "**<kos_vamul>**", "checklist get", "temp get", "vpd  get -m 0 0 256", "vpd  get -m 0 256 256",
    "vpd  get -m 0 512 256", "vpd  get -m 1 0 256", "vpd  get -m 1 256 256", "vpd  get -m 1 512 256", "mode get",
    "fru get", "drv get", "port get", "power get", "led get",
    /* per canister */
    "vpd get -c 0 0    256", "vpd get -c 0 256  256", "exit", "vpd get -c 1 0   256", "vpd get -c 1 256 256"};
// These profiles take -d and -e where the common table has -m and -c. They add "threshold get" and
// have no "exit".
const std::vector<std::string> kHuna = {
    "about", "checklist get", "temp get", "vpd  get -d 0 0   256", "vpd  get -d 0 256 256", "vpd  get -d 0 512 256",
    "vpd  get -d 1 0   256", "vpd  get -d 1 256 256", "vpd  get -d 1 512 256", "mode get", "fru get", "drv get",
    "port get", "power get", "led get", "threshold get",
    /* per canister */
    "vpd get -e 0 0    256", "vpd get -e 0 256  256", "vpd get -e 1 0   256", "vpd get -e 1 256 256"};
// Here "cmdsvr_mode" is a command like the others, sent first with 0 and again with 1 before the
// second canister's reads. It needs an answer of its own both times.
const std::vector<std::string> kLsi = {
    "cmdsvr_mode 0", "about", "checklist get", "temp get", "vpd  get -m 0 0 256", "vpd  get -m 0 256 256",
    "vpd  get -m 0 512 256", "vpd  get -m 1 0 256", "vpd  get -m 1 256 256", "vpd  get -m 1 512 256", "mode get",
    "fru get", "drv get", "port get", "power get", "led get",
    /* per canister */
    "vpd get -c 0 0    256", "vpd get -c 0 256  256", "cmdsvr_mode 1", "vpd get -c 1 0   256",
    "vpd get -c 1 256 256"};

// Gives the profile's raw JSON, from which Initiator takes the CLI page code and the
// unknown-command text. A file that cannot be opened gives an empty string, which the JSON parser
// rejects by throwing.
std::string profile_text(const std::string &name)
{
    std::ifstream in(venc::profile_dir() + "/" + name + ".json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* An initiator of the enclosure's CLI: its CLI page, or buffer C4h. */
class Initiator {
public:
    // A constructor cannot use ASSERT_TRUE, so a failed load is recorded and leaves enc_ null.
    // Callers must check ok() before they send anything.
    explicit Initiator(const std::string &profile)
    {
        std::string err;
        enc_ = venc::load_profile(profile, &err);
        EXPECT_TRUE(enc_) << err;
        if (!enc_)
            return;
        const auto j = nlohmann::json::parse(profile_text(profile));
        for (const auto &p : j["plugins"])
            if (p["name"] == "expander-cli") {
                // Only the first page listed is used, read as hex. With an empty list page_ stays
                // 0, which selects the buffer CLI.
                if (!p["pages"].empty())
                    page_ = static_cast<uint8_t>(std::stoul(p["pages"][0].get<std::string>(), nullptr, 16));
                unknown_ = p.value("unknown", "");
            }
    }
    bool ok() const { return enc_ != nullptr; }
    bool lsi() const { return page_ == 0; }
    const std::string &unknown() const { return unknown_; }
    venc::Enclosure &enclosure() { return *enc_; }

    /* One command: its answer and the number of answer pages or segments,
     * or the status of a refused request. */
    struct Result {
        // Status and sense of the request that carried the command. A read that fails later does
        // not show here; it only ends the answer early.
        uint8_t status = 0;
        std::vector<uint8_t> sense;
        std::string answer;
        size_t pages = 0;
        // Turns false for good once a page carries another sequence number. The buffer path never
        // checks, so there it stays true.
        bool seq_ok = true;
    };
    // Both paths return the same Result, so the tests need not know which transport a profile
    // uses.
    Result command(const std::string &cmd) { return lsi() ? buffer_cmd(cmd) : page_cmd(cmd); }

private:
    venc::ScsiResponse run(Bytes cdb, venc::DataDir dir, Bytes out, uint32_t in_len)
    {
        return venc_test::run(*enc_, std::move(cdb), dir, std::move(out), in_len);
    }
    Result page_cmd(const std::string &cmd)
    {
        Result res;
        // The number is used up even if the request is refused, so a later command never shares it
        // until the 16-bit counter wraps.
        const uint16_t seq = seq_++;
        Bytes p = {page_, 0, 0, 0, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
        p.insert(p.end(), cmd.begin(), cmd.end());
        p.push_back(0);
        p[2] = static_cast<uint8_t>((p.size() - 4) >> 8);
        p[3] = static_cast<uint8_t>(p.size() - 4);
        const auto n = p.size();
        const auto s = run({0x1D, 0x10, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0},
                           venc::DataDir::ToDevice, p, 0);
        if (s.status != 0) {
            res.status = s.status;
            res.sense = s.sense;
            return res;
        }
        // The limit ends the loop for an answer whose last flag never comes.
        for (int reads = 0; reads < 64; reads++) {
            const auto r = run({0x1C, 0x01, page_, 0xFF, 0xFF, 0}, venc::DataDir::FromDevice, {}, 0xFFFF);
            const Bytes &d = r.data_in;
            if (r.status != 0 || d.size() < 14)
                break;
            // Every page read counts here, even one without data, whereas buffer_cmd() leaves out
            // empty segments that are not the last.
            res.pages++;
            res.seq_ok = res.seq_ok && (d[6] << 8 | d[7]) == seq;
            const size_t dl = static_cast<size_t>(d[12] << 8 | d[13]);
            // A page may claim more data than it holds, so the length is cut to what arrived
            // behind the 14-byte header. The size check above keeps the subtraction from going
            // below zero.
            res.answer.append(reinterpret_cast<const char *>(d.data()) + 14, std::min(dl, d.size() - 14));
            if (d[4] & 0x01)
                break;
        }
        return res;
    }
    Result buffer_cmd(const std::string &cmd)
    {
        Result res;
        // The sequence number goes into bytes 2-3 with the low byte first, the reverse of the page
        // frame.
        Bytes p = {0, 0, static_cast<uint8_t>(seq_), static_cast<uint8_t>(seq_ >> 8)};
        seq_++;
        p.insert(p.end(), cmd.begin(), cmd.end());
        p.push_back(0);
        const auto n = p.size();
        const auto w = run({0x3B, 0x01, 0xC4, 0, 0, 0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0},
                           venc::DataDir::ToDevice, p, 0);
        if (w.status != 0) {
            res.status = w.status;
            res.sense = w.sense;
            return res;
        }
        uint32_t off = 0;
        for (int reads = 0; reads < 64; reads++) {
            const auto r = run({0x3C, 0x01, 0xC4, static_cast<uint8_t>(off >> 16), static_cast<uint8_t>(off >> 8),
                                static_cast<uint8_t>(off), 0, 0x04, 0x00, 0},
                               venc::DataDir::FromDevice, {}, 1024);
            const Bytes &d = r.data_in;
            if (r.status != 0 || d.size() < 6)
                break;
            const size_t dl = static_cast<size_t>(d[4] | d[5] << 8);
            // An empty segment without the last flag means that the answer is not ready. It still
            // takes up its 6-byte header, so the next read starts behind it: the first data is
            // then at offset 6 and, after a full segment of 1018 bytes, the next at 1030.
            if (dl == 0 && !(d[0] & 0x08)) {
                off += 6;
                continue;
            }
            res.pages++;
            res.answer.append(reinterpret_cast<const char *>(d.data()) + 6, std::min(dl, d.size() - 6));
            if (d[0] & 0x08)
                break;
            off += static_cast<uint32_t>(dl + 6);
        }
        return res;
    }

    std::unique_ptr<venc::Enclosure> enc_;
    uint8_t page_ = 0;
    uint16_t seq_ = 1;
    std::string unknown_;
};

// Distinct answers let a test of the dump tell which command a text belongs to; empty ones are
// left out of that comparison. At least one empty and one multi-page answer per profile keep both
// cases covered.
TEST(CliTables, EveryProfileAnswersEveryCommand)
{
    struct Case {
        const char *profile;
        const std::vector<std::string> *tables;
    };
    const Case cases[] = {
        {"pmc-jbod", &kCommon},      {"movara-jbod", &kCommon}, {"merl25-jbod", &kCommon},
        {"merl35-jbod", &kCommon},   {"kalta-jbod", &kCommon},  {"tovak-rbod", &kCommon},
        {"huna-84slot", &kHuna},     {"qor-106slot", &kHuna},   {"lsi-enclosure", &kLsi},
        {"lsi-brenn-jbod", &kLsi},
    };
    for (const auto &c : cases) {
        Initiator ini(c.profile);
        ASSERT_TRUE(ini.ok()) << c.profile;
        std::set<std::string> seen;
        size_t empty = 0, multi = 0;
        for (const auto &cmd : *c.tables) {
            const auto r = ini.command(cmd);
            ASSERT_EQ(r.status, 0) << c.profile << " " << cmd;
            EXPECT_NE(r.answer, ini.unknown()) << c.profile << ": \"" << cmd << "\" is not in the table";
            EXPECT_TRUE(r.seq_ok) << c.profile << " " << cmd;
            if (r.answer.empty()) {
                empty++;
                continue;
            }
            multi += r.pages > 1 ? 1 : 0;
            // insert() reports false when the same text was already returned for an earlier
            // command of this profile.
            EXPECT_TRUE(seen.insert(r.answer).second) << c.profile << ": \"" << cmd << "\" repeats an answer";
        }
        EXPECT_GE(empty, 1u) << c.profile << ": no empty answer";
        EXPECT_GE(multi, 1u) << c.profile << ": no answer of several pages";
        /* The dump also clears the log and resets. */
        EXPECT_NE(ini.command("log clear").answer, ini.unknown()) << c.profile;
    }
}

// A fault that names a command counts that command's attempts alone. "drv get" therefore fails on
// its second try although three refused "log clear" requests lie in between.
TEST(CliTables, RefusedPerCommandAndAttempt)
{
    // One profile for each transport: a CLI page and the buffer.
    for (const char *profile : {"pmc-jbod", "lsi-enclosure"}) {
        Initiator ini(profile);
        ASSERT_TRUE(ini.ok());
        auto cli = venc::find_cli(ini.enclosure());
        ASSERT_TRUE(cli);
        std::string err;
        // The doubled space shows that a fault's command is normalized like one that is sent;
        // otherwise it would never match "log clear".
        ASSERT_TRUE(cli->add_fault("refuse[log  clear]@1-3", &err)) << err;
        ASSERT_TRUE(cli->add_fault("refuse[drv get]@2", &err)) << err;
        // A profile may have no event log, so each check on its entries depends on this pointer.
        auto log = venc::find_event_log(ini.enclosure());
        const size_t before = log ? log->entries(log->local_board()).size() : 0;

        EXPECT_EQ(ini.command("drv get").status, 0) << profile;
        for (int attempt = 1; attempt <= 3; attempt++) {
            const auto r = ini.command("log clear");
            EXPECT_EQ(r.status, 2) << profile << " attempt " << attempt;
            // Byte 13 is the last that a 14-byte sense holds, which covers the sense key in byte 2
            // and the additional code in byte 12. Key 5 with code 26h is ILLEGAL REQUEST, invalid
            // field in parameter list.
            ASSERT_GE(r.sense.size(), 14u);
            EXPECT_EQ(r.sense[2] & 0x0F, 5);
            EXPECT_EQ(r.sense[12], 0x26);
            if (log) {
                EXPECT_EQ(log->entries(log->local_board()).size(), before) << "a refused clear clears nothing";
            }
        }
        EXPECT_EQ(ini.command("about").status, 0) << profile << ": other commands go through";
        EXPECT_EQ(ini.command("drv get").status, 2) << profile << ": its second attempt";
        EXPECT_EQ(ini.command("drv get").status, 0) << profile;
        // The refusals covered attempts 1 to 3, so this one goes through and must really empty the
        // log.
        const auto r = ini.command("log clear");
        EXPECT_EQ(r.status, 0) << profile << ": the fourth attempt";
        if (log) {
            EXPECT_TRUE(log->entries(log->local_board()).empty());
        }
    }
}

TEST(CliTables, AnswerFaultsOfOneAttempt)
{
    Initiator ini("pmc-jbod");
    ASSERT_TRUE(ini.ok());
    auto cli = venc::find_cli(ini.enclosure());
    std::string err;
    ASSERT_TRUE(cli->add_fault("seq[drv get]@2", &err)) << err;
    // Without a command in brackets the fault counts every request: "drv get" is the first, and
    // the two "about" are the second and third, so the later one is refused.
    ASSERT_TRUE(cli->add_fault("refuse@3", &err)) << err;
    EXPECT_TRUE(ini.command("drv get").seq_ok);
    EXPECT_EQ(ini.command("about").status, 0);
    EXPECT_EQ(ini.command("about").status, 2) << "the third request of any command";
    const auto second = ini.command("drv get");
    EXPECT_EQ(second.status, 0);
    EXPECT_FALSE(second.seq_ok) << "every page of the second attempt";
    EXPECT_GT(second.pages, 1u);
    EXPECT_TRUE(ini.command("drv get").seq_ok);
}

// The form is kind[command]@first-last:value, where command, range and value may each be left out.
// The command is stored normalized.
TEST(CliTables, FaultGrammar)
{
    std::string err;
    auto f = venc::CliFault::parse("refuse[ log   clear ]@2-4", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_EQ(f->kind, venc::CliFault::Kind::Refuse);
    EXPECT_EQ(f->command, "log clear");
    EXPECT_EQ(f->first, 2u);
    EXPECT_EQ(f->last, 4u);
    f = venc::CliFault::parse("datalen[vpd get -m 0 0 256]:5", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_EQ(f->command, "vpd get -m 0 0 256");
    EXPECT_EQ(f->value, 5);
    // These are an unclosed bracket, an empty command, attempt 0 although counting starts at 1,
    // and an unknown kind.
    for (const char *bad : {"refuse[", "refuse[]@1", "refuse[x]@0", "bogus[x]"})
        EXPECT_FALSE(venc::CliFault::parse(bad, &err)) << bad;
}

} // namespace
