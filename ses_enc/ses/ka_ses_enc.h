/*
 * The enclosure handle and the element model records.
 *
 * kaSeaEnc is the library's record of one SES enclosure behind one sg node.
 * It owns seven page buffers (kaSeaPageBuf) into which the SES pages are
 * read, and 26 element groups, indexed by SES element type code, whose
 * element records (kaSeaElem) carry views of their descriptors in those
 * buffers.
 *
 * A view is a kaSeaPageBuf whose data points inside one of the handle's page
 * buffers, with capacity 0 (it owns nothing). Views never dangle: every read
 * of a page buffer through the library is followed by the walk of that page,
 * and a walk first unsets every view of its kind and then sets the views of
 * the elements the page carries; views of elements the page does not carry
 * stay unset (no data, length 0). Giving an out-going buffer new storage
 * unsets its views the same way.
 */
#ifndef SESENC_SES_ENC_SES_KA_SES_ENC_H
#define SESENC_SES_ENC_SES_KA_SES_ENC_H

#include <cstdint>
#include <sys/time.h>

#include "base/om_buf.h"
#include "base/om_list.h"

/* Number of element groups: SES element type codes 00h to 19h. */
constexpr uint32_t KA_SEA_ELEM_GROUP_NUM = 26;
/* Entity types (device slot .. drive) and sensor types (temperature .. fan). */
constexpr uint32_t KA_SES_ENTI_TYPE_NUM = 7;
constexpr uint32_t KA_SEA_SES_SENS_TYPE_NUM = 4;
/* Entries of one entity or sensor list, at most. */
constexpr uint32_t KA_SEA_LIST_MAX = 60;

/* The handle's page buffers. */
enum kaSeaPageBufIdx : uint32_t {
    KA_SEA_PAGE_CONFIG = 0,       /* page 01h */
    KA_SEA_PAGE_ELEM_DESC = 1,    /* page 07h */
    KA_SEA_PAGE_ENC_CTRL = 2,     /* page 02h, out-going */
    KA_SEA_PAGE_ENC_STAT = 3,     /* page 02h, incoming */
    KA_SEA_PAGE_THRESH_OUT = 4,   /* page 05h, out-going */
    KA_SEA_PAGE_THRESH_IN = 5,    /* page 05h, incoming */
    KA_SEA_PAGE_SCRATCH = 6,      /* VPD 80h and kaSeaReceiveDiagPage */
    KA_SEA_PAGE_BUF_NUM = 7,
};

/* SES element type codes the library names. */
enum kaSeaElemType : uint32_t {
    KA_SEA_ELEM_TYPE_UNSPECIFIED = 0x00,
    KA_SEA_ELEM_TYPE_DEVSLOT = 0x01,
    KA_SEA_ELEM_TYPE_PSU = 0x02,
    KA_SEA_ELEM_TYPE_COOLING = 0x03,
    KA_SEA_ELEM_TYPE_TEMPERATURE = 0x04,
    KA_SEA_ELEM_TYPE_AUD_ALARM = 0x06,
    KA_SEA_ELEM_TYPE_ENC_SC_ELECTRONICS = 0x07,
    KA_SEA_ELEM_TYPE_SCC_C_ELECTRONICS = 0x08,
    KA_SEA_ELEM_TYPE_NV_CACHE = 0x09,
    KA_SEA_ELEM_TYPE_INV_OP_REASON = 0x0A,
    KA_SEA_ELEM_TYPE_UNI_PSU = 0x0B,
    KA_SEA_ELEM_TYPE_ENCLOSURE = 0x0E,
    KA_SEA_ELEM_TYPE_SCSI_PORT_TRAN = 0x0F,
    KA_SEA_ELEM_TYPE_COMM_PORT = 0x11,
    KA_SEA_ELEM_TYPE_VOLTAGE = 0x12,
    KA_SEA_ELEM_TYPE_CURRENT = 0x13,
    KA_SEA_ELEM_TYPE_SCSI_TGT_PORT = 0x14,
    KA_SEA_ELEM_TYPE_SCSI_INI_PORT = 0x15,
    KA_SEA_ELEM_TYPE_SIMPLE_SUBENC = 0x16,
    KA_SEA_ELEM_TYPE_ADSLOT = 0x17,
    KA_SEA_ELEM_TYPE_SASEXP = 0x18,
    KA_SEA_ELEM_TYPE_SASCONN = 0x19,
};

