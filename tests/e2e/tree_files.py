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


def path_text(native):
    """The native side's text form of a path's bytes: valid UTF-8 as it is,
    each other byte b as the character U+EF00 + b, and a character of that
    block U+EF80..U+EFFF itself as its three bytes written so."""
    out = []
    for c in native.decode("utf-8", "surrogateescape"):
        code = ord(c)
        if 0xDC80 <= code <= 0xDCFF:  # a byte that is not valid UTF-8
            out.append(chr(0xEF00 + code - 0xDC00))
        elif 0xEF80 <= code <= 0xEFFF:
            out.extend(chr(0xEF00 + b) for b in c.encode())
        else:
            out.append(c)
    return "".join(out)


# Characters of the tests' names that do not print as themselves, beyond the
# controls and the spaces other than U+0020 (the program's list is longer).
NOT_PRINTED = "\u00ad\u200b\u202e\u2067\ufeff"


def named(native):
    """A folder's path (bytes) as the measuring mode's command line names it,
    between quotes in the form that prints as itself: a backslash and a quote
    escaped, every byte of a character that does not print as itself (and
    every byte that is not text) as \\xHH, and a space that is not alone
    between two other characters as \\x20."""
    chars = native.decode("utf-8", "surrogateescape")
    out = ['"']
    for k, c in enumerate(chars):
        code = ord(c)
        if 0xDC80 <= code <= 0xDCFF:
            out.append("\\x%02X" % (code - 0xDC00))
        elif c in "\\\"":
            out.append("\\" + c)
        elif c == " ":
            alone = 0 < k < len(chars) - 1 and chars[k - 1] != " " and chars[k + 1] != " "
            out.append(" " if alone else "\\x20")
        elif code < 0x20 or 0x7F <= code <= 0xA0 or c in NOT_PRINTED:
            out.extend("\\x%02X" % b for b in c.encode())
        else:
            out.append(c)
    return "".join(out) + '"'
