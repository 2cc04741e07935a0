/* Stores to a variable that is only declared, which leaves one need and no export. */
extern int undefined;

static void __attribute__((used)) foo(void) { undefined = 1; }
