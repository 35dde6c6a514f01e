// The objects this run made: their numbers, and prints of the objects.
#include "engine/ops/runmade.h"

#include <cstdlib>

namespace {

// 64 consecutive inode numbers of one device.
struct inode_group {
    uint64_t dev;
    uint64_t key;   // the inode number / 64, plus 1; 0: a free slot
    uint64_t bits;  // which of its 64 numbers the run made
};

constexpr size_t FIRST_SLOTS = 64;

struct group_table {
    inode_group *slots = nullptr;
    size_t size = 0;  // a power of two
    size_t used = 0;
};

group_table table;

size_t slot_of(uint64_t dev, uint64_t key, size_t size)
{
    uint64_t h = key ^ (dev * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return (size_t)h & (size - 1);
}

// The group's slot, or the free slot where it would go.
inode_group *find(const group_table &t, uint64_t dev, uint64_t key)
{
    for (size_t i = slot_of(dev, key, t.size);; i = (i + 1) & (t.size - 1)) {
        inode_group *g = &t.slots[i];
        if (g->key == 0 || (g->key == key && g->dev == dev))
            return g;
    }
}

// Twice the slots; false without memory (the table keeps its size).
bool grow()
{
    size_t size = table.size ? table.size * 2 : FIRST_SLOTS;
    group_table wider;
    wider.slots = static_cast<inode_group *>(calloc(size, sizeof(inode_group)));
    if (!wider.slots)
        return false;
    wider.size = size;
    for (size_t i = 0; i < table.size; i++)
        if (table.slots[i].key)
            *find(wider, table.slots[i].dev, table.slots[i].key) = table.slots[i];
    wider.used = table.used;
    free(table.slots);
    table = wider;
    return true;
}

// Room for one more group: at most three quarters full, or, without memory
// to grow, fifteen sixteenths (an object not kept is judged by the rules).
bool room_for_one_more()
{
    if (table.size && (table.used + 1) * 4 <= table.size * 3)
        return true;
    return grow() || (table.size && (table.used + 1) * 16 <= table.size * 15);
}

// One table of fingerprints: 0 marks a free slot.
struct print_table {
    uint32_t *slots = nullptr;
    size_t size = 0;  // a power of two
    size_t used = 0;
};

constexpr size_t FIRST_PRINTS = 256;

// The tables, each twice the one before: a fixed row of them (their
// memory stays reachable to the end of the process).
constexpr size_t MOST_PRINT_TABLES = 40;
print_table prints[MOST_PRINT_TABLES];
size_t print_tables = 0;

uint64_t mixed(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

// The last component of the member's name, without the slashes that end it.
std::string_view last_component(std::string_view name)
{
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The object's fingerprint in its high half (never 0), where it is looked
// for in its low half.
uint64_t print_of(const made_object &o)
{
    uint64_t h = 0xCBF29CE484222325ull;  // the name, byte by byte
    for (unsigned char c : last_component(o.name))
        h = (h ^ c) * 0x100000001B3ull;
    h = mixed(h ^ o.dev * 0x9E3779B97F4A7C15ull);
    h = mixed(h ^ o.ino);
    if (o.born_known)
        h = mixed(h ^ (uint64_t)o.born_sec * 1000000007ull ^ o.born_nsec);
    if ((h >> 32) == 0)
        h |= 1ull << 32;
    return h;
}

bool holds(const print_table &t, uint64_t print)
{
    uint32_t wanted = (uint32_t)(print >> 32);
    for (size_t i = (size_t)print & (t.size - 1);; i = (i + 1) & (t.size - 1)) {
        if (t.slots[i] == wanted)
            return true;
        if (t.slots[i] == 0)
            return false;
    }
}

// A table with room for one more print: the last one, or a new one twice
// its size (the others stay as they are); null without memory.
print_table *table_with_room()
{
    print_table *last = print_tables ? &prints[print_tables - 1] : nullptr;
    if (last && (last->used + 1) * 4 <= last->size * 3)
        return last;
    if (print_tables == MOST_PRINT_TABLES)
        return nullptr;
    size_t size = last ? last->size * 2 : FIRST_PRINTS;
    print_table t;
    t.slots = static_cast<uint32_t *>(calloc(size, sizeof(uint32_t)));
    if (!t.slots)
        return nullptr;
    t.size = size;
    prints[print_tables] = t;
    return &prints[print_tables++];
}

void add_print(uint64_t print)
{
    print_table *t = table_with_room();
    if (!t)
        return;  // not kept: the object is judged by the rules
    size_t i = (size_t)print & (t->size - 1);
    while (t->slots[i] != 0)
        i = (i + 1) & (t->size - 1);
    t->slots[i] = (uint32_t)(print >> 32);
    t->used++;
}

// Keeps the number; false where there was no room for it.
bool remember_number(uint64_t dev, uint64_t ino)
{
    uint64_t key = ino / 64 + 1, bit = 1ull << (ino % 64);
    if (table.size) {
        inode_group *g = find(table, dev, key);
        if (g->key) {
            g->bits |= bit;
            return true;
        }
    }
    if (!room_for_one_more())
        return false;
    inode_group *g = find(table, dev, key);
    *g = {dev, key, bit};
    table.used++;
    return true;
}

}  // namespace

void remember_made_object(const made_object &o)
{
    if (remember_number(o.dev, o.ino))
        add_print(print_of(o));
}

bool made_by_this_run(const made_object &o)
{
    if (!number_made_by_this_run(o.dev, o.ino))
        return false;
    uint64_t print = print_of(o);
    for (size_t i = 0; i < print_tables; i++)
        if (holds(prints[i], print))
            return true;
    return false;
}

bool number_made_by_this_run(uint64_t dev, uint64_t ino)
{
    if (!table.used)
        return false;
    const inode_group *g = find(table, dev, ino / 64 + 1);
    return g->key && (g->bits >> (ino % 64) & 1);
}

void forget_made_object(uint64_t dev, uint64_t ino)
{
    if (!table.used)
        return;
    // The group keeps its slot, so that the groups after it are still found.
    inode_group *g = find(table, dev, ino / 64 + 1);
    if (g->key)
        g->bits &= ~(1ull << (ino % 64));
}

void forget_objects_made()
{
    free(table.slots);
    table = group_table{};
    for (size_t i = 0; i < print_tables; i++) {
        free(prints[i].slots);
        prints[i] = print_table{};
    }
    print_tables = 0;
}

size_t objects_made_bytes()
{
    size_t bytes = table.size * sizeof(inode_group);
    for (size_t i = 0; i < print_tables; i++)
        bytes += prints[i].size * sizeof(uint32_t);
    return bytes;
}
