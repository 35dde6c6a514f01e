// Putting a new object at a member's name: at a free name by a call that
// never replaces, at a taken one only as the rules on existing files allow,
// in one exchange of names, so that the name holds the old object or the new
// one at every moment. The new object waits meanwhile under a name of its
// own in the same directory. Where the file system lacks a call the road
// needs (the exchange, a rename that never replaces, hard links) the next
// best one stands in.
#pragma once

#include <cstddef>
#include <string>

struct file_info;
struct fs_place;

// The rules on existing files for the object at the place: true when they
// keep it (and the member is not extracted; the reason is said). When they
// let it go the error number is 0, or that of their look at it where it
// failed (ENOENT: nothing there): an object they could not see was not
// judged.
typedef bool (*existing_rules_fn)(file_info *info, const fs_place *place);

// What a creation asks when it finds its name taken: the rules on existing
// files (none: what stands there goes), with the member they judge; and the
// file a hard link names.
struct at_taken_name {
    existing_rules_fn rules;
    file_info *info;
    const fs_place *source;
};

// The result of a creation after a refusal it reported itself.
constexpr int REFUSED = -1;

// A name of its own, with its terminating NUL.
constexpr size_t TEMP_NAME_BYTES = 40;

// Makes one object at name in dir: 0, or -1 with the error number set.
typedef int (*make_at_fn)(int dir, const char *name, void *arg);

// Makes an object under a fresh name of its own in dir, written to temp:
// tried again while the name is taken. 0, or -1 with the error number set
// (temp empty).
int make_under_temp(int dir, char *temp, make_at_fn make, void *arg);

// The member's name of the object under temp, for a message: temp in the
// directory of the member's name.
std::string shown_temp_name(const file_info *info, const char *temp);

// How putting a new object in the place of what stands at its name ended.
enum class replaced {
    done,        // the new object has the name; what stood there is gone
    kept,        // what stood there (or took the name meanwhile) stays: the rules said why
    in_the_way,  // a directory stands there: it goes only with the user's consent
    vanished,    // nothing stands there any more
    failed,      // the error number says why; what stood there stays
};

// The object under temp takes its member's name, whose object the rules on
// existing files let go: in one exchange of the two names. What comes back
// under temp may have taken the name after the rules looked: they judge it
// there, and what they keep goes back to its name; so does what their look
// could not see (the failure said), for nothing unjudged goes. A directory
// is never moved (in_the_way). Unless done or kept (when it is gone), the
// new object is still under temp, for the caller to drop.
replaced replace_at(const fs_place *place, const char *temp, const at_taken_name *taken);

// Runs make at the member's name. When the name is taken the rules on
// existing files decide: what they let go is replaced by the object made
// under a name of its own (replace_at), a directory only after its removal
// (EEXIST for the caller's removal step). When they keep what stands there
// (they said why), -2 with errno REFUSED: nothing more is said.
int make_or_replace(const fs_place *place, const at_taken_name *taken, make_at_fn make, void *arg);

// Gives the object made under temp its member's name: a free name by a move
// that never replaces, a taken one as the rules allow (replace_at), unless
// free_only (an object that is not whole never takes the place of another).
// 0 when it has the name; -2 with errno REFUSED when the rules keep what
// stands there (they said why); NOT_WHOLE when the name is taken and
// free_only (nothing said); else -1 with the error number set (EEXIST: a
// directory in the way). Unless it has the name the object is removed.
constexpr int NOT_WHOLE = -3;
int give_member_name(const fs_place *place, char *temp, const at_taken_name *taken, bool free_only);

// Removes the object under temp (temp emptied), saying where it stays when
// it cannot (counted under the member's name); the error number is kept.
void drop_temp(int dir, char *temp, const file_info *info);

// Gives the object under temp the free name of the place, never replacing
// what stands there (info: the member, for a message): 0 (temp emptied); -1 with EEXIST when the name is
// taken, or another error number; 1 when the file system can neither rename
// without replacing nor link, so that only a plain rename is left to the
// caller, once the rules have judged what stands at the name.
int move_to_free_name(const fs_place *place, char *temp, const file_info *info);

// The calls of the road a file system may lack.
constexpr unsigned LACKS_EXCHANGE = 1;   // a rename that exchanges two names
constexpr unsigned LACKS_NOREPLACE = 2;  // a rename that never replaces
constexpr unsigned LACKS_LINKS = 4;      // hard links
constexpr unsigned LACKS_NAMELESS = 8;   // files made without a name
// Whether the file system of the place's directory is known to lack any
// of the calls. What a file system can do is learned of it, once: another
// file system of the same run is not judged by it.
bool file_system_lacks(const fs_place *place, unsigned calls);
// After a failed call: true, learned for the place's file system, when the
// error number says the call is not known there (however a file system, a
// kernel or a filter says so: EINVAL, ENOSYS, EOPNOTSUPP); else false.
bool lacks_call(const fs_place *place, unsigned calls);
// Learns that the place's file system lacks the calls; true.
bool learn_lack(const fs_place *place, unsigned calls);

// Forgets what the run learned of the file systems' calls (reset_run_state).
void forget_replacement();
