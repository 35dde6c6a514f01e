// Creating extracted objects.
#include "engine/ops/extobj.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/format/fileinfo.h"
#include "engine/format/table.h"
#include "engine/fs/beneath.h"
#include "engine/fs/chdir.h"
#include "engine/fs/lateattr.h"
#include "engine/fs/touched.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/mdata.h"
#include "engine/io/syncq.h"
#include "engine/ops/dirtime.h"
#include "engine/ops/extpath.h"
#include "engine/ops/remove.h"
#include "engine/ops/replace.h"
#include "engine/ops/runmade.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

namespace {

// Regular files are made without a name (O_TMPFILE) and linked under their
// member's name once written (link_fd_at: through the descriptor, or its name
// in /proc); without /proc (known for the process), or where the file
// system makes no such files (learned for that file system), they are made
// under a name of their own instead.
enum class nameless { unknown, usable, unusable };
nameless nameless_files = nameless::unknown;

bool nameless_usable()
{
    if (nameless_files == nameless::unknown)
        nameless_files = access("/proc/self/fd", X_OK) == 0 ? nameless::usable : nameless::unusable;
    return nameless_files == nameless::usable;
}

// An extraction runs: what it sets goes to the disk before it leaves a
// directory, unless opt_no_fsync.
bool extracting = false;

// A durable extraction leaves the directory it wrote into with everything
// it set there on the disk, the times set last included.
void commit_extraction()
{
    if (!extracting || opt_no_fsync || opt_to_stdout)
        return;
    int dir = beneath_root();
    if (dir >= 0 && !commit_file_systems(dir) && count_file_error(EC_WRITE, "."))
        error_errno("Cannot sync '%s'.\n", ".");
}

void leave_directory()
{
    sync_all_now();
    drop_kept_place();  // its descriptor is free for the directories' times
    dirtime_finish();
    commit_extraction();
    beneath_reset();
}

// Data of a member that is not a regular file is never used.
void skip_data_of(file_info *info)
{
    if (info->f_rsize > 0)
        (void)skip_member_data(info);
}

// One try at making the object at its place: 0, or -1 with the error number
// set; -2 when no retry can help.
typedef int (*create_fn)(const file_info *info, fs_place *place, void *arg);

// The parent step only when a directory on the way is missing or is not one.
constexpr int PARENTS_ONLY_WHEN_MISSING = 1;
// The object gets the member's name only once written, and what stands
// there then is dealt with by publish_new_file: a failure to create it says
// nothing of the object at the name, so nothing is removed for it.
constexpr int NAMED_LATER = 2;
// Creates, then after making the parents, then after removing what is in
// the way; 0 on success, REFUSED, else the error number of the last try.
int create_with_retries(const file_info *info, fs_place *place, create_fn create, void *arg, int flags)
{
    int err = ENOENT;
    if (place->dir != -1) {
        int result = create(info, place, arg);
        if (result == 0)
            return 0;
        err = errno;
        if (result == -2)
            return err;
    }
    if (place->dir == -1 || !(flags & PARENTS_ONLY_WHEN_MISSING) || err == ENOENT || err == ENOTDIR) {
        if (ensure_parent_dirs(info->f_name, place)) {
            if (create(info, place, arg) == 0)
                return 0;
            err = errno;
        } else if (errno == EXDEV) {
            return REFUSED;
        } else if (place->dir == -1) {
            err = errno;  // why the way could not be made
        }
    }
    if (place->dir == -1)
        return err;
    if (!(flags & NAMED_LATER) && (err == EACCES || err == EEXIST)) {
        if (remove_before_extract(place, info->f_name, false)) {
            if (create(info, place, arg) == 0)
                return 0;
            err = errno;
        }
    }
    return err;
}

// The result of create_with_retries: true when the object was made, which
// its attributes then go to only while it is still the run's own.
bool made_by_run(file_info *info, int err)
{
    if (err)
        return false;
    info->f_flags |= FI_MADE_BY_RUN;
    return true;
}

// The final failure: counted as "OPEN" and reported unless hidden; the
// format takes the names a and b as "%s".
[[gnu::format(printf, 3, 0)]] bool report_failure(const char *name, int err, const char *format,
                                                  const char *a, const char *b)
{
    if (err == REFUSED)
        return false;
    if (count_file_error(EC_OPEN, name)) {
        errno = err;
        error_errno(format, shown(a), shown(b));
    }
    return false;
}

// The host's file-type bits of a special member.
mode_t special_type(const file_info *info)
{
    if (info->f_type & S_IFMT)
        return info->f_type & S_IFMT;
    uint32_t bits = info->f_xftype < (uint32_t)XFT_COUNT ? xftype_to_modetype_table[info->f_xftype] : S_IFMT;
    return bits == S_IFMT ? 0 : bits;
}

// Set-id bits go on only after the owner is set (with the attributes).
mode_t creation_mode(const file_info *info) { return info->f_mode & 0777; }

// Whether the run keeps a record of its own objects: not where the rules
// never ask (everything replaced, or nothing) or go by the times alone (the
// newest copy wins).
bool own_objects_kept() { return !(opt_unconditional || opt_keep_old_files || opt_newest_copy_wins); }

// An object that took its member's name is the run's own: a later member
// of that name replaces it.
void note_made_object(const file_info *info, const object_birth &birth)
{
    if (own_objects_kept())
        remember_made_object({birth.dev, birth.ino, birth.known, birth.sec, birth.nsec, info->f_name});
}

// The make_at_fn of each type: arg is the at_taken_name of the member.
int link_at(int dir, const char *name, void *arg)
{
    // The target itself, even when it is a symbolic link.
    const fs_place *source = static_cast<const at_taken_name *>(arg)->source;
    return linkat(source->dir, source->leaf, dir, name, 0);
}

int symlink_at(int dir, const char *name, void *arg)
{
    return symlinkat(static_cast<const at_taken_name *>(arg)->info->f_lname, dir, name);
}

int fifo_at(int dir, const char *name, void *arg)
{
    return mknodat(dir, name, S_IFIFO | creation_mode(static_cast<const at_taken_name *>(arg)->info), 0);
}

int special_at(int dir, const char *name, void *arg)
{
    const file_info *info = static_cast<const at_taken_name *>(arg)->info;
    return mknodat(dir, name, creation_mode(info) | special_type(info),
                   makedev(info->f_rdevmaj, info->f_rdevmin));
}

// The create_fn of these four takes an at_taken_name.
int make_hardlink(const file_info *, fs_place *place, void *arg)
{
    const at_taken_name *taken = static_cast<const at_taken_name *>(arg);
    if (taken->source->dir == -1) {
        errno = ENOENT;  // the file it links to is not there
        return -2;
    }
    return make_or_replace(place, taken, link_at, arg);
}

// A symbolic link, a FIFO or a device is made under a name of its own and
// gets its owner, mode and times there, before its member's name: a run
// killed at any moment leaves at the name nothing, the older object or the
// whole new one, never one with the extracting user and the time of the run
// that a later run would keep as current. An object found there of another
// owner (put in its place, or given its owner by the file system) gets no
// attributes of the member; one that cannot be looked at goes, and the
// member fails.
int make_then_name(fs_place *place, at_taken_name *taken, make_at_fn make)
{
    char temp[TEMP_NAME_BYTES];
    if (make_under_temp(place->dir, temp, make, taken) != 0)
        return -1;
    fs_place made = *place;
    made.owned = made.kept = false;
    snprintf(made.leaf, sizeof made.leaf, "%s", temp);
    file_info *info = taken->info;
    info->f_flags |= FI_MADE_BY_RUN;
    attributes_outcome got;
    errno = 0;
    bool set = set_file_attributes_at(&made, info, nullptr, &got);
    if (!set && !got.foreign) {
        drop_temp(place->dir, temp, info);  // it could not be looked at: its failure is the member's
        return -1;
    }
    // An object of another owner (the file system's own, or someone else's
    // put in its place) gets no attributes of the member, as one put at the
    // member's name would not; it takes the name all the same, as before.
    if (set)
        info->f_flags |= FI_ATTRIBUTES_SET;
    // One without its times would look current: it takes only a free name.
    int result = give_member_name(place, temp, taken, (got.failed & LATE_TIMES_FAILED) != 0);
    if (result == 0 && set)
        note_made_object(info, got.birth);
    if (result == NOT_WHOLE) {
        error_code(-1, "Kept the object at '%s': the new one did not get its times.\n", shown(info->f_name));
        errno = REFUSED;
        result = -2;
    }
    if (result != 0)
        info->f_flags &= ~FI_ATTRIBUTES_SET;
    return result;
}

int make_symlink(const file_info *, fs_place *place, void *arg)
{
    return make_then_name(place, static_cast<at_taken_name *>(arg), symlink_at);
}

int make_fifo(const file_info *, fs_place *place, void *arg)
{
    return make_then_name(place, static_cast<at_taken_name *>(arg), fifo_at);
}

int make_special(const file_info *info, fs_place *place, void *arg)
{
    if (!special_type(info)) {
        errno = EINVAL;
        return -1;
    }
    return make_then_name(place, static_cast<at_taken_name *>(arg), special_at);
}

// A new regular file being written and how it gets its name.
struct new_file {
    const file_info *info;
    fs_place *place;
    int fd;
    bool named;               // under the member's name already
    bool settled;             // named, or its name refused (said): nothing more at the run's end
    bool kept_existing;       // what stands at the name stays, and why was said
    bool room_made;           // what stood at the name went, as the rules allowed
    existing_rules_fn rules;  // the rules on existing files, while they wait for the name to be taken
    bool made_known;          // made holds what the file got when made
    struct stat made;
    char temp[TEMP_NAME_BYTES];  // the name it is written under meanwhile; empty: none (nameless)
};

new_file new_file_for(const file_info *info, fs_place *place, existing_rules_fn rules)
{
    new_file f = {};
    f.info = info;
    f.place = place;
    f.fd = -1;
    f.named = true;
    f.rules = rules;
    return f;
}

// A file written under a name of its own that will not get the member's
// name leaves nothing behind.
void drop_temp_name(new_file *f) { drop_temp(f->place->dir, f->temp, f->info); }

// The rules on existing files, once something stands at the name: true
// when they keep it (said by the rules). They stay to judge whatever takes
// the name after what they let go was removed.
bool existing_file_kept(new_file *f)
{
    f->kept_existing = f->rules && f->rules(const_cast<file_info *>(f->info), f->place);
    return f->kept_existing;
}

// Links the nameless file open on *arg under name.
int link_fd_under(int dir, const char *name, void *arg)
{
    return link_fd_at(*static_cast<int *>(arg), dir, name);
}

// Something stands at the name: the rules on existing files decide (when
// they wait for this moment, or the name was taken since they looked). A
// file that is not whole never takes the place of what stands there: it
// stays, and that is said. What the rules let go gives way to the file in
// one exchange of names (replace_at); a nameless file is linked under a
// name of its own first, which it keeps from then on (a file once linked
// cannot be linked again without a name). A directory goes first, only with
// the user's consent. 0 when the file has the name; 1 when the name is free
// again (the file gets it as at a free name); -1 when it stays taken, with
// the error number set (kept_existing: why was said).
int take_name(new_file *f, int fd, bool whole)
{
    if (existing_file_kept(f))
        return -1;
    if (!whole) {
        f->kept_existing = true;
        error_code(-1, "Kept the file at '%s': the new one is not whole.\n", shown(f->info->f_name));
        return -1;
    }
    if (!f->temp[0] && make_under_temp(f->place->dir, f->temp, link_fd_under, &fd) != 0)
        return -1;
    at_taken_name taken = {f->rules, const_cast<file_info *>(f->info), nullptr};
    switch (replace_at(f->place, f->temp, &taken)) {
    case replaced::done: f->temp[0] = '\0'; return 0;
    case replaced::kept:
        f->temp[0] = '\0';  // the kept object took its name back, and the new one went
        f->kept_existing = true;
        return -1;
    case replaced::vanished: f->room_made = true; return 1;
    case replaced::in_the_way:
        f->room_made = remove_before_extract(f->place, f->info->f_name, false);
        if (f->room_made)
            return 1;
        errno = EISDIR;
        return -1;
    default: return -1;
    }
}

int open_nameless(new_file *f)
{
    f->named = false;
    f->temp[0] = '\0';
    f->fd = openat(f->place->dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, creation_mode(f->info));
    if (f->fd < 0 && errno == EISDIR)
        errno = EOPNOTSUPP;  // a kernel without such files took it for the directory
    return f->fd;
}

// The mode a file under a name of its own is made with: its owner's bits
// only. Until renamed it has the extracting user and the directory's group,
// which must not read it meanwhile; it takes its mode before its name.
mode_t private_creation_mode(const file_info *info) { return creation_mode(info) & 0700; }

// Opens the new file *arg for writing under name, private to its owner.
int open_private(int dir, const char *name, void *arg)
{
    new_file *f = static_cast<new_file *>(arg);
    f->fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   private_creation_mode(f->info));
    return f->fd >= 0 ? 0 : -1;
}

