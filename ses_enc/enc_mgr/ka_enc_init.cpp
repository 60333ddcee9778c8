#include "ses_enc/enc_mgr/ka_enc_init.h"

#include <cstring>

#include "base/ka_settings.h"
#include "base/om_buf.h"
#include "base/om_log.h"
#include "base/om_reason.h"
#include "scsi/om_scsi.h"
#include "ses_enc/enc_mgr/ka_cli_answer.h"
#include "ses_enc/enc_mgr/ka_enc_fru.h"
#include "ses_enc/enc_mgr/ka_enc_mgr.h"
#include "ses_enc/enti_sens/ka_enc_inv.h"
#include "ses_enc/enti_sens/ka_enti_sens.h"
#include "ses_enc/enti_sens/ka_rel_tree.h"
#include "ses_enc/enti_sens/ka_type_names.h"
#include "ses_enc/ses/ka_diag_page.h"
#include "ses_enc/ses/ka_ses_elem.h"
#include "ses_enc/ses/ka_ses_page.h"

namespace {

constexpr uint32_t s_vpd_unit_sn = 0x80;

/* Reads the unit serial number page into the scratch buffer: 0 or the
 * read's code (logged). */
int s_read_unit_sn(kaSeaEnc *enc)
{
    // The scratch page buffer is shared by the handle, so its contents hold only until the next
    // user reads into it; the serial number is therefore decoded straight after the read. The
    // decoder's own result is dropped, and 0 means just that the page was read.
    kaSeaPageBuf &buf = enc->pages[KA_SEA_PAGE_SCRATCH];
    const int rc = ses_process_vpd_page(enc->fd, s_vpd_unit_sn, &buf);
    if (rc != 0) {
        KA_LOG_CRIT("[%s] could not process vpd page. error code:%d", __func__, rc);
        return rc;
    }
    (void)ses_decode_sn_vpd_page(&buf, enc);
    return 0;
}

/* A page read whole that its decoding or the control page built from it
 * refused. */
int s_page_refused(uint32_t code, const char *what, int rc)
{
    if (rc != 0)
        om_reason_set("page %02Xh (%s) is malformed or does not agree with the configuration (%d)", code, what, rc);
    return rc;
}

int s_wait_ready(kaSeaEnc *enc)
{
    // Both a transport failure (17 from the wait) and a unit that stays busy end up as 18 here, so
    // callers cannot tell them apart.
    if (kaSeaWaitEncUnitReady(enc->fd) != 0) {
        KA_LOG_CRIT("Ses Enclousre device is busy");
        return 18;
    }
    return 0;
}

int s_supported_pages(kaSeaEnc *enc)
{
    kaSeaDataBuf page = {};
    int rc = 0;
    for (uint32_t i = 0; i < KA_SEA_SUPPORTED_PAGE_TRIES; i++) {
        rc = kaSeaReceiveDiagPage(enc, KA_SEA_DPC_SUPPORTED, &page);
        if (rc == 0)
            break;
        KA_LOG_WARN("[%s] failed to process SES_PAGE_SUPPORTED page", __func__);
        ka_cli_sleep_ms(1000);
    }
    if (rc != 0) {
        KA_LOG_CRIT("[%s] failed to process SES_PAGE_SUPPORTED page", __func__);
        ses_reason_page_failed(KA_SEA_DPC_SUPPORTED, "Supported Pages", rc);
        return rc;
    }
    rc = ses_decode_supported_page(page.data, page.len, enc);
    if (page.data)
        kaSeaRelDataBuf(&page);
    if (rc != 0)
        s_page_refused(KA_SEA_DPC_SUPPORTED, "Supported Pages", rc);
    return rc;
}

/* Reads one status page into one of the handle's buffers (logged). */
int s_read_page(kaSeaEnc *enc, uint32_t code, kaSeaPageBufIdx idx, const char *what)
{
    const int rc = ses_process_status_page(enc->fd, code, &enc->pages[idx]);
    if (rc != 0) {
        KA_LOG_CRIT("[%s] could not process %s diagnostic page.", __func__, what);
        ses_reason_page_failed(code, what, rc);
    }
    return rc;
}

/* Copies an element's status descriptor into its previous status (and
 * the status the scans saw last). */
void s_snapshot(kaSeaElem *e)
{
    if (e->elem_stat.data && e->elem_stat.len >= sizeof e->prev_stat) {
        std::memcpy(e->prev_stat, e->elem_stat.data, sizeof e->prev_stat);
        std::memcpy(e->seen_stat, e->prev_stat, sizeof e->seen_stat);
    }
}

} // namespace

