/* Platform detection, the process-wide platform value and opening an enclosure. */
#include "tools/utility/ka_ses_platform.h"

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ka_settings.h"
#include "base/om_buf.h"
#include "base/om_log.h"
#include "base/om_reason.h"
#include "scsi/om_scsi.h"
#include "scsi/scsi_wp.h"
#include "ses_enc/enc_mgr/ka_enc_info.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/enc_mgr/ka_enc_init.h"
#include "ses_enc/ses/ka_diag_page.h"

namespace {

// Opens an enclosure and decides which of two initialisations it gets. The public open functions
// hand a name for the log lines to one shared routine, which creates the handle, detects the
// platform, stores it for the process and then initialises. Detection reads the supported-pages
// page first and matches the INQUIRY product text against part-number keys only when that page
// lists no known code. Detection has to come first because its answer selects the initialisation.
// The caller receives the handle only on success; a separate process-wide slot can keep one handle
// until it is destroyed.
uint32_t gPtType = KA_SES_PLATFORM_PMC;
kaSesToolMgr g_sesToolEncMgr = {nullptr};

constexpr uint8_t kPageSupported = 0x00;
constexpr uint8_t kPageLsi = 0x3F;
// A page code is one byte, so a list without repeats has at most 256 entries.
constexpr uint16_t kMaxSupportedLen = 256;
constexpr uint32_t kStdInqLen = 36;
// Standard INQUIRY data hold the product identification in bytes 16 to 31, which the 36 bytes
// requested cover.
constexpr size_t kProductOff = 16;
constexpr size_t kProductLen = 16;
constexpr size_t kKeyLen = 40;
constexpr uint32_t kEncTypeUnknown = 7;
constexpr uint32_t kEncTypeLast = 10;
constexpr uint32_t kResultFailed = 17;
constexpr uint32_t kResultInitFailed = 12;

uint32_t s_enc_type_by_pn(int fd, uint32_t platform, uint32_t *enc_type);

bool s_is_cli_page(uint8_t code)
{
    return code == 0x10 || code == 0x83 || code == 0xB0;
}

/* What every member of the open+init family does; func names the member in
 * the log lines. A device that cannot be opened ends the process, or, for a
 * reopen, gives kResultOpenFailed. */
constexpr uint32_t kResultOpenFailed = 2;
uint32_t s_tool_enc_init(const char *func, const char *path, kaSeaEnc **pEnc_hndl, bool exit_on_open_failure = true)
{
    assert(((void *)0) != pEnc_hndl);
    om_reason_clear();
    kaSeaEnc *enc = kaSeaEncCreate(path);
    if (!enc) {
        om_log_line(KA_SEA_LOG_CRIT, func, __LINE__, "cannot open %s as an SES enclosure", path);
        if (!exit_on_open_failure)
            return kResultOpenFailed;
        std::printf("Error: Opent device %s Failed\n", path);
        std::exit(1);
    }

    uint32_t platform = KA_SES_PLATFORM_UNKNOWN;
    uint32_t rc = sesDetectPlatfrom(enc, &platform);
    if (rc != 0) {
        const std::string why = om_reason();
        om_reason_set("the platform detection failed: %s", why.empty() ? "no reason given" : why.c_str());
        std::printf("Can't detect Ses Platform, LSI or PMC?\n");
        om_log_line(KA_SEA_LOG_CRIT, func, __LINE__, "platform detection failed: %u", rc);
        kaSeaEncDestroy(enc);
        return rc;
    }
    kaSetSesPlatform(platform);

    if (platform == KA_SES_PLATFORM_LSI) {
        rc = kaSeaEncLightLevelInit(enc);
        if (rc != 0) {
            om_log_line(KA_SEA_LOG_CRIT, func, __LINE__, "kaSeaEncLightLevelInit failed: %u", rc);
            kaSeaEncDestroy(enc);
            return kResultInitFailed;
        }
    } else {
        rc = kaSeaEncBasicInit(enc);
        if (rc != 0) {
            om_log_line(KA_SEA_LOG_CRIT, func, __LINE__, "kaSeaEncBasicInit failed: %u", rc);
            kaSeaEncDestroy(enc);
            return kResultInitFailed;
        }
        const int post = om_ses_enclosure_post_init(enc, nullptr, nullptr);
        if (post != 0)
            om_log_line(KA_SEA_LOG_WARN, func, __LINE__, "om_ses_enclosure_post_init failed: %d", post);
    }
    *pEnc_hndl = enc;
    return 0;
}

} // namespace

void kaSetSesPlatform(uint32_t platform)
{
    gPtType = platform;
}

uint32_t kaGetSesPlatfrom(void)
{
    return gPtType;
}

