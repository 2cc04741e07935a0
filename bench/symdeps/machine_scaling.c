/* How much more work this machine does on N threads than on one: the
 * ceilings of the symdeps benchmark's ratios of all cores against one
 * thread. Three kinds of work, each the same amount per thread, timed on one
 * thread and then on N at once, in interleaved rounds:
 *
 *   compute      a chain of integer arithmetic in registers: no memory, no
 *                system call; what the cores themselves give;
 *   memory       copies between two 64 MiB halves of memory already in
 *                place, each larger than the caches of most machines: what
 *                memory gives all threads at once;
 *   fresh pages  a private anonymous mapping written one byte a page: the
 *                page faults of a program filling new memory, which the
 *                threads of one process take in one address space.
 *
 * The scaling is N times the median of one thread's time over the median of
 * N threads' time: N on a machine whose N cores each do as much as one
 * alone. `-j N` (default: the processors this process may use), `-r ROUNDS`
 * (default 7). Prints a table, and hands bench/results.py the figures
 * symdeps/machine/KIND_scaling (see bench/figures/figure_file.h:
 * PATHRELAY_BENCH_FIGURES). C with the C library alone, as the read floor. */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

enum { most_threads = 1024, most_rounds = 101 };

/* Each kind takes a few tens of milliseconds on one thread: long against
 * starting threads, short enough for many rounds. */
static const uint64_t compute_steps = 60u * 1000 * 1000;
static const size_t fresh_bytes = (size_t)32 << 20;
static const size_t memory_bytes = (size_t)128 << 20;
static const int memory_copies = 2;

/* Per thread: the memory it works in, and whether its work failed. Each
 * mapping is unmapped after the timing: a program that fills new memory
 * keeps it to its end, and an unmap in a process of many threads would time
 * the other processors' flushes too. */
static char* mapped[most_threads];
static size_t mapped_bytes[most_threads];
static int failed[most_threads];

/* The result of the chain goes here, so the compiler must compute it. */
static volatile uint64_t sink;

static void compute(unsigned long thread) {
    (void)thread;
    uint64_t x = 0x9e3779b97f4a7c15u;
    for (uint64_t i = 0; i < compute_steps; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
    }
    sink = x;
}

static void map_pages(unsigned long thread, size_t bytes) {
    char* const memory =
        mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        fprintf(stderr, "machine_scaling: mmap of %zu bytes: %s\n", bytes, strerror(errno));
        failed[thread] = 1;
        return;
    }
    for (size_t at = 0; at < bytes; at += 4096) memory[at] = 1;
    mapped[thread] = memory;
    mapped_bytes[thread] = bytes;
}

static void fresh_pages(unsigned long thread) { map_pages(thread, fresh_bytes); }
static void memory_in_place(unsigned long thread) { map_pages(thread, memory_bytes); }

static void copy_memory(unsigned long thread) {
    char* const memory = mapped[thread];
    const size_t half = memory_bytes / 2;
    for (int i = 0; i < memory_copies; ++i)
        memcpy(i % 2 ? memory : memory + half, i % 2 ? memory + half : memory, half);
    sink = (uint64_t)memory[half - 1];
}

struct kind {
    const char* name;
    const char* label;
    void (*prepare)(unsigned long thread); /* untimed, before the start; may be NULL */
    void (*work)(unsigned long thread);
};
static const struct kind kinds[] = {
    {"compute", "compute", NULL, compute},
    {"memory", "memory", memory_in_place, copy_memory},
    {"fresh_pages", "fresh pages", NULL, fresh_pages},
};
enum { kind_count = sizeof kinds / sizeof kinds[0] };

static pthread_barrier_t start;
static const struct kind* current;

