/* Builds configuration and status pages for the page-layer tests. */
#ifndef SESENC_SES_ENC_SES_TESTS_SES_PAGE_BUILDER_H
#define SESENC_SES_ENC_SES_TESTS_SES_PAGE_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace sestest {

struct HdrSpec {
    uint8_t type;
    uint8_t count;
    std::string text;
    uint8_t subenc = 0;
};

struct DescSpec {
    uint8_t rel_id = 1;
    uint8_t procs = 1;
    uint8_t hdrs = 0;             /* number of headers this descriptor claims */
    uint8_t len_byte = 36;        /* descriptor length byte (bytes after byte 3) */
    uint8_t fill = 0;             /* value of bytes 4 .. end */
};

inline void put16(std::vector<uint8_t> &p, size_t off, size_t v)
{
    p[off] = static_cast<uint8_t>(v >> 8);
    p[off + 1] = static_cast<uint8_t>(v);
}

/* Page 01h: the descriptors, then the headers (all of them, in order), then
 * the texts. Each descriptor's header count is taken from its spec. */
inline std::vector<uint8_t> config_page(const std::vector<DescSpec> &descs,
                                        const std::vector<HdrSpec> &hdrs)
{
    std::vector<uint8_t> p(8, 0);
    p[0] = 0x01;
    p[1] = static_cast<uint8_t>(descs.size() - 1);
    for (const DescSpec &d : descs) {
        const size_t off = p.size();
        p.resize(off + 4 + d.len_byte, d.fill);
        p[off] = static_cast<uint8_t>((d.rel_id << 4) | d.procs);
        p[off + 1] = 0;
        p[off + 2] = d.hdrs;
        p[off + 3] = d.len_byte;
    }
    for (const HdrSpec &h : hdrs) {
        p.push_back(h.type);
        p.push_back(h.count);
        p.push_back(h.subenc);
        p.push_back(static_cast<uint8_t>(h.text.size()));
    }
    for (const HdrSpec &h : hdrs)
        p.insert(p.end(), h.text.begin(), h.text.end());
    put16(p, 2, p.size() - 4);
    return p;
}

/* One descriptor of a single-subenclosure page claiming every header. */
inline std::vector<uint8_t> config_page(const std::vector<HdrSpec> &hdrs)
{
    DescSpec d;
    d.hdrs = static_cast<uint8_t>(hdrs.size());
    return config_page({d}, hdrs);
}

/* Page 02h or 05h of the configuration: each descriptor's bytes are
 * {code, 0, index of the descriptor in the page, 0}. */
inline std::vector<uint8_t> status_page(uint8_t code, const std::vector<HdrSpec> &hdrs)
{
    std::vector<uint8_t> p(8, 0);
    p[0] = code;
    p[4] = 0x12;
    p[7] = 0x34;
    size_t n = 0;
    for (const HdrSpec &h : hdrs)
        for (size_t j = 0; j <= h.count; j++, n++)
            p.insert(p.end(), {0x01, 0, static_cast<uint8_t>(n), 0});
    put16(p, 2, p.size() - 4);
    return p;
}

/* Page 07h: the overall descriptor of each header carries "O<h>", element
 * j of header h the text "<h>.<j>". */
inline std::vector<uint8_t> desc_page(const std::vector<HdrSpec> &hdrs)
{
    std::vector<uint8_t> p(8, 0);
    p[0] = 0x07;
    auto add = [&](const std::string &t) {
        p.insert(p.end(), {0, 0, static_cast<uint8_t>(t.size() >> 8), static_cast<uint8_t>(t.size())});
        p.insert(p.end(), t.begin(), t.end());
    };
    for (size_t h = 0; h < hdrs.size(); h++) {
        /* Appended, not "O" + ...: g++ 12 -O3 misreads that operator+. */
        std::string overall("O");
        overall += std::to_string(h);
        add(overall);
        for (size_t j = 0; j < hdrs[h].count; j++)
            add(std::to_string(h) + "." + std::to_string(j));
    }
    put16(p, 2, p.size() - 4);
    return p;
}

} // namespace sestest

#endif
