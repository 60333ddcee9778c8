/*
 * The image-list reader on arbitrary list files, in a directory holding a
 * few images: whatever the text, the result is one of the reader's codes,
 * a success has items, and every item names a plain file of the directory
 * with a known type and method.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/ka_settings.h"
#include "ses_enc/enc_mgr/ka_fw_image_list.h"
#include "ses_enc/enc_mgr/ka_fw_image_list_read.h"

namespace {

std::string g_dir;

void s_cleanup()
{
    for (const char *f : {"a.bin", "b.bin", "fw.bin"})
        unlink((g_dir + "/" + f).c_str());
    rmdir(g_dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/fuzz_fw_image_list_XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    g_dir = tmpl;
    for (const char *f : {"a.bin", "b.bin", "fw.bin"}) {
        FILE *out = fopen((g_dir + "/" + f).c_str(), "w");
        if (!out)
            abort();
        fputs("image", out);
        fclose(out);
    }
    atexit(s_cleanup);
    kaSeaSettingsSelect(&g_settings_sesfwup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!in)
        return 0;
    list_head head;
    list_init(&head);
    uint32_t platform = 0xFFFFFFFF;
    char version[4];
    const int rc = ses_fw_image_list_read(in, g_dir.c_str(), &platform, version, &head);
    fclose(in);
    if (rc != 0 && rc != 17 && rc != 19 && rc != -1)
        abort();
    if (rc == 0 && list_empty(&head))
        abort();
    if (rc == 17 && !list_empty(&head))
        abort();
    if (platform != 0xFFFFFFFF && platform > 10)
        abort();
    const std::string prefix = g_dir + "/";
    for (list_head *n = head.next; n != &head; n = n->next) {
        const auto *item = list_entry(n, kaSeaFwImageItem, list);
        const char *name = item->path + prefix.size();
        if (std::strncmp(item->path, prefix.c_str(), prefix.size()) != 0 || std::strchr(name, '/') ||
            item->image_type > 5 || item->upgrade_method > 2 || item->priv.image_fd < 0)
            abort();
    }
    kaSeaFwImageListDestroy(&head);
    return 0;
}
