/*
 * Guards one table of callbacks: completeness is checked when it is set, so the getter tests only
 * for null.
 */
#include "line_marks.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

// Only the pointer is kept, so the table must outlive its use.
const LineMarks* g_marks = nullptr;

[[noreturn]] void Missing(const char* what) {
    fprintf(stderr, "cashapp: the receipt's line marks %s\n", what);
    abort();
}

} // namespace

bool LineMarks_Complete(const LineMarks* m) {
    return m && m->CheckReceipt && m->WithdrawRefused && m->AnyMarked && m->LineMarked && m->Transfer;
}

void Receipt_SetLineMarks(const LineMarks* marks) {
    if (!LineMarks_Complete(marks)) Missing("are incomplete");
    g_marks = marks;
}

const LineMarks& Receipt_LineMarks() {
    if (!g_marks) Missing("were never handed in");
    return *g_marks;
}
