/*
 * The page decoders on pages captured from real shelves, checked against
 * the decoding sg_ses printed for the same bytes (stored beside each
 * capture): element counts, types, type texts, status codes, temperatures,
 * fan speeds, voltages, thresholds and descriptor texts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/ka_settings.h"
#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_elem.h"
#include "ses_enc/ses/ka_ses_page.h"
#include "ses_test_util.h"

namespace {

using namespace sestest;

struct Capture {
    const char *dir;
    const char *prefix;   /* "" or "repaired/" */
    const char *pages;    /* page codes present, e.g. "01 02" */
    int threshold_result; /* expected result of the threshold walk */
};

void PrintTo(const Capture &c, std::ostream *os)
{
    *os << c.dir;
}

const Capture kCaptures[] = {
    {"areca-arc8028-24slot", "", "00 01 02 05 07", KA_SEA_SHORT_PAGE},
    {"emc-derringer-lcc-eses", "", "01", 0},
    {"newisys-nds4600-60slot", "repaired/", "00 01 02 07", 0},
    {"newisys-nds4600-60slot-fw0509", "repaired/", "00 01 02 07", 0},
    {"quanta-jbe-isim7-18slot", "", "01 02", 0},
};

class CaptureAgreement : public ::testing::TestWithParam<Capture> {
protected:
    void SetUp() override
    {
        if (!have_captures())
            GTEST_SKIP() << "captures directory " << captures_dir() << " is absent";
        kaSeaSettingsSelect(&g_settings_sesdiag);
    }
    bool has(const char *code) const { return std::string(GetParam().pages).find(code) != std::string::npos; }
    std::string path(const std::string &name) const
    {
        return captures_dir() + "/" + GetParam().dir + "/" + GetParam().prefix + name;
    }
    Bytes page(const char *code) const
    {
        auto b = read_hex(path(std::string("page-") + code + ".hex"));
        EXPECT_TRUE(b.has_value()) << path(std::string("page-") + code + ".hex");
        return b.value_or(Bytes{});
    }
    SgPage sg(const char *code) const
    {
        const std::string p = path(std::string("decoded-") + code + "-sg_ses-local.txt");
        auto t = read_text(p);
        EXPECT_TRUE(t.has_value()) << p;
        return parse_sg_ses(t.value_or(""));
    }
    /* Decodes page 01h into the handle; false on failure. */
    bool load_config(kaSeaEnc *enc)
    {
        put_page(enc, KA_SEA_PAGE_CONFIG, page("01"));
        return ses_decode_configuration_page(&enc->pages[KA_SEA_PAGE_CONFIG], enc) == 0;
    }

