/*
 * Test helper: a handle whose element model comes from a configuration page
 * and an element descriptor page built here and decoded by the page layer,
 * without a device.
 *
 *   EncBuilder b;
 *   b.product("T6630-D1963-04").type(0x17, "Slots", {"Slot00", "Slot01"});
 *   EncBuilder::Ptr enc = b.build_ptr();
 */
#ifndef SESENC_SES_ENC_ENTI_SENS_TESTS_ENC_BUILDER_H
#define SESENC_SES_ENC_ENTI_SENS_TESTS_ENC_BUILDER_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ses_enc/ses/ka_ses_enc.h"
#include "ses_enc/ses/ka_ses_page.h"

/* Collects an element model through chained setters and turns it into a kaSeaEnc without a device.
   build() writes the collected state out as configuration, element descriptor and enclosure status
   pages, stores each in the handle and runs the page decoders over them, the configuration page
   first. The three page functions walk types_ in the order of the type() calls, which keeps
   headers, descriptors and status elements aligned. build_ptr() ties the handle to release(),
   because the handle and its buffers come from the C allocator. */
class EncBuilder {
public:
    EncBuilder &product(const std::string &p)
    {
        product_ = p;
        return *this;
    }
    EncBuilder &logical_id(uint64_t id)
    {
        logical_id_ = id;
        return *this;
    }
    EncBuilder &rel_es_proc_id(uint8_t id)
    {
        rel_id_ = id;
        return *this;
    }
    /* One element type: its type text and one descriptor text per element. */
    EncBuilder &type(uint8_t elem_type, const std::string &text, const std::vector<std::string> &descs)
    {
        /* Keep to 255 descriptors and 255 text bytes per type: config_page() stores both counts in
           one byte, while the other two pages write an entry for every element. */
        types_.push_back({elem_type, text, descs});
        return *this;
    }
    /* n elements named by fmt with the index (printf "%d"). */
    EncBuilder &types_n(uint8_t elem_type, const std::string &text, unsigned n, const char *fmt)
    {
        std::vector<std::string> d;
        for (unsigned i = 0; i < n; i++) {
            char b[64];
            std::snprintf(b, sizeof b, fmt, i);
            d.push_back(b);
        }
        return type(elem_type, text, d);
    }

    std::vector<uint8_t> config_page() const
    {
        std::vector<uint8_t> p(8, 0);
        p[0] = 0x01;
        /* One enclosure descriptor of 40 bytes (length byte 36). */
        std::vector<uint8_t> d(40, ' ');
        d[0] = static_cast<uint8_t>(rel_id_ << 4 | 1);
        d[1] = 0;
        d[2] = static_cast<uint8_t>(types_.size());
        d[3] = 36;
        /* Most significant byte first: the default id puts 50h in d[4], 01h in d[5] and 00h in
           d[11]. */
        for (int i = 0; i < 8; i++)
            d[4 + i] = static_cast<uint8_t>(logical_id_ >> (56 - 8 * i));
        std::memcpy(&d[12], "RVK     ", 8);
        std::string prod = product_;
        /* Pads or cuts to exactly the 16 bytes copied next, so "TEST-PRODUCT" gains four spaces. */
        prod.resize(16, ' ');
        std::memcpy(&d[20], prod.data(), 16);
        std::memcpy(&d[36], "0100", 4);
        p.insert(p.end(), d.begin(), d.end());
        for (const auto &t : types_) {
            p.push_back(t.elem_type);
            p.push_back(static_cast<uint8_t>(t.descs.size()));
            p.push_back(0);
            p.push_back(static_cast<uint8_t>(t.text.size()));
        }
        /* A second loop, since the type texts start only after the last type header. */
        for (const auto &t : types_)
            p.insert(p.end(), t.text.begin(), t.text.end());
        set_len(p);
        return p;
    }