// Where nameless files cannot be made: a new file under a name of its own in
// the same directory, private to its owner, renamed to the member's name once
// written (a file cut short with times 0). A run killed meanwhile leaves that
// file, never a cut file under the member's name.
int open_named(new_file *f)
{
    f->named = false;
    (void)make_under_temp(f->place->dir, f->temp, open_private, f);
    return f->fd;
}

int make_output(const file_info *info, fs_place *place, void *arg)
{
    new_file *f = static_cast<new_file *>(arg);
    f->place = place;
    bool made = false;
    if (nameless_usable() && !file_system_lacks(place, LACKS_NAMELESS)) {
        made = open_nameless(f) >= 0;
        if (!made && !lacks_call(place, LACKS_NAMELESS))
            return -1;
    }
    if (!made && open_named(f) < 0)
        return -1;
    // What the new file got is known from its directory where it can be: no
    // look at it then.
    mode_t mode = f->temp[0] ? private_creation_mode(info) : creation_mode(info);
    f->made_known = new_file_status(place, mode, owner_restored(), &f->made);
    return 0;
}

// Gives the file the member's name where it is free: a link to the nameless
// file, or the rename of the file written under a name of its own. Neither
// replaces what stands at the name (EEXIST): that is left to take_name.
// Where the file system cannot rename without replacing, the file is linked
// to the name (which fails as well where it is taken) and its own name
// removed. Only where it has no links either are the rules asked first
// (said when they keep what stands there: kept_existing), and the rename
// replaces whatever stands there then, maybe a link on the kept directory's
// way.
int give_name(new_file *f, int fd)
{
    int dir = f->place->dir;
    const char *leaf = f->place->leaf;
    if (!f->temp[0])
        return link_fd_at(fd, dir, leaf);
    int moved = move_to_free_name(f->place, f->temp, f->info);
    if (moved <= 0)
        return moved;
    // Right after take_name made room the rules have judged what stood there.
    bool judged = f->room_made;
    f->room_made = false;
    if (!judged && existing_file_kept(f)) {
        errno = EEXIST;
        return -1;
    }
    drop_kept_place();
    if (renameat(dir, f->temp, dir, leaf) != 0)
        return -1;
    f->temp[0] = '\0';
    return 0;
}

