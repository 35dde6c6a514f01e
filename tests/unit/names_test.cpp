// User and group names: the caches in front of the host's databases.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <map>
#include <string>

#include "engine/fs/names.h"

namespace {

// A small host database that counts the questions it is asked.
std::map<uint64_t, std::string> db_users;
int name_questions;  // id -> name
int id_questions;    // name -> id

const char *fake_name(uint64_t id)
{
    name_questions++;
    auto it = db_users.find(id);
    return it == db_users.end() ? nullptr : it->second.c_str();
}

bool fake_id(const char *name, uint64_t *id)
{
    id_questions++;
    for (const auto &[key, value] : db_users)
        if (value == name) {
            *id = key;
            return true;
        }
    return false;
}

// The user and the group side answer alike; each test runs on both.
struct side {
    const char *label;
    bool (*to_name)(char *, size_t, uint64_t);
    bool (*to_id)(const char *, size_t, uint64_t *);
    uint64_t *nobody;
};

const side sides[] = {
    {"user", uid_to_name, name_to_uid, &nobody_uid},
    {"group", gid_to_name, name_to_gid, &nobody_gid},
};

class Names : public testing::Test {
  protected:
    name_database saved = host_names;
    void SetUp() override
    {
        host_names = {fake_name, fake_id, fake_name, fake_id};
        db_users = {{0, "root"},
                    {1000, "alice"},
                    {1001, std::string(40, 'l')},
                    {1002, std::string(32, 'm')},
                    {1003, std::string(15, 'f')}};
        name_questions = id_questions = 0;
        clear_name_caches();
    }
    void TearDown() override
    {
        host_names = saved;
        clear_name_caches();
    }
};

TEST_F(Names, NamesGoIntoTheBufferOnlyWhole)
{
    for (const side &s : sides) {
        SCOPED_TRACE(s.label);
        char buf[64];
        EXPECT_TRUE(s.to_name(buf, sizeof buf, 1002));
        EXPECT_EQ(std::string(buf), std::string(32, 'm'));
        EXPECT_TRUE(s.to_name(buf, 16, 1003));
        EXPECT_EQ(std::string(buf), std::string(15, 'f'));
        // A cut name could be another owner's: nothing is given instead.
        EXPECT_FALSE(s.to_name(buf, 16, 1002));
        EXPECT_STREQ(buf, "");
        EXPECT_FALSE(s.to_name(buf, sizeof buf, 1001));  // longer than any field
        EXPECT_STREQ(buf, "");
        EXPECT_FALSE(s.to_name(buf, sizeof buf, 4242));  // unknown to the host
        EXPECT_STREQ(buf, "");
    }
}

TEST_F(Names, EachIdIsAskedOnceUntilTheCacheTurnsOver)
{
    char buf[33];
    for (uint64_t id = 5000; id < 5016; id++)
        EXPECT_FALSE(uid_to_name(buf, sizeof buf, id));
    EXPECT_EQ(name_questions, 16);
    EXPECT_FALSE(uid_to_name(buf, sizeof buf, 5000));  // still cached
    EXPECT_EQ(name_questions, 16);

    EXPECT_TRUE(uid_to_name(buf, sizeof buf, 1000));  // the 17th takes entry 0
    EXPECT_STREQ(buf, "alice");
    EXPECT_EQ(user_cache[0].id, 1000u);
    EXPECT_EQ(user_cache_next, 1);
    EXPECT_FALSE(uid_to_name(buf, sizeof buf, 5000));  // asked again
    EXPECT_EQ(name_questions, 18);
    EXPECT_EQ(group_cache[0].state, ID_FREE);  // the caches are apart
}

TEST_F(Names, NamesToIds)
{
    for (const side &s : sides) {
        SCOPED_TRACE(s.label);
        clear_name_caches();
        id_questions = 0;
        uint64_t id = 77;
        EXPECT_TRUE(s.to_id("alice", 32, &id));
        EXPECT_EQ(id, 1000u);
        EXPECT_TRUE(s.to_id("alice", 32, &id));
        EXPECT_EQ(id_questions, 1);

        // A name that fills its field needs no NUL; only len characters count.
        id = 77;
        EXPECT_TRUE(s.to_id("rootless", 4, &id));
        EXPECT_EQ(id, 0u);

        // Unknown names answer with the nobody id, and the host is asked once.
        id = 77;
        EXPECT_FALSE(s.to_id("mallory", 32, &id));
        EXPECT_EQ(id, *s.nobody);
        id = 77;
        EXPECT_FALSE(s.to_id("mallory", 32, &id));
        EXPECT_EQ(id, *s.nobody);
        EXPECT_NE(id, 0u);
        EXPECT_EQ(id_questions, 3);

        // An empty name: false, no question, the id left alone.
        id = 77;
        EXPECT_FALSE(s.to_id("", 32, &id));
        EXPECT_FALSE(s.to_id("alice", 0, &id));
        EXPECT_EQ(id, 77u);
        EXPECT_EQ(id_questions, 3);
    }
}

TEST_F(Names, LongNamesAreNeverLookedUpByTheirPrefix)
{
    // The host knows a 32-character prefix of the name in the record.
    db_users[2000] = std::string(32, 'p');
    std::string longer = std::string(32, 'p') + "q";
    uint64_t id = 77;
    EXPECT_FALSE(name_to_uid(longer.c_str(), 64, &id));
    EXPECT_EQ(id, nobody_uid);
    EXPECT_EQ(id_questions, 0);

    // Nor through a cache entry of a host name that was too long to keep.
    char buf[64];
    EXPECT_FALSE(uid_to_name(buf, sizeof buf, 1001));
    EXPECT_FALSE(name_to_uid(db_users[1001].c_str(), 32, &id));  // the 32-character prefix
    EXPECT_EQ(id_questions, 1);
    EXPECT_EQ(id, nobody_uid);
}

TEST_F(Names, NobodyIdsAndTheirCacheEntries)
{
    init_nobody_ids();
    EXPECT_EQ(nobody_uid, 65534u);
    EXPECT_EQ(nobody_gid, 65534u);
    EXPECT_EQ(user_cache[0].state, ID_UNKNOWN_NAME);
    EXPECT_STREQ(user_cache[0].name, "nobody");

    // The entry of the unknown name never answers an id lookup.
    name_questions = 0;
    char buf[33];
    EXPECT_TRUE(uid_to_name(buf, sizeof buf, 0));
    EXPECT_STREQ(buf, "root");
    EXPECT_EQ(name_questions, 1);

    db_users[99] = "nobody";
    clear_name_caches();
    init_nobody_ids();
    EXPECT_EQ(nobody_uid, 99u);
    EXPECT_EQ(nobody_gid, 99u);
    db_users.erase(99);
    clear_name_caches();
    init_nobody_ids();
}

// A run that defers the nobody ids asks for them only when a name the host
// does not know needs them, and then answers with them at once.
TEST_F(Names, DeferredNobodyIdsAreSettledAtTheirFirstUse)
{
    db_users[99] = "nobody";
    defer_nobody_ids();
    uint64_t id = 0;
    EXPECT_TRUE(name_to_uid("alice", 5, &id));
    EXPECT_EQ(id, 1000u);
    EXPECT_EQ(id_questions, 1);  // alice only
    EXPECT_FALSE(name_to_gid("stranger", 8, &id));
    EXPECT_EQ(id, 99u);
    EXPECT_EQ(nobody_uid, 99u);
    EXPECT_EQ(nobody_gid, 99u);
    id_questions = 0;
    EXPECT_FALSE(name_to_uid("stranger", 8, &id));
    EXPECT_EQ(id, 99u);
    EXPECT_EQ(id_questions, 1);  // stranger; nobody is known now
    db_users.erase(99);
    clear_name_caches();
    init_nobody_ids();
}

TEST(NamesHost, TheCurrentUserIsKnown)
{
    clear_name_caches();
    struct passwd *pw = getpwuid(geteuid());
    if (!pw)
        GTEST_SKIP() << "the host does not know the current user";
    std::string expected = pw->pw_name;
    char buf[64];
    ASSERT_TRUE(uid_to_name(buf, sizeof buf, geteuid()));
    EXPECT_EQ(expected, buf);
    uint64_t id = 77;
    EXPECT_TRUE(name_to_uid(expected.c_str(), 32, &id));
    EXPECT_EQ(id, (uint64_t)geteuid());
    // Ids the host cannot take are unknown.
    EXPECT_FALSE(uid_to_name(buf, sizeof buf, 1ull << 40));
    EXPECT_FALSE(gid_to_name(buf, sizeof buf, 0xFFFFFFFFull));
    clear_name_caches();
}

}  // namespace
