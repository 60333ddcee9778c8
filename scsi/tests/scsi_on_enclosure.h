/*
 * Fixtures for the SCSI layer on the virtual host: real SG_IO requests on an
 * emulated sg node, answered by the virtual enclosure behind the sg driver
 * model. Tests read what went out from the enclosure's command log.
 */
#ifndef SESENC_SCSI_TESTS_SCSI_ON_ENCLOSURE_H
#define SESENC_SCSI_TESTS_SCSI_ON_ENCLOSURE_H

#include "scsi/om_scsi.h"

#include "base/ka_settings.h"
#include "testbed/host/venc_host.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace scsi_test {

using Bytes = std::vector<uint8_t>;

/* The request as the sg driver handed it to the device: the fields the
 * command log leaves out. */
struct Handed {
    venc::DataDir dir = venc::DataDir::None;
    uint32_t dxfer_len = 0;
    uint32_t timeout_ms = 0;
};

/* The enclosure, noting each request the driver hands it. */
class RecordingEnclosure : public venc::Enclosure {
public:
    using Enclosure::Enclosure;

    venc::ScsiResponse execute(const venc::ScsiRequest &req) override
    {
        {
            std::lock_guard<std::mutex> lock(handed_mu_);
            handed_.push_back({req.dir, req.dxfer_len, req.timeout_ms});
        }
        return Enclosure::execute(req);
    }
    std::vector<Handed> handed() const
    {
        std::lock_guard<std::mutex> lock(handed_mu_);
        return handed_;
    }
    void clear_handed()
    {
        std::lock_guard<std::mutex> lock(handed_mu_);
        handed_.clear();
    }

private:
    mutable std::mutex handed_mu_;
    std::vector<Handed> handed_;
};

/* A virtual host with the pmc-jbod enclosure as /dev/sg0, open read-write. */
class ScsiOnEnclosure : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = venc::profile_dir() + "/pmc-jbod.json";
        std::ifstream in(path);
        ASSERT_TRUE(in) << "no profile " << path;
        std::stringstream text;
        text << in.rdbuf();
        std::string err;
        auto cfg = venc::parse_profile(text.str(), &err);
        ASSERT_TRUE(cfg) << err;
        cfg->plugins.clear(); /* the expander CLI plays no part in the transport */
        auto enc = std::make_unique<RecordingEnclosure>(std::move(*cfg));
        enc_ = enc.get();
        host_ = std::make_unique<venc::Host>(std::move(enc), venc::HostOptions{});
        ASSERT_TRUE(host_->ok()) << host_->error();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "not under the umockdev preload: run through ctest";
        fd_ = om_scsi_open_device(host_->enclosure_node().c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd_, 0) << host_->enclosure_node();
    }
    void TearDown() override
    {
        if (fd_ >= 0) {
            EXPECT_EQ(om_scsi_close_device(fd_), 0);
        }
        host_.reset();
        kaSeaSettingsSelect(nullptr);
    }

    /* Forget what was sent and the faults in force; then put fault (when
     * given) in force. */
    void reset(const std::string &fault = "")
    {
        host_->enclosure().clear_faults();
        host_->clear_log();
        enc_->clear_handed();
        if (!fault.empty())
            inject(fault);
    }
    void inject(const std::string &spec)
    {
        std::string err;
        ASSERT_TRUE(host_->enclosure().add_fault(spec, &err)) << spec << ": " << err;
    }
    std::vector<venc::LogEntry> log() const { return host_->log(); }
    std::vector<Handed> handed() const { return enc_->handed(); }
    venc::Enclosure &enclosure() { return host_->enclosure(); }

    int fd_ = -1;

private:
    std::unique_ptr<venc::Host> host_;
    RecordingEnclosure *enc_ = nullptr;
};

/* An sg node whose SG_IO handler keeps the whole request header and
 * completes it GOOD with nothing transferred: for the header fields that no
 * device sees (the pack id, the direction of a command without data). */
class ScsiHeaderProbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        tb_ = umockdev_testbed_new();
        ASSERT_NE(tb_, nullptr);
        gchar *root = umockdev_testbed_get_root_dir(tb_);
        root_ = root;
        g_free(root);
        std::error_code ec;
        std::filesystem::create_directories(root_ + "/dev", ec);
        ASSERT_FALSE(ec) << ec.message();
        std::ofstream(root_ + "/dev/sg0").put('\0');
        handler_ = umockdev_ioctl_base_new();
        g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&ScsiHeaderProbe::on_ioctl), this);
        GError *err = nullptr;
        ASSERT_TRUE(umockdev_testbed_attach_ioctl(tb_, "/dev/sg0", handler_, &err))
            << (err ? err->message : "attach failed");
        ASSERT_TRUE(umockdev_in_mock_environment()) << "not under the umockdev preload: run through ctest";
        fd_ = om_scsi_open_device("/dev/sg0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override
    {
        if (fd_ >= 0) {
            EXPECT_EQ(om_scsi_close_device(fd_), 0);
        }
        if (tb_)
            g_object_unref(tb_);
        if (handler_)
            g_object_unref(handler_);
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }

    std::vector<sg_io_hdr_t> headers() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return headers_;
    }

    int fd_ = -1;

private:
    /* Runs on the testbed's worker thread: always completes the request. */
    static gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *c, gpointer user)
    {
        auto *self = static_cast<ScsiHeaderProbe *>(user);
        if (umockdev_ioctl_client_get_request(c) != SG_IO) {
            umockdev_ioctl_client_complete(c, -1, ENOTTY);
            return TRUE;
        }
        GError *err = nullptr;
        UMockdevIoctlData *hd =
            umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(c), 0, sizeof(sg_io_hdr_t), &err);
        if (err)
            g_error_free(err);
        if (!hd || hd->data_len < static_cast<gssize>(sizeof(sg_io_hdr_t))) {
            if (hd)
                g_object_unref(hd);
            umockdev_ioctl_client_complete(c, -1, EFAULT);
            return TRUE;
        }
        sg_io_hdr_t h;
        std::memcpy(&h, hd->data, sizeof h);
        g_object_unref(hd);
        {
            std::lock_guard<std::mutex> lock(self->mu_);
            self->headers_.push_back(h);
        }
        umockdev_ioctl_client_complete(c, 0, 0);
        return TRUE;
    }

    UMockdevTestbed *tb_ = nullptr;
    UMockdevIoctlBase *handler_ = nullptr;
    std::string root_;
    mutable std::mutex mu_;
    std::vector<sg_io_hdr_t> headers_;
};

} // namespace scsi_test

#endif