// Whether others than the member names may read a new file with its
// member's bits: where it has a group other than its member's, or an access
// control list its directory gave it (never where the status was known from
// a directory without one).
bool readable_beyond_member(const new_file *f, int fd)
{
    struct stat st;
    const struct stat *made = f->made_known ? &f->made : fstat(fd, &st) == 0 ? &st : nullptr;
    if (!made || (owner_restored() && made->st_gid != (gid_t)f->info->f_gid))
        return true;
    return !f->made_known && has_access_acl(fd);
}

// A file that takes its name without its attributes (cut short, a copy)
// has the mode a nameless one is made with, unless others than its member
// names could read it then: it keeps its owner's bits only. Only such a
// file costs a look here. Nothing is counted: the member's own failure is.
void mode_without_attributes(const new_file *f, int fd)
{
    if (f->info->f_flags & FI_ATTRIBUTES_SET)
        return;
    mode_t usual = creation_mode(f->info) & ~process_umask();
    int mode = -1;
    if (readable_beyond_member(f, fd)) {
        if (!f->temp[0] && (usual & 077))
            mode = (int)(usual & 0700);
    } else if (f->temp[0]) {
        mode = (int)usual;
    }
    if (mode >= 0)
        (void)set_late_attributes(fd, {mode, nullptr, nullptr, nullptr});
}

