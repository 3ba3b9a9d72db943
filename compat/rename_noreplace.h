#ifndef REN_COMPAT_RENAME_NOREPLACE_H
#define REN_COMPAT_RENAME_NOREPLACE_H

// Renames `from` to `to` and never replaces an existing `to`: in one atomic
// step where the file system allows it, else by link_then_unlink. Returns 0,
// or the errno value that says why nothing was renamed.
int rename_noreplace(const char* from, const char* to);

// The same guarantee from a hard link and an unlink, for file systems that
// refuse RENAME_NOREPLACE. Interrupts wait until both steps are done; killed
// between them, both names hold the data, and the next call finishes the
// rename. Returns EOPNOTSUPP where the file system allows no hard link either.
int link_then_unlink(const char* from, const char* to);

#endif