static void* prepare_wait_work(void* thread_number) {
    const unsigned long thread = (unsigned long)(uintptr_t)thread_number;
    if (current->prepare != NULL) current->prepare(thread);
    pthread_barrier_wait(&start);
    if (!failed[thread]) current->work(thread);
    return NULL;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Seconds for `threads` threads to do `kind`'s work once each, from the
 * moment all are prepared; a negative number when one failed. */
static double timed(const struct kind* kind, unsigned long threads) {
    pthread_t helpers[most_threads];
    current = kind;
    if (pthread_barrier_init(&start, NULL, (unsigned)threads + 1) != 0) {
        fputs("machine_scaling: cannot make a barrier\n", stderr);
        return -1;
    }
    for (unsigned long i = 0; i < threads; ++i) {
        const int error = pthread_create(&helpers[i], NULL, prepare_wait_work, (void*)(uintptr_t)i);
        if (error != 0) {
            /* The threads started wait at the barrier: the process ends them. */
            fprintf(stderr, "machine_scaling: a thread: %s\n", strerror(error));
            exit(1);
        }
    }
    pthread_barrier_wait(&start);
    const double begin = now();
    for (unsigned long i = 0; i < threads; ++i) pthread_join(helpers[i], NULL);
    const double took = now() - begin;
    pthread_barrier_destroy(&start);
    int any_failed = 0;
    for (unsigned long i = 0; i < threads; ++i) {
        if (mapped[i] != NULL && munmap(mapped[i], mapped_bytes[i]) != 0) {
            fprintf(stderr, "machine_scaling: munmap: %s\n", strerror(errno));
            failed[i] = 1;
        }
        mapped[i] = NULL;
        any_failed |= failed[i];
        failed[i] = 0;
    }
    return any_failed ? -1 : took;
}

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* values, int n) {
    qsort(values, (size_t)n, sizeof *values, by_value);
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static unsigned long number(const char* text, unsigned long least, unsigned long most,
                            const char* option) {
    char* end;
    errno = 0;
    const unsigned long value = strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < least || value > most) {
        fprintf(stderr, "machine_scaling: %s needs a number from %lu to %lu\n", option, least,
                most);
        exit(2);
    }
    return value;
}

int main(int argc, char** argv) {
    cpu_set_t usable;
    unsigned long threads =
        sched_getaffinity(0, sizeof usable, &usable) == 0 ? (unsigned long)CPU_COUNT(&usable) : 1;
    int rounds = 7;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 < argc && strcmp(argv[i], "-j") == 0) {
            threads = number(argv[i + 1], 1, most_threads, "-j");
        } else if (i + 1 < argc && strcmp(argv[i], "-r") == 0) {
            rounds = (int)number(argv[i + 1], 1, most_rounds, "-r");
        } else {
            fputs("usage: machine_scaling [-j THREADS] [-r ROUNDS]\n", stderr);
            return 2;
        }
    }

    static double one[kind_count][most_rounds], many[kind_count][most_rounds];
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < kind_count; ++k) {
            one[k][r] = timed(&kinds[k], 1);
            many[k][r] = timed(&kinds[k], threads);
            if (one[k][r] < 0 || many[k][r] < 0) return 1;
        }
    }

    const char* path = getenv("PATHRELAY_BENCH_FIGURES");
    FILE* figures = path != NULL && *path != '\0' ? fopen(path, "a") : NULL;
    if (path != NULL && *path != '\0' && figures == NULL) {
        fprintf(stderr, "machine_scaling: %s: %s\n", path, strerror(errno));
        return 1;
    }
    printf("\n== this machine on %lu threads against one: medians of %d interleaved rounds\n",
           threads, rounds);
    printf("  %-12s %12s %12s %10s\n", "work", "1 thread s", "all s", "scaling");
    for (int k = 0; k < kind_count; ++k) {
        const double alone = median(one[k], rounds), together = median(many[k], rounds);
        const double scaling = (double)threads * alone / together;
        printf("  %-12s %12.4f %12.4f %10.2f\n", kinds[k].label, alone, together, scaling);
        if (figures != NULL)
            fprintf(figures, "symdeps/machine/%s_scaling\t%.9g\tratio\t%d\n", kinds[k].name,
                    scaling, rounds);
    }
    if (figures != NULL && fclose(figures) != 0) {
        fprintf(stderr, "machine_scaling: %s: %s\n", path, strerror(errno));
        return 1;
    }
    return 0;
}