// A file that took its member's name is the run's own (one look at it,
// through its descriptor, where it is kept).
void note_made_file(const new_file *f, int fd)
{
    object_birth birth;
    if (own_objects_kept() && object_birth_at(fd, "", &birth))
        note_made_object(f->info, birth);
}

// Names a written file: a whole one, or one whose data failed or was cut
// short (it has times 0 then), which takes a free name only. What stands at
// the name goes only as the rules on existing files allow, whatever the
// road.
int publish_new_file(void *arg, int fd, bool whole)
{
    new_file *f = static_cast<new_file *>(arg);
    if (f->named)
        return 0;
    f->settled = true;
    mode_without_attributes(f, fd);
    for (int tries = 0; tries < 3; tries++) {
        int taken = give_name(f, fd) == 0 ? 0 : -1;
        if (taken != 0 && !f->kept_existing && (errno == EEXIST || errno == EISDIR || errno == ENOTEMPTY))
            taken = take_name(f, fd, whole);
        if (taken == 0) {
            f->named = true;
            note_made_file(f, fd);
            return 0;
        }
        if (taken < 0)
            break;
    }
    int err = errno;
    drop_temp_name(f);
    if (!f->kept_existing)
        report_failure(f->info->f_name, err, "Cannot create '%s'.\n", f->info->f_name, nullptr);
    return -1;
}

