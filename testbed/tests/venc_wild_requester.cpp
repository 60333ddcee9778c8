/* A requester that hands SG_IO a data pointer it does not own, for the host
 * tests: run as its own process, so the host sees a client die (or fail)
 * mid-command. Exit 0 when the driver refused with EFAULT. */
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

int main(int argc, char **argv)
{
    const char *node = argc > 1 ? argv[1] : "/dev/sg0";
    const int fd = open(node, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return 2;
    uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.cmdp = cdb;
    h.cmd_len = 6;
    h.dxfer_direction = SG_DXFER_FROM_DEV;
    h.dxferp = reinterpret_cast<void *>(0x10);
    h.dxfer_len = 36;
    const int ret = ioctl(fd, SG_IO, &h);
    return ret == -1 && errno == EFAULT ? 0 : 1;
}
