/*
 * Helpers of the SCSI device inventory: zero-terminated strings held in an
 * om_sv, and a singly linked FIFO of caller-owned nodes.
 */
#ifndef SESENC_BASE_OM_SISET_UTIL_H
#define SESENC_BASE_OM_SISET_UTIL_H

#include <cstdint>

#include "base/omset/om_sv.h"

/* A string in an om_sv: the characters and a terminating zero, the size
 * counting the zero. */

/* Sets the string to the n characters at text (n + 1 bytes with the zero). */
void om_str_assign(om_sv *v, const char *text, uint64_t n);

/* Appends the n characters at text and keeps the string zero-terminated; on
 * an empty vector it is om_str_assign. The text may lie inside v. */
void om_str_push_back(om_sv *v, const char *text, uint64_t n);

/* The string's characters, "" for an empty vector. */
const char *om_str_c(const om_sv *v);

/* FIFO of nodes whose first member is an om_sfifo_node. The FIFO does not own
 * its nodes. */
struct om_sfifo_node {
    om_sfifo_node *next;
};

struct om_sfifo {
    om_sfifo_node *head;
    om_sfifo_node *tail;
};

void om_sfifo_init(om_sfifo *f);
/* Appends node at the tail. */
void om_sfifo_push(om_sfifo *f, om_sfifo_node *node);

#endif
