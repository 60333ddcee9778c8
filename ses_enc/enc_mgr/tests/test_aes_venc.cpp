/*
 * Page 0Ah of the virtual enclosure into the handle's disk records: one per
 * SAS device slot, with the slot number and the last phy's addresses of the
 * enclosure's element model.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ses_enc/enc_mgr/ka_enc_init.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_page.h"
#include "testbed/host/venc_host_test.h"

namespace {

struct Rec {
    unsigned slot, sata;
    uint64_t attached, sas;
    // Compares all four members, which lets the two record lists be compared whole, order
    // included.
    bool operator==(const Rec &) const = default;
};

// The first byte is the most significant, so the handle's address bytes become numbers comparable
// with the model's.
uint64_t be64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = v << 8 | p[i];
    return v;
}

class AesVenc : public venc::HostTest {};

TEST_F(AesVenc, DiskRecordsFollowTheElementModel)
{
    std::vector<Rec> expected;
    for (const auto &t : enclosure().model().types) {
        // SES element types 01h, device slot, and 17h, array device slot.
        if (t.type != 0x01 && t.type != 0x17)
            continue;
        for (const auto &e : t.elements) {
            // A slot without additional status or without a phy is expected to give no disk
            // record.
            if (!e.aes || e.phys.empty())
                continue;
            const auto &last = e.phys.back();
            // Bit 0 of the last phy's target_ports is the value the record's is_sata must show.
            expected.push_back({e.slot_number, last.target_ports & 1u, last.attached_sas_address, last.sas_address});
        }
    }
    // Without slots of this kind two empty lists would compare equal and the test would prove
    // nothing.
    ASSERT_FALSE(expected.empty()) << "the profile's slots carry additional status";

    kaSeaEnc *enc = kaSeaEncCreate(node().c_str());
    ASSERT_NE(enc, nullptr);
    ASSERT_EQ(kaSeaEncBasicInit(enc), 0);
    ASSERT_EQ(ses_buildEntiSensTypeList(enc), 0);
    kaSeaPageBuf page{};
    ASSERT_EQ(ses_process_status_page(enc->fd, 0x0A, &page), 0);
    EXPECT_EQ(ses_decode_add_elem_desc_page(&page, enc), 0);
    std::vector<Rec> got;
    // The list is circular and its head sits in the handle, so the walk ends on coming back to the
    // head.
    for (list_head *p = enc->hdd_list.next; p != &enc->hdd_list; p = p->next) {
        const kaSeaHddElem *h = list_entry(p, kaSeaHddElem, link);
        got.push_back({h->slot_no, h->is_sata, be64(h->attached_sas_addr), be64(h->sas_addr)});
    }
    EXPECT_EQ(got, expected);
    // The page buffer is the caller's to free; the records were copied into got before the handle
    // goes.
    std::free(page.data);
    kaSeaEncDestroy(enc);
}

} // namespace
