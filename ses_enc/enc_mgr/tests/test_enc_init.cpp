/*
 * Full initialisation of every model profile of the virtual enclosure: the
 * commands each program's initialisation sends, in order, and the model,
 * serial and part numbers, capability bytes, lists and relation trees it
 * ends with.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "init_test_util.h"
#include "sleep_probe.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "ses_enc/enc_mgr/ka_enc_init.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/enti_sens/ka_rel_tree.h"
#include "testbed/case_name.h"
#include "testbed/host/venc_host_test.h"
#include "testbed/model/venc_cli.h"

namespace {

using namespace init_test;

// An n of 0 gives an empty list, which cat() adds nothing for.
Cmds repeat(const std::string &c, size_t n)
{
    return Cmds(n, c);
}

/* The whole model as text: list sizes, then every entity with children
 * ("e<type>.<inst>: children", runs of one type folded into "e0.0-23"),
 * then the nodes other than the enclosure that have no parent. */
std::string tree_text(kaSeaEnc *enc)
{
    // A nonzero node_class marks a sensor, so type 3, instance 1 reads "s3.1" there and "e3.1" for
    // an entity.
    auto tok = [](const kaSeaRelNode *n) {
        return std::string(n->node_class ? "s" : "e") + std::to_string(n->type) + "." + std::to_string(n->instance);
    };
    auto fold = [&](const std::vector<const kaSeaRelNode *> &nodes) {
        std::string out;
        for (size_t i = 0; i < nodes.size();) {
            size_t j = i;
            // Class and type are compared with the start of the run, the instance with its last
            // member. For e0.0, e0.1, e0.3 the run stops at j = 1, since 3 is not 1 + 1, and the
            // text is " e0.0-1 e0.3". Nodes are not sorted first, so a change of order shows as a
            // broken run.
            while (j + 1 < nodes.size() && nodes[j + 1]->node_class == nodes[i]->node_class &&
                   nodes[j + 1]->type == nodes[i]->type && nodes[j + 1]->instance == nodes[j]->instance + 1)
                j++;
            // Appended piece by piece, not " " + ...: g++ 12 at -O3 misreads
            // the prepend as an overlapping copy (-Wrestrict).
            out.append(" ").append(tok(nodes[i]));
            if (j > i)
                out.append("-").append(std::to_string(nodes[j]->instance));
            i = j + 1;
        }
        return out;
    };
    std::string s = "counts e:";
    for (const auto &l : enc->enti_lists)
        s += " " + std::to_string(l.count);
    s += " s:";
    for (const auto &l : enc->sens_lists)
        s += " " + std::to_string(l.count);
    s += "\n";
    // Collected over both loops below and printed once at the end, entities before sensors.
    std::vector<const kaSeaRelNode *> roots;
    for (uint32_t t = 0; t < KA_SES_ENTI_TYPE_NUM; t++) {
        for (uint32_t i = 0; i < enc->enti_lists[t].count; i++) {
            const kaSeaRelNode *n = &enc->enti_lists[t].entitys[i].node;
            // The enclosure is the top of the tree and has no parent by design. Any other
            // parentless entity is one that no relation was built for.
            if (!n->parent && t != KA_SES_ENTI_ENCLOSURE)
                roots.push_back(n);
            std::vector<const kaSeaRelNode *> kids;
            // Children come in the order they are linked, so the expected text also fixes the
            // order in which the relations were added. The parent check covers the back link,
            // which the text itself would not show.
            for (const kaSeaRelNode *c = n->first_child; c; c = c->next_sibling) {
                EXPECT_EQ(c->parent, n);
                kids.push_back(c);
            }
            if (!kids.empty())
                s += tok(n) + ":" + fold(kids) + "\n";
        }
    }
    // Sensors are only looked at for a missing parent; children of a sensor would not be printed.
    for (uint32_t t = 0; t < KA_SEA_SES_SENS_TYPE_NUM; t++)
        for (uint32_t i = 0; i < enc->sens_lists[t].count; i++)
            if (!enc->sens_lists[t].sensors[i].node.parent)
                roots.push_back(&enc->sens_lists[t].sensors[i].node);
    // Only kalta-jbod has such a line: two sensors of type 1 are listed, s1.0 hangs under e4.0 and
    // s1.1 under nothing.
    if (!roots.empty())
        s += "roots:" + fold(roots) + "\n";
    return s;
}

std::string ids(const kaSeaSensorList &l)
{
    std::string s;
    for (uint32_t i = 0; i < l.count; i++)
        s += std::string(i ? "|" : "") + l.sensors[i].id;
    return s;
}

// Keeps all n bytes, NULs included. The fields need not end in a NUL, and a C string comparison
// would stop before the padding the tests want to see.
std::string field(const char *p, size_t n)
{
    return std::string(p, n);
}

