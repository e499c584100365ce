"""Files for the end-to-end tests' scanned folders."""

import os
import unicodedata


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
# The characters that look like the form's own quote or backslash.
LOOK_ALIKES = set("\u02ba\u02dd\u02ee\u02f6\u05f2\u05f4\u1cd3\u201c\u201d\u201f\u2033\u2036\u2216"
                  "\u27cd\u29f5\u29f9\u2f02\u3003\u31d4\u4e36\ufe68\uff02\uff3c\U0001d20f\U0001d23b")
# Characters that look like `'`: two side by side read as the quote (the
# program's list is longer).
QUOTE_HALVES = set("'\u02b9\u02bc\u02c8\u2019\u2032")
# The ranges reserved for right-to-left scripts, and U+200F.
RIGHT_TO_LEFT = ((0x0590, 0x08FF), (0x200F, 0x200F), (0xFB1D, 0xFDCF), (0xFDF0, 0xFDFF), (0xFE70, 0xFEFF),
                 (0x10800, 0x10FFF), (0x1E800, 0x1EFFF))
# Picture scripts, whose signs draw larger than their place (the program also
# names a few characters elsewhere).
LARGER_THAN_THEIR_PLACE = ((0x12000, 0x1254F), (0x13000, 0x1345F), (0x14400, 0x1467F), (0x1D800, 0x1DAAF))
# The marks kept on one character.
MARKS_ON_ONE = 2


def _in(ranges, code):
    return any(first <= code <= last for first, last in ranges)


def _escaped(c):
    """A character as the form escapes it: ASCII as its byte, any other as its
    code point."""
    code = ord(c)
    if code < 0x80:
        return "\\x%02X" % code
    return "\\u%04X" % code if code <= 0xFFFF else "\\u{%X}" % code


def named(native):
    """A folder's path (bytes) as the measuring mode's command line names it,
    between quotes in the form that prints as itself: a backslash and a quote
    escaped; every byte that is not text as \\xHH; a character that does not
    print as itself, of a right-to-left range, a look-alike of the quote or
    the backslash, each of two quote halves side by side, a character drawn
    larger than its place and a mark past two on one character (or with none
    of the name's own to draw on) as its code point (\\uHHHH, \\u{HHHHH}), or
    as \\xHH when it is ASCII; and a space that is not alone between two
    other characters as \\x20."""
    chars = native.decode("utf-8", "surrogateescape")
    bases = [c for c in chars if not unicodedata.category(c).startswith("M")]
    out = ['"']
    room = 0  # the marks that may still be kept on the character written last
    base = -1  # the place in `bases` of the last character other than a mark
    for k, c in enumerate(chars):
        code = ord(c)
        mark = unicodedata.category(c).startswith("M")
        if not mark:
            base += 1
        half = (not mark and c in QUOTE_HALVES and
                ((base > 0 and bases[base - 1] in QUOTE_HALVES) or
                 (base + 1 < len(bases) and bases[base + 1] in QUOTE_HALVES)))
        if 0xDC80 <= code <= 0xDCFF:
            out.append("\\x%02X" % (code - 0xDC00))
            room = 0
        elif c in "\\\"":
            out.append("\\" + c)
            room = 0
        elif c == " ":
            alone = 0 < k < len(chars) - 1 and chars[k - 1] != " " and chars[k + 1] != " "
            out.append(" " if alone else "\\x20")
            room = 0
        elif (code < 0x20 or 0x7F <= code <= 0xA0 or c in NOT_PRINTED or c in LOOK_ALIKES or half
              or _in(RIGHT_TO_LEFT, code) or _in(LARGER_THAN_THEIR_PLACE, code) or (mark and room == 0)):
            out.append(_escaped(c))
            room = 0
        else:
            out.append(c)
            room = room - 1 if mark else MARKS_ON_ONE
    return "".join(out) + '"'
