"""Files for the end-to-end tests' scanned folders."""

import os


def allocate(path, size):
    """A file whose allocated size is exactly `size` (a multiple of the block size), without writing it."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        os.posix_fallocate(f.fileno(), 0, size)


def write(path, size):
    """A file of `size` bytes of data, really written."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"x" * size)


def counted_size(path):
    """What the Linux listing counts for an entry, file or folder alike: its
    size, or its allocated blocks when fewer (sparse files)."""
    st = os.lstat(path)
    return min(st.st_size, st.st_blocks * 512)
