/* Reads and writes three external variables, so the object needs all three and exports none. */
extern int exported3, exported2, exported1;

static void __attribute__((used)) foo(void) {
    exported2 = exported3;
    exported1 = exported2;
}
