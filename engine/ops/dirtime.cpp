// Deferred directory times.
#include "engine/ops/dirtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/format/fileinfo.h"
#include "engine/ops/extpath.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

// The last directory entered, normalised, ending in "/"; kept[i] belongs to
// the component that ends at its (i+1)-th "/".
std::string kept_path;
std::vector<dirtime_record> kept;
dirtime_record dot_record;

// Runs of "/" count as one and "." components are dropped, so that one
// directory spelt in two ways is one component; a leading "/" stays.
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

// Finishes the components from index first on, outermost first.
void finish_from(size_t first)
{
    size_t index = 0;
    for (size_t pos = 0; pos < kept_path.size() && index < kept.size(); pos++) {
        if (kept_path[pos] != '/')
            continue;
        if (index >= first)
            apply(pos == 0 ? std::string("/") : kept_path.substr(0, pos), kept[index]);
        index++;
    }
}

}  // namespace

void dirtime_set(const char *path, const dirtime_record *record)
{
    fs_place place;
    int fd = -1;
    if (resolve_place(path, record->how, &place) == 0)
        fd = open_directory_at(place.dir, place.leaf);
    release_place(&place);
    if (fd < 0) {
        // Gone: said as a time that could not be set; something else that
        // took the name (no directory, or a link) is left alone.
        if (errno != ENOTDIR && errno != ELOOP && record->has_times && count_file_error(EC_SETTIME, path))
            error_errno("Can't set time on '%s'.\n", shown(path));
        return;
    }
    struct stat st;
    // Another directory, or another object, at the name is left alone.
    bool same =
        fstat(fd, &st) == 0 && (uint64_t)st.st_dev == record->dev && (uint64_t)st.st_ino == record->ino;
    if (same && record->has_mode && chmod_fd(fd, record->mode & 07777) != 0)
        count_file_error(EC_SETMODE, path);
    if (same && record->has_times) {
        struct timespec pair[2] = {record->times.access, record->times.modify};
        if (set_times_fd(fd, pair) != 0 && count_file_error(EC_SETTIME, path))
            error_errno("Can't set time on '%s'.\n", shown(path));
    }
    close(fd);
}

void dirtime_finish()
{
    apply(".", dot_record);
    finish_from(0);
    kept_path.clear();
    kept.clear();
    dot_record = {};
}

void dirtime_enter(const char *name, const dirtime_record *record)
{
    if (!*name) {
        dirtime_finish();
        return;
    }
    std::string path = normal_dir_name(name);
    if (path.empty()) {
        if (record)
            dot_record = *record;
        return;
    }
    // Components both paths share whole stay kept; the rest of the old path
    // has been left.
    size_t shared = 0;
    for (size_t i = 0; i < path.size() && i < kept_path.size() && path[i] == kept_path[i]; i++)
        if (path[i] == '/')
            shared++;
    finish_from(shared);
    kept.resize(shared);
    size_t components = 0;
    for (char c : path)
        components += c == '/';
    kept.resize(components, dirtime_record{});
    kept_path = std::move(path);
    if (record)
        kept.back() = *record;
}

void dirtime_from_info(const char *name, const file_info *info, uint64_t dev, uint64_t ino)
{
    dirtime_record record = {};
    record.dev = dev;
    record.ino = ino;
    record.how = member_reach(name);
    record.has_times = !opt_no_restore_mtime;
    if (record.has_times)
        info_time_triple(info, &record.times);
    record.has_mode = opt_same_permissions != 0;
    record.mode = info->f_mode & 07777;
    dirtime_enter(name, &record);
}
