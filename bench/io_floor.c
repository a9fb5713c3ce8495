/* io_floor [--overlapped | --honest] [--readers N] DIR BYTES OUT: the I/O floors of the
 * whole-run benchmark.
 *
 * What any converter of DIR must ask of the kernel, and nothing else: every F<n>.DAT of
 * DIR read once into user memory in blocks of 128 KiB, and BYTES bytes (the size of the
 * export) written from user memory to OUT in blocks of 256 KiB, then OUT closed. The
 * bytes are copied in and out by read and write, as a converter's are (a copy inside the
 * kernel, as cat makes with copy_file_range, is not open to one).
 *
 * Serial (the default): the price files one after another, then the writing.
 * Overlapped: one thread writes OUT from the start while N threads (default 8) read the
 * price files, each taking the next file not yet taken: what a converter that reads
 * while it writes must at least ask, where neither side waits for the other.
 * Honest: N threads (default 4) read the price files so, while the main thread makes
 * BYTES of new bytes and writes them, as a converter's are new: each 1 MiB is copied
 * from a 64 KiB source into the write buffer, at a shift that changes every time, and
 * written. OUT's blocks are given first (fallocate, FALLOC_FL_KEEP_SIZE, where the
 * file system can) and the file is trimmed to BYTES at the end. The overlapped floor
 * writes one cache-hot buffer again and again, which no converter does; this is the
 * least any converter of DIR must do.
 *
 * Every call is checked: a failure prints what failed and exits with status 1, so a
 * broken floor never passes for a fast one. On success it prints nothing.
 */
#define _GNU_SOURCE /* fallocate */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define READ_BLOCK (128 * 1024)
#define WRITE_BLOCK (256 * 1024)
#define DEFAULT_READERS 8
#define HONEST_READERS 4
#define HONEST_SOURCE (64 * 1024)
#define HONEST_BLOCK (1024 * 1024)
#define MAX_READERS 256

static void fail(const char *what, const char *path)
{
    fprintf(stderr, "io_floor: %s %s: %s\n", what, path, strerror(errno));
    exit(1);
}

static void *allocate(size_t bytes)
{
    void *memory = malloc(bytes);
    if (memory == NULL) {
        fprintf(stderr, "io_floor: out of memory\n");
        exit(1);
    }
    return memory;
}

/* "F", one or more decimal digits, ".DAT": the price files, as the master file names them. */
static int is_price_file(const char *name)
{
    size_t length = strlen(name), digits = 0;
    if (length < 6 || name[0] != 'F' || strcmp(name + length - 4, ".DAT") != 0)
        return 0;
    for (digits = 1; digits < length - 4; ++digits) {
        if (name[digits] < '0' || name[digits] > '9')
            return 0;
    }
    return 1;
}

/* Reads the file to its end in READ_BLOCK pieces; returns its size. */
static unsigned long long read_file(const char *path, char *block)
{
    unsigned long long total = 0;
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        fail("cannot open", path);
    for (;;) {
        ssize_t got = read(fd, block, READ_BLOCK);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read", path);
        }
        if (got == 0)
            break;
        total += (unsigned long long)got;
    }
    if (close(fd) != 0)
        fail("cannot close", path);
    return total;
}

/* Writes all `bytes` of `block` to `fd`, resuming a write cut short. */
static void write_whole(int fd, const char *block, size_t bytes, const char *path)
{
    size_t done = 0;
    while (done < bytes) {
        ssize_t put = write(fd, block + done, bytes - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write", path);
        }
        if (put == 0) {
            errno = EIO;
            fail("wrote nothing to", path);
        }
        done += (size_t)put;
    }
}

/* Writes `bytes` bytes of `block` in WRITE_BLOCK pieces (the last one shorter), then closes. */
static void write_file(const char *path, const char *block, unsigned long long bytes)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        fail("cannot create", path);
    while (bytes > 0) {
        size_t piece = bytes < WRITE_BLOCK ? (size_t)bytes : WRITE_BLOCK;
        write_whole(fd, block, piece, path);
        bytes -= piece;
    }
    if (close(fd) != 0)
        fail("cannot close", path);
}

/* The price files' paths, in the listing's order. */
struct price_files {
    char **paths;
    size_t count, capacity;
};

