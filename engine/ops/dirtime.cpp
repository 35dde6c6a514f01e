// Deferred directory times.
#include "engine/ops/dirtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "engine/format/fileinfo.h"
#include "engine/fs/lateattr.h"
#include "engine/fs/touched.h"
#include "engine/ops/extpath.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

// Every directory kept since the last finish, in the order kept; its name
// normalised and ending in "/". A directory may come back in the archive
// after the extraction has left it, so nothing is set before the finish.
struct kept_directory {
    std::string path;
    dirtime_record record;
};
std::vector<kept_directory> kept;
dirtime_record dot_record;

// Runs of "/" count as one and "." components are dropped, so that one
// directory spelt in two ways is one name; a leading "/" stays.
std::string normal_dir_name(const char *name)
{
    std::string out = *name == '/' ? "/" : "";
    size_t len;
    for (const char *c = name; (c = next_component(c, &len)) != nullptr; c += len)
        if (len != 1 || *c != '.') {
            out.append(c, len);
            out += '/';
        }
    return out;
}

void apply(const std::string &path, const dirtime_record &record)
{
    if (!record.has_times && !record.has_mode)
        return;
    dirtime_set(path.c_str(), &record);
}

}  // namespace

void dirtime_set(const char *path, const dirtime_record *record)
{
    fs_place place;
    int fd = -1;
    if (resolve_place(path, record->how, &place) == 0)
        fd = open_directory_at(place.dir, place.leaf);
    int err = errno;
    release_place(&place);
    if (fd < 0) {
        // Gone: said as a time that could not be set; something else that
        // took the name (no directory, or a link) is left alone. A link put
        // in the place of a directory on the way, one that leads outside,
        // is said in words of its own: the host's text for it speaks of
        // devices.
        if (err == ENOTDIR || err == ELOOP || !record->has_times || !count_file_error(EC_SETTIME, path))
            return;
        if (err == EXDEV) {
            error_code(-1, "Can't set time on '%s': a symbolic link on its way now leads outside.\n",
                       shown(path));
        } else {
            errno = err;
            error_errno("Can't set time on '%s'.\n", shown(path));
        }
        return;
    }
    struct stat st;
    // Another directory, or another object, at the name is left alone.
    bool same =
        fstat(fd, &st) == 0 && (uint64_t)st.st_dev == record->dev && (uint64_t)st.st_ino == record->ino;
    if (same) {
        note_file_system(st.st_dev, fd);  // synced after these times
        struct timespec pair[2] = {record->times.access, record->times.modify};
        late_attributes late = {record->has_mode ? (int)(record->mode & 07777) : -1, nullptr,
                                record->has_times ? pair : nullptr, path};
        if (set_late_attributes(fd, late) & LATE_TIMES_FAILED)
            error_errno("Can't set time on '%s'.\n", shown(path));
        if (record->has_mode)
            forget_directory_facts(st.st_dev, st.st_ino);  // it may give new files another group now
    }
    close(fd);
}

void dirtime_finish()
{
    // Deepest first: a directory whose mode shuts its owner out is set only
    // after everything below it. Of one name kept twice the later record
    // counts.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const kept_directory &a, const kept_directory &b) { return a.path > b.path; });
    for (size_t i = 0; i < kept.size(); i++) {
        if (i + 1 < kept.size() && kept[i + 1].path == kept[i].path)
            continue;
        std::string &path = kept[i].path;
        if (path.size() > 1)
            path.pop_back();  // the trailing "/", but not of the root
        apply(path, kept[i].record);
    }
    apply(".", dot_record);
    kept.clear();
    kept.shrink_to_fit();
    dot_record = {};
}

void forget_directory_times()
{
    std::vector<kept_directory>().swap(kept);
    dot_record = {};
}

void dirtime_enter(const char *name, const dirtime_record *record)
{
    if (!*name) {
        dirtime_finish();
        return;
    }
    if (!record)
        return;
    std::string path = normal_dir_name(name);
    if (path.empty())
        dot_record = *record;
    else
        kept.push_back({std::move(path), *record});
}

void dirtime_from_info(const char *name, reach how, const file_info *info, uint64_t dev, uint64_t ino)
{
    dirtime_record record = {};
    record.dev = dev;
    record.ino = ino;
    record.how = how;
    record.has_times = !opt_no_restore_mtime;
    if (record.has_times)
        info_time_triple(info, &record.times);
    record.has_mode = opt_same_permissions || (info->f_flags & FI_DIR_MODE_DUE);
    record.mode = info->f_mode & 07777;
    dirtime_enter(name, &record);
}
