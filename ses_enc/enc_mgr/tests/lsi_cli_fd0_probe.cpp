/* Sends one LSI CLI command through a device opened as descriptor 0, for the
 * descriptor-0 test: a process of its own, so that nothing else can take
 * descriptor 0 between its close and the open. Prints the answer.
 * Exit 0 sent and answered, 2 the node did not open as 0, 3 the command
 * failed. */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/om_buf.h"
#include "scsi/om_scsi.h"
#include "ses_enc/enc_mgr/ka_cli_lsi.h"

int main(int argc, char **argv)
{
    if (argc != 3)
        return 1;
    close(0);
    const int fd = om_scsi_open_device(argv[1], O_RDONLY | O_NONBLOCK);
    if (fd != 0)
        return 2;
    kaSeaDataBuf got = {};
    const uint32_t rc = kaSeaExcLsiCliCmd(fd, argv[2], &got);
    if (rc != 0)
        return 3;
    if (got.len)
        std::fwrite(got.data, 1, got.len, stdout);
    kaSeaRelDataBuf(&got);
    return 0;
}
