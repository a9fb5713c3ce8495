#!/usr/bin/env python3
# A FUSE file system that shows the folder SOURCE at MOUNTPOINT, for the tests of one
# file seen through two mounts. As FUSE file systems do by default, it gives each name
# a node number of its own (two hard links of one file show two), unless --use-ino
# passes the real inode numbers on (under another device). --fail-open NAME makes every
# open of a file of that name fail with EIO, as a failing disk or server would.
# Runs in the foreground until unmounted (fusermount -u MOUNTPOINT).
#
# Part of msexport, under the MIT licence (see LICENSE).
import errno
import os
import sys

from fusepy import FUSE, FuseOSError, Operations


class Passthrough(Operations):
    def __init__(self, source, failing_name):
        self.source = source
        self.failing_name = failing_name

    def _real(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def getattr(self, path, fh=None):
        st = os.lstat(self._real(path))
        keys = ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_ino")
        attrs = {key: getattr(st, key) for key in keys}
        for key in ("st_atime", "st_mtime", "st_ctime"):
            attrs[key] = getattr(st, key + "_ns") / 1e9
        return attrs

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._real(path))

    def readlink(self, path):
        return os.readlink(self._real(path))

    def access(self, path, mode):
        if not os.access(self._real(path), mode):
            raise FuseOSError(errno.EACCES)

    def open(self, path, flags):
        if os.path.basename(path) == self.failing_name:
            raise FuseOSError(errno.EIO)
        return os.open(self._real(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self._real(path), os.O_WRONLY | os.O_CREAT, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._real(path), length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)
        return 0

    def unlink(self, path):
        os.unlink(self._real(path))

    def symlink(self, target, source):
        os.symlink(source, self._real(target))

    def link(self, target, source):
        os.link(self._real(source), self._real(target))

    def mkdir(self, path, mode):
        os.mkdir(self._real(path), mode)

    def rename(self, old, new):
        os.rename(self._real(old), self._real(new))

    def chmod(self, path, mode):
        os.chmod(self._real(path), mode)

    def utimens(self, path, times=None):
        os.utime(self._real(path), times)


def main(arguments):
    use_ino = "--use-ino" in arguments
    failing_name = None
    if "--fail-open" in arguments:
        failing_name = arguments[arguments.index("--fail-open") + 1]
    positional = [a for a in arguments if not a.startswith("--") and a != failing_name]
    source, mountpoint = positional
    FUSE(Passthrough(os.path.realpath(source), failing_name), mountpoint, foreground=True, nothreads=True,
         use_ino=use_ino, attr_timeout=0, entry_timeout=0)


if __name__ == "__main__":
    main(sys.argv[1:])
