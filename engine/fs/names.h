// User and group names: ids to names for the header writers, names to ids for
// the readers, through the host's databases and two small caches.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int ID_CACHE_SIZE = 16;
constexpr int ID_NAME_MAX = 32;  // longest name kept; longer host names count as unknown

enum : unsigned char {
    ID_FREE = 0,
    ID_KNOWN = 1,         // the id is valid; the name may be empty (id unknown to the host)
    ID_UNKNOWN_NAME = 2,  // a name the host does not know; the id field is no id
};

struct id_cache_entry {
    uint64_t id;
    char name[ID_NAME_MAX + 1];
    unsigned char state;
};

extern id_cache_entry user_cache[ID_CACHE_SIZE];
extern int user_cache_next;
extern id_cache_entry group_cache[ID_CACHE_SIZE];
extern int group_cache_next;
extern uint64_t nobody_uid;  // 65534 when the host does not know "nobody"
extern uint64_t nobody_gid;

// The name for an id into buffer (at most size - 1 characters and a NUL);
// true when it is not empty. A name that does not fit whole is not given
// (empty, false): a cut name could be another user's.
bool uid_to_name(char *buffer, size_t size, uint64_t uid);
bool gid_to_name(char *buffer, size_t size, uint64_t gid);

// The id of a name of at most len characters (not terminated when it fills
// len). True when the host knows it. Otherwise false, and *id is the nobody
// id, except for an empty name, which leaves *id alone. A name longer than
// ID_NAME_MAX is unknown without any lookup.
bool name_to_uid(const char *name, size_t len, uint64_t *uid);
bool name_to_gid(const char *name, size_t len, uint64_t *gid);

void init_nobody_ids();
// The same at the first lookup of a name the host does not know: a run that
// meets none asks the host nothing about "nobody".
void defer_nobody_ids();

// The host's databases, replaceable for tests. A name lookup returns the
// host's name (whole, static storage) or null; an id lookup returns found.
struct name_database {
    const char *(*user_name)(uint64_t uid);
    bool (*user_id)(const char *name, uint64_t *uid);
    const char *(*group_name)(uint64_t gid);
    bool (*group_id)(const char *name, uint64_t *gid);
};
extern name_database host_names;

// Empties both caches and forgets the nobody ids: the next run asks the
// host again (reset_run_state).
void clear_name_caches();
