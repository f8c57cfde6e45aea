// The record of the job's temporary files.
#include "psi/itempfile.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/errors.h"
#include "base/signal_cleanup.h"
#include "psi/imain.h"

namespace {

// One recorded file. Nodes are only added at the head and marked dead when
// forgotten, so that a signal handler can walk the list at any moment.
struct tempfile_node {
    tempfile_node *next;
    volatile sig_atomic_t live;
    unsigned len;
    char name[1];  // NUL-terminated
};

// The record the signal handlers delete. A handler reaches no instance, so
// this one pointer is process-wide; it names the instance whose record was
// last added to.
qm_main_instance *volatile signal_instance = nullptr;

void delete_recorded(tempfile_node *node)
{
    for (; node != nullptr; node = node->next)
        if (node->live) {
            unlink(node->name);
            node->live = 0;
        }
}

// Run by the SIGINT and SIGTERM handlers.
void tempfile_signal_cleanup()
{
    qm_main_instance *minst = signal_instance;
    if (minst != nullptr)
        delete_recorded(static_cast<tempfile_node *>(minst->tempfiles));
}

tempfile_node *find(const qm_main_instance *minst, const byte *name, unsigned len)
{
    for (auto *node = static_cast<tempfile_node *>(minst->tempfiles); node != nullptr;
         node = node->next)
        if (node->live && node->len == len && std::memcmp(node->name, name, len) == 0)
            return node;
    return nullptr;
}

}  // namespace

int tempfile_record_add(qm_main_instance *minst, const char *name, unsigned len)
{
    auto *node = static_cast<tempfile_node *>(std::malloc(sizeof(tempfile_node) + len));
    if (node == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memcpy(node->name, name, len);
    node->name[len] = 0;
    node->len = len;
    node->live = 1;
    node->next = static_cast<tempfile_node *>(minst->tempfiles);
    minst->tempfiles = node;
    signal_instance = minst;
    qp_signal_cleanup_add(tempfile_signal_cleanup);
    return 0;
}

bool tempfile_record_has(const qm_main_instance *minst, const byte *name, unsigned len)
{
    return find(minst, name, len) != nullptr;
}

void tempfile_record_remove(qm_main_instance *minst, const byte *name, unsigned len)
{
    for (tempfile_node *node; (node = find(minst, name, len)) != nullptr;)
        node->live = 0;
}

void tempfile_record_delete_all(qm_main_instance *minst)
{
    auto *head = static_cast<tempfile_node *>(minst->tempfiles);
    delete_recorded(head);
    if (signal_instance == minst) {
        signal_instance = nullptr;
        qp_signal_cleanup_remove(tempfile_signal_cleanup);
    }
    minst->tempfiles = nullptr;
    while (head != nullptr) {
        tempfile_node *next = head->next;
        std::free(head);
        head = next;
    }
}
