/*
 * A monitoring client's view of the virtual enclosure: a host serving one
 * profile (tweaked in-process where a test needs it), an initialised
 * handle on it, and a handler that collects every event record.
 */
#ifndef SESENC_SES_ENC_ENC_MGR_TESTS_MONITOR_FIXTURE_H
#define SESENC_SES_ENC_ENC_MGR_TESTS_MONITOR_FIXTURE_H

#include <gtest/gtest.h>
#include <umockdev.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/ka_settings.h"
#include "ses_enc/enc_mgr/ka_enc_init.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/enc_mgr/ka_entity_mgr.h"
#include "ses_enc/enc_mgr/ka_sensor_mgr.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/enti_sens/ka_event_analysis.h"
#include "ses_enc/enti_sens/tests/event_text.h"
#include "ses_enc/ses/ka_ses_page.h"
#include "testbed/case_name.h"
#include "testbed/host/venc_host.h"

namespace montest {

/* What the handler was given: one entry per call. */
struct Collector {
    std::vector<std::vector<kaSeaEleEventData>> calls;
    std::function<void()> during;   /* run inside every call */

    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto &c : calls)
            for (const auto &r : c)
                out.push_back(rec_text(r));
        return out;
    }
};

inline int collect(void *owner, kaSeaEventList *list)
{
    auto *c = static_cast<Collector *>(owner);
    c->calls.emplace_back(list->records, list->records + list->count);
    if (c->during)
        c->during();
    return 0;
}

inline std::vector<uint8_t> bytes_of(const kaSeaPageBuf &b)
{
    return std::vector<uint8_t>(b.data, b.data + b.len);
}

/* A call refused before any page goes out: what makes it fail, the call
 * and its result. */
struct Refusal {
    const char *what;
    std::function<void()> setup;
    std::function<int()> call;
    int result;
};

class Monitor : public ::testing::Test {
protected:
    /* Serves the profile (after tweak) and initialises a handle on it with
     * the scan switched on and the collector registered. */
    void start(const std::string &profile, const std::function<void(venc::Config &)> &tweak = {})
    {
        std::ifstream in(venc::profile_dir() + "/" + profile + ".json");
        ASSERT_TRUE(in) << profile;
        std::stringstream ss;
        ss << in.rdbuf();
        std::string err;
        auto cfg = venc::parse_profile(ss.str(), &err);
        ASSERT_TRUE(cfg) << err;
        if (tweak)
            tweak(*cfg);
        auto enclosure = venc::make_enclosure(std::move(*cfg), &err);
        ASSERT_TRUE(enclosure) << err;
        host_ = std::make_unique<venc::Host>(std::move(enclosure), venc::HostOptions{});
        ASSERT_TRUE(host_->ok()) << host_->error();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "not under the umockdev preload";
        enc_ = kaSeaEncCreate(host_->enclosure_node().c_str());
        ASSERT_NE(enc_, nullptr);
        /* Initialised without the "fru get" exchange (sesfwup's steps),
         * then monitored with sesdiag's settings. */
        kaSeaSettingsSelect(&g_settings_sesfwup);
        const int rc = kaSeaEncInit(enc_);
        kaSeaSettingsSelect(nullptr);
        ASSERT_EQ(rc, 0);
        kaSeaSetSesEncOwner(enc_, &events_);
        ASSERT_EQ(enc_event_handler_register(enc_, collect), 0);
        ASSERT_EQ(kaSeaSetEventScanSwitch(enc_, 1), 0);
        host_->clear_log();
    }
    void TearDown() override
    {
        if (enc_)
            kaSeaEncDestroy(enc_);
        host_.reset();
        kaSeaSettingsSelect(nullptr);
        g_event_test_enable = 1;
    }

    venc::Enclosure &enclosure() { return host_->enclosure(); }
    std::vector<venc::LogEntry> sent(const char *what) const { return venc::filter_log(host_->log(), what); }
    void timeline(const std::string &json)
    {
        std::string err;
        ASSERT_TRUE(enclosure().set_timeline(json, &err)) << err;
    }
    void fault(const std::string &spec)
    {
        std::string err;
        ASSERT_TRUE(enclosure().add_fault(spec, &err)) << err;
    }
    /* Changes one element of the model in place (type code, index). */
    void model_status(uint8_t type, uint32_t index, std::array<uint8_t, 4> status)
    {
        enclosure().with_model([&](venc::Model &m) {
            for (auto &t : m.types)
                if (t.type == type)
                    t.elements.at(index).status = status;
        });
    }
    kaSeaElem *entity(uint32_t type, uint32_t instance)
    {
        kaSeaElem *e = nullptr;
        EXPECT_EQ(ses_getEntityElem(enc_, instance, type, &e), 0);
        return e;
    }
    kaSeaElem *sensor(uint32_t type, uint32_t instance)
    {
        kaSeaElem *e = nullptr;
        EXPECT_EQ(ses_getSensorElem(enc_, instance, type, &e), 0);
        return e;
    }
    /* The timeline key of an element. */
    static std::string ref(const kaSeaElem *e)
    {
        return "\"type\": " + std::to_string(e->elem_type) + ", \"index\": " + std::to_string(e->index);
    }
    /* Runs each refusal; restore puts the enclosure back after it. */
    void expect_refusals(const std::vector<Refusal> &cases, const std::function<void(const Refusal &)> &restore)
    {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            c.setup();
            host_->clear_log();
            EXPECT_EQ(c.call(), c.result);
            EXPECT_TRUE(sent("sd").empty());
            enclosure().clear_faults();
            restore(c);
        }
    }
    /* One scan giving result rc; the records it delivered, call by call. */
    std::vector<std::vector<std::string>> scan(int rc = 0)
    {
        events_.calls.clear();
        EXPECT_EQ(kaSeaSesEncEventScan(enc_), rc);
        std::vector<std::vector<std::string>> out;
        for (const auto &c : events_.calls) {
            out.emplace_back();
            for (const auto &r : c)
                out.back().push_back(rec_text(r));
        }
        return out;
    }

    std::unique_ptr<venc::Host> host_;
    kaSeaEnc *enc_ = nullptr;
    Collector events_;
};

/* The cooling elements of these shelves take byte 3 bit 4 as their
 * power-on request and the speed code only with bit 3 set. */
inline void firmware_cooling(venc::Config &c)
{
    c.cooling_on_bit = 4;
}

} // namespace montest

#endif
