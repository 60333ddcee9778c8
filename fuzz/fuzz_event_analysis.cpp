/* The status-change analysis on arbitrary bytes: pairs of status
 * descriptors through both dispatchers, then event scans whose page 02h
 * answers are arbitrary bytes of arbitrary length.
 *
 * Input: [flags][pair count][pairs: kind byte, previous 4, current 4]
 * [2-byte length][answer A][answer B], on a handle of a fixed shelf
 * (page 01h below) that every type of the analysis is listed in. The flags pick
 * the Tovak type (bit 0), set the answers' page code (bit 1) and give them
 * the configuration's generation code (bit 2) so that most scans get past
 * the page checks. The answers reach the library where the real ones do,
 * at SG_IO: this binary supplies ioctl. */
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_ses_pages.h"
#include "ses_enc/enti_sens/ka_enc_inv.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/enti_sens/ka_event_analysis.h"

namespace {

std::vector<uint8_t> g_answer;

int check_list(void *, kaSeaEventList *list)
{
    if (!list || list->count == 0 || list->count > KA_SEA_EVENT_LIST_MAX)
        std::abort();
    for (uint32_t i = 0; i < list->count; i++)
        if (list->records[i].ev_class > 1 || list->records[i].instance != list->records[0].instance)
            std::abort();
    return 0;
}

} // namespace

/* RECEIVE DIAGNOSTIC RESULTS answered with the current answer, cut to the
 * allocation length; nothing else reaches a device here. */
extern "C" int ioctl(int, unsigned long request, ...)
{
    if (request != SG_IO) {
        errno = EINVAL;
        return -1;
    }
    va_list ap;
    va_start(ap, request);
    auto *hdr = va_arg(ap, sg_io_hdr_t *);
    va_end(ap);
    if (!hdr || !hdr->cmdp || hdr->cmdp[0] != 0x1C) {
        errno = EIO;
        return -1;
    }
    const size_t n = g_answer.size() < hdr->dxfer_len ? g_answer.size() : hdr->dxfer_len;
    if (n)
        std::memcpy(hdr->dxferp, g_answer.data(), n);
    hdr->resid = static_cast<int>(hdr->dxfer_len - n);
    hdr->status = 0;
    hdr->masked_status = 0;
    hdr->host_status = 0;
    hdr->driver_status = 0;
    hdr->sb_len_wr = 0;
    hdr->info = 0;
    return 0;
}

namespace {

/* A shelf of every entity and sensor type the analysis serves, as page 01h
 * describes it: {element type, count}. */
constexpr uint8_t kTypes[][2] = {
    {0x17, 12}, {0x02, 2}, {0x03, 3}, {0x04, 4}, {0x07, 2},
    {0x0E, 1},  {0x12, 2}, {0x13, 1}, {0x19, 2},
};

std::vector<uint8_t> s_config_page()
{
    std::vector<uint8_t> p = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07};
    const uint8_t ntypes = sizeof kTypes / sizeof kTypes[0];
    p.insert(p.end(), {0x11, 0x00, ntypes, 36});
    p.insert(p.end(), 36, 0x20);
    for (const auto &t : kTypes)
        p.insert(p.end(), {t[0], t[1], 0x00, 0x00});
    const size_t len = p.size() - 4;
    p[2] = static_cast<uint8_t>(len >> 8);
    p[3] = static_cast<uint8_t>(len);
    return p;
}

/* The handle, built once: the configuration is not what this target
 * fuzzes (fuzz_ses_config does), and building it would cost most of the
 * time of a run. */
kaSeaEnc *s_handle()
{
    static fuzz_ses::Enc e;
    static bool built = false;
    if (!built) {
        const std::vector<uint8_t> cfg = s_config_page();
        fuzz_ses::Page page(cfg.data(), cfg.size());
        kaSeaPageBuf &buf = e.enc->pages[KA_SEA_PAGE_CONFIG];
        buf = page.buf;
        page.buf = kaSeaPageBuf{};
        if (ses_decode_configuration_page(&buf, e.enc) != 0)
            std::abort();
        /* Temperature sensors are listed by their name. */
        kaSeaElemGroup &temps = e.enc->groups[KA_SEA_ELEM_TYPE_TEMPERATURE];
        for (uint32_t j = 0; j < temps.count; j++) {
            temps.elems[j].inv.count = 1;
            std::strcpy(temps.elems[j].inv.info[0].value, j & 1 ? "Inlet" : "CPU");
        }
        ses_buildEntiSensTypeList(e.enc);
        if (e.enc->sens_lists[KA_SEA_SES_SENS_TEMPERATURE].count == 0)
            std::abort();
        e.enc->event_handler = check_list;
        built = true;
    }
    /* Every run starts from snapshot-less elements. */
    for (auto &g : e.enc->groups)
        for (uint32_t j = 0; g.elems && j < g.count; j++) {
            kaSeaElem &el = g.elems[j];
            std::memset(el.prev_stat, 0, sizeof el.prev_stat);
            std::memset(el.seen_stat, 0, sizeof el.seen_stat);
            std::memset(el.pending_stat, 0, sizeof el.pending_stat);
            std::memset(el.event_count, 0, sizeof el.event_count);
            el.stat_pending = el.alarm_mode = el.alarm_countdown = el.temp_event_active = 0;
        }
    return e.enc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    kaSeaEnc *enc = s_handle();
    const uint8_t flags = data[0];
    const size_t pairs = data[1];
    const uint8_t *rest = data + 2;
    size_t rest_len = size - 2;
    enc->enc_type = (flags & 1) ? KA_SEA_ENC_TYPE_TOVAK : 4;

    for (size_t i = 0; i < pairs && rest_len >= 9; i++, rest += 9, rest_len -= 9) {
        kaSeaEventList list{};
        const uint8_t kind = rest[0];
        const uint32_t type = (kind >> 1) & 7, instance = kind >> 4;
        if (kind & 1)
            ses_sensor_event_analysis_dis(enc, type & 3, instance, rest + 1, rest + 5, &list.count, list.records);
        else
            ses_entity_event_analysis_dis(enc, type, instance, rest + 1, rest + 5, &list.count, list.records);
        if (list.count > KA_SEA_EVENT_LIST_MAX)
            std::abort();
    }

    if (rest_len < 2)
        return 0;
    const size_t a_len = static_cast<size_t>(rest[0]) << 8 | rest[1];
    rest += 2;
    rest_len -= 2;
    const size_t a = a_len < rest_len ? a_len : rest_len;
    const std::vector<uint8_t> answers[] = {std::vector<uint8_t>(rest, rest + a),
                                            std::vector<uint8_t>(rest + a, rest + rest_len)};
    const kaSeaPageBuf &cfg = enc->pages[KA_SEA_PAGE_CONFIG];
    /* A, B, A: baselines and their changes; a Tovak handle scans A twice
     * more, so that an alarm mode entered at B is left again. */
    const int scans = enc->enc_type == KA_SEA_ENC_TYPE_TOVAK ? 5 : 3;
    for (int scan = 0; scan < scans; scan++) {
        g_answer = answers[scan == 1 ? 1 : 0];
        if ((flags & 2) && !g_answer.empty())
            g_answer[0] = 0x02;
        if ((flags & 4) && g_answer.size() >= 8)
            std::memcpy(g_answer.data() + 4, cfg.data + 4, 4);
        ses_entity_sensor_event_scan(enc);
    }
    return 0;
}
