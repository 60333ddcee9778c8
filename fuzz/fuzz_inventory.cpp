/*
 * Descriptor texts from a device, end to end through the model: arbitrary
 * descriptor bytes (length field included) for a few elements of one type
 * are split into inventories, listed, linked into trees and patched; and
 * the same bytes as a "fru get" answer line rebuild a serial number. Every
 * text stays terminated inside its field, and nothing reads past the view.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ses_enc/enc_mgr/ka_enc_fru.h"
#include "ses_enc/enti_sens/ka_enc_inv.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/enti_sens/ka_rel_tree.h"

namespace {

void s_check_text(const char *field, size_t size)
{
    if (!std::memchr(field, '\0', size))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static const uint8_t types[] = {2, 3, 4, 7, 14, 18, 19, 23, 24, 25};
    const uint8_t enc_type = data[0] % 12;
    const uint8_t elem_type = types[data[1] % sizeof types];
    data += 2;
    size -= 2;

    kaSeaEnc *enc = static_cast<kaSeaEnc *>(std::calloc(1, sizeof(kaSeaEnc)));
    enc->enc_type = enc_type;
    /* Up to four elements, each viewing its own copy of a slice. */
    const uint32_t n = 1 + (size % 4);
    kaSeaElemGroup &g = enc->groups[elem_type];
    g.count = static_cast<uint16_t>(n);
    g.elems = static_cast<kaSeaElem *>(std::calloc(n, sizeof(kaSeaElem)));
    std::vector<std::vector<uint8_t>> copies(n);
    const size_t slice = size / n;
    for (uint32_t i = 0; i < n; i++) {
        copies[i].assign(data + i * slice, data + (i + 1) * slice);
        g.elems[i].elem_type = elem_type;
        g.elems[i].index = i;
        g.elems[i].desc = {copies[i].empty() ? nullptr : copies[i].data(), copies[i].size(), 0};
    }
    /* The enclosure the others may hang under. */
    kaSeaElem enclosure = {};
    enclosure.elem_type = KA_SEA_ELEM_TYPE_ENCLOSURE;
    static uint8_t enc_desc[] = {0, 0, 0, 4, 'E', 'n', 'c', '1'};
    enclosure.desc = {enc_desc, sizeof enc_desc, 0};
    if (elem_type != KA_SEA_ELEM_TYPE_ENCLOSURE) {
        enc->groups[KA_SEA_ELEM_TYPE_ENCLOSURE].count = 1;
        enc->groups[KA_SEA_ELEM_TYPE_ENCLOSURE].elems = &enclosure;
    }

    ses_analyse_desc_inventory(enc);
    for (uint32_t i = 0; i < n; i++) {
        const kaSeaEleInvInfoList &inv = g.elems[i].inv;
        if (inv.count > 8)
            abort();
        for (const auto &v : inv.info) {
            s_check_text(v.key, sizeof v.key);
            s_check_text(v.value, sizeof v.value);
        }
    }
    ses_buildEntiSensTypeList(enc);
    ses_elemRelationTreeBuild(enc);
    ses_patch_enc_idstring(enc);
    ses_patch_temp_sensor_idstring(enc);
    for (const auto &l : enc->enti_lists)
        for (uint32_t i = 0; i < l.count; i++)
            s_check_text(l.entitys[i].id, sizeof l.entitys[i].id);
    for (const auto &l : enc->sens_lists)
        for (uint32_t i = 0; i < l.count; i++)
            s_check_text(l.sensors[i].id, sizeof l.sensors[i].id);

    std::vector<char> line(copies[0].begin(), copies[0].end());
    line.push_back('\0');
    std::memcpy(enc->sn, "K22606", 6);
    fru_parse_enc_mp_sn(line.data(), enc);

    for (auto &l : enc->enti_lists)
        std::free(l.entitys);
    for (auto &l : enc->sens_lists)
        std::free(l.sensors);
    std::free(g.elems);
    std::free(enc);
    return 0;
}
