/* drop_page_cache FILE...: puts each FILE's pages out of the page cache, for the cold
 * round of the whole-run benchmark: the next read of it comes from the disk, as the
 * first conversion of a directory copied in long ago does.
 *
 * Each file is written out first (fdatasync: dirty pages cannot be dropped), then
 * posix_fadvise(POSIX_FADV_DONTNEED) over the whole of it. No root is needed, unlike
 * /proc/sys/vm/drop_caches, and nothing but the named files is touched. A failure
 * prints what failed and exits with status 1, so a round never passes for cold when it
 * was not.
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY);
        if (fd < 0) {
            fprintf(stderr, "drop_page_cache: cannot open %s: %s\n", argv[i], strerror(errno));
            return 1;
        }
        const int advice = fdatasync(fd) == 0 ? posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) : errno;
        close(fd);
        if (advice != 0) {
            fprintf(stderr, "drop_page_cache: cannot drop %s: %s\n", argv[i], strerror(advice));
            return 1;
        }
    }
    return 0;
}