void ses_reason_page_failed(uint32_t code, const char *what, int rc)
{
    /* Only the answer to the read that failed: a step that failed before
     * its command (no memory) must not name an earlier command's answer. */
    const om_scsi_result answer = om_scsi_last_result_for(rc);
    char text[160];
    if (answer != 0)
        om_reason_set("page %02Xh (%s) could not be read: %s", code, what, om_scsi_result_str(answer, text, sizeof text));
    else if (rc == KA_SEA_NO_MEMORY || rc == KA_SEA_DATABUF_NO_MEMORY)
        om_reason_set("page %02Xh (%s) could not be read: no memory", code, what);
    else
        om_reason_set("page %02Xh (%s) came back short or malformed (%d)", code, what, rc);
}

int kaSeaEncLightLevelInit(kaSeaEnc *enc)
{
    if (!enc)
        return 2;
    if (const int rc = s_wait_ready(enc))
        return rc;
    if (ses_get_firmware_revision(enc) != 0) {
        KA_LOG_WARN("ses_get_firmware_revision failed !");
        om_reason_set("the firmware revision (standard INQUIRY) could not be read");
        return 17;
    }
    if (kaSeaSettingsGet()->light_init_unit_sn) {
        const int rc = s_read_unit_sn(enc);
        if (rc != 0)
            om_reason_set("the unit serial number (VPD page 80h) could not be read (%d)", rc);
        return rc;
    }
    return 0;
}

int ses_get_enclosure(kaSeaEnc *enc)
{
    if (!enc)
        return 2;
    int rc = s_supported_pages(enc);
    if (rc != 0)
        return rc;

    kaSeaPageBuf *pages = enc->pages;
    if ((rc = s_read_page(enc, KA_SEA_DPC_CONFIG, KA_SEA_PAGE_CONFIG, "Configuration")) != 0)
        return rc;
    if ((rc = ses_decode_configuration_page(&pages[KA_SEA_PAGE_CONFIG], enc)) != 0)
        return s_page_refused(KA_SEA_DPC_CONFIG, "Configuration", rc);

    /* 02h, 05h, 07h in the table's order: each read and walked, and a page
     * with an out-going twin given that page. */
    for (const kaSeaStatusPageRow &row : ses_status_pages()) {
        if ((rc = s_read_page(enc, row.code, row.in, row.name)) != 0)
            return rc;
        kaSeaPageBuf &in = pages[row.in];
        if ((rc = row.walk(&in, enc)) != 0)
            return s_page_refused(row.code, row.name, rc);
        if (row.out == KA_SEA_PAGE_BUF_NUM)
            continue;
        if ((rc = ses_alloc_control_page(enc, row.code, static_cast<uint32_t>(in.len))) != 0 ||
            (rc = row.out_walk(&pages[row.out], enc)) != 0)
            return s_page_refused(row.code, row.name, rc);
    }

    /* Without a unit serial number the enclosure is still usable. */
    (void)s_read_unit_sn(enc);
    return 0;
}

int kaSeaEncBasicInit(kaSeaEnc *enc)
{
    if (!enc)
        return 2;
    if (const int rc = s_wait_ready(enc))
        return rc;
    const int rc = ses_get_enclosure(enc);
    if (rc != 0) {
        KA_LOG_WARN("Failed to initialize enclosures.");
        return rc;
    }
    ses_dumpSesEnc(enc);
    return 0;
}

namespace {

/* Snapshot of every entry of the lists whose type takes part in the scan;
 * false at an entry without an element. */
template <typename List, size_t N, typename Entry>
bool s_snapshot_lists(List (&lists)[N], Entry *List::*entries, int (*scanned)(uint32_t))
{
    // N is deduced from the array bound, so t covers every list and doubles as the type number
    // given to scanned. The member pointer lets one loop serve both list kinds, whose entry arrays
    // have different names.
    for (uint32_t t = 0; t < N; t++) {
        if (!scanned(t))
            continue;
        const List &l = lists[t];
        for (uint32_t i = 0; i < l.count; i++) {
            kaSeaElem *e = (l.*entries)[i].elem;
            if (!e)
                return false;
            s_snapshot(e);
        }
    }
    return true;
}

} // namespace

