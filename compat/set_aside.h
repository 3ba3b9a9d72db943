#ifndef REN_COMPAT_SET_ASIDE_H
#define REN_COMPAT_SET_ASIDE_H

#include <vector>

#include "rename_noreplace.h"

// Called once `to` names the file that `from` named: removes the name
// `from`, but only once it is known to name that file still. Blocks no
// signals itself.
RenameOutcome drop_old_name(const char* from, const char* to);

// Finishes what runs now gone left set aside in the current directory: each
// such name gets its old name back, or, where that is taken, is dropped if it
// is a second name of a file with another name here. Returns the names it
// had to keep.
std::vector<KeptLeftover> finish_leftovers();

#endif
