#ifndef REN_COMPAT_RENAME_NOREPLACE_H
#define REN_COMPAT_RENAME_NOREPLACE_H

// Renames `from` to `to` in one atomic step and never replaces an existing
// `to`. Returns 0, or the errno value that says why nothing was renamed.
int rename_noreplace(const char* from, const char* to);

// The same guarantee from a hard link and an unlink, for file systems that
// refuse RENAME_NOREPLACE. Killed between the two, both names hold the data.
// Returns EOPNOTSUPP where the file system allows no hard link either.
int link_then_unlink(const char* from, const char* to);

#endif