/* A serial number as the refresh leaves it: text, NUL, blanks. */
std::string refreshed_sn(const std::string &text)
{
    // "003345101A77" has 12 characters: byte 12 becomes NUL and bytes 13 to 19 stay blanks. A text
    // of 20 characters or more fills the field and gets no NUL.
    std::string s = text;
    s.resize(20, ' ');
    if (text.size() < 20)
        s[text.size()] = '\0';
    return s;
}

// One profile and all that its initialisation must end with. The same row serves all three
// programs, so a value that differs between them is worked out in the test.
struct ModelCase {
    const char *profile;
    uint8_t enc_type;
    uint8_t cli_page;
    size_t fru_reads;          /* answer pages of "fru get" in the sequenced frame */
    // The sesfwup test also reads this: a leading 'K' tells it that the model decision makes up a
    // serial number for this profile.
    const char *sn;            /* after the refresh */
    // Blanks pad it to the full field, as the comparison is over all 16 bytes.
    const char *pn;            /* 16 characters */
    const char *tree;
    // Null leaves the identifiers unchecked, as for the 60 temperature sensors of huna-84slot.
    const char *temp_ids;
    const char *capa;          /* operation / access capability bytes */
};

// gtest calls this to show the parameter; without it a failure would print the raw bytes of the
// struct.
void PrintTo(const ModelCase &m, std::ostream *os)
{
    *os << m.profile;
}

