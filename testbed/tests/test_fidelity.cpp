// The virtual enclosure judged by peers no one here wrote: sg3_utils'
// sg_inq, sg_ses and sg_vpd run against it through venc-run, as they would
// against a shelf behind a real kernel.
#include <algorithm>
#include "testbed/case_name.h"
#include "testbed/model/venc_model.h"
#include "testbed/tests/venc_run_helpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using venc_test::on_enclosure;
using venc_test::Output;
using venc_test::run;

bool have_sg3_utils()
{
    return run({"sh", "-c", "command -v sg_ses && command -v sg_inq && command -v sg_vpd"}).code == 0;
}

std::optional<nlohmann::json> profile_json(const std::string &name)
{
    std::ifstream f(fs::path(venc::profile_dir()) / (name + ".json"));
    if (!f)
        return std::nullopt;
    auto j = nlohmann::json::parse(f, nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

/* The profiles whose JSON passes keep. */
template <typename Keep>
std::vector<std::string> profiles(Keep keep)
{
    std::vector<std::string> out;
    for (const auto &p : venc::list_profiles()) {
        auto j = profile_json(p);
        if (j && keep(*j))
            out.push_back(p);
    }
    return out;
}

bool generated(const nlohmann::json &j)
{
    return !j.contains("capture");
}

/* Replays captured diagnostic pages (not only INQUIRY data). */
bool replays_pages(const nlohmann::json &j)
{
    return j.contains("capture") && j.contains("pages");
}

/* What sg3_utils prints when the device's answer is malformed or short. */
const std::regex kComplaint(R"(<<<|>>>|[Ww]arning:|[Ee]rror|response too|[Ii]nvalid|failed:|truncat|mismatch|[Uu]nexpected)");

class GeneratedProfile : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (!have_sg3_utils())
            GTEST_SKIP() << "sg3_utils (sg_ses, sg_inq, sg_vpd) not installed";
    }
};

TEST_P(GeneratedProfile, Sg3UtilsReadEveryPageWithoutComplaint)
{
    std::string error;
    auto enc = venc::load_profile(GetParam(), &error);
    ASSERT_TRUE(enc) << error;
    std::vector<std::vector<std::string>> commands = {
        {"sg_inq", "/dev/sg0"},
        {"sg_vpd", "--page=sn", "/dev/sg0"},
        {"sg_ses", "--page=0", "/dev/sg0"},
        {"sg_ses", "--page=1", "/dev/sg0"},
        {"sg_ses", "--page=2", "/dev/sg0"},
        {"sg_ses", "--page=5", "/dev/sg0"},
        {"sg_ses", "--page=7", "/dev/sg0"},
        {"sg_ses", "--join", "/dev/sg0"},
    };
    // Page 0Ah is optional: ask for it where the shelf lists it in page 00h.
    const auto supported = enc->page(0x00);
    ASSERT_TRUE(supported && supported->size() >= 4);
    if (std::find(supported->begin() + 4, supported->end(), uint8_t{0x0a}) != supported->end())
        commands.push_back({"sg_ses", "--page=0xa", "/dev/sg0"});
    for (const auto &cmd : commands) {
        std::string line;
        for (const auto &a : cmd)
            line += a + " ";
        const Output r = on_enclosure(GetParam(), cmd);
        EXPECT_EQ(r.code, 0) << line << "\n" << r.out;
        std::smatch m;
        EXPECT_FALSE(std::regex_search(r.out, m, kComplaint)) << line << "complains: " << m.str() << "\n" << r.out;
        EXPECT_GT(r.out.size(), 40u) << line << "printed next to nothing";
    }
    // The decoded pages name what the model holds: one line per element
    // type of page 01h in the join view.
    const Output join = on_enclosure(GetParam(), {"sg_ses", "--join", "/dev/sg0"});
    const auto model = enc->model();
    for (const auto &t : model.types) {
        if (!t.elements.empty() && !t.elements[0].descriptor.empty()) {
            EXPECT_NE(join.out.find(t.elements[0].descriptor), std::string::npos)
                << "element descriptor \"" << t.elements[0].descriptor << "\" missing from the join view";
        }
    }
}

