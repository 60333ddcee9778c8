/*
 * The made-up serial numbers count across handles of one process: a shelf
 * recognised only by its canister gets ...001, and the same shelf opened
 * again (as after a reset) gets ...002. Its own program, so that nothing
 * else in the process has taken a number.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/ka_settings.h"
#include "sleep_probe.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "ses_enc/enc_mgr/ka_enc_init.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "testbed/host/venc_host_test.h"

namespace {

class SnCounter : public venc::HostTest {
protected:
    venc::HostOptions options() const override
    {
        auto o = HostTest::options();
        o.profile = "merl25-jbod";
        return o;
    }
    void TearDown() override
    {
        kaSeaSettingsSelect(nullptr);
        HostTest::TearDown();
    }
    /* Opens and initialises a handle; its serial number, then closes it. */
    std::string serial_of_a_new_handle()
    {
        kaSeaEnc *enc = kaSeaEncCreate(node().c_str());
        EXPECT_NE(enc, nullptr);
        if (!enc)
            return {};
        sleep_probe::start();
        EXPECT_EQ(kaSeaEncBasicInit(enc), 0);
        EXPECT_EQ(om_ses_enclosure_post_init(enc, nullptr, nullptr), 0);
        sleep_probe::stop();
        char sn[20] = {};
        EXPECT_EQ(kaSeaGetSesEncSn(enc, sn, sizeof sn), 0);
        kaSeaEncDestroy(enc);
        return std::string(sn, sizeof sn);
    }
};

TEST_F(SnCounter, CountsAcrossHandles)
{
    /* sesfwup keeps the made-up serial number (no refresh from "fru get"). */
    kaSeaSettingsSelect(&g_settings_sesfwup);
    EXPECT_EQ(serial_of_a_new_handle(), std::string("K226067305968001") + std::string(4, '\0'));
    EXPECT_EQ(serial_of_a_new_handle(), std::string("K226067305968002") + std::string(4, '\0'));
}

} // namespace