    /* Calls fn(sg element, our element or null for vendor types) for every
     * element sg_ses lists, mapping them header by header. */
    template <typename Fn>
    void for_each_element(kaSeaEnc *enc, const SgPage &sgp, Fn fn)
    {
        uint32_t pos[KA_SEA_ELEM_GROUP_NUM] = {};
        for (const SgType &t : sgp.types) {
            const int code = sg_type_code(t.name);
            ASSERT_GE(code, 0) << "unknown sg_ses type name " << t.name;
            uint32_t n = 0;
            for (const SgElem &e : t.elems) {
                if (e.overall)
                    continue;
                kaSeaElem *elem = nullptr;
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
            if (code < static_cast<int>(KA_SEA_ELEM_GROUP_NUM))
                pos[code] += n;
        }
    }
};

TEST_P(CaptureAgreement, SupportedPages)
{
    if (!has("00"))
        GTEST_SKIP() << GetParam().dir << " has no page 00h";
    BareEnc enc;
    const Bytes p = page("00");
    ASSERT_EQ(ses_decode_supported_page(p.data(), static_cast<uint32_t>(p.size()), enc), 0);
    const SgPage s = sg("00");
    ASSERT_FALSE(s.pages.empty());
    for (int code = 0; code < 256; code++) {
        const bool listed = std::find(s.pages.begin(), s.pages.end(), code) != s.pages.end();
        EXPECT_EQ(kaSeaIsSesPageSupport(enc, static_cast<uint32_t>(code)), listed ? 1 : 0)
            << "page 0x" << std::hex << code;
    }
    EXPECT_EQ(enc->cli_page, 0xB0) << "no CLI page listed: the default";
}

TEST_P(CaptureAgreement, Configuration)
{
    BareEnc enc;
    ASSERT_TRUE(load_config(enc));
    const SgPage s = sg("01");
    ASSERT_FALSE(s.types.empty());

    /* The last enclosure descriptor's process numbers and logical id. */
    ASSERT_TRUE(s.rel_es_id && s.es_procs && s.logical_id);
    EXPECT_EQ(enc->rel_es_proc_id, *s.rel_es_id);
    EXPECT_EQ(enc->es_proc_num, *s.es_procs);
    char eli[17] = {};
    ASSERT_EQ(ses_enclosure_get_info(enc, eli), 0);
    EXPECT_EQ(std::string(eli, 15), s.logical_id->substr(0, 15));
    EXPECT_EQ(eli[15], 'f');
    EXPECT_EQ(enc->type_hdr_num, static_cast<int32_t>(s.types.size()));

    /* Groups: counts summed over headers of one type; text and subenclosure
     * of the first header that has elements. */
    uint32_t count[256] = {};
    std::map<int, const SgType *> first;
    uint32_t total = 0;
    for (const SgType &t : s.types) {
        const int code = sg_type_code(t.name);
        ASSERT_GE(code, 0) << "unknown sg_ses type name " << t.name;
        count[code] += static_cast<uint32_t>(t.count);
        total += static_cast<uint32_t>(t.count);
        if (t.count > 0 && !first.count(code))
            first[code] = &t;
    }
    for (uint32_t code = 0; code < KA_SEA_ELEM_GROUP_NUM; code++) {
        EXPECT_EQ(kaSeaGetElemCount(enc, code), count[code]) << "type 0x" << std::hex << code;
        if (!count[code])
            continue;
        uint32_t len = 0;
        const char *text = ses_get_type_text(enc, code, &len);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text, len), first[code]->text) << "type 0x" << std::hex << code;
        EXPECT_EQ(enc->groups[code].subenc_id, first[code]->subenc);
    }
    /* Running numbers count every element, vendor types included. */
    uint32_t max_run = 0;
    for (uint32_t code = 0; code < KA_SEA_ELEM_GROUP_NUM; code++)
        for (uint32_t j = 0; j < enc->groups[code].count; j++)
            max_run = std::max(max_run, enc->groups[code].elems[j].run_num);
    EXPECT_LE(max_run + 1, total);
}

TEST_P(CaptureAgreement, EnclosureStatus)
{
    if (!has("02"))
        GTEST_SKIP() << GetParam().dir << " has no page 02h";
    BareEnc enc;
    ASSERT_TRUE(load_config(enc));
    put_page(enc, KA_SEA_PAGE_ENC_STAT, page("02"));
    ASSERT_EQ(ses_decode_enc_status_page(&enc->pages[KA_SEA_PAGE_ENC_STAT], enc), 0);
    const SgPage s = sg("02");
    size_t descs = 0;
    for (const SgType &t : s.types)
        descs += t.elems.size();
    EXPECT_EQ(8 + 4 * descs, enc->pages[KA_SEA_PAGE_ENC_STAT].len);

    int checked_temp = 0, checked_fan = 0;
    for_each_element(enc, s, [&](const SgType &t, const SgElem &e, kaSeaElem *elem) {
        if (!elem)
            return;
        ASSERT_TRUE(ka_sea_view_set(elem->elem_stat));
        const uint8_t *st = elem->elem_stat.data;
        EXPECT_EQ(sg_status_name(st[0] & 0x0F), e.status) << t.name << " " << e.index;
        if (e.temp_c) {
            int32_t c = 0;
            ASSERT_EQ(om_ses_temp_decode(&c, st[2]), 0);
            EXPECT_EQ(c, *e.temp_c) << t.name << " " << e.index;
            checked_temp++;
        }
        if (e.rpm) {
            kaSeaCoolingInfo info{};
            ses_get_cooling_info(enc, &info, elem);
            EXPECT_EQ(info.rpm, static_cast<uint32_t>(*e.rpm)) << t.name << " " << e.index;
            checked_fan++;
        }
        if (e.volts) {
            uint32_t raw = 0;
            om_ses_voltage_decode(&raw, st + 2);
            EXPECT_EQ(raw * 10, static_cast<uint32_t>(std::lround(*e.volts * 1000)));
        }
    });
    /* Every capture with page 02h reports temperatures. */
    EXPECT_GT(checked_temp, 0);
    if (std::string(GetParam().dir).rfind("quanta", 0) != 0) {
        EXPECT_GT(checked_fan, 0);
    }
}