std::string capabilities(const kaSeaEnc *enc)
{
    std::string s;
    // Exactly two hex digits, one blank and the NUL. A longer format would be cut by snprintf.
    char b[4];
    for (uint8_t v : enc->op_capa) {
        std::snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    s += "/";
    for (uint8_t v : enc->access_capa) {
        std::snprintf(b, sizeof b, " %02X", v);
        s += b;
    }
    return s;
}

// In "counts" the position is the type: "e: 12 2 1 2 ..." means 12 of e0, 2 of e1, 1 of e2, 2 of
// e3. Each counted node should then turn up once as a child or under "roots", except the enclosure
// e2.0. Two profiles share type 4, pmc-jbod and huna-84slot; their part numbers and trees differ.
const ModelCase kModels[] = {
    {"movara-jbod", 0, 0xB0, 2, "003345101A77", "T3345-D1901-06  ",
     "counts e: 12 2 1 2 2 1 0 s: 3 2 0 2\n"
     "e1.0: s3.0\n"
     "e1.1: s3.1\n"
     "e2.0: e0.0-11 e1.0-1 e4.0-1 e5.0 s0.0\n"
     "e4.0: e3.0 s0.1 s1.0\n"
     "e4.1: e3.1 s0.2 s1.1\n",
     "ambient #1|hot spot #1|hot spot #2",
     "D0 70 50 10 D0 10 00 / C0 60 40 00 C0 00 00"},
    {"merl25-jbod", 1, 0x10, 2, "K22606002260250B11", "T2260-D2574-06  ",
     "counts e: 24 2 1 4 2 2 0 s: 4 2 2 4\n"
     "e1.0: s2.0 s3.0-1\n"
     "e1.1: s2.1 s3.2-3\n"
     "e2.0: e0.0-23 e1.0-1 e4.0-1 e5.0-1 s0.0-1\n"
     "e4.0: e3.0-1 s0.2 s1.0\n"
     "e4.1: e3.2-3 s0.3 s1.1\n",
     "ambient inlet #1|ambient outlet #1|hot spot #1|hot spot #2",
     "D0 70 50 10 D0 10 00 / C0 60 40 00 C0 00 00"},
    {"merl35-jbod", 2, 0x10, 2, "K22606002260350C22", "T2260-D3574-06  ",
     "counts e: 12 2 1 2 2 1 0 s: 2 1 0 2\n"
     "e1.0: s3.0\n"
     "e1.1: s3.1\n"
     "e2.0: e0.0-11 e1.0-1 e4.0-1 e5.0 s0.0\n"
     "e4.0: e3.0 s0.1 s1.0\n"
     "e4.1: e3.1\n",
     "ambient inlet #1|hot spot #1",
     "D0 70 50 10 D0 10 00 / C0 60 40 00 C0 00 00"},
    {"kalta-jbod", 3, 0x10, 2, "K55275005527600D33", "T5527-D1963-04  ",
     "counts e: 60 2 1 2 2 1 0 s: 3 2 0 4\n"
     "e2.0: e0.0-59 e1.0-1 e4.0-1 e5.0 s0.2 s3.0-3\n"
     "e4.0: e3.0 s0.0 s1.0\n"
     "e4.1: e3.1 s0.1\n"
     "roots: s1.1\n",
     "primary #1|secondary #1|ambient #1",
     "D0 70 90 10 D0 10 00 / C0 40 80 00 C0 00 00"},
    {"pmc-jbod", 4, 0x10, 4, "00573059680A1", "T6630-D1963-04  ",
     "counts e: 24 2 1 4 2 1 0 s: 6 4 2 4\n"
     "e1.0: s0.4 s2.0 s3.0-1\n"
     "e1.1: s0.5 s2.1 s3.2-3\n"
     "e2.0: e0.0-23 e1.0-1 e4.0-1 e5.0 s0.0-1\n"
     "e4.0: e3.0-1 s0.2 s1.0-1\n"
     "e4.1: e3.2-3 s0.3 s1.2-3\n",
     "ambient inlet #1|ambient outlet #1|hot spot #1|hot spot #2|hot spot #3|hot spot #4",
     "D0 70 90 10 D0 10 00 / C0 60 80 00 C0 00 00"},
    {"tovak-rbod", 5, 0x83, 2, "003345078E44", "T3345-D0782-06  ",
     "counts e: 12 2 1 3 2 1 0 s: 4 2 1 2\n"
     "e1.0: s2.0 s3.0\n"
     "e1.1: s3.1\n"
     "e2.0: e0.0-11 e1.0-1 e3.2 e4.0-1 e5.0 s0.3\n"
     "e4.0: e3.0 s0.0 s0.2 s1.0\n"
     "e4.1: e3.1 s0.1 s1.1\n",
     "hot spot #1|hot spot #2|hot spot #3|ambient inlet #1",
     "D0 70 10 10 10 10 00 / C0 60 40 00 40 00 00"},
    {"qor-106slot", 6, 0x10, 2, "004418106F55", "T4418-P0046-06  ",
     "counts e: 60 2 1 2 2 1 0 s: 4 1 0 2\n"
     "e1.0: s3.0\n"
     "e1.1: s3.1\n"
     "e2.0: e0.0-59 e1.0-1 e4.0-1 e5.0 s0.0-1\n"
     "e4.0: e3.0 s0.2 s1.0\n"
     "e4.1: e3.1 s0.3\n",
     "ambient inlet #1|ambient outlet #1|hot spot #1|hot spot #2",
     "D0 70 90 10 D0 10 00 / C0 60 80 00 C0 00 00"},
    {"huna-84slot", 4, 0x10, 2, "006630840A66", "T6630-D1984-04  ",
     "counts e: 60 2 1 2 2 1 0 s: 60 0 0 2\n"
     "e1.0: s3.0\n"
     "e1.1: s3.1\n"
     "e2.0: e0.0-59 e1.0-1 e4.0-1 e5.0 s0.0-59\n"
     "e4.0: e3.0\n"
     "e4.1: e3.1\n",
     nullptr,
     "D0 70 90 10 D0 10 00 / C0 60 80 00 C0 00 00"},
};

class FullInit : public venc::HostTest, public ::testing::WithParamInterface<ModelCase> {
protected:
    venc::HostOptions options() const override
    {
        // Only the profile is replaced; the other options stay as HostTest gives them.
        auto o = HostTest::options();
        o.profile = GetParam().profile;
        return o;
    }
    void SetUp() override
    {
        HostTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it has to be asked
        // for here before the node is used.
        if (HasFatalFailure())
            return;
        enc_ = kaSeaEncCreate(node().c_str());
        ASSERT_NE(enc_, nullptr);
        // Drops what was logged up to here, so that the tests compare the commands of the
        // initialisation alone.
        host().clear_log();
    }
    void TearDown() override
    {
        // The selection belongs to no handle, so it would otherwise carry over into the next test.
        kaSeaSettingsSelect(nullptr);
        // TearDown runs even after a failed SetUp, when there may be no handle. The handle goes
        // before the host it was opened on.
        if (enc_)
            kaSeaEncDestroy(enc_);
        HostTest::TearDown();
    }
    Cmds commands() const { return commands_of(log()); }
    /* Basic and post-initialisation; the waits between the CLI reads are
     * recorded (and skipped). */
    int init()
    {
        // The recording spans both phases and is stopped on failure too, so no test leaves the
        // probe running. The post-initialisation needs what the basic one read and is skipped when
        // that fails.
        sleep_probe::start();
        int rc = kaSeaEncBasicInit(enc_);
        if (rc == 0)
            rc = om_ses_enclosure_post_init(enc_, nullptr, nullptr);
        sleeps_ = sleep_probe::stop();
        return rc;
    }
    std::vector<uint64_t> sleep_ms() const
    {
        std::vector<uint64_t> ms;
        for (const auto &s : sleeps_)
            ms.push_back(s.ms);
        return ms;
    }

    kaSeaEnc *enc_ = nullptr;
    // Filled by init(); empty until then.
    std::vector<sleep_probe::Sleep> sleeps_;
};

TEST_P(FullInit, SesdiagSequenceModelAndTrees)
{
    const ModelCase &m = GetParam();
    // Must come before init(): the selected settings decide whether the "fru get" exchange is sent
    // and how long its waits are.
    kaSeaSettingsSelect(&g_settings_sesdiag);
    ASSERT_EQ(init(), 0);
    char cli[8];
    std::snprintf(cli, sizeof cli, "%02x", m.cli_page);
    // For page B0h with two reads this is kPages, "sd b0", "rdr b0", "rdr b0", "inq std". The
    // enclosure's pages come first because the CLI page number is learned from them.
    EXPECT_EQ(commands(), cat({kPages, {std::string("sd ") + cli}, repeat(std::string("rdr ") + cli, m.fru_reads), {"inq std"}}));
    // One wait for each read of the answer, a second long for this program.
    EXPECT_EQ(sleep_ms(), std::vector<uint64_t>(m.fru_reads, 1000));
    EXPECT_EQ(kaSeaGetEncType(enc_), m.enc_type);
    EXPECT_EQ(kaSeaGetCliPageNo(enc_), m.cli_page);
    // Sized to the fields with no room for a NUL, so they may only be compared by length.
    char sn[20], pn[16];
    ASSERT_EQ(kaSeaGetSesEncSn(enc_, sn, sizeof sn), 0);
    ASSERT_EQ(kaSeaGetSesEncPn(enc_, pn, sizeof pn), 0);
    EXPECT_EQ(field(sn, 20), refreshed_sn(m.sn));
    EXPECT_EQ(field(pn, 16), m.pn);
    EXPECT_EQ(tree_text(enc_), m.tree);
    if (m.temp_ids) {
        EXPECT_EQ(ids(enc_->sens_lists[KA_SEA_SES_SENS_TEMPERATURE]), m.temp_ids);
    }
    // The enclosure entity takes its identifier from the model decided, not from a descriptor of
    // the shelf.
    EXPECT_STREQ(enc_->enti_lists[KA_SES_ENTI_ENCLOSURE].entitys[0].id, kaSeaGetEncTypeString(enc_));
    EXPECT_EQ(capabilities(enc_), m.capa);
}

/* sesfwup: no "fru get" and no refresh; the serial number stays as the
 * model decision left it. */
TEST_P(FullInit, SesfwupSequence)
{
    const ModelCase &m = GetParam();
    kaSeaSettingsSelect(&g_settings_sesfwup);
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(commands(), cat({kPages, {"inq std"}}));
    EXPECT_TRUE(sleeps_.empty());
    EXPECT_EQ(kaSeaGetEncType(enc_), m.enc_type);
    /* The CLI page is not taken from page 00h. */
    EXPECT_EQ(kaSeaGetCliPageNo(enc_), 0u);
    EXPECT_EQ(tree_text(enc_), m.tree);
    char sn[20];
    ASSERT_EQ(kaSeaGetSesEncSn(enc_, sn, sizeof sn), 0);
    // "K22606002260250B11" gives "K22606" + "7305968", 13 characters. The counter that follows
    // depends on how many numbers the process has made up before, so it is not compared.
    const std::string made_up = std::string(m.sn).substr(0, 6) + "7305968";
    if (m.sn[0] == 'K') {
        EXPECT_EQ(field(sn, 13), made_up);
    } else {
        // Here the part number decided the model, which leaves the serial number at 20 NULs.
        EXPECT_EQ(field(sn, 20), std::string(20, '\0'));
    }
}

TEST_P(FullInit, SesshellSequence)
{
    const ModelCase &m = GetParam();
    kaSeaSettingsSelect(&g_settings_sesshell);
    ASSERT_EQ(init(), 0);
    char cli[8];
    std::snprintf(cli, sizeof cli, "%02x", m.cli_page);
    EXPECT_EQ(commands(), cat({kPages, {std::string("sd ") + cli}, repeat(std::string("rdr ") + cli, m.fru_reads), {"inq std"}}));
    // The command sequence is that of sesdiag; only the wait before each answer differs, 200 ms
    // against 1000.
    EXPECT_EQ(sleep_ms(), std::vector<uint64_t>(m.fru_reads, 200));
    char sn[20];
    ASSERT_EQ(kaSeaGetSesEncSn(enc_, sn, sizeof sn), 0);
    EXPECT_EQ(field(sn, 20), refreshed_sn(m.sn));
}

// Eight profiles through three tests make 24 runs, each on a handle and host of its own.
INSTANTIATE_TEST_SUITE_P(Models, FullInit, ::testing::ValuesIn(kModels), venc_test::CaseName());

} // namespace
