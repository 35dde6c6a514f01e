// Putting a new object at a member's name.
#include "engine/ops/replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/format/fileinfo.h"
#include "engine/fs/beneath.h"
#include "engine/ops/runmade.h"
#include "engine/state/checkerr.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

// The names of their own are drawn at random, so that no one can take one
// beforehand, whatever names stand in the directory (left by a killed run,
// or planted): a taken one only costs another draw. The random bytes come a
// few hundred names at a time.
struct random_names {
    unsigned char bytes[1024];
    size_t used = sizeof bytes;
};
random_names names;

// Where the host gives no random bytes, the clock and the process stand in.
void fill_anyway(unsigned char *bytes, size_t n)
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t x = (uint64_t)now.tv_sec * 1000000007u ^ (uint64_t)now.tv_nsec ^ (uint64_t)getpid() << 40;
    for (size_t i = 0; i < n; i++) {
        x += 0x9E3779B97F4A7C15ull;
        uint64_t z = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        bytes[i] = (unsigned char)((z ^ (z >> 27)) * 0x94D049BB133111EBull >> 56);
    }
}

void next_temp_name(char *temp)
{
    if (names.used + 8 > sizeof names.bytes) {
        ssize_t got = getrandom(names.bytes, sizeof names.bytes, GRND_NONBLOCK);
        if (got != (ssize_t)sizeof names.bytes)
            fill_anyway(names.bytes, sizeof names.bytes);
        names.used = 0;
    }
    uint64_t x = 0;
    for (int i = 0; i < 8; i++)
        x = x << 8 | names.bytes[names.used++];
    snprintf(temp, TEMP_NAME_BYTES, ".vesk-%016llx", (unsigned long long)x);
}

// The file systems that lack a call of the road, by device: few, and none
// at all on the usual hosts, where no call is spent on asking.
struct lacking_row {
    dev_t device;
    unsigned calls;  // lacks_*
};
std::vector<lacking_row> lacking;

// The object under temp stays where it could not be removed: said, counted
// under the member's name.
void say_not_removed(const file_info *info, const char *temp, int err)
{
    if (count_file_error(EC_OPEN, info->f_name)) {
        errno = err;
        error_errno("File '%s' not removed.\n", shown(shown_temp_name(info, temp).c_str()));
    }
}

// Removes the object under temp, saying where it stays when it cannot; the
// error number is kept.
void remove_temp(int dir, const char *temp, const file_info *info)
{
    int saved = errno;
    if (unlinkat(dir, temp, 0) != 0 && errno != ENOENT)
        say_not_removed(info, temp, errno);
    errno = saved;
}

// The object st that stood at the name was replaced. Where that was its
// last name its inode number is free for another object, which must not
// pass for one the run made.
replaced gone(const struct stat *st)
{
    if (st->st_nlink <= 1)
        forget_made_object((uint64_t)st->st_dev, (uint64_t)st->st_ino);
    return replaced::done;
}

// What came back under temp from an exchange goes back to its name in a
// second exchange, whatever its type (a directory too); the new object,
// under temp again, is removed. False (said) when it stays under temp, the
// new object keeping the name.
bool put_back(const fs_place *place, const char *temp, const file_info *info)
{
    int dir = place->dir;
    if (renameat2(dir, temp, dir, place->leaf, RENAME_EXCHANGE) != 0) {
        int err = errno;
        if (count_file_error(EC_OPEN, info->f_name)) {
            errno = err;
            error_errno("Cannot put back what stood at '%s': it is now at '%s'.\n", shown(info->f_name),
                        shown(shown_temp_name(info, temp).c_str()));
        }
        return false;
    }
    remove_temp(dir, temp, info);
    return true;
}

}  // namespace

int make_under_temp(int dir, char *temp, make_at_fn make, void *arg)
{
    // A name drawn is taken only by chance; a make that fails so for
    // another reason is not tried for ever.
    for (int tries = 0; tries < 64; tries++) {
        next_temp_name(temp);
        if (make(dir, temp, arg) == 0)
            return 0;
        if (errno != EEXIST)
            break;
    }
    temp[0] = '\0';
    return -1;
}

