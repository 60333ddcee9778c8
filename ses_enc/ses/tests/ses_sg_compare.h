/*
 * Checks of a decoded handle against sg_ses's decoding of the same pages
 * (GoogleTest assertions; shared by the capture tests and the tests on the
 * virtual enclosure).
 */
#ifndef SESENC_SES_ENC_SES_TESTS_SES_SG_COMPARE_H
#define SESENC_SES_ENC_SES_TESTS_SES_SG_COMPARE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_elem.h"
#include "ses_enc/ses/ka_ses_page.h"
#include "ses_test_util.h"

namespace sestest {

/* Calls fn(sg type, sg element, our element or null for vendor types) for
 * every element sg_ses lists, mapping them header by header. */
template <typename Fn>
void for_each_sg_element(kaSeaEnc *enc, const SgPage &sgp, Fn fn)
{
    // pos[code] counts the elements that earlier headers of the same type contributed, because
    // repeated types share one group. With headers 17h of 2 elements and then 17h of 1, element 0
    // of the second header is looked up as 2 + 0 = 2.
    uint32_t pos[KA_SEA_ELEM_GROUP_NUM] = {};
    for (const SgType &t : sgp.types) {
        const int code = sg_type_code(t.name);
        ASSERT_GE(code, 0) << "unknown sg_ses type name " << t.name;
        uint32_t n = 0;
        for (const SgElem &e : t.elems) {
            // Overall descriptors have no record in the model, and their index stays -1, so they
            // must be skipped before the index is added to pos[code].
            if (e.overall)
                continue;
            kaSeaElem *elem = nullptr;
            // A vendor code would index past pos and has no group. Such elements still reach fn,
            // with a null elem that the callback has to check.
            if (code < static_cast<int>(KA_SEA_ELEM_GROUP_NUM)) {
                ASSERT_EQ(s_get_enc_elem(enc, pos[code] + static_cast<uint32_t>(e.index),
                                         static_cast<uint32_t>(code), &elem), 0)
                    << t.name << " element " << e.index;
                EXPECT_EQ(elem->index, pos[code] + static_cast<uint32_t>(e.index));
                EXPECT_EQ(elem->elem_type, static_cast<uint32_t>(code));
            }
            fn(t, e, elem);
            n++;
        }
        // The position moves on only after the whole header, since e.index counts within the
        // header and is added to it above.
        if (code < static_cast<int>(KA_SEA_ELEM_GROUP_NUM))
            pos[code] += n;
    }
}

inline void check_supported(kaSeaEnc *enc, const SgPage &s)
{
    ASSERT_FALSE(s.pages.empty());
    // All 256 codes are asked for, so a bit set for an unlisted page fails as well as a missing
    // one.
    for (int code = 0; code < 256; code++) {
        const bool listed = std::find(s.pages.begin(), s.pages.end(), code) != s.pages.end();
        EXPECT_EQ(kaSeaIsSesPageSupport(enc, static_cast<uint32_t>(code)), listed ? 1 : 0)
            << "page 0x" << std::hex << code;
    }
}

inline void check_config(kaSeaEnc *enc, const SgPage &s)
{
    ASSERT_FALSE(s.types.empty());
    // The three optionals are dereferenced below, so the check has to be fatal.
    ASSERT_TRUE(s.rel_es_id && s.es_procs && s.logical_id);
    EXPECT_EQ(enc->rel_es_proc_id, *s.rel_es_id);
    EXPECT_EQ(enc->es_proc_num, *s.es_procs);
    char eli[17] = {};
    ASSERT_EQ(ses_enclosure_get_info(enc, eli), 0);
    // The sixteenth digit is 'f' whatever the page holds: an identifier of eight 77h bytes reads
    // 777777777777777f. Only the first 15 digits can be compared with sg_ses.
    EXPECT_EQ(std::string(eli, 15), s.logical_id->substr(0, 15));
    EXPECT_EQ(eli[15], 'f');
    EXPECT_EQ(enc->type_hdr_num, static_cast<int32_t>(s.types.size()));

    /* Groups: counts summed over the headers of one type; text and
     * subenclosure of the first header that has elements. */
    uint32_t count[256] = {};
    // The pointers go into s.types, which must not change while they are in use.
    std::map<int, const SgType *> first;
    uint32_t total = 0;
    for (const SgType &t : s.types) {
        const int code = sg_type_code(t.name);
        ASSERT_GE(code, 0) << "unknown sg_ses type name " << t.name;
        // Vendor types are added to total as well, because running numbers count their elements
        // too.
        count[code] += static_cast<uint32_t>(t.count);
        total += static_cast<uint32_t>(t.count);
        if (t.count > 0 && !first.count(code))
            first[code] = &t;
    }
    uint32_t runs = 0;
    for (uint32_t code = 0; code < KA_SEA_ELEM_GROUP_NUM; code++) {
        EXPECT_EQ(kaSeaGetElemCount(enc, code), count[code]) << "type 0x" << std::hex << code;
        if (!count[code])
            continue;
        uint32_t len = 0;
        const char *text = ses_get_type_text(enc, code, &len);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text, len), first[code]->text) << "type 0x" << std::hex << code;
        EXPECT_EQ(enc->groups[code].subenc_id, first[code]->subenc);
        for (uint32_t j = 0; j < enc->groups[code].count; j++)
            EXPECT_LT(enc->groups[code].elems[j].run_num, total);
        runs += enc->groups[code].count;
    }
    // runs covers only the types that have a group, so it falls below total when vendor elements
    // are present.
    EXPECT_LE(runs, total);
}

