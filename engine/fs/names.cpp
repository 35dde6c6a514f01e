// User and group names.
#include "engine/fs/names.h"

#include <grp.h>
#include <pwd.h>

#include <cstring>

// Each side keeps up to ID_CACHE_SIZE entries, filled in order from slot 0; the matching _next
// index is the slot the next new entry overwrites, wrapping round.
id_cache_entry user_cache[ID_CACHE_SIZE];
int user_cache_next;
id_cache_entry group_cache[ID_CACHE_SIZE];
int group_cache_next;
namespace {
constexpr uint64_t DEFAULT_NOBODY_ID = 65534;
}

// Never 0, even before init_nobody_ids: an unknown name must not map to root.
uint64_t nobody_uid = DEFAULT_NOBODY_ID;
uint64_t nobody_gid = DEFAULT_NOBODY_ID;

namespace {

// Ids the host's calls cannot take are unknown.
bool fits_host_id(uint64_t id) { return id <= 0xFFFFFFFEu; }

// Ids above 0xFFFFFFFE are refused before getpwuid is asked; the name returned lies in the host's
// static storage, so id_to_name copies it at once.
const char *host_user_name(uint64_t uid)
{
    if (!fits_host_id(uid))
        return nullptr;
    struct passwd *pw = getpwuid((uid_t)uid);
    return pw ? pw->pw_name : nullptr;
}

bool host_user_id(const char *name, uint64_t *uid)
{
    struct passwd *pw = getpwnam(name);
    if (!pw)
        return false;
    *uid = pw->pw_uid;
    return true;
}

const char *host_group_name(uint64_t gid)
{
    if (!fits_host_id(gid))
        return nullptr;
    struct group *gr = getgrgid((gid_t)gid);
    return gr ? gr->gr_name : nullptr;
}

bool host_group_id(const char *name, uint64_t *gid)
{
    struct group *gr = getgrnam(name);
    if (!gr)
        return false;
    *gid = gr->gr_gid;
    return true;
}

// One side's table, cursor, host lookups and nobody id, so one pair of routines serves users and
// groups alike.
struct id_cache {
    id_cache_entry *entries;
    int *next;
    const char *(*name_of)(uint64_t);
    bool (*id_of)(const char *, uint64_t *);
    uint64_t *nobody;
};

id_cache user_side()
{
    // The lookups are read from host_names at each call, so a test that replaces host_names takes
    // effect at the next lookup.
    return {user_cache, &user_cache_next, host_names.user_name, host_names.user_id, &nobody_uid};
}

id_cache group_side()
{
    return {group_cache, &group_cache_next, host_names.group_name, host_names.group_id, &nobody_gid};
}

// Round robin, not least recently used: once all 16 slots are taken, the 17th new entry overwrites
// slot 0 however often it was used.
id_cache_entry *take_entry(const id_cache &cache)
{
    id_cache_entry *entry = &cache.entries[*cache.next];
    *cache.next = (*cache.next + 1) % ID_CACHE_SIZE;
    return entry;
}

bool id_to_name(const id_cache &cache, char *buffer, size_t size, uint64_t id)
{
    if (size == 0)
        return false;
    id_cache_entry *found = nullptr;
    // Taken slots are contiguous from 0, so the first free one ends the search; only ID_KNOWN
    // entries match, since an ID_UNKNOWN_NAME entry holds no id.
    for (int i = 0; i < ID_CACHE_SIZE && cache.entries[i].state != ID_FREE; i++) {
        if (cache.entries[i].state == ID_KNOWN && cache.entries[i].id == id) {
            found = &cache.entries[i];
            break;
        }
    }
    // A miss is cached whether the host knows the id or not; an unknown id keeps an empty name, so
    // later calls for it give false without asking the host again.
    if (!found) {
        found = take_entry(cache);
        found->id = id;
        found->name[0] = '\0';
        found->state = ID_KNOWN;
        const char *host = cache.name_of(id);
        // A name too long to keep whole is cached as unknown.
        if (host && strlen(host) <= (size_t)ID_NAME_MAX)
            strcpy(found->name, host);
    }
    // For example, with size 8 the 9-character name "developer" gives len 9 > 7: the buffer gets
    // "" and the call returns false.
    size_t len = strlen(found->name);
    if (len > size - 1)
        len = 0;
    memcpy(buffer, found->name, len);
    buffer[len] = '\0';
    return len != 0;
}

// The nobody ids are settled at their first use when the run deferred them.
bool nobody_deferred;

uint64_t nobody_of(const id_cache &cache)
{
    // The flag is cleared before init_nobody_ids, whose own lookup of "nobody" comes back here if
    // the host does not know it; that inner call then returns the default.
    if (nobody_deferred) {
        nobody_deferred = false;
        init_nobody_ids();
    }
    return *cache.nobody;
}

bool name_to_id(const id_cache &cache, const char *name, size_t len, uint64_t *id)
{
    if (len == 0 || name[0] == '\0')
        return false;
    // strnlen stops at len, so a field filled without a NUL is read as len characters.
    size_t name_len = strnlen(name, len);
    if (name_len > (size_t)ID_NAME_MAX) {
        *id = nobody_of(cache);
        return false;
    }
    // A name met before answers from the cache in either state; a name the host did not know gives
    // the nobody id with no second host lookup.
    for (int i = 0; i < ID_CACHE_SIZE && cache.entries[i].state != ID_FREE; i++) {
        const id_cache_entry &entry = cache.entries[i];
        if (strlen(entry.name) == name_len && memcmp(entry.name, name, name_len) == 0) {
            if (entry.state == ID_KNOWN) {
                *id = entry.id;
                return true;
            }
            *id = nobody_of(cache);
            return false;
        }
    }
    id_cache_entry *entry = take_entry(cache);
    memcpy(entry->name, name, name_len);
    entry->name[name_len] = '\0';
    entry->id = 0;
    entry->state = ID_KNOWN;
    uint64_t host_id;
    if (cache.id_of(entry->name, &host_id)) {
        entry->id = host_id;
        *id = host_id;
        return true;
    }
    // The failed name stays cached as ID_UNKNOWN_NAME, so its id field is never read as an id.
    entry->state = ID_UNKNOWN_NAME;
    *id = nobody_of(cache);
    return false;
}

}  // namespace