std::string shown_temp_name(const file_info *info, const char *temp)
{
    const char *slash = strrchr(info->f_name, '/');
    std::string path(info->f_name, slash ? (size_t)(slash - info->f_name + 1) : 0);
    return path + temp;
}

// A symbolic link replaced may have been a step on the way to the kept
// directory: that directory is forgotten, and the next member resolves its
// way afresh.
replaced replace_at(const fs_place *place, const char *temp, const at_taken_name *taken)
{
    int dir = place->dir;
    struct stat st;
    if (fstatat(dir, place->leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? replaced::vanished : replaced::failed;
    if (S_ISDIR(st.st_mode))
        return replaced::in_the_way;
    if (S_ISLNK(st.st_mode))
        drop_kept_place();
    bool exchanged = false;
    if (!file_system_lacks(place, LACKS_EXCHANGE)) {
        exchanged = renameat2(dir, temp, dir, place->leaf, RENAME_EXCHANGE) == 0;
        if (!exchanged && !lacks_call(place, LACKS_EXCHANGE))
            return errno == ENOENT ? replaced::vanished : replaced::failed;
    }
    if (!exchanged) {
        // Only a rename that replaces whatever stands there now.
        if (renameat(dir, temp, dir, place->leaf) == 0)
            return gone(&st);
        return errno == EISDIR || errno == ENOTEMPTY ? replaced::in_the_way : replaced::failed;
    }
    fs_place back = *place;
    snprintf(back.leaf, sizeof back.leaf, "%s", temp);
    back.owned = back.kept = false;
    const file_info *info = taken->info;
    if (taken->rules) {
        errno = 0;
        if (taken->rules(taken->info, &back))
            return put_back(place, temp, info) ? replaced::kept : replaced::done;
        if (errno != 0 && errno != ENOENT) {
            int err = errno;  // the rules' look failed
            bool back_at_name = put_back(place, temp, info);
            if (count_file_error(EC_STAT, info->f_name)) {
                errno = err;
                error_errno("Cannot stat '%s'.\n", shown(info->f_name));
            }
            return back_at_name ? replaced::kept : replaced::done;
        }
    }
    if (unlinkat(dir, temp, 0) == 0)
        return gone(&st);
    if (errno == EISDIR && renameat2(dir, temp, dir, place->leaf, RENAME_EXCHANGE) == 0)
        return replaced::in_the_way;  // a directory took the name meanwhile
    say_not_removed(info, temp, errno);
    return replaced::done;
}

int make_or_replace(const fs_place *place, const at_taken_name *taken, make_at_fn make, void *arg)
{
    int result = make(place->dir, place->leaf, arg);
    if (result == 0 || errno != EEXIST)
        return result;
    if (taken->rules && taken->rules(taken->info, place)) {
        errno = REFUSED;
        return -2;
    }
    char temp[TEMP_NAME_BYTES];
    if (make_under_temp(place->dir, temp, make, arg) != 0)
        return -1;
    replaced outcome = replace_at(place, temp, taken);
    if (outcome == replaced::done)
        return 0;
    int err = errno;
    if (outcome != replaced::kept)  // else the kept object took its name back, and the new one went
        drop_temp(place->dir, temp, taken->info);
    switch (outcome) {
    case replaced::kept: errno = REFUSED; return -2;
    case replaced::vanished: return make(place->dir, place->leaf, arg);
    case replaced::in_the_way: errno = EEXIST; return -1;
    default: errno = err; return -1;
    }
}

// Where the file system cannot rename without replacing, the object is
// linked to the name (which fails as well where it is taken) and its own
// name removed.
int move_to_free_name(const fs_place *place, char *temp, const file_info *info)
{
    int dir = place->dir;
    if (!file_system_lacks(place, LACKS_NOREPLACE)) {
        if (renameat2(dir, temp, dir, place->leaf, RENAME_NOREPLACE) == 0) {
            temp[0] = '\0';
            return 0;
        }
        if (!lacks_call(place, LACKS_NOREPLACE))
            return -1;
    }
    if (!file_system_lacks(place, LACKS_LINKS)) {
        if (linkat(dir, temp, dir, place->leaf, 0) == 0) {
            drop_temp(dir, temp, info);
            return 0;
        }
        // A file system without hard links says so by EPERM.
        if (!(errno == EPERM ? learn_lack(place, LACKS_LINKS) : lacks_call(place, LACKS_LINKS)))
            return -1;
    }
    return 1;
}

namespace {

// Only a plain rename is left: what stands at the name goes as the rules
// allow (unless they have judged it), and so does anything put there after
// they looked.
int rename_over(const fs_place *place, char *temp, const at_taken_name *taken, bool judged, bool free_only)
{
    struct stat st;
    if (free_only && fstatat(place->dir, place->leaf, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return NOT_WHOLE;
    if (!judged && taken->rules && taken->rules(taken->info, place)) {
        errno = REFUSED;
        return -2;
    }
    drop_kept_place();
    if (renameat(place->dir, temp, place->dir, place->leaf) == 0) {
        temp[0] = '\0';
        return 0;
    }
    if (errno == EISDIR || errno == ENOTEMPTY)
        errno = EEXIST;  // a directory in the way
    return -1;
}

// One try at the name: 0 done, -2 kept, NOT_WHOLE, -1 failed, 1 to try again.
int try_member_name(const fs_place *place, char *temp, const at_taken_name *taken, bool *judged,
                    bool free_only)
{
    int moved = move_to_free_name(place, temp, taken->info);
    if (moved >= 0)
        return moved == 0 ? 0 : rename_over(place, temp, taken, *judged, free_only);
    if (errno != EEXIST)
        return -1;
    if (free_only)
        return NOT_WHOLE;
    if (taken->rules && taken->rules(taken->info, place)) {
        errno = REFUSED;
        return -2;
    }
    *judged = true;
    switch (replace_at(place, temp, taken)) {
    case replaced::done: temp[0] = '\0'; return 0;
    case replaced::kept:
        temp[0] = '\0';
        errno = REFUSED;
        return -2;
    case replaced::vanished: *judged = false; return 1;
    case replaced::in_the_way: errno = EEXIST; return -1;
    default: return -1;
    }
}

}  // namespace

int give_member_name(const fs_place *place, char *temp, const at_taken_name *taken, bool free_only)
{
    bool judged = false;
    int result = 1;
    for (int tries = 0; tries < 3 && result == 1; tries++)
        result = try_member_name(place, temp, taken, &judged, free_only);
    if (result == 1)
        errno = EEXIST;
    if (result != 0 && temp[0]) {
        int err = errno;
        drop_temp(place->dir, temp, taken->info);
        errno = err;
    }
    return result == 1 ? -1 : result;
}

void drop_temp(int dir, char *temp, const file_info *info)
{
    if (!temp[0])
        return;
    remove_temp(dir, temp, info);
    temp[0] = '\0';
}

bool file_system_lacks(const fs_place *place, unsigned calls)
{
    if (lacking.empty())
        return false;
    dev_t device = place_device(place);
    for (const lacking_row &row : lacking)
        if (row.device == device)
            return (row.calls & calls) != 0;
    return false;
}

bool learn_lack(const fs_place *place, unsigned calls)
{
    dev_t device = place_device(place);
    for (lacking_row &row : lacking)
        if (row.device == device) {
            row.calls |= calls;
            return true;
        }
    lacking.push_back({device, calls});
    return true;
}

bool lacks_call(const fs_place *place, unsigned calls)
{
    return (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) && learn_lack(place, calls);
}

void forget_replacement()
{
    names = random_names{};
    lacking = std::vector<lacking_row>();
}
