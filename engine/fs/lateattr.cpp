// Attributes set late, one road for all of them.
#include "engine/fs/lateattr.h"

#include <cerrno>

#include "engine/format/fileinfo.h"
#include "engine/fs/beneath.h"
#include "engine/fs/fflags.h"
#include "engine/fs/xattr.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"

namespace {

// Counts a failure under name unless hidden; the caller's errno stays.
unsigned counted(unsigned step, int error_class, const char *name)
{
    int err = errno;
    bool said = name && count_file_error(error_class, name);
    errno = err;
    return said ? step : 0;
}

}  // namespace

unsigned set_late_attributes(int fd, const late_attributes &late)
{
    unsigned failed = 0;
    if (late.mode >= 0 && chmod_fd(fd, (mode_t)late.mode) != 0)
        failed |= counted(LATE_MODE_FAILED, EC_SETMODE, late.name);
    const file_info *info = late.info;
    if (info && opt_xattr)
        (void)apply_xattrs(fd, info);
    // A link has no flags of its own here.
    if (info && opt_xfflags && info->f_filetype != FTYPE_SYMLINK)
        apply_fflags(fd, info);
    if (late.times && set_times_fd(fd, late.times) != 0)
        failed |= counted(LATE_TIMES_FAILED, EC_SETTIME, late.name);
    return failed;
}
