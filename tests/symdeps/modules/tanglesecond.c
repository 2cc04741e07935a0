/*
 * Defines and exports b, and needs e, whose value it copies into b.
 */
#include "export_record.h"

extern int e;
int b;
EXPORT_VARIABLE(b);

static void __attribute__((used)) foo(void) {
    e = 0;
    b = e;
}
