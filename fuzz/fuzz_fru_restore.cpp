/*
 * The FRU restore-file reader: arbitrary file bytes through the line reader,
 * the list and the record. Every accepted item keeps its field name
 * terminated and its value within a line; the record holds values of at
 * most 64 bytes of 20h-7Eh and never more than its lists' room; a refused
 * file adds nothing after the refused line. The fill's notes agree with the
 * record: what they call kept is what each list holds, in order, a value is
 * cut exactly when its line's is longer than 64, and a value is dropped for
 * room only once its list is full.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/upgrade/ka_fru_restore.h"

namespace {

void s_check(const kaSeaFruItem *items, uint32_t num, uint32_t room)
{
    if (num > room)
        abort();
    for (uint32_t i = 0; i < num; i++) {
        if (items[i].len > KA_SEA_FRU_VALUE_MAX || items[i].board > KA_SEA_BOARD_CHASSIS)
            abort();
        for (uint32_t k = 0; k < items[i].len; k++)
            if (items[i].value[k] < 0x20 || items[i].value[k] > 0x7E)
                abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!f)
        return 0;
    list_head head;
    list_init(&head);
    const int rc = kaSeaEncRetrievInvListFromStream(f, &head);
    std::fclose(f);
    if (rc != 0 && rc != 17 && rc != KA_SEA_INV_BAD_LINE)
        abort();
    for (list_head *n = head.next; n != &head; n = n->next) {
        const kaSeaEncInvItem *it = list_entry(n, kaSeaEncInvItem, node);
        if (!std::memchr(it->field, '\0', sizeof it->field) || it->len > KA_SEA_INV_LINE_MAX ||
            (it->len && !it->value) || it->line == 0)
            abort();
    }
    kaSeaFruInfo info;
    fru_info_init(&info);
    std::vector<kaSeaFruFillNote> notes;
    fru_inv_restore_specific(nullptr, &head, &info, &notes);
    const kaSeaFruItem *lists[] = {info.pn, info.sn, info.sas};
    const uint32_t nums[] = {info.pn_num, info.sn_num, info.sas_num};
    const uint32_t rooms[] = {KA_SEA_FRU_PN_MAX, KA_SEA_FRU_SN_MAX, KA_SEA_FRU_SAS_MAX};
    uint32_t kept[3] = {0, 0, 0};
    for (const kaSeaFruFillNote &n : notes) {
        const uint32_t f = n.item.field;
        if (f >= 3 || n.item.len != (n.inv->len < KA_SEA_FRU_VALUE_MAX ? n.inv->len : KA_SEA_FRU_VALUE_MAX))
            abort();
        switch (n.fill) {
        case KA_SEA_FRU_FILL_TAKEN:
        case KA_SEA_FRU_FILL_CUT:
            if ((n.fill == KA_SEA_FRU_FILL_CUT) != (n.inv->len > KA_SEA_FRU_VALUE_MAX) || kept[f] >= nums[f] ||
                std::memcmp(&lists[f][kept[f]], &n.item, sizeof n.item) != 0)
                abort();
            kept[f]++;
            break;
        case KA_SEA_FRU_FILL_FULL:
            if (kept[f] != rooms[f])
                abort();
            break;
        case KA_SEA_FRU_FILL_BOARD:
            if (f != KA_SEA_FRU_SAS_ADDRESS || n.item.board <= KA_SEA_BOARD_CANISTER_B)
                abort();
            break;
        default: abort();
        }
    }
    for (uint32_t f = 0; f < 3; f++)
        if (kept[f] != nums[f])
            abort();
    kaSeaEncInvListDestroy(&head);
    s_check(info.pn, info.pn_num, KA_SEA_FRU_PN_MAX);
    s_check(info.sn, info.sn_num, KA_SEA_FRU_SN_MAX);
    s_check(info.sas, info.sas_num, KA_SEA_FRU_SAS_MAX);
    for (uint32_t i = 0; i < info.sas_num; i++)
        if (info.sas[i].board > KA_SEA_BOARD_CANISTER_B)
            abort();
    return 0;
}