static void list_price_files(const char *dir, struct price_files *files)
{
    DIR *listing = opendir(dir);
    struct dirent *entry;
    char path[4096];

    if (listing == NULL)
        fail("cannot list", dir);
    for (;;) {
        errno = 0;
        entry = readdir(listing);
        if (entry == NULL) {
            if (errno != 0)
                fail("cannot list", dir);
            break;
        }
        if (!is_price_file(entry->d_name))
            continue;
        if ((size_t)snprintf(path, sizeof path, "%s/%s", dir, entry->d_name) >= sizeof path) {
            errno = ENAMETOOLONG;
            fail("path too long in", dir);
        }
        if (files->count == files->capacity) {
            files->capacity = files->capacity ? 2 * files->capacity : 256;
            files->paths = realloc(files->paths, files->capacity * sizeof *files->paths);
            if (files->paths == NULL) {
                fprintf(stderr, "io_floor: out of memory\n");
                exit(1);
            }
        }
        files->paths[files->count] = allocate(strlen(path) + 1);
        strcpy(files->paths[files->count++], path);
    }
    if (closedir(listing) != 0)
        fail("cannot close the listing of", dir);
    if (files->count == 0) {
        errno = ENOENT;
        fail("no F<n>.DAT in", dir);
    }
}

/* Empty price files would make a floor of nothing. */
static void require_bytes(unsigned long long read_bytes, const char *dir)
{
    if (read_bytes == 0) {
        errno = ENODATA;
        fail("read no bytes from", dir);
    }
}

static void free_price_files(struct price_files *files)
{
    size_t i;
    for (i = 0; i < files->count; ++i)
        free(files->paths[i]);
    free(files->paths);
}

static void serial_floor(const char *dir, unsigned long long bytes, const char *out, const char *out_block)
{
    struct price_files files = {NULL, 0, 0};
    char *in_block = allocate(READ_BLOCK);
    unsigned long long read_bytes = 0;
    size_t i;

    list_price_files(dir, &files);
    for (i = 0; i < files.count; ++i)
        read_bytes += read_file(files.paths[i], in_block);
    require_bytes(read_bytes, dir);
    write_file(out, out_block, bytes);
    free_price_files(&files);
    free(in_block);
}

/* The overlapped floor's shared state: the files to read and the next one not yet taken. */
struct reading {
    const struct price_files *files;
    atomic_size_t next;
};

struct reader {
    pthread_t thread;
    struct reading *reading;
    char *block;
    unsigned long long read_bytes;
};

static void *read_files(void *argument)
{
    struct reader *reader = argument;
    const struct price_files *files = reader->reading->files;
    for (;;) {
        size_t i = atomic_fetch_add(&reader->reading->next, 1);
        if (i >= files->count)
            return NULL;
        reader->read_bytes += read_file(files->paths[i], reader->block);
    }
}

struct writing {
    const char *out;
    const char *block;
    unsigned long long bytes;
};

static void *write_export(void *argument)
{
    const struct writing *writing = argument;
    write_file(writing->out, writing->block, writing->bytes);
    return NULL;
}

static void start(pthread_t *thread, void *(*run)(void *), void *argument)
{
    int error = pthread_create(thread, NULL, run, argument);
    if (error != 0) {
        errno = error;
        fail("cannot start a thread", "");
    }
}

static void join(pthread_t thread)
{
    int error = pthread_join(thread, NULL);
    if (error != 0) {
        errno = error;
        fail("cannot join a thread", "");
    }
}

static void overlapped_floor(const char *dir, unsigned long long bytes, const char *out, const char *out_block,
                             unsigned readers)
{
    struct writing writing = {out, out_block, bytes};
    struct price_files files = {NULL, 0, 0};
    struct reading reading;
    struct reader *reader = allocate(readers * sizeof *reader);
    unsigned long long read_bytes = 0;
    pthread_t writer;
    unsigned r;

    /* The reading blocks first, so no reader starts before the memory is there. */
    for (r = 0; r < readers; ++r) {
        reader[r].reading = &reading;
        reader[r].block = allocate(READ_BLOCK);
        reader[r].read_bytes = 0;
    }
    /* The writing does not wait for the listing: only the reading needs it. */
    start(&writer, write_export, &writing);
    list_price_files(dir, &files);
    reading.files = &files;
    atomic_init(&reading.next, 0);
    for (r = 0; r < readers; ++r)
        start(&reader[r].thread, read_files, &reader[r]);
    for (r = 0; r < readers; ++r) {
        join(reader[r].thread);
        read_bytes += reader[r].read_bytes;
        free(reader[r].block);
    }
    join(writer);
    require_bytes(read_bytes, dir);
    free_price_files(&files);
    free(reader);
}

/* Writes `bytes` new bytes to `path` in HONEST_BLOCK writes into blocks given first. */
static void write_new_bytes(const char *path, unsigned long long bytes)
{
    char *source = allocate(HONEST_SOURCE), *block = NULL;
    unsigned long long left = bytes;
    size_t i, shift = 0;
    int fd;

    /* On a page of its own, as a converter's output buffer is. */
    if (posix_memalign((void **)&block, 4096, HONEST_BLOCK) != 0) {
        fprintf(stderr, "io_floor: out of memory\n");
        exit(1);
    }
    for (i = 0; i < HONEST_SOURCE; ++i)
        source[i] = (char)(i % 23 == 22 ? '\n' : '0' + i % 10);
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        fail("cannot create", path);
#ifdef FALLOC_FL_KEEP_SIZE
    /* A refusal (a file system without it) leaves the plain writes. */
    if (bytes > 0)
        (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)bytes);
