/*
 * Nominal voltages in a process whose locale writes decimals with a comma:
 * the id string's number reads the same. The German locale is compiled
 * into a scratch directory for the test (LOCPATH), as no locale but C is
 * installed on a build machine.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "ses_enc/enc_mgr/ka_sensor_mgr.h"
#include "testbed/proc/venc_proc.h"

namespace {

/* Runs localedef; true once it made the locale. */
bool make_locale(const std::string &dir, std::string *why)
{
    venc::proc::Options o;
    o.timeout_s = 60;
    const auto r = venc::proc::run({"localedef", "-i", "de_DE", "-f", "UTF-8", dir + "/de_DE.UTF-8"}, o);
    if (r.status == -1) {
        *why = "localedef cannot be started";
        return false;
    }
    if (r.timed_out) {
        *why = "localedef took longer than 60 s";
        return false;
    }
    if (r.status != 0) {
        *why = "localedef failed (no de_DE source: the locales package)";
        return false;
    }
    return true;
}

TEST(VoltageLocale, DecimalCommaLocaleReadsTheSameMillivolts)
{
    char tmpl[] = "/tmp/sesenc-locale-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::string why;
    bool made = make_locale(dir, &why);
    if (made) {
        setenv("LOCPATH", dir.c_str(), 1);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            made = false;
            why = "the compiled locale does not load";
        }
    }
    if (!made) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(std::strtod("3,3", nullptr), 3.3) << "a decimal comma is in force";

    kaSeaSensor entry{};
    kaSeaEnc *enc = static_cast<kaSeaEnc *>(std::calloc(1, sizeof(kaSeaEnc)));
    ASSERT_NE(enc, nullptr);
    enc->enc_type = 3;
    enc->sens_lists[KA_SEA_SES_SENS_VOLTAGE].count = 1;
    enc->sens_lists[KA_SEA_SES_SENS_VOLTAGE].sensors = &entry;
    struct Case {
        const char *id;
        uint32_t mv;
    } cases[] = {{"3.3V_Aux", 3300}, {"12V_Main", 12000}, {"1.8", 1800}, {"2.5e0v", 2500}, {"3,3V", 3000}};
    for (const auto &c : cases) {
        std::memset(entry.id, 0, sizeof entry.id);
        std::strncpy(entry.id, c.id, sizeof entry.id - 1);
        uint32_t mv = 7;
        EXPECT_EQ(kaSeaGetVotageSensorCritValue(enc, 0, &mv), 0);
        EXPECT_EQ(mv, c.mv) << c.id;
    }
    std::free(enc);
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
}

} // namespace