TEST_P(GeneratedProfile, JoinViewFindsEveryAdditionalStatusDescriptor)
{
    // sg_ses --warn checks that page 0Ah carries a descriptor wherever the
    // element types of page 01h call for one.
    const Output r = on_enclosure(GetParam(), {"sg_ses", "--join", "--warn", "/dev/sg0"});
    EXPECT_EQ(r.code, 0) << r.out;
    std::smatch m;
    EXPECT_FALSE(std::regex_search(r.out, m, kComplaint)) << "complains: " << m.str() << "\n" << r.out.substr(0, 400);
}

TEST_P(GeneratedProfile, SgSesSetsAndClearsIdentOnEveryElementType)
{
    // sg_ses builds its control page from the status page and the generation
    // code it read; the enclosure must take it and show the bit back.
    std::string error;
    auto enc = venc::load_profile(GetParam(), &error);
    ASSERT_TRUE(enc) << error;
    std::string script, expected;
    const auto model = enc->model();
    for (size_t t = 0; t < model.types.size(); t++) {
        if (model.types[t].elements.empty())
            continue;
        const std::string index = " --index=" + std::to_string(t) + ",0";
        for (const char *step : {"--set=ident", "--get=ident", "--clear=ident", "--get=ident"})
            script += std::string("sg_ses ") + step + index + " /dev/sg0 || echo failed;";
        expected += "1\n0\n";
    }
    ASSERT_FALSE(expected.empty());
    const Output r = on_enclosure(GetParam(), {"sh", "-c", script});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, expected);

    // A configuration change between sg_ses's read and its control page:
    // the stale page is refused and nothing changes.
    const Output stale = run({VENC_RUN, "--profile", GetParam(), "--fault", "sd/02=bump", "--", "sh", "-c",
                              "sg_ses --set=ident --index=0,0 /dev/sg0; echo rc=$?; "
                              "sg_ses --get=ident --index=0,0 /dev/sg0"});
    EXPECT_NE(stale.out.find("rc="), std::string::npos) << stale.out;
    EXPECT_EQ(stale.out.find("rc=0\n"), std::string::npos) << "sg_ses saw no refusal\n" << stale.out;
    EXPECT_TRUE(stale.out.ends_with("\n0\n")) << stale.out;
}

INSTANTIATE_TEST_SUITE_P(Profiles, GeneratedProfile, testing::ValuesIn(profiles(generated)), venc_test::CaseName());

class ReplayedCapture : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (!have_sg3_utils())
            GTEST_SKIP() << "sg3_utils (sg_ses) not installed";
    }
};

/* The device identification line sg_ses prints before a page fetched from
 * a device ("  VENDOR    PRODUCT           REV"): absent with --inhex. */
std::string without_identification(const std::string &text)
{
    static const std::regex ident(R"(  .{8}  .{16}  .{4})");
    std::istringstream in(text);
    std::string out, line;
    bool dropped = false;
    while (std::getline(in, line)) {
        if (!dropped && std::regex_match(line, ident)) {
            dropped = true;
            continue;
        }
        out += line + "\n";
    }
    return out;
}

TEST_P(ReplayedCapture, SgSesReadsTheDeviceAsTheFile)
{
    auto j = profile_json(GetParam());
    ASSERT_TRUE(j);
    const fs::path folder = fs::path(venc::captures_dir()) / j->value("capture", "");
    ASSERT_TRUE(fs::is_directory(folder)) << "capture folder " << folder << " is absent";

    // sg_ses decodes a status page with the help of page 01h: give it every
    // replayed page of the capture in one file, as a device would offer them.
    std::string all;
    std::vector<std::string> codes;
    for (const auto &[code, file] : (*j)["pages"].items()) {
        if (!file.is_string())
            continue;
        std::ifstream f(folder / file.get<std::string>());
        ASSERT_TRUE(f) << folder / file.get<std::string>();
        std::ostringstream s;
        s << f.rdbuf();
        all += s.str() + "\n";
        codes.push_back(code);
    }
    const fs::path inhex = fs::path(testing::TempDir()) / (GetParam() + "-pages.hex");
    std::ofstream(inhex) << all;

    for (const auto &code : codes) {
        const std::string page = "--page=0x" + code;
        const Output file = run({"sg_ses", "--status", page, "--inhex=" + inhex.string()});
        const Output dev = on_enclosure(GetParam(), {"sg_ses", page, "/dev/sg0"});
        EXPECT_EQ(dev.code, file.code) << "page " << code << "\n" << dev.out;
        EXPECT_EQ(without_identification(dev.out), file.out) << "page " << code;
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, ReplayedCapture, testing::ValuesIn(profiles(replays_pages)), venc_test::CaseName());

} // namespace