// A write of the file's data failed (a full disk, a size limit): the rules
// on existing files are asked at its name before the failure is said, for a
// file of the run never fails for nothing where they keep what stands
// there. When they keep it (they said why) the file is dropped; when they
// do not they are asked again should its name turn out to be taken.
bool kept_at_failure(void *arg)
{
    new_file *f = static_cast<new_file *>(arg);
    if (!f->rules || !f->rules(const_cast<file_info *>(f->info), f->place))
        return false;
    f->rules = nullptr;
    f->kept_existing = true;
    f->settled = true;
    drop_temp_name(f);
    return true;
}

// The file being written when a fatal error ends the run while its data
// comes in (the archive cannot be read, a volume change fails; an archive
// that ends early is met by the data writer, which names the file itself):
// it keeps what it got, under its name, with times 0, so that the next run
// replaces it; as every new file, it takes the name only as the rules on
// existing files allow.
new_file *in_flight;

void keep_cut_file(int, void *)
{
    new_file *f = in_flight;
    in_flight = nullptr;
    if (!f || f->named || f->settled || f->fd < 0)
        return;
    mark_incomplete(f->fd);
    (void)publish_new_file(f, f->fd, false);
    // Nothing writes to it again: a run caught in the process keeps no descriptor.
    close(f->fd);
    f->fd = -1;
}

