// Names resolved by the kernel beneath a directory descriptor. Extraction,
// removal, kept directory attributes and compare reach every object through
// here: the directory that holds a name's last component is opened beneath
// the directory the run works in, and the last component is then acted on
// through that descriptor with the *at calls. No path is checked as a string
// and used again by name. Members that follow one another in one directory
// share its descriptor (resolve_place_kept); anything else is resolved
// afresh, so a directory swapped for a link meanwhile is met afresh.
#pragma once

#include <sys/types.h>

#include <cstdint>

// Where a name may lead.
enum class reach {
    beneath,  // below the working directory; links are followed only while they stay below
    free,     // anywhere: the user asked for absolute names or ".."
};

// The directory that holds a name's last component, and that component.
struct fs_place {
    int dir = -1;                // descriptor (O_PATH) of the holding directory; -1: none
    bool owned = false;          // the descriptor is closed by release_place
    bool kept = false;           // the descriptor is the kept directory's, lent to this place
    reach how = reach::beneath;  // how the name was resolved: a later step on its way goes as far
    char leaf[1040];             // the last component: no slash; "." for the directory itself
};

// The directory the run works in (the current directory, taken when first
// needed after beneath_reset); -1 with the error number set.
int beneath_root();
// Forgets the root and the kept directory: the next call takes the current
// directory again. Called before every change of directory.
void beneath_reset();
// beneath_reset, and also the kept directory still lent to a place that an
// end of the run left unreleased, and the umask read (reset_run_state).
void forget_beneath();

// Opens path (O_CLOEXEC added) beneath the root or, with reach::free, as the
// host resolves it from the working directory. A way that leaves the root
// fails with EXDEV. With O_NOFOLLOW the last component is not followed. A
// resolution that lost a race (a rename meanwhile, a link swapped in) is
// made again, a few times.
int open_beneath(const char *path, int flags, reach how);
// Opens the directory that holds path's last component (trailing slashes are
// dropped first) and names the component; the place keeps how, whatever the
// outcome. 0, or -1 with the error number set: ENOENT or ENOTDIR when a
// directory on the way is missing or is no directory (the leaf is still
// set), EXDEV when the way leaves the root.
int resolve_place(const char *path, reach how, fs_place *place);
void release_place(fs_place *place);

// One directory is kept between members. resolve_place_kept lends its
// descriptor when path's directory is named by the same text and may lead
// as far, else it opens the directory as resolve_place does. keep_place,
// once the member is done, makes the directory just opened for it the kept
// one (a member whose place is neither that nor the kept one, such as one
// at the top level, leaves none kept); drop_kept_place forgets it (closed
// when no place borrows it any more): the callers drop it on every member
// that may not share it and on every removal or replacement that may change
// a way. A kept descriptor names the directory that was resolved beneath
// the root when it was opened: a later swap of a component of its path for a
// link does not move it, while the directory itself, moved by a rename,
// takes the descriptor with it.
int resolve_place_kept(const char *path, reach how, fs_place *place);
void keep_place(fs_place *place);
void drop_kept_place();

// What a regular file made now in the place's directory with the creation
// mode mode gets without a look at it: the mode under the umask, the
// process's owner, the directory's group where the directory gives its own
// (set-group-id), the directory's file system. Learned once for the root and
// once for the kept directory. False (st not filled) where it is not known:
// another directory, a default access control list, a group the mount may
// take from the directory when group matters: the caller looks at the file.
bool new_file_status(const fs_place *place, mode_t mode, bool group_matters, struct stat *st);
// The file system of the place's directory, known with what new_file_status
// learns (a look only where that has not been learned yet); 0 when unknown.
dev_t place_device(const fs_place *place);
// The directory (device, inode) got another owner or mode from the run: what
// it gives its new files is learned again.
void forget_directory_facts(dev_t device, ino_t inode);
// The process's umask, read once and kept until refresh_process_umask (at
// the start of each extraction) says to read it again.
mode_t process_umask();
void refresh_process_umask();
// A directory descriptor opened O_RDONLY|O_DIRECTORY|O_NOFOLLOW, or O_PATH
// when it cannot be read: enough for the attribute calls below.
int open_directory_at(int dir, const char *leaf);
// Attribute calls on a descriptor of any kind (O_PATH included): host result.
// On the descriptor of a symbolic link itself they reach the link.
int chmod_fd(int fd, mode_t mode);
int chown_fd(int fd, uid_t uid, gid_t gid);
int set_times_fd(int fd, const struct timespec times[2]);
// A mode set without following a link at the last component; host result.
int chmod_at(int dir, const char *leaf, mode_t mode);
// Whether the file open on fd (not O_PATH) carries an access control list.
bool has_access_acl(int fd);

// Gives the file open on fd (made without a name) the name leaf in dir:
// through the descriptor itself where the process may, else through its
// name in /proc. Host result.
int link_fd_at(int fd, int dir, const char *leaf);

// For tests: resolve component by component, as on kernels without openat2.
void beneath_force_walk(bool on);
