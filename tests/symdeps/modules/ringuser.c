/* Stores to from_loop1, defined elsewhere, so the object needs it and exports nothing. */
extern int from_loop1;

static void __attribute__((used)) foo(void) { from_loop1 = 0; }