#endif
    while (left > 0) {
        size_t piece = left < HONEST_BLOCK ? (size_t)left : HONEST_BLOCK, made = 0;
        /* A shift of its own for every block: its bytes are not those of the one before. */
        shift = (shift + 1021) % 4096;
        while (made < piece) {
            size_t from = made == 0 ? shift : 0, run = HONEST_SOURCE - from;
            if (run > piece - made)
                run = piece - made;
            memcpy(block + made, source + from, run);
            made += run;
        }
        write_whole(fd, block, piece, path);
        left -= piece;
    }
    if (ftruncate(fd, (off_t)bytes) != 0)
        fail("cannot trim", path);
    if (close(fd) != 0)
        fail("cannot close", path);
    free(source);
    free(block);
}

static int by_name(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

/* The readers as the overlapped floor's, the writing on this thread. The files are taken
 * in the order of their names' bytes, as a shell lists F*.DAT: with the files named in
 * that order the floor took 15.5 ms on the benchmark's directory, in the directory's own
 * order 19.3 ms and in the order of the file numbers 19.7 ms (medians of 15 alternating
 * rounds, load 5 to 6), so it is the least of them. */
static void honest_floor(const char *dir, unsigned long long bytes, const char *out, unsigned readers)
{
    struct price_files files = {NULL, 0, 0};
    struct reading reading;
    struct reader *reader = allocate(readers * sizeof *reader);
    unsigned long long read_bytes = 0;
    unsigned r;

    list_price_files(dir, &files);
    qsort(files.paths, files.count, sizeof *files.paths, by_name);
    reading.files = &files;
    atomic_init(&reading.next, 0);
    for (r = 0; r < readers; ++r) {
        reader[r].reading = &reading;
        reader[r].block = allocate(READ_BLOCK);
        reader[r].read_bytes = 0;
    }
    for (r = 0; r < readers; ++r)
        start(&reader[r].thread, read_files, &reader[r]);
    write_new_bytes(out, bytes);
    for (r = 0; r < readers; ++r) {
        join(reader[r].thread);
        read_bytes += reader[r].read_bytes;
        free(reader[r].block);
    }
    require_bytes(read_bytes, dir);
    free_price_files(&files);
    free(reader);
}

static int usage(void)
{
    fprintf(stderr, "usage: io_floor [--overlapped | --honest] [--readers N] DIR BYTES OUT\n");
    return 2;
}

/* A whole decimal number in [low, high], or -1. */
static long long whole_number(const char *text, unsigned long long low, unsigned long long high)
{
    char *end = NULL;
    unsigned long long value;
    if (text[0] < '0' || text[0] > '9')
        return -1;
    errno = 0;
    value = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return -1;
    return (long long)value;
}

int main(int argc, char **argv)
{
    int overlapped = 0, honest = 0, readers_given = 0, arg = 1;
    long long readers = DEFAULT_READERS, bytes;
    char *out_block;

    for (; arg < argc && strncmp(argv[arg], "--", 2) == 0; ++arg) {
        if (strcmp(argv[arg], "--overlapped") == 0) {
            overlapped = 1;
        } else if (strcmp(argv[arg], "--honest") == 0) {
            honest = 1;
        } else if (strcmp(argv[arg], "--readers") == 0 && arg + 1 < argc) {
            readers_given = 1;
            readers = whole_number(argv[++arg], 1, MAX_READERS);
            if (readers < 0) {
                fprintf(stderr, "io_floor: --readers takes 1 to %d: %s\n", MAX_READERS, argv[arg]);
                return 2;
            }
        } else {
            return usage();
        }
    }
    if (argc - arg != 3 || (readers_given && !overlapped && !honest) || (overlapped && honest))
        return usage();
    bytes = whole_number(argv[arg + 1], 0, (unsigned long long)1 << 62);
    if (bytes < 0) {
        fprintf(stderr, "io_floor: BYTES is no number: %s\n", argv[arg + 1]);
        return 2;
    }

    if (honest) {
        honest_floor(argv[arg], (unsigned long long)bytes, argv[arg + 2],
                     readers_given ? (unsigned)readers : HONEST_READERS);
        return 0;
    }
    out_block = allocate(WRITE_BLOCK);
    /* Text-like bytes, and pages the process owns, as a converter's buffer is. */
    memset(out_block, 'Q', WRITE_BLOCK);
    if (overlapped)
        overlapped_floor(argv[arg], (unsigned long long)bytes, argv[arg + 2], out_block, (unsigned)readers);
    else
        serial_floor(argv[arg], (unsigned long long)bytes, argv[arg + 2], out_block);
    free(out_block);
    return 0;
}
