/*
 * Defines and exports c, while its uses of e and b leave those two undefined.
 */
#include "export_record.h"

extern int e, b;
int c;
EXPORT_VARIABLE(c);

static void __attribute__((used)) foo(void) {
    e = 0;
    b = e;
    c = b;
}