// The file a link copy reads: opened beneath the extraction's directory
// (unless the user's options let the name lead anywhere), following links
// only while they stay there. -2 when it cannot be used (reported), -1 when
// it cannot be opened, else its descriptor.
int open_copy_source(const char *source, const char *member)
{
    int probe = open_source(source, member, O_PATH);
    if (probe < 0) {
        if (errno != EXDEV && count_file_error(EC_STAT, source))
            error_errno("Cannot stat '%s'.\n", shown(source));
        return -2;
    }
    struct stat st;
    if (fstat(probe, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(probe);
        error_code(-1, "Not a file. Cannot copy from '%s'.\n", shown(source));
        errno = EINVAL;
        return -2;
    }
    // Opened for reading through the descriptor found: the very file looked at.
    std::string proc = "/proc/self/fd/" + std::to_string(probe);
    int in = open(proc.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 && errno == ENOENT)
        in = open_source(source, member, O_RDONLY | O_NONBLOCK);
    int err = errno;
    close(probe);
    if (in < 0) {
        errno = err;
        error_errno("Cannot open '%s'.\n", shown(source));
    }
    return in;
}

// Copies everything from in to out; false with the error number set.
bool copy_descriptor(int in, int out)
{
    static char buffer[65536];
    ssize_t got;
    while ((got = read_retrying(in, buffer, sizeof buffer)) > 0)
        if (write_fully(out, buffer, (size_t)got) != got)
            return false;
    return got == 0;
}

struct copy_try {
    bool symlink;
    existing_rules_fn rules;
};

// 0 after a complete copy, -1 after a failure, -2 when the source is
// unusable (reported). With symlink, a relative source is taken from the
// destination's directory.
int make_copy(const file_info *info, fs_place *place, void *arg)
{
    copy_try *c = static_cast<copy_try *>(arg);
    std::string from(info->f_lname);
    const char *slash = strrchr(info->f_name, '/');
    if (c->symlink && from[0] != '/' && slash)
        from.insert(0, info->f_name, (size_t)(slash - info->f_name + 1));
    int in = open_copy_source(from.c_str(), info->f_name);
    if (in < 0)
        return in == -2 ? -2 : -1;
    new_file f = new_file_for(info, place, c->rules);
    int result = make_output(info, place, &f);
    if (result == 0) {
        bool ok = copy_descriptor(in, f.fd);
        int err = errno;
        // A file copied in part gets no name.
        if (ok && publish_new_file(&f, f.fd, true) != 0) {
            err = REFUSED;  // reported by the publisher
            result = -2;
        } else if (!ok) {
            drop_temp_name(&f);
            result = -1;
        }
        if (close(f.fd) != 0 && result == 0) {
            err = errno;
            result = -1;
        }
        errno = err;
    }
    int err = errno;
    close(in);
    errno = err;
    return result;
}

}  // namespace

namespace {

// A new directory is never more open than its member says, under the umask
// as mkdir makes it; its owner keeps the right to fill it meanwhile.
mode_t directory_creation_mode(const file_info *info) { return (info->f_mode & 0777) | 0700; }

// A directory this run made, without opt_same_permissions: the member's
// bits under the umask, when they ask more of it after its contents than
// it was made with.
void note_directory_mode_due(file_info *info)
{
    if (opt_same_permissions)
        return;  // the member's mode is set in any case
    mode_t made = directory_creation_mode(info) & ~process_umask();
    info->f_mode = info->f_mode & 0777 & ~process_umask();
    if (info->f_mode != made)
        info->f_flags |= FI_DIR_MODE_DUE;
}

// A directory the run has just made at the member's name: true.
bool note_directory_made(file_info *info)
{
    note_directory_mode_due(info);
    info->f_flags |= FI_MADE_BY_RUN;
    return true;
}

// A directory made on the way to earlier members takes its member's mode
// too: at once as a new one would be made, the rest after its contents.
void take_member_mode(file_info *info, const fs_place *place, const struct stat *st)
{
    if (!made_on_the_way_by_this_run((uint64_t)st->st_dev, (uint64_t)st->st_ino))
        return;
    mode_t made = directory_creation_mode(info) & ~process_umask();
    if ((st->st_mode & 07777) != made)
        (void)chmod_at(place->dir, place->leaf, made);
    note_directory_mode_due(info);
}

}  // namespace

void begin_extraction()
{
    extracting = true;
    if (!exit_handler_registered(keep_cut_file))
        (void)register_exit_handler(keep_cut_file, nullptr);
    beneath_reset();
    forget_directories_made();
    forget_objects_made();
    refresh_process_umask();
}

void end_extraction()
{
    leave_directory();
    extracting = false;
}