int ses_storePreviousStatus(kaSeaEnc *enc)
{
    if (!enc)
        return 2;
    // Entities go first, and || skips the sensors once an entity entry lacks its element. An
    // element listed both ways is copied twice with the same bytes, which changes nothing.
    if (!s_snapshot_lists(enc->enti_lists, &kaSeaEntityList::entitys, s_isEntityScanEnabled) ||
        !s_snapshot_lists(enc->sens_lists, &kaSeaSensorList::sensors, s_isSensorScanEnabled))
        return 17;
    return 0;
}

int om_ses_enclosure_post_init(kaSeaEnc *enc, const kaSeaEncCfgList *list, void *owner)
{
    if (!enc)
        return -2;
    enc->owner = owner;
    const kaSeaSettings *settings = kaSeaSettingsGet();

    // The type has to be settled first because the capability lookup below is keyed on it. A model
    // that stays unknown returns 17 and ends the post-initialisation before any list or tree is
    // built.
    int rc = ses_decode_enc_type(enc, list);
    if (rc != 0) {
        KA_LOG_CRIT("ses_decode_enc_type failed !");
        return rc;
    }
    KA_LOG_INFO("enclosue type is: %s  !", enc_encType2Str(enc->enc_type));

    // This refresh can replace the serial number, so it runs before the manager id is looked up:
    // that lookup compares list entries with the serial number the handle holds at that moment.
    if (settings->post_init_fru_refresh) {
        rc = kaSeaUpdatePnSnFromEncFru(enc);
        if (rc != 0) {
            KA_LOG_WARN("kaSeaUpdatePnSnFromEncFru failed !");
            return rc;
        }
    }
    if (settings->post_init_mgr_id)
        ses_determin_enc_mgr_id(enc, list);

    // From here on, capability, revision and inventory failures cost only their own data, so they
    // are logged and the sequence goes on.
    if (ses_store_enc_capability(enc) != 0)
        KA_LOG_WARN("ses_store_enc_capability failed !");
    if (ses_get_firmware_revision(enc) != 0)
        KA_LOG_WARN("ses_get_firmware_revision failed !");
    if (ses_analyse_desc_inventory(enc) != 0)
        KA_LOG_WARN("ses_analyse_desc_inventory failed !");

    // The lists are required: the final snapshot walks them, so a failure here stops the sequence.
    rc = ses_buildEntiSensTypeList(enc);
    if (rc != 0) {
        KA_LOG_CRIT("ses_buildEntiSensTypeList failed !");
        return rc;
    }
    // Only negative results count as failure; a positive one passes without a warning.
    if (ses_elemRelationTreeBuild(enc) < 0)
        KA_LOG_WARN("ses_elemRelationTreeBuild failed !");
    ses_patch_enc_idstring(enc);
    ses_patch_temp_sensor_idstring(enc);
    (void)ses_storePreviousStatus(enc);
    return 0;
}

int kaSeaEncInit(kaSeaEnc *enc)
{
    int rc = kaSeaEncBasicInit(enc);
    if (rc != 0) {
        KA_LOG_CRIT("kaSeaEncBasicInit failed");
        return rc;
    }
    // With a null list the model is decided from the part number or the descriptors alone, and the
    // manager id stays 0.
    rc = om_ses_enclosure_post_init(enc, nullptr, nullptr);
    if (rc != 0)
        KA_LOG_CRIT("om_ses_enclosure_post_init Failed\n");
    else
        KA_LOG_INFO("om_ses_enclosure_post_init OK\n");
    return rc;
}

int kaSeaDumpSesEnc(kaSeaEnc *enc)
{
    if (!enc) {
        KA_LOG_WARN("Enclosure handle invalid");
        return -1;
    }
    return ses_dumpSesEnc(enc);
}

int om_enclosure_refresh_page(kaSeaEnc *enc, uint32_t page_code)
{
    return om_ses_get_status_refresh(enc, page_code);
}

int om_enc_status_refresh(kaSeaEnc *enc)
{
    return om_ses_get_status_refresh(enc, KA_SEA_DPC_ENC_STATUS);
}
