/* The 64-byte export record: a pointer-width address slot relocated against
   the variable, then the variable's name, NUL-filled to the end. */
struct export_record {
    void* address;
    char name[64 - sizeof(void*)];
};

#define EXPORT_VARIABLE(var)                   \
    const struct export_record __ksymtab_##var \
        __attribute__((section("__ksymtab"), used)) = {&var, #var}
