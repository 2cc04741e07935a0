/* Stores to three variables defined elsewhere, so the object needs them all and exports nothing. */
extern int d, c, b;

static void __attribute__((used)) foo(void) {
    d = 0;
    c = d;
    b = c;
}
