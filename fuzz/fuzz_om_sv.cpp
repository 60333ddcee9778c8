/*
 * Runs the input as a sequence of operations on om_sv vectors and om_str
 * strings and checks every step against a std::vector / std::string model:
 * content, size, the inline/heap form, and refusals that must leave the
 * vector unchanged.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/om_siset_util.h"
#include "base/omset/om_sv.h"

namespace {

constexpr size_t kMaxModel = 1 << 16; /* keeps a run fast */

struct Input {
    const uint8_t *p;
    size_t n;
    uint8_t byte() { return n ? (n--, *p++) : 0; }
    /* A position or count: mostly small, sometimes any 64-bit value. */
    uint64_t number(uint64_t small_range)
    {
        const uint8_t sel = byte();
        if (sel >= 0xF0) {
            uint64_t v = 0;
            for (int i = 0; i < 8; i++)
                v = (v << 8) | byte();
            return v;
        }
        if (sel >= 0xE0)
            return UINT64_MAX - (sel & 0x0F);
        return small_range ? (uint64_t{sel} << 8 | byte()) % small_range : 0;
    }
    std::vector<uint8_t> bytes(size_t count)
    {
        std::vector<uint8_t> out(count);
        for (size_t i = 0; i < count; i++)
            out[i] = n ? byte() : static_cast<uint8_t>(i * 7 + 3);
        return out;
    }
};

struct Checked {
    om_sv v;
    std::vector<uint8_t> model;
};

void check(const Checked &c)
{
    const uint64_t size = om_sv_size(&c.v);
    if (size != c.model.size())
        abort();
    const bool heap = c.v.raw[31] == OM_SV_HEAP_MARK;
    if (heap != (size > OM_SV_INLINE_MAX))
        abort();
    if (!heap && c.v.raw[31] != size)
        abort();
    if (size && std::memcmp(om_sv_begin(&c.v), c.model.data(), size) != 0)
        abort();
}

void expect_unchanged(const Checked &c, const std::vector<uint8_t> &before)
{
    if (c.model != before)
        abort();
    check(c);
}

/* One operation on vector c (other is the source of imports). */
void step(Input &in, Checked &c, Checked &other)
{
    const uint64_t size = c.model.size();
    const bool room = size < kMaxModel;
    switch (in.byte() % 11) {
    case 0: { /* push bytes */
        if (!room)
            break;
        const auto b = in.bytes(in.byte() + (in.byte() & 1) * 256);
        if (!om_sv_push_back(&c.v, b.data(), b.size()))
            abort();
        c.model.insert(c.model.end(), b.begin(), b.end());
        break;
    }
    case 1: { /* push a range of itself */
        if (!room || size == 0)
            break;
        const uint64_t off = in.number(size);
        const uint64_t cnt = in.number(size - off + 1);
        if (off >= size || cnt > size - off)
            break;
        const std::vector<uint8_t> part(c.model.begin() + off, c.model.begin() + off + cnt);
        om_sv_push_back(&c.v, om_sv_begin(&c.v) + off, cnt);
        c.model.insert(c.model.end(), part.begin(), part.end());
        break;
    }
    case 2: { /* insert bytes at any position */
        if (!room)
            break;
        const uint64_t pos = in.number(size + 2);
        const auto b = in.bytes(in.byte());
        const auto before = c.model;
        uint8_t *r = om_sv_insert(&c.v, pos, b.data(), b.size());
        if (pos > size) {
            if (r)
                abort();
            expect_unchanged(c, before);
            break;
        }
        if (!r)
            abort();
        c.model.insert(c.model.begin() + pos, b.begin(), b.end());
        break;
    }
    case 3: { /* insert a range of itself */
        if (!room || size == 0)
            break;
        const uint64_t pos = in.number(size + 1);
        const uint64_t off = in.number(size);
        const uint64_t cnt = in.number(size - (off < size ? off : 0) + 1);
        if (pos > size || off >= size || cnt > size - off)
            break;
        const std::vector<uint8_t> part(c.model.begin() + off, c.model.begin() + off + cnt);
        if (!om_sv_insert(&c.v, pos, om_sv_begin(&c.v) + off, cnt))
            abort();
        c.model.insert(c.model.begin() + pos, part.begin(), part.end());
        break;
    }
    case 4: { /* erase any range */
        const uint64_t pos = in.number(size + 2);
        const uint64_t cnt = in.number(size + 2);
        const auto before = c.model;
        om_sv_erase(&c.v, pos, cnt);
        if (pos > size || cnt > size - pos) {
            expect_unchanged(c, before);
            break;
        }
        c.model.erase(c.model.begin() + pos, c.model.begin() + pos + cnt);
        break;
    }
    case 5: { /* at any position */
        const uint64_t pos = in.number(size + 2);
        const uint8_t *p = om_sv_at(&c.v, pos);
        if ((pos < size) != (p != nullptr))
            abort();
        if (p && *p != c.model[pos])
            abort();
        break;
    }
    case 6:
        om_sv_clear(&c.v);
        c.model.clear();
        break;
    case 7: { /* assign bytes, or a range of itself */
        if (in.byte() & 1) {
            const auto b = in.bytes(in.byte() + (in.byte() & 1) * 256);
            om_sv_assign(&c.v, b.data(), b.size());
            c.model = b;
        } else if (size) {
            const uint64_t off = in.number(size);
            const uint64_t cnt = in.number(size - off + 1);
            if (off >= size || cnt > size - off)
                break;
            const std::vector<uint8_t> part(c.model.begin() + off, c.model.begin() + off + cnt);
            om_sv_assign(&c.v, om_sv_begin(&c.v) + off, cnt);
            c.model = part;
        }
        break;
    }
    case 8: { /* reserve (content unspecified, so it is written afresh) */
        const uint64_t n = in.number(600);
        if (n > kMaxModel && n <= OM_SV_SIZE_MAX)
            break; /* a real allocation of gigabytes: not here */
        uint8_t *p = om_sv_reserve(&c.v, n);
        if (n > OM_SV_SIZE_MAX) {
            if (p)
                abort();
            /* refused: the vector is as it was */
            break;
        }
        if (n && !p)
            abort();
        c.model.assign(n, 0);
        for (uint64_t i = 0; i < n; i++)
            p[i] = c.model[i] = static_cast<uint8_t>(i ^ 0x5A);
        break;
    }
    case 9: /* move the other vector in */
        om_sv_import(&c.v, &other.v);
        c.model.swap(other.model);
        other.model.clear();
        check(other);
        break;
    case 10: { /* refused growth near the 64-bit limit */
        const auto before = c.model;
        const uint8_t b = 0;
        if (om_sv_push_back(&c.v, &b, UINT64_MAX - in.byte()))
            abort();
        if (om_sv_insert(&c.v, 0, &b, UINT64_MAX - in.byte()))
            abort();
        expect_unchanged(c, before);
        break;
    }
    }
    check(c);
}

