/*
 * GoogleTest fixture over venc::Host for tests registered with
 * sesenc_test(... VENC): each test gets a fresh host (the enclosure as
 * /dev/sg0, disks, sysfs, procfs) built from options().
 *
 *   class MyTest : public venc::HostTest {
 *       venc::HostOptions options() const override { auto o = HostTest::options(); o.profile = "lsi-enclosure"; return o; }
 *   };
 *   TEST_F(MyTest, Something) { int fd = open(node().c_str(), O_RDONLY); ... log() ... }
 */
#ifndef SESENC_TESTBED_HOST_VENC_HOST_TEST_H
#define SESENC_TESTBED_HOST_VENC_HOST_TEST_H

#include "testbed/host/venc_host.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <atomic>
#include <memory>

namespace venc {

/* A virtual clock the test moves by hand (Enclosure::set_clock), so that a
 * window the test checks opens and closes when the test says, not when a
 * sleep on the sped-up clock happens to end. The host's threads read it too. */
class ManualClock {
public:
    Clock clock()
    {
        return [this] { return now_.load(); };
    }
    void advance_s(uint64_t s) { now_ += s * 1000000000ull; }

private:
    std::atomic<uint64_t> now_{1000000000ull};
};

class HostTest : public ::testing::Test {
protected:
    virtual HostOptions options() const { return {}; }

    void SetUp() override
    {
        host_ = std::make_unique<Host>(options());
        ASSERT_TRUE(host_->ok()) << host_->error();
        // Without the preload the process would talk to the real /dev.
        ASSERT_TRUE(umockdev_in_mock_environment())
            << "not under the umockdev preload: run through ctest, or through testbed/venc-env";
    }
    void TearDown() override { host_.reset(); }

    Host &host() { return *host_; }
    Enclosure &enclosure() { return host_->enclosure(); }
    std::vector<LogEntry> log() const { return host_->log(); }
    std::string node() const { return host_->enclosure_node(); }

private:
    std::unique_ptr<Host> host_;
};

} // namespace venc

#endif