/* The enclosure model of a handle (kaSeaEnc::enc_type). */
enum kaSeaEncType : uint8_t {
    KA_SEA_ENC_TYPE_MO_VARA = 0,
    KA_SEA_ENC_TYPE_MERL_25 = 1,
    KA_SEA_ENC_TYPE_MERL_35 = 2,
    KA_SEA_ENC_TYPE_KALTA = 3,
    KA_SEA_ENC_TYPE_HUNA = 4,
    KA_SEA_ENC_TYPE_TOVAK = 5,
    KA_SEA_ENC_TYPE_QOR = 6,
    KA_SEA_ENC_TYPE_UNKNOWN = 7,
    KA_SEA_ENC_TYPE_MERL = 8,
    KA_SEA_ENC_TYPE_SIDU = 9,
    KA_SEA_ENC_TYPE_BRENN = 10,
};

/* {data, used length, capacity}: a page buffer of the handle, or a view. */
struct kaSeaPageBuf {
    uint8_t *data;
    uint64_t len;
    uint64_t cap;
};

/* One inventory value of an element: display key and value. */
struct kaSeaEleInvInfo {
    char key[48];
    char value[48];
};

/* The inventory of one element, parsed from its descriptor text. */
struct kaSeaEleInvInfoList {
    uint8_t count;
    kaSeaEleInvInfo info[8];
};

/* One possible element of one element type. */
struct kaSeaElem {
    kaSeaPageBuf desc;            /* page 07h descriptor, header included */
    kaSeaEleInvInfoList inv;
    kaSeaPageBuf elem_stat;       /* page 02h status descriptor, 4 bytes */
    kaSeaPageBuf elem_ctrl;       /* page 02h control descriptor, 4 bytes */
    /* event-analysis state */
    uint8_t prev_stat[4];
    uint8_t stat_pending;
    uint8_t pending_stat[4];
    uint8_t alarm_mode;
    uint8_t temp_init_done;
    uint32_t event_count[8];
    uint8_t alarm_countdown;
    int32_t last_normal_value;
    uint8_t temp_event_active;
    /* The descriptor the last scan saw: the changes the alarm-mode filter
     * does not hold back are told against it, so each is told once even
     * while prev_stat stays in alarm mode. */
    uint8_t seen_stat[4];
    kaSeaPageBuf threshold_stat;  /* page 05h threshold-in descriptor, 4 bytes */
    kaSeaPageBuf threshold_ctrl;  /* page 05h threshold-out descriptor, 4 bytes */
    uint32_t run_num;             /* position among all elements, page-01h order */
    uint32_t index;               /* index within its element type */
    uint32_t elem_type;
    uint32_t ctrl_changed;
};

/* The elements of one SES element type. When several type descriptor
 * headers carry one type, their elements follow one another in page-01h
 * order; the group keeps the subenclosure id and type text of the first
 * of them that has elements. */
struct kaSeaElemGroup {
    uint16_t count;
    kaSeaElem *elems;
    uint8_t subenc_id;
    uint16_t type_text_offset;    /* within the type-text area of page 01h */
    uint8_t type_text_len;
};

/* Relation node of an entity or sensor entry. */
struct kaSeaRelNode {
    uint8_t type;
    uint8_t instance;
    uint8_t node_class;           /* 0 entity, 1 sensor */
    kaSeaRelNode *next_sibling;
    kaSeaRelNode *first_child;
    kaSeaRelNode *parent;
};

struct kaSeaEntity {
    kaSeaElem *elem;
    kaSeaRelNode node;
    char id[48];
    uint32_t list_index;
    uint32_t elem_index;
};

struct kaSeaSensor {
    kaSeaElem *elem;
    kaSeaRelNode node;
    char id[48];
    uint32_t list_index;
    uint32_t elem_index;
};

struct kaSeaEntityList {
    uint32_t type;
    uint16_t count;
    uint8_t type_text_len;
    char type_text[65];
    kaSeaEntity *entitys;
};

struct kaSeaSensorList {
    uint32_t type;
    uint16_t count;
    uint8_t type_text_len;
    char type_text[65];
    kaSeaSensor *sensors;
};