// Type 7, which sesDetectEncTypeByPn gives when no key matches, falls to the default;
// sesDetectPlatfrom turns that answer into result 17.
uint32_t kaGetSesPlatfromByEncType(uint32_t enc_type)
{
    switch (enc_type) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 8:
        return KA_SES_PLATFORM_PMC;
    case 9: case 10:
        return KA_SES_PLATFORM_LSI;
    default:
        return KA_SES_PLATFORM_UNKNOWN;
    }
}

kaSesPlatformScan s_scan_supported_pages(om::ByteReader page)
{
    kaSesPlatformScan scan = {0, false, KA_SES_PLATFORM_UNKNOWN, 0};
    const auto code = page.u8(0);
    if (!code || *code != kPageSupported) {
        KA_LOG_CRIT("supported page rsp page code 0x%02x  invalid", code ? *code : 0xFFu);
        scan.result = kResultFailed;
        return scan;
    }
    const auto page_len = page.be16(2);
    if (!page_len || *page_len > kMaxSupportedLen) {
        KA_LOG_CRIT("supported page rsp  page_len [%hu] invalid",
                    static_cast<unsigned short>(page_len ? *page_len : 0));
        scan.result = kResultFailed;
        return scan;
    }
    // The page length excludes the four header bytes: a length of 6 needs 10 received bytes.
    const auto codes = page.sub(4, *page_len);
    if (!codes) {
        KA_LOG_CRIT("supported page rsp of %zu bytes shorter than its page_len [%hu]", page.size(),
                    static_cast<unsigned short>(*page_len));
        scan.result = kResultFailed;
        return scan;
    }
    // The device's list order decides, not a preference among the codes: for 00h, 10h, 3Fh the
    // walk stops at 10h and reports PMC with CLI page 10h.
    for (uint8_t c : codes->span()) {
        if (c == kPageLsi) {
            scan.found = true;
            scan.platform = KA_SES_PLATFORM_LSI;
            break;
        }
        if (s_is_cli_page(c)) {
            scan.found = true;
            scan.platform = KA_SES_PLATFORM_PMC;
            scan.cli_page = c;
            break;
        }
    }
    return scan;
}

uint32_t sesDetectPlatfrom(kaSeaEnc *enc, uint32_t *platForm)
{
    assert(((void *)0) != platForm);
    *platForm = KA_SES_PLATFORM_UNKNOWN;

    kaSeaDataBuf page = {nullptr, 0};
    const uint32_t rc = static_cast<uint32_t>(kaSeaReceiveDiagPage(enc, kPageSupported, &page));
    if (rc != 0) {
        kaSeaLogWarn("[%s] failed to process SES_PAGE_SUPPORTED page", __func__);
        ses_reason_page_failed(kPageSupported, "Supported Pages", static_cast<int>(rc));
        if (page.data)
            kaSeaRelDataBuf(&page);
        return rc;
    }
    const kaSesPlatformScan scan = s_scan_supported_pages(om::ByteReader(page.data, page.len));
    if (page.data)
        kaSeaRelDataBuf(&page);
    if (scan.result != 0) {
        om_reason_set("page 00h (Supported Pages) is malformed");
        return scan.result;
    }

    if (scan.found) {
        *platForm = scan.platform;
        if (scan.platform == KA_SES_PLATFORM_PMC && !kaSeaSettingsGet()->cli_page_by_type)
            kaSeaSetCliPageNo(enc, scan.cli_page);
        if (scan.platform == KA_SES_PLATFORM_LSI) {
            /* No initialisation of the LSI platform decides the model:
             * take it from the product identification, among the LSI
             * models only (unknown when none matches, or the INQUIRY
             * fails), so that no other model's package passes for it. */
            uint32_t enc_type = kEncTypeUnknown;
            if (sesDetectLsiEncType(kaSeaGetEncDevHandle(enc), &enc_type) != 0)
                enc_type = kEncTypeUnknown;
            kaSeaSetEncType(enc, enc_type);
        }
        return 0;
    }

    uint32_t enc_type = kEncTypeUnknown;
    const uint32_t inq = sesDetectEncTypeByPn(kaSeaGetEncDevHandle(enc), &enc_type);
    if (inq != 0) {
        char text[160];
        om_reason_set("the product identification could not be read: INQUIRY %s",
                      om_scsi_result_str(om_scsi_last_result(), text, sizeof text));
        return inq;
    }
    kaSeaSetEncType(enc, enc_type);
    *platForm = kaGetSesPlatfromByEncType(enc_type);
    if (*platForm == KA_SES_PLATFORM_UNKNOWN) {
        om_reason_set("page 00h names no platform and the product identification no known model");
        return kResultFailed;
    }
    return 0;
}