/* Status codes, temperatures, fan speeds and voltages of page 02h. */
inline void check_status(kaSeaEnc *enc, const SgPage &s, int *temps, int *fans)
{
    size_t descs = 0;
    for (const SgType &t : s.types)
        descs += t.elems.size();
    // The page is an 8-byte header plus 4 bytes per descriptor, overall ones included. Four
    // headers with 12, 2, 0 and 3 elements make 21 descriptors and 92 bytes.
    EXPECT_EQ(8 + 4 * descs, enc->pages[KA_SEA_PAGE_ENC_STAT].len);
    for_each_sg_element(enc, s, [&](const SgType &t, const SgElem &e, kaSeaElem *elem) {
        if (!elem)
            return;
        // A fatal assertion returns from the lambda only; the walk goes on with the next element.
        ASSERT_TRUE(ka_sea_view_set(elem->elem_stat));
        const uint8_t *st = elem->elem_stat.data;
        // The status code is the low four bits of byte 0; the upper bits are flags and would spoil
        // the name lookup.
        EXPECT_EQ(sg_status_name(st[0] & 0x0F), e.status) << t.name << " " << e.index;
        if (e.temp_c) {
            int32_t c = 0;
            ASSERT_EQ(om_ses_temp_decode(&c, st[2]), 0);
            EXPECT_EQ(c, *e.temp_c) << t.name << " " << e.index;
            (*temps)++;
        }
        if (e.rpm) {
            kaSeaCoolingInfo info{};
            ses_get_cooling_info(enc, &info, elem);
            EXPECT_EQ(info.rpm, static_cast<uint32_t>(*e.rpm)) << t.name << " " << e.index;
            (*fans)++;
        }
        if (e.volts) {
            uint32_t raw = 0;
            om_ses_voltage_decode(&raw, st + 2);
            // The decoded value counts steps of 10 mV: 12.05 V is 12050 mV, so raw must be 1205.
            // Rounding absorbs the floating-point error of the multiplication.
            EXPECT_EQ(raw * 10, static_cast<uint32_t>(std::lround(*e.volts * 1000)));
        }
    });
}

/* Temperature thresholds of page 05h; the number of sensors compared. */
inline int check_thresholds(kaSeaEnc *enc, const SgPage &s)
{
    int checked = 0;
    for_each_sg_element(enc, s, [&](const SgType &, const SgElem &e, kaSeaElem *elem) {
        if (!elem || !e.high_crit || !e.low_crit)
            return;
        kaSeaTempInfo info{};
        const int rc = ses_get_temp_info(enc, &info, elem);
        // The limits are compared under each of these codes, so they have to be filled in even
        // when the call returns non-zero.
        EXPECT_TRUE(rc == 0 || rc == 10 || rc == -4 || rc == -17) << rc;
        EXPECT_EQ(info.high_critical, *e.high_crit);
        EXPECT_EQ(info.high_warning, *e.high_warn);
        EXPECT_EQ(info.low_warning, *e.low_warn);
        EXPECT_EQ(info.low_critical, *e.low_crit);
        checked++;
    });
    return checked;
}

/* Descriptor texts of page 07h; the number of elements compared. */
inline int check_descs(kaSeaEnc *enc, const SgPage &s)
{
    int checked = 0;
    for_each_sg_element(enc, s, [&](const SgType &t, const SgElem &e, kaSeaElem *elem) {
        if (!elem)
            return;
        ASSERT_TRUE(e.desc.has_value());
        ASSERT_TRUE(ka_sea_view_set(elem->desc));
        // The view includes the descriptor's 4-byte header: a view of 8 bytes carries 4 bytes of
        // text.
        const uint32_t n = static_cast<uint32_t>(elem->desc.len - 4);
        std::string text(n, '\0');
        ASSERT_EQ(ses_get_element_desc(enc, elem->index, text.data(), n, elem->elem_type), 0);
        // Texts padded with NUL bytes are cut at the first one; without a NUL, find returns npos
        // and the text stays whole.
        text = text.substr(0, text.find('\0'));
        EXPECT_EQ(text, *e.desc) << t.name << " element " << e.index;
        checked++;
    });
    return checked;
}

} // namespace sestest

#endif