name_database host_names = {host_user_name, host_user_id, host_group_name, host_group_id};

bool uid_to_name(char *buffer, size_t size, uint64_t uid)
{
    return id_to_name(user_side(), buffer, size, uid);
}

bool gid_to_name(char *buffer, size_t size, uint64_t gid)
{
    return id_to_name(group_side(), buffer, size, gid);
}

bool name_to_uid(const char *name, size_t len, uint64_t *uid)
{
    return name_to_id(user_side(), name, len, uid);
}

bool name_to_gid(const char *name, size_t len, uint64_t *gid)
{
    return name_to_id(group_side(), name, len, gid);
}

void defer_nobody_ids()
{
    nobody_uid = DEFAULT_NOBODY_ID;
    nobody_gid = DEFAULT_NOBODY_ID;
    nobody_deferred = true;
}

void init_nobody_ids()
{
    nobody_deferred = false;
    // A name the host does not know answers with the nobody id, which is
    // settled only here: start from the default.
    nobody_uid = DEFAULT_NOBODY_ID;
    nobody_gid = DEFAULT_NOBODY_ID;
    uint64_t id;
    // The lookups go through the cache, so "nobody" takes a slot too, known or not; where the host
    // does not know it, the default stays.
    if (name_to_uid("nobody", 6, &id))
        nobody_uid = id;
    if (name_to_gid("nobody", 6, &id))
        nobody_gid = id;
}

void clear_name_caches()
{
    // Zeroed entries have state 0, ID_FREE, which ends every later search at slot 0.
    memset(user_cache, 0, sizeof user_cache);
    memset(group_cache, 0, sizeof group_cache);
    user_cache_next = 0;
    group_cache_next = 0;
    nobody_uid = DEFAULT_NOBODY_ID;
    nobody_gid = DEFAULT_NOBODY_ID;
    nobody_deferred = false;
}