TEST_P(CaptureAgreement, ThresholdIn)
{
    if (!has("05"))
        GTEST_SKIP() << GetParam().dir << " has no page 05h";
    BareEnc enc;
    ASSERT_TRUE(load_config(enc));
    put_page(enc, KA_SEA_PAGE_ENC_STAT, page("02"));
    ASSERT_EQ(ses_decode_enc_status_page(&enc->pages[KA_SEA_PAGE_ENC_STAT], enc), 0);
    put_page(enc, KA_SEA_PAGE_THRESH_IN, page("05"));
    EXPECT_EQ(ses_decode_threshold_status_page(&enc->pages[KA_SEA_PAGE_THRESH_IN], enc),
              GetParam().threshold_result);
    const SgPage s = sg("05");
    EXPECT_EQ(s.too_short, GetParam().threshold_result == KA_SEA_SHORT_PAGE);

    int checked = 0;
    const size_t end = enc->pages[KA_SEA_PAGE_THRESH_IN].len;
    for_each_element(enc, sg("02"), [&](const SgType &, const SgElem &, kaSeaElem *elem) {
        if (!elem)
            return;
        /* A view exactly where the page still holds the descriptor. */
        const size_t off = elem->elem_stat.data - enc->pages[KA_SEA_PAGE_ENC_STAT].data;
        if (off + 4 <= end) {
            ASSERT_TRUE(ka_sea_view_set(elem->threshold_stat));
            EXPECT_EQ(elem->threshold_stat.data - enc->pages[KA_SEA_PAGE_THRESH_IN].data,
                      static_cast<ptrdiff_t>(off));
        } else {
            EXPECT_FALSE(ka_sea_view_set(elem->threshold_stat)) << "element past the page end";
        }
    });
    for_each_element(enc, s, [&](const SgType &, const SgElem &e, kaSeaElem *elem) {
        if (!elem || !e.high_crit || !e.low_crit)
            return;
        kaSeaTempInfo info{};
        const int rc = ses_get_temp_info(enc, &info, elem);
        EXPECT_TRUE(rc == 0 || rc == 10);
        EXPECT_EQ(info.high_critical, *e.high_crit);
        EXPECT_EQ(info.high_warning, *e.high_warn);
        EXPECT_EQ(info.low_warning, *e.low_warn);
        EXPECT_EQ(info.low_critical, *e.low_crit);
        checked++;
    });
    EXPECT_GT(checked, 0);
}

TEST_P(CaptureAgreement, ElementDescriptors)
{
    if (!has("07"))
        GTEST_SKIP() << GetParam().dir << " has no page 07h";
    BareEnc enc;
    ASSERT_TRUE(load_config(enc));
    put_page(enc, KA_SEA_PAGE_ELEM_DESC, page("07"));
    ASSERT_EQ(ses_decode_desc_page(&enc->pages[KA_SEA_PAGE_ELEM_DESC], enc), 0);
    int checked = 0;
    for_each_element(enc, sg("07"), [&](const SgType &t, const SgElem &e, kaSeaElem *elem) {
        if (!elem)
            return;
        ASSERT_TRUE(e.desc.has_value());
        ASSERT_TRUE(ka_sea_view_set(elem->desc));
        const uint32_t n = static_cast<uint32_t>(elem->desc.len - 4);
        std::string text(n, '\0');
        ASSERT_EQ(ses_get_element_desc(enc, elem->index, text.data(), n, elem->elem_type), 0);
        text = text.substr(0, text.find('\0'));
        EXPECT_EQ(text, *e.desc) << t.name << " element " << e.index;
        checked++;
    });
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(Captures, CaptureAgreement, ::testing::ValuesIn(kCaptures),
                         [](const auto &info) {
                             std::string n = info.param.dir;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

} // namespace
