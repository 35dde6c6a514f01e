// The objects this run made, by device and inode.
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

}  // namespace

void remember_made_object(uint64_t dev, uint64_t ino)
{
    uint64_t key = ino / 64 + 1, bit = 1ull << (ino % 64);
    if (table.size) {
        inode_group *g = find(table, dev, key);
        if (g->key) {
            g->bits |= bit;
            return;
        }
    }
    if (!room_for_one_more())
        return;
    inode_group *g = find(table, dev, key);
    *g = {dev, key, bit};
    table.used++;
}

bool made_by_this_run(uint64_t dev, uint64_t ino)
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
}

size_t objects_made_bytes() { return table.size * sizeof(inode_group); }
