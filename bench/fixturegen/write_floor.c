/* The floors of the fixturegen benchmark: writes the files of a set and
 * does nothing else: no encoding, and the same number of bytes (zeros) in
 * each. `renamed` writes each under a temporary name beside its own and
 * renames it into place, as a run that puts its files in place one by one
 * must; `plain` writes each under its own name, as fixturegen writes a set
 * into its new directory. The set is the list LIST, "SIZE PATH" a line,
 * PATH relative to DIRECTORY, which is made with the directories the paths
 * name. THREADS threads share the files, as fixturegen's writers do. C with
 * the C library alone.
 *
 *   write_floor renamed|plain LIST DIRECTORY THREADS */
#define _GNU_SOURCE /* mkostemp */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct file {
    size_t size;
    char* path; /* DIRECTORY/PATH */
};

static struct file* files;
static size_t file_count;
static atomic_size_t next_file;
static atomic_int failed;
static int renamed; /* each file through a temporary */
static char zeros[1 << 16];

static void fail(const char* what, const char* path) {
    fprintf(stderr, "write_floor: %s %s: %s\n", what, path, strerror(errno));
    atomic_store(&failed, 1);
}

static int write_zeros(int fd, size_t size) {
    while (size > 0) {
        const size_t part = size < sizeof zeros ? size : sizeof zeros;
        const ssize_t n = write(fd, zeros, part);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        size -= (size_t)n;
    }
    return 0;
}

/* One file, written in place. */
static void write_plain(const struct file* f) {
    const int fd = open(f->path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail("create", f->path);
    } else if (write_zeros(fd, f->size) != 0) {
        fail("write", f->path);
        close(fd);
    } else if (close(fd) != 0) {
        fail("close", f->path);
    }
}

/* One file: a temporary beside it, written, closed and renamed. */
static void write_renamed(const struct file* f) {
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.floor-%d-XXXXXX", f->path, (int)getpid());
    const int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0) {
        fail("create", temporary);
    } else if (fchmod(fd, 0644) != 0 || write_zeros(fd, f->size) != 0) {
        fail("write", temporary);
        close(fd);
    } else if (close(fd) != 0) {
        fail("close", temporary);
    } else if (rename(temporary, f->path) != 0) {
        fail("rename", temporary);
    }
}

static void* writer(void* unused) {
    (void)unused;
    for (size_t i; !atomic_load(&failed) && (i = atomic_fetch_add(&next_file, 1)) < file_count;)
        (renamed ? write_renamed : write_plain)(&files[i]);
    return NULL;
}

/* Makes the directories of `path` below the output directory. */
static int make_parents(char* path, size_t skip) {
    for (char* slash = strchr(path + skip, '/'); slash; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        const int made = mkdir(path, 0777);
        const int error = errno;
        *slash = '/';
        if (made != 0 && error != EEXIST) {
            errno = error;
            fail("create directory", path);
            return -1;
        }
    }
    return 0;
}

static int read_list(const char* list_path, const char* directory) {
    FILE* list = fopen(list_path, "r");
    if (!list) {
        fail("open", list_path);
        return -1;
    }
    size_t capacity = 0, size;
    char path[4096];
    while (fscanf(list, "%zu %4095s", &size, path) == 2) {
        if (file_count == capacity) {
            capacity = capacity ? 2 * capacity : 1024;
            files = realloc(files, capacity * sizeof *files);
            if (!files) {
                fail("allocate for", list_path);
                fclose(list);
                return -1;
            }
        }
        const size_t length = strlen(directory) + 1 + strlen(path) + 1;
        files[file_count].size = size;
        files[file_count].path = malloc(length);
        if (!files[file_count].path) {
            fail("allocate for", list_path);
            fclose(list);
            return -1;
        }
        snprintf(files[file_count].path, length, "%s/%s", directory, path);
        ++file_count;
    }
    fclose(list);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 5 || (strcmp(argv[1], "renamed") != 0 && strcmp(argv[1], "plain") != 0) ||
        atoi(argv[4]) < 1) {
        fprintf(stderr, "usage: write_floor renamed|plain LIST DIRECTORY THREADS\n");
        return 2;
    }
    renamed = strcmp(argv[1], "renamed") == 0;
    const char* directory = argv[3];
    const int threads = atoi(argv[4]);
    if (read_list(argv[2], directory) != 0) return 1;
    if (mkdir(directory, 0777) != 0 && errno != EEXIST) {
        fail("create directory", directory);
        return 1;
    }
    /* The directories first, one thread, as fixturegen makes them: those of
     * each file whose directory is not the one before's. */
    const size_t skip = strlen(directory) + 1;
    for (size_t i = 0; i < file_count; ++i) {
        const char* slash = strrchr(files[i].path, '/');
        const size_t parent = (size_t)(slash - files[i].path);
        if (i > 0 && strncmp(files[i].path, files[i - 1].path, parent + 1) == 0 &&
            !strchr(files[i - 1].path + parent + 1, '/'))
            continue;
        if (make_parents(files[i].path, skip) != 0) return 1;
    }
    pthread_t workers[64];
    const int started = threads < 64 ? threads : 64;
    for (int t = 1; t < started; ++t) {
        if (pthread_create(&workers[t], NULL, writer, NULL) != 0) {
            fprintf(stderr, "write_floor: cannot start a thread\n");
            return 1;
        }
    }
    writer(NULL);
    for (int t = 1; t < started; ++t) pthread_join(workers[t], NULL);
    return atomic_load(&failed) ? 1 : 0;
}