bool change_directory(const char *dir, bool exit_on_failure)
{
    leave_directory();
    return dochdir(dir, exit_on_failure);
}

void extract_force_named_files(bool on) { nameless_files = on ? nameless::unusable : nameless::unknown; }

void forget_extraction_objects()
{
    nameless_files = nameless::unknown;
    extracting = false;
    in_flight = nullptr;
}

namespace {

// A directory standing at the member's name is used as it stands (it takes
// the member's attributes); true when one does.
bool directory_stands_at(file_info *info, const fs_place *place)
{
    struct stat st;
    if (place->dir == -1 || fstatat(place->dir, place->leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode))
        return false;
    take_member_mode(info, place, &st);
    return true;
}

}  // namespace

bool extract_directory(file_info *info, fs_place *place, existing_rules_fn rules)
{
    skip_data_of(info);
    if (opt_metadata_only)
        return true;
    const char *name = info->f_name;
    if (directory_stands_at(info, place))
        return true;
    int err = 0;
    if (place->dir != -1 || ensure_parent_dirs(name, place)) {
        if (mkdirat(place->dir, place->leaf, directory_creation_mode(info)) == 0)
            return note_directory_made(info);
        err = errno;
        // Taken since the rules looked: they decide again, and a directory
        // made there meanwhile is used as one that stood before.
        if (err == EEXIST && rules && rules(info, place))
            return false;
        if (err == EEXIST && directory_stands_at(info, place))
            return true;
        // A link or a file at the name is in the way, never a directory to enter.
        if ((err == EACCES || err == EEXIST) && remove_before_extract(place, name, false)) {
            if (mkdirat(place->dir, place->leaf, directory_creation_mode(info)) == 0)
                return note_directory_made(info);
            err = errno;
        }
    } else {
        err = errno == EXDEV ? REFUSED : errno;
    }
    return report_failure(name, err, "Cannot make dir '%s'.\n", name, nullptr);
}

bool extract_hardlink(file_info *info, fs_place *place, fs_place *source, existing_rules_fn rules)
{
    skip_data_of(info);
    if (opt_to_stdout || opt_metadata_only)
        return true;  // nothing of a link goes to standard output
    if (opt_copylinks)
        return extract_link_as_copy(info, place, false, rules);
    if (opt_hardlinks)
        return hardlinks_not_implemented(info);
    at_taken_name taken = {rules, info, source};
    int err = create_with_retries(info, place, make_hardlink, &taken, 0);
    if (!err) {
        // No attributes follow, whose look would note its file system.
        note_file_system(place_device(place), place->dir);
        // A second name of a file the run made: a later member of this name
        // replaces it too. (A file the run did not make stays another's.)
        object_birth birth;
        if (own_objects_kept() && object_birth_at(place->dir, place->leaf, &birth) &&
            made_by_this_run({birth.dev, birth.ino, birth.known, birth.sec, birth.nsec, info->f_lname}))
            note_made_object(info, birth);
        return true;
    }
    return report_failure(info->f_name, err, "Cannot link '%s' to '%s'.\n", info->f_name, info->f_lname);
}

bool extract_symlink(file_info *info, fs_place *place, existing_rules_fn rules)
{
    skip_data_of(info);
    if (opt_metadata_only)
        return true;
    if (opt_copylinks)
        return extract_link_as_copy(info, place, true, rules);
    if (opt_symlinks)
        return symlinks_not_implemented(info);
    at_taken_name taken = {rules, info, nullptr};
    int err = create_with_retries(info, place, make_symlink, &taken, 0);
    return made_by_run(info, err) ||
           report_failure(info->f_name, err, "Cannot create symbolic link '%s' to '%s'.\n", info->f_name,
                          info->f_lname);
}

bool extract_fifo(file_info *info, fs_place *place, existing_rules_fn rules)
{
    skip_data_of(info);
    if (opt_metadata_only)
        return true;
    at_taken_name taken = {rules, info, nullptr};
    int err = create_with_retries(info, place, make_fifo, &taken, 0);
    return made_by_run(info, err) ||
           report_failure(info->f_name, err, "Cannot make fifo '%s'.\n", info->f_name, nullptr);
}