    std::vector<uint8_t> desc_page() const
    {
        std::vector<uint8_t> p(8, 0);
        p[0] = 0x07;
        for (const auto &t : types_) {
            /* The type's overall descriptor, of length 0, precedes those of its elements. */
            p.insert(p.end(), {0, 0, 0, 0});
            for (const auto &s : t.descs) {
                /* The length is 16 bits, high byte first; an empty text still yields this
                   four-byte header, so later elements keep their index. */
                p.insert(p.end(), {0, 0, static_cast<uint8_t>(s.size() >> 8), static_cast<uint8_t>(s.size())});
                p.insert(p.end(), s.begin(), s.end());
            }
        }
        set_len(p);
        return p;
    }

    /* A status page with every element's status set to OK (01h 00h 00h n). */
    std::vector<uint8_t> status_page() const
    {
        std::vector<uint8_t> p(8, 0);
        p[0] = 0x02;
        for (const auto &t : types_) {
            p.insert(p.end(), {0, 0, 0, 0});
            for (size_t i = 0; i < t.descs.size(); i++)
                p.insert(p.end(), {0x01, t.elem_type, 0, static_cast<uint8_t>(i)});
        }
        set_len(p);
        return p;
    }

    /* The decoded handle (fd -1); null after a failed ASSERT. */
    kaSeaEnc *build() const
    {
        /* Zeroed memory leaves unbuilt lists and buffers null, which release() can pass to free(). */
        auto *enc = static_cast<kaSeaEnc *>(std::calloc(1, sizeof(kaSeaEnc)));
        enc->fd = -1;
        list_init(&enc->hdd_list);
        load(enc->pages[KA_SEA_PAGE_CONFIG], config_page());
        load(enc->pages[KA_SEA_PAGE_ELEM_DESC], desc_page());
        load(enc->pages[KA_SEA_PAGE_ENC_STAT], status_page());
        /* The configuration goes first because the other two pages carry no element counts of
           their own. EXPECT records a failure and carries on, so the handle is returned even then. */
        EXPECT_EQ(ses_decode_configuration_page(&enc->pages[KA_SEA_PAGE_CONFIG], enc), 0);
        EXPECT_EQ(ses_decode_desc_page(&enc->pages[KA_SEA_PAGE_ELEM_DESC], enc), 0);
        EXPECT_EQ(ses_decode_enc_status_page(&enc->pages[KA_SEA_PAGE_ENC_STAT], enc), 0);
        return enc;
    }

    /* Frees what build() made and the lists built on it. */
    static void release(kaSeaEnc *enc)
    {
        if (!enc)
            return;
        for (auto &p : enc->pages)
            std::free(p.data);
        for (auto &g : enc->groups)
            std::free(g.elems);
        for (auto &l : enc->enti_lists)
            std::free(l.entitys);
        for (auto &l : enc->sens_lists)
            std::free(l.sensors);
        if (enc->unit_sn.data)
            kaSeaRelDataBuf(&enc->unit_sn);
        std::free(enc);
    }
    using Ptr = std::unique_ptr<kaSeaEnc, void (*)(kaSeaEnc *)>;
    Ptr build_ptr() const { return Ptr(build(), release); }

private:
    struct Type {
        uint8_t elem_type;
        std::string text;
        std::vector<std::string> descs;
    };
    static void set_len(std::vector<uint8_t> &p)
    {
        /* The length field leaves out the first four bytes: a bare 8-byte page gets 4. The page
           must hold at least those four bytes. */
        const size_t n = p.size() - 4;
        p[2] = static_cast<uint8_t>(n >> 8);
        p[3] = static_cast<uint8_t>(n);
    }
    static void load(kaSeaPageBuf &buf, const std::vector<uint8_t> &page)
    {
        /* Allocated with malloc to match the free() in release(); the bytes are copied because the
           source vector is a temporary. */
        buf.data = static_cast<uint8_t *>(std::malloc(page.size()));
        std::memcpy(buf.data, page.data(), page.size());
        buf.len = buf.cap = page.size();
    }

    std::string product_ = "TEST-PRODUCT";
    uint64_t logical_id_ = 0x50015b2100a4e000ull;
    uint8_t rel_id_ = 1;
    std::vector<Type> types_;
};

#endif