/* One string operation; the model is the text, the vector holds it and a
 * zero. */
void str_step(Input &in, om_sv &s, std::string &model)
{
    switch (in.byte() % 4) {
    case 0: { /* push text; the text given may run on past n */
        if (model.size() >= kMaxModel)
            break;
        const auto b = in.bytes(in.byte());
        const uint64_t n = b.empty() ? 0 : in.number(b.size() + 1);
        if (n > b.size())
            break;
        om_str_push_back(&s, reinterpret_cast<const char *>(b.data()), n);
        model.append(reinterpret_cast<const char *>(b.data()), n);
        break;
    }
    case 1: { /* push a part of itself */
        if (model.size() >= kMaxModel || model.empty())
            break;
        const uint64_t off = in.number(model.size());
        const uint64_t cnt = in.number(model.size() - off + 1);
        if (off >= model.size() || cnt > model.size() - off)
            break;
        const std::string part = model.substr(off, cnt);
        om_str_push_back(&s, om_str_c(&s) + off, cnt);
        model += part;
        break;
    }
    case 2: { /* assign text or a part of itself */
        const uint64_t off = model.empty() ? 0 : in.number(model.size());
        const uint64_t cnt = in.number(model.size() - off + 1);
        if (off > model.size() || cnt > model.size() - off)
            break;
        const std::string part = model.substr(off, cnt);
        om_str_assign(&s, om_str_c(&s) + off, cnt);
        model = part;
        break;
    }
    case 3:
        om_sv_clear(&s);
        model.clear();
        break;
    }
    /* An empty model is either a cleared vector or a lone zero. */
    const uint64_t size = om_sv_size(&s);
    if (size == 0 ? !model.empty() : size != model.size() + 1)
        abort();
    const auto *p = reinterpret_cast<const char *>(om_sv_begin(&s));
    if (size && (std::memcmp(p, model.data(), model.size()) != 0 || p[model.size()] != '\0'))
        abort();
    if (std::strcmp(om_str_c(&s), model.c_str()) != 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    Checked a, b;
    om_sv_init(&a.v);
    om_sv_init(&b.v);
    om_sv s;
    om_sv_init(&s);
    std::string str;
    while (in.n) {
        const uint8_t which = in.byte() % 4;
        if (which == 0)
            step(in, a, b);
        else if (which == 1)
            step(in, b, a);
        else
            str_step(in, s, str);
    }
    om_sv_clear(&a.v);
    om_sv_clear(&b.v);
    om_sv_clear(&s);
    return 0;
}
