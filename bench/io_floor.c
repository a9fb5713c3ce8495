/* io_floor DIR BYTES OUT: the I/O floor of the whole-run benchmark.
 *
 * What any converter of DIR must ask of the kernel, and nothing else: every F<n>.DAT of
 * DIR read once into user memory in blocks of 128 KiB, then BYTES bytes (the size of the
 * export) written from user memory to OUT in blocks of 256 KiB, then OUT closed. The
 * bytes are copied in and out by read and write, as a converter's are (a copy inside the
 * kernel, as cat makes with copy_file_range, is not open to one). Every call is checked:
 * a failure prints what failed and exits with status 1, so a broken floor never passes
 * for a fast one. On success it prints nothing.
 */
#define _POSIX_C_SOURCE 200809L
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define READ_BLOCK (128 * 1024)
#define WRITE_BLOCK (256 * 1024)

static void fail(const char *what, const char *path)
{
    fprintf(stderr, "io_floor: %s %s: %s\n", what, path, strerror(errno));
    exit(1);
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

/* Writes `bytes` bytes of `block` in WRITE_BLOCK pieces (the last one shorter), then closes. */
static void write_file(const char *path, const char *block, unsigned long long bytes)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        fail("cannot create", path);
    while (bytes > 0) {
        size_t piece = bytes < WRITE_BLOCK ? (size_t)bytes : WRITE_BLOCK;
        size_t done = 0;
        while (done < piece) {
            ssize_t put = write(fd, block + done, piece - done);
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
        bytes -= piece;
    }
    if (close(fd) != 0)
        fail("cannot close", path);
}

int main(int argc, char **argv)
{
    const char *dir, *out;
    char *end = NULL, *in_block, *out_block, path[4096];
    unsigned long long bytes, read_bytes = 0;
    unsigned files = 0;
    DIR *listing;
    struct dirent *entry;

    if (argc != 4) {
        fprintf(stderr, "usage: io_floor DIR BYTES OUT\n");
        return 2;
    }
    dir = argv[1];
    out = argv[3];
    errno = 0;
    bytes = strtoull(argv[2], &end, 10);
    if (errno != 0 || end == argv[2] || *end != '\0') {
        fprintf(stderr, "io_floor: BYTES is no number: %s\n", argv[2]);
        return 2;
    }

    in_block = malloc(READ_BLOCK);
    out_block = malloc(WRITE_BLOCK);
    if (in_block == NULL || out_block == NULL) {
        fprintf(stderr, "io_floor: out of memory\n");
        return 1;
    }
    /* Text-like bytes, and pages the process owns, as a converter's buffer is. */
    memset(out_block, 'Q', WRITE_BLOCK);

    listing = opendir(dir);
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
        read_bytes += read_file(path, in_block);
        ++files;
    }
    if (closedir(listing) != 0)
        fail("cannot close the listing of", dir);
    if (files == 0) {
        errno = ENOENT;
        fail("no F<n>.DAT in", dir);
    }
    /* Empty price files would make a floor of nothing. */
    if (read_bytes == 0) {
        errno = ENODATA;
        fail("read no bytes from", dir);
    }

    write_file(out, out_block, bytes);
    free(in_block);
    free(out_block);
    return 0;
}
