#include "base/om_siset_util.h"

#include <cstring>

void om_str_assign(om_sv *v, const char *text, uint64_t n)
{
    if (n >= OM_SV_SIZE_MAX || (n && !text))
        return;
    static const uint8_t zero = 0;
    om_sv_assign(v, text, n); /* reads text first, wherever it lies */
    om_sv_push_back(v, &zero, 1);
}

void om_str_push_back(om_sv *v, const char *text, uint64_t n)
{
    const uint64_t s = om_sv_size(v);
    if (s == 0) {
        om_str_assign(v, text, n);
        return;
    }
    if (n == 0)
        return;
    /* Push the characters after the old zero, then slide them over it and
     * end the string with a zero of its own. */
    uint8_t *p = om_sv_push_back(v, text, n);
    if (!p)
        return;
    std::memmove(p + s - 1, p + s, n);
    p[s + n - 1] = 0;
}

const char *om_str_c(const om_sv *v)
{
    return om_sv_size(v) ? reinterpret_cast<const char *>(om_sv_begin(v)) : "";
}

void om_sfifo_init(om_sfifo *f)
{
    f->head = nullptr;
    f->tail = nullptr;
}

void om_sfifo_push(om_sfifo *f, om_sfifo_node *node)
{
    node->next = nullptr;
    if (!f->head)
        f->head = node;
    else
        f->tail->next = node;
    f->tail = node;
}
