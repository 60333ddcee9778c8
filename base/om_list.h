/*
 * Intrusive circular doubly linked list, and the two helpers of a growable
 * page buffer.
 *
 * List: a node (and the head) starts with the two links. An empty list's head
 * points to itself both ways; the list runs circular through its head. Nodes
 * belong to whoever allocated them: the owner of a list frees its nodes.
 *
 * Page buffer: any record laid out {data pointer, used length, capacity},
 * such as the enclosure handle's page buffers; the helpers take it by its
 * three members in that order, whatever their names.
 */
#ifndef SESENC_BASE_OM_LIST_H
#define SESENC_BASE_OM_LIST_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

struct list_head {
    list_head *next;
    list_head *prev;
};

inline void list_init(list_head *head)
{
    head->next = head;
    head->prev = head;
}

inline bool list_empty(const list_head *head)
{
    return head->next == head;
}

/* Links node between the head's last node and the head. */
inline void list_add_tail(list_head *node, list_head *head)
{
    list_head *last = head->prev;
    node->next = head;
    node->prev = last;
    last->next = node;
    head->prev = node;
}

/* Links node directly after the head. */
inline void list_add(list_head *node, list_head *head)
{
    list_head *first = head->next;
    node->next = first;
    node->prev = head;
    first->prev = node;
    head->next = node;
}

/* Joins node's neighbours to each other; node's own links are left as they
 * were, so a walk may step on from it. */
inline void list_del(list_head *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
}

/* The record of type T that holds the link ptr as its member m. */
#define list_entry(ptr, T, m) \
    reinterpret_cast<T *>(reinterpret_cast<char *>(ptr) - offsetof(T, m))

/* Copies the buffer's used length of bytes from source (which holds
 * source_len bytes) into the buffer's storage. 0; -1 with nothing copied for
 * a null record, storage or source, or a used length above the capacity or
 * the source length. */
template <typename PageBuf>
int cpk_data_write(PageBuf *buffer, const void *source, uint64_t source_len)
{
    if (!buffer || !source)
        return -1;
    auto &[data, used, capacity] = *buffer;
    static_assert(std::is_pointer_v<std::remove_reference_t<decltype(data)>>);
    if (!data || used > capacity || used > source_len)
        return -1;
    if (used)
        std::memcpy(data, source, static_cast<size_t>(used));
    return 0;
}

/* Frees the buffer's storage (when both exist) and clears its data pointer;
 * the lengths are left as they are. */
template <typename PageBuf>
void cpk_data_free(PageBuf *buffer)
{
    if (!buffer)
        return;
    auto &[data, used, capacity] = *buffer;
    (void)used;
    (void)capacity;
    if (data) {
        std::free(data);
        data = nullptr;
    }
}

#endif
