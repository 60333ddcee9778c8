/*
 * Exercises two linked lists whose nodes are embedded in the items, and the helpers that fill and
 * free a page buffer. The list tests walk the links themselves and compare the values met, so both
 * the order and the ends are checked. The page buffer test drives one small heap block through a
 * write, several refusals and a release.
 */
#include "base/om_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/om_siset_util.h"

namespace {

// The link does not come first, so list_entry has to subtract its offset to get back to the item.
struct Item {
    int value;
    list_head link;
};

std::vector<int> forward(list_head *head)
{
    std::vector<int> out;
    // The head is a bare list_head outside any Item, so the walk must stop there before list_entry
    // is applied to it.
    for (list_head *p = head->next; p != head; p = p->next)
        out.push_back(list_entry(p, Item, link)->value);
    return out;
}

std::vector<int> backward(list_head *head)
{
    std::vector<int> out;
    // Walking the prev links separately finds a node that was joined in one direction only.
    for (list_head *p = head->prev; p != head; p = p->prev)
        out.push_back(list_entry(p, Item, link)->value);
    return out;
}

TEST(List, AddTailKeepsOrderBothWaysAndDelUnlinks)
{
    list_head head;
    list_init(&head);
    EXPECT_TRUE(list_empty(&head));
    Item items[4] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}};
    for (Item &i : items)
        list_add_tail(&i.link, &head);
    EXPECT_EQ(forward(&head), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(backward(&head), (std::vector<int>{4, 3, 2, 1}));

    list_del(&items[1].link);
    EXPECT_EQ(forward(&head), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(backward(&head), (std::vector<int>{4, 3, 1}));
    /* The removed node keeps its links: a walk can step on from it. */
    EXPECT_EQ(items[1].link.next, &items[2].link);
    EXPECT_EQ(items[1].link.prev, &items[0].link);

    // The removals cover the first node, the last one and finally the sole one left.
    list_del(&items[0].link);
    list_del(&items[3].link);
    EXPECT_EQ(forward(&head), (std::vector<int>{3}));
    list_del(&items[2].link);
    EXPECT_TRUE(list_empty(&head));
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
}

// The node must stay the first member, because the test casts a node pointer straight back to a
// FifoItem.
struct FifoItem {
    om_sfifo_node node;
    int value;
};

TEST(Fifo, PushAppendsAtTheTail)
{
    om_sfifo f;
    om_sfifo_init(&f);
    EXPECT_EQ(f.head, nullptr);
    EXPECT_EQ(f.tail, nullptr);
    // The first node comes with a junk next pointer, so the walk below works only if pushing
    // replaces it.
    FifoItem items[3] = {{{reinterpret_cast<om_sfifo_node *>(0x1)}, 1}, {{}, 2}, {{}, 3}};
    for (FifoItem &i : items)
        om_sfifo_push(&f, &i.node);
    std::vector<int> got;
    for (om_sfifo_node *n = f.head; n; n = n->next)
        got.push_back(reinterpret_cast<FifoItem *>(n)->value);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(f.tail, &items[2].node);
}

/* The shape of a page buffer: {data, used length, capacity}. */
struct PageBuf {
    uint8_t *data;
    uint64_t used;
    uint64_t capacity;
};

TEST(PageBufHelpers, WriteStaysWithinCapacityAndSource)
{
    const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    PageBuf b = {static_cast<uint8_t *>(std::malloc(4)), 4, 4};
    ASSERT_NE(b.data, nullptr);
    std::memset(b.data, 0xEE, 4);
    // The source has 6 bytes but the used length is 4, so 4 are copied and the block is exactly
    // filled.
    EXPECT_EQ(cpk_data_write(&b, src, sizeof src), 0);
    EXPECT_EQ(std::memcmp(b.data, src, 4), 0);

    std::memset(b.data, 0xEE, 4);
    struct Case {
        uint64_t used, capacity, source_len;
    } refused[] = {{5, 4, 6}, {4, 4, 3}};
    // The first case has a used length of 5 above the capacity of 4; the second has a source of 3
    // bytes, shorter than the 4 in use.
    for (const Case &c : refused) {
        b.used = c.used;
        b.capacity = c.capacity;
        EXPECT_EQ(cpk_data_write(&b, src, c.source_len), -1);
        EXPECT_EQ(b.data[0], 0xEE);
    }
    EXPECT_EQ(cpk_data_write(&b, nullptr, 6), -1);
    EXPECT_EQ(cpk_data_write(static_cast<PageBuf *>(nullptr), src, 6), -1);

    b.used = 3;
    b.capacity = 4;
    cpk_data_free(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.used, 3u);
    EXPECT_EQ(b.capacity, 4u);
    cpk_data_free(&b); /* nothing left to free */
    // 3 used, 4 capacity and 6 source bytes would be accepted, so the null data pointer is what
    // causes this refusal.
    EXPECT_EQ(cpk_data_write(&b, src, 6), -1);
    cpk_data_free(static_cast<PageBuf *>(nullptr));
}

} // namespace