bool extract_special(file_info *info, fs_place *place, existing_rules_fn rules)
{
    skip_data_of(info);
    if (opt_metadata_only)
        return true;
    at_taken_name taken = {rules, info, nullptr};
    int err = create_with_retries(info, place, make_special, &taken, 0);
    const char *kind = info->f_xftype == XFT_FIFO ? "fifo" : "special";
    return made_by_run(info, err) ||
           report_failure(info->f_name, err, "Cannot make %s '%s'.\n", kind, info->f_name);
}

bool extract_regular_file(file_info *info, fs_place *place, existing_rules_fn rules)
{
    if (opt_to_stdout)
        return write_file_data(stdout, info);
    if (opt_metadata_only) {
        (void)skip_member_data(info);
        return true;
    }
    new_file f = new_file_for(info, place, rules);
    int err = create_with_retries(info, place, make_output, &f, PARENTS_ONLY_WHEN_MISSING | NAMED_LATER);
    // Out of descriptors: the files waiting for their sync hold them.
    if ((err == EMFILE || err == ENFILE) && files_in_flight()) {
        sync_all_now();
        err = create_with_retries(info, place, make_output, &f, PARENTS_ONLY_WHEN_MISSING | NAMED_LATER);
    }
    if (err) {
        // A file the rules keep out costs no failure: they are asked (unless
        // they have been) before it is said.
        if (err == REFUSED || !f.rules || !f.rules(info, place))
            report_failure(info->f_name, err, "Cannot create '%s'.\n", info->f_name, nullptr);
        (void)skip_member_data(info);
        return false;
    }
    in_flight = &f;
    bool ok = write_file_descriptor(f.fd, info, f.made_known ? &f.made : nullptr,
                                    {publish_new_file, kept_at_failure, &f, place->how});
    in_flight = nullptr;
    return ok;
}

bool check_same_file(const file_info *info, const fs_place *place)
{
    // The member's name leads as far as its place says.
    int fa = open_beneath(info->f_name, O_PATH, place->how);
    int fb = open_beneath(info->f_lname, O_PATH, member_reach(info->f_lname, false));
    struct stat a, b;
    bool same = fa >= 0 && fb >= 0 && fstat(fa, &a) == 0 && fstat(fb, &b) == 0 && a.st_dev == b.st_dev &&
                a.st_ino == b.st_ino;
    if (fa >= 0)
        close(fa);
    if (fb >= 0)
        close(fb);
    if (!same)
        return false;
    if (count_file_error(EC_SAMEFILE, info->f_lname))
        error_code(-1, "'%s' from/to identical, skipping ...\n", shown(info->f_name));
    return true;
}

bool already_linked(const fs_place *place, const fs_place *source)
{
    struct stat a, b;
    return place->dir != -1 && source->dir != -1 &&
           fstatat(place->dir, place->leaf, &a, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstatat(source->dir, source->leaf, &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool extract_link_as_copy(file_info *info, fs_place *place, bool symlink, existing_rules_fn rules)
{
    if (check_same_file(info, place))
        return false;
    copy_try c = {symlink, rules};
    int err = create_with_retries(info, place, make_copy, &c, NAMED_LATER);
    return made_by_run(info, err) ||
           report_failure(info->f_name, err, "Cannot create link copy '%s' from '%s'.\n", info->f_name,
                          info->f_lname);
}

bool symlinks_not_implemented(const file_info *info)
{
    error_code(-1, "Option -symlinks not yet implemented.\n");
    error_code(-1, "Cannot create symbolic link '%s' to '%s'.\n", shown(info->f_name), shown(info->f_lname));
    return false;
}

bool hardlinks_not_implemented(const file_info *info)
{
    error_code(-1, "Option -hardlinks not yet implemented.\n");
    error_code(-1, "Cannot link '%s' to '%s'.\n", shown(info->f_name), shown(info->f_lname));
    return false;
}
