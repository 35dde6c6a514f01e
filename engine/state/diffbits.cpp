// Names of the compared attributes.
#include "engine/state/diffbits.h"

namespace {

struct diff_name {
    uint32_t bit;
    const char *name;
};

// In bit order, the order in which comparisons and dumps name them.
const diff_name diff_names[] = {
    {DIFF_PERM, "perm"},     {DIFF_TYPE, "type"},   {DIFF_NLINK, "nlink"},       {DIFF_UID, "uid"},
    {DIFF_GID, "gid"},       {DIFF_UNAME, "uname"}, {DIFF_GNAME, "gname"},       {DIFF_SIZE, "size"},
    {DIFF_DATA, "data"},     {DIFF_RDEV, "rdev"},   {DIFF_HARDLINK, "hardlink"}, {DIFF_SYMLINK, "symlink"},
    {DIFF_SPARSE, "sparse"}, {DIFF_ATIME, "atime"}, {DIFF_MTIME, "mtime"},       {DIFF_CTIME, "ctime"},
    {DIFF_DIR, "dir"},
};

}  // namespace

const char *diff_bit_name(uint32_t bit)
{
    for (const diff_name &d : diff_names)
        if (d.bit == bit)
            return d.name;
    return nullptr;
}
