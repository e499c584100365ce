// Included ahead of the independent reference walk (../shared/bench/refwalk.c,
// built unchanged: cc -O2 -include bench/refwalk_rules.h refwalk.c) so that it
// keeps the scan's rules where they differ from the reference's own, without
// touching how it walks or counts:
//
// - Mounts. The reference skips a folder on another device than the top's;
//   the scan enters no mount point, a bind mount of the same file system
//   included, and walks a btrfs subvolume (a device of its own on the same
//   mount) like any folder. Here a folder's device, as the reference sees it,
//   is the top's when the folder lies on the top's mount (statx's mount id)
//   and another otherwise. Only folders are so changed: files keep their
//   device, by which hard links are told apart.
// - Folders told unreadable. With REFWALK_TOLD naming a file of "device
//   inode" lines (decimal), the reference cannot open those folders, as if
//   they were unreadable: what it then counts is what the scan should count
//   when it tells exactly those folders.
//
// The top is taken to be the folder of the first entry looked up (the
// reference looks up its top's entries first).
#ifndef REFWALK_RULES_H
#define REFWALK_RULES_H
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static int rules_have_top;
static uint64_t rules_top_mount;
static dev_t rules_top_device;

static struct rules_told_key { uint64_t dev, ino; } *rules_told;
static size_t rules_told_count;
static int rules_told_read;

static void rules_read_told(void) {
  rules_told_read = 1;
  const char *file = getenv("REFWALK_TOLD");
  if (!file || !*file) return;
  FILE *in = fopen(file, "r");
  if (!in) { perror(file); exit(1); }
  unsigned long long dev, ino;
  size_t cap = 0;
  while (fscanf(in, "%llu %llu", &dev, &ino) == 2) {
    if (rules_told_count == cap) {
      cap = cap ? cap * 2 : 16;
      rules_told = realloc(rules_told, cap * sizeof *rules_told);
    }
    rules_told[rules_told_count].dev = dev;
    rules_told[rules_told_count].ino = ino;
    rules_told_count++;
  }
  fclose(in);
}

static uint64_t rules_mount_id(int dir, const char *name, int flags) {
  struct statx sx;
  if (statx(dir, name, flags | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0 ||
      !(sx.stx_mask & STATX_MNT_ID)) {
    fprintf(stderr, "refwalk_rules: no mount id (Linux 5.8 or later needed)\n");
    exit(1);
  }
  return sx.stx_mnt_id;
}

static int rules_fstatat(int dir, const char *name, struct stat *st, int flags) {
  if (!rules_have_top) {
    struct stat top;
    if (fstat(dir, &top) != 0) return -1;
    rules_top_device = top.st_dev;
    rules_top_mount = rules_mount_id(dir, "", AT_EMPTY_PATH);
    rules_have_top = 1;
  }
  const int r = fstatat(dir, name, st, flags);
  if (r != 0 || !S_ISDIR(st->st_mode)) return r;
  st->st_dev = rules_mount_id(dir, name, AT_SYMLINK_NOFOLLOW) == rules_top_mount
                   ? rules_top_device
                   : ~rules_top_device;
  return 0;
}

static int rules_openat(int dir, const char *name, int flags, ...) {
  if (!rules_told_read) rules_read_told();
  if (rules_told_count && (flags & O_DIRECTORY)) {
    struct stat st;
    if (fstatat(dir, name, &st, 0) == 0) {
      for (size_t k = 0; k < rules_told_count; k++) {
        if (rules_told[k].dev == (uint64_t)st.st_dev && rules_told[k].ino == (uint64_t)st.st_ino) {
          errno = EACCES;
          return -1;
        }
      }
    }
  }
  mode_t mode = 0;
  if (flags & O_CREAT) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  return openat(dir, name, flags, mode);
}

#define fstatat rules_fstatat
#define openat rules_openat
#endif