uint32_t sesDetectEncTypeByPn(int fd, uint32_t *enc_type)
{
    return s_enc_type_by_pn(fd, KA_SES_PLATFORM_UNKNOWN, enc_type);
}

uint32_t sesDetectLsiEncType(int fd, uint32_t *enc_type)
{
    return s_enc_type_by_pn(fd, KA_SES_PLATFORM_LSI, enc_type);
}

namespace {

uint32_t s_enc_type_by_pn(int fd, uint32_t platform, uint32_t *enc_type)
{
    assert(enc_type);
    *enc_type = kEncTypeUnknown;

    uint8_t inq[kStdInqLen] = {};
    uint32_t got = 0;
    const int rc = scsi_wp_inq_len(fd, 0, 0, kStdInqLen, inq, &got);
    if (rc != 0) {
        kaSeaLogCrit("[%s] fd %d doesn't respond to a SCSI INQUIRY", __func__, fd);
        return static_cast<uint32_t>(rc);
    }

    /* Only the bytes that arrived count; missing ones read as NUL. */
    char product[kProductLen + 1] = {};
    const om::ByteReader data(inq, got < kStdInqLen ? got : kStdInqLen);
    const om::ByteReader pid = data.tail(kProductOff).prefix(kProductLen);
    pid.copy(0, product, pid.size());
    kaSeaNToLower(product, product, kProductLen);

    for (uint32_t type = 0; type <= kEncTypeLast; type++) {
        if (platform != KA_SES_PLATFORM_UNKNOWN && kaGetSesPlatfromByEncType(type) != platform)
            continue;
        const char *key_text = om_get_enc_pn_key(type);
        if (!key_text || !*key_text)
            continue;
        char key[kKeyLen + 1] = {}; /* stays terminated whatever the key's length */
        kaSeaNToLower(key, key_text, kKeyLen);
        if (std::strstr(product, key)) {
            *enc_type = type;
            break;
        }
    }
    return 0;
}

} // namespace

// The destination has to be zero-filled or already terminated, as both buffers in
// sesDetectEncTypeByPn are. The cast to unsigned char is needed because tolower is undefined for
// negative values other than EOF.
void kaSeaNToLower(char *dst, const char *src, size_t n)
{
    for (size_t i = 0; i < n && src[i] != '\0'; i++)
        dst[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(src[i])));
}

uint32_t kaDiagToolEncInit(const char *path, kaSeaEnc **pEnc_hndl)
{
    return s_tool_enc_init(__func__, path, pEnc_hndl);
}

uint32_t kaCliOverSesToolEncInit(const char *path, kaSeaEnc **pEnc_hndl)
{
    return s_tool_enc_init(__func__, path, pEnc_hndl);
}

uint32_t kaFwUpgreadEncInit(const char *path, kaSeaEnc **pEnc_hndl)
{
    return s_tool_enc_init(__func__, path, pEnc_hndl);
}

uint32_t kaDiagToolEncReopen(const char *path, kaSeaEnc **pEnc_hndl)
{
    return s_tool_enc_init("kaDiagToolEncInit", path, pEnc_hndl, false);
}

// Passes the name of kaFwUpgreadEncInit, so log lines from a reopen read the same as those from
// the first open.
uint32_t kaFwUpgreadEncReopen(const char *path, kaSeaEnc **pEnc_hndl)
{
    return s_tool_enc_init("kaFwUpgreadEncInit", path, pEnc_hndl, false);
}

void kaSesToolTellInitFailure(const char *path)
{
    std::fflush(stdout);
    std::fprintf(stderr, "Error: cannot initialise %s: %s\n", path, om_reason()[0] ? om_reason() : "no reason given");
}

const char *kaSesToolFailureWords(int rc, char *buf, size_t size)
{
    const om_scsi_result last = om_scsi_last_result();
    if (last != 0)
        return om_scsi_result_str(last, buf, size);
    std::snprintf(buf, size, "result %d", rc);
    return buf;
}

uint32_t kaSesToolEncInit(const char *path, kaSeaEnc **pEnc_hndl)
{
    return s_tool_enc_init(__func__, path, pEnc_hndl);
}

kaSesToolMgr *kaGetSesToolMgr(void)
{
    return &g_sesToolEncMgr;
}

// The slot takes over the handle: kaDestorySesToolMgr will destroy it, so the caller must not do
// so as well.
int kaInitSesToolMgr(kaSeaEnc *enc)
{
    g_sesToolEncMgr.enc = enc;
    return 0;
}

// Emptying the slot makes a second call harmless, as it finds nothing to destroy.
void kaDestorySesToolMgr(void)
{
    if (g_sesToolEncMgr.enc)
        kaSeaEncDestroy(g_sesToolEncMgr.enc);
    g_sesToolEncMgr.enc = nullptr;
}
