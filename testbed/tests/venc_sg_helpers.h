// Raw SG_IO requests for tests of the virtual host.
#ifndef SESENC_TESTBED_TESTS_VENC_SG_HELPERS_H
#define SESENC_TESTBED_TESTS_VENC_SG_HELPERS_H

#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace venc_test {

// The outcome of one request. A ret of 0 only means the ioctl went through; the command's own
// status is in hdr, so check both.
struct SgResult {
    int ret = 0;
    int err = 0;
    sg_io_hdr_t hdr{};
    std::vector<uint8_t> data;
    std::vector<uint8_t> sense;
};

/* One SG_IO: data-in of len bytes, or data-out of out (when given). */
inline SgResult sg_cmd(int fd, std::vector<uint8_t> cdb, uint32_t len, const std::vector<uint8_t> *out = nullptr)
{
    SgResult r;
    // The 0xEE fill lets a test tell bytes the driver never wrote from zeros it returned. With out
    // given, len is ignored.
    r.data = out ? *out : std::vector<uint8_t>(len, 0xEE);
    r.sense.assign(32, 0);
    r.hdr.interface_id = 'S';
    r.hdr.cmdp = cdb.data();
    r.hdr.cmd_len = static_cast<unsigned char>(cdb.size());
    r.hdr.dxfer_direction = out ? SG_DXFER_TO_DEV : len ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    r.hdr.dxferp = r.data.empty() ? nullptr : r.data.data();
    r.hdr.dxfer_len = static_cast<unsigned>(r.data.size());
    r.hdr.sbp = r.sense.data();
    r.hdr.mx_sb_len = static_cast<unsigned char>(r.sense.size());
    r.hdr.timeout = 30000;
    errno = 0;
    r.ret = ioctl(fd, SG_IO, &r.hdr);
    r.err = r.ret < 0 ? errno : 0;
    // cdb dies with this call, so the header's pointers are cleared rather than returned dangling;
    // callers read data and sense instead.
    r.hdr.cmdp = nullptr;
    r.hdr.dxferp = nullptr;
    r.hdr.sbp = nullptr;
    return r;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace venc_test

#endif