/* The last entity operation a monitoring client recorded. */
struct kaSeaEntityLastOp {
    uint8_t operation;
    uint8_t instance;
    uint8_t sub_operation;
    struct timeval time;
};

/* A disk behind a device slot, from page 0Ah. */
struct kaSeaHddElem {
    list_head link;
    uint8_t slot_no;
    uint8_t is_sata;
    uint8_t id_count;
    uint8_t match_pos;
    uint8_t attached_sas_addr[8];
    uint8_t sas_addr[8];
    char dev_name[32];
};

struct kaSeaEventList;
/* The monitoring client's event callback: handler(owner, event list). */
typedef int (*kaSeaEventHandler)(void *owner, kaSeaEventList *list);

/* Longest device path the handle holds (plus its terminator). */
constexpr uint32_t KA_SEA_DEV_PATH_MAX = 255;

struct kaSeaEnc {
    int32_t fd;
    void *owner;
    char dev_name[KA_SEA_DEV_PATH_MAX + 1];
    /* Logical identifier of the last enclosure descriptor of page 01h (data
     * into the page-01h buffer) and that descriptor's length byte. */
    kaSeaPageBuf logic_id;
    kaSeaDataBuf unit_sn;         /* VPD 80h serial number, no terminator */
    uint8_t es_proc_num;
    uint8_t rel_es_proc_id;
    int32_t type_hdr_num;
    uint8_t std_enc_desc[40];     /* bytes 0-39 of the first enclosure descriptor */
    char sn[20];
    uint8_t enc_type;
    uint8_t cli_page;
    uint8_t op_capa[KA_SES_ENTI_TYPE_NUM];
    uint8_t access_capa[KA_SES_ENTI_TYPE_NUM];
    uint8_t page_sup[32];
    kaSeaElemGroup groups[KA_SEA_ELEM_GROUP_NUM];
    list_head hdd_list;           /* of kaSeaHddElem */
    int32_t type_text_offset;     /* type-text area within the page-01h buffer */
    uint8_t mgr_id;
    kaSeaEntityList enti_lists[KA_SES_ENTI_TYPE_NUM];
    kaSeaSensorList sens_lists[KA_SEA_SES_SENS_TYPE_NUM];
    kaSeaEntityLastOp last_op;
    kaSeaPageBuf pages[KA_SEA_PAGE_BUF_NUM];
    uint8_t event_scan;
    kaSeaEventHandler event_handler;
    uint8_t scan_active;          /* 1 while an event scan runs */
};

/* The CLI page code without a handle (callers keep the low byte, FFh). */
constexpr uint32_t KA_SEA_CLI_PAGE_NONE = 0xFFFFFFFFu;

/* Small accessors; each tolerates a null handle. The setters give 0, or
 * KA_SEA_INVALID (2, ka_diag_page.h) without a handle. */
uint32_t kaSeaGetEncType(kaSeaEnc *enc);                /* KA_SEA_ENC_TYPE_UNKNOWN without a handle */
uint32_t kaSeaSetEncType(kaSeaEnc *enc, uint32_t type);
uint32_t kaSeaSetSesEncOwner(kaSeaEnc *enc, void *owner);
uint32_t kaSeaGetCliPageNo(kaSeaEnc *enc);              /* KA_SEA_CLI_PAGE_NONE without a handle */
uint32_t kaSeaSetCliPageNo(kaSeaEnc *enc, uint32_t page);
uint32_t om_get_enc_global_index(kaSeaEnc *enc);        /* the manager id, KA_SEA_INVALID without a handle */

/* Frees everything the handle owns but the handle and its descriptor: the
 * unit serial number, page buffers, element records, entity and sensor
 * entries and disk records. The handle is left empty and reusable. */
void ses_release_enc_model(kaSeaEnc *enc);

/* A view points into a page and has a length. */
inline bool ka_sea_view_set(const kaSeaPageBuf &v)
{
    return v.data != nullptr && v.len > 0;
}

/* A view that holds at least n bytes (a whole 4-byte descriptor, say). */
inline bool ka_sea_view_holds(const kaSeaPageBuf &v, uint64_t n)
{
    return v.data != nullptr && v.len >= n;
}

#endif
