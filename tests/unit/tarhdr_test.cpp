// The tar layouts take the options that change a conversion and the record
// of the warnings given once a run from the context their caller hands them;
// the run's option state does not reach them.
#include "engine/format/tarhdr.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/format/fileinfo.h"
#include "engine/format/table.h"
#include "engine/state/options.h"
#include "tests/harness/archive_builder.h"

namespace {

// The options set against what every context of these tests says, and the
// properties of the type in use, put back.
struct options_against {
    format_properties props = active_properties;
    explicit options_against(header_type type)
    {
        setprops(type);
        opt_no_warnings = opt_numeric = opt_mode_type_bits = 1;
    }
    ~options_against() { active_properties = props; }
};

bool alice_to_id(const char *name, size_t len, uint64_t *id)
{
    *id = 1000;
    return len == 5 && memcmp(name, "alice", 5) == 0;
}
bool id_to_alice(char *buffer, size_t size, uint64_t)
{
    snprintf(buffer, size, "alice");
    return true;
}
void no_bad_field(const char *what) { ADD_FAILURE() << what; }

header_context context_with(header_warnings *warned)
{
    header_context c{};
    c.uid_to_name = c.gid_to_name = id_to_alice;
    c.name_to_uid = c.name_to_gid = alice_to_id;
    c.bad_field = no_bad_field;
    c.warned = warned;
    return c;
}

// Decodes a copy of the header (decoding may mend bytes of it) through row;
// returns what it said.
std::string decode_said(const format_routines &row, const std::string &header, const header_context &context,
                        file_info *info)
{
    std::string copy = header;
    *info = file_info{};
    testing::internal::CaptureStderr();
    row.decode((unsigned char *)copy.data(), info, &context);
    return testing::internal::GetCapturedStderr();
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string ustar_header_of(const std::string &name, int64_t mode)
{
    harness::tar_header h;
    h.name = name;
    h.mode = mode;
    return harness::tar_header_bytes(h);
}

// The header row builds for a member of the given type, mode 0644 and uid 42.
std::string encoded(const format_routines &row, uint32_t xftype, const header_context &context)
{
    file_info info{};
    info.f_xftype = xftype;
    info.f_type = xftype_to_modetype_table[xftype];
    info.f_mode = 0644;
    info.f_uid = 42;
    std::string block(TAR_BLOCK_SIZE, '\0');
    EXPECT_TRUE(row.encode(&info, (unsigned char *)block.data(), &context));
    return block;
}

// A header of the vesk layout whose packed device number does not say the
// writer's minor bits.
std::string vesk_without_minor_bits()
{
    std::string block = encoded(vesk_routines, XFT_CHAR_SPECIAL, context_with(nullptr));
    block[offsetof(vesk_header, vesk_minorbits)] = '@';
    return block;
}

TEST(TarContext, WarningsOnceForEachRecordAndAsTheContextSays)
{
    std::string long_name = ustar_header_of(std::string(100, 'n'), 0644);
    long_name[100] = '\0';
    std::string mode_nul = ustar_header_of("f", 0644);
    mode_nul[100] = '\0';
    std::string type_bits = ustar_header_of("f", 0100644);
    struct row {
        const char *what;
        header_type type;
        const format_routines *row;
        std::string header;
        bool silenced;  // by no_warnings (and the mode bits by mode_type_bits)
    } rows[] = {
        {"(100 char filename is null terminated)", HT_USTAR, &ustar_routines, long_name, true},
        {"(mode field starts with null byte)", HT_USTAR, &ustar_routines, mode_nul, true},
        {"(too many bits in mode field)", HT_USTAR, &ustar_routines, type_bits, true},
        {"non contiguous minor numbers", HT_VESK, &vesk_routines, vesk_without_minor_bits(), false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        options_against options(r.type);
        header_warnings warned{};
        header_context context = context_with(&warned);
        file_info info;
        std::string said = decode_said(*r.row, r.header, context, &info);
        said += decode_said(*r.row, r.header, context, &info);
        EXPECT_EQ(occurrences(said, r.what), 1u) << said;
        header_warnings fresh{};
        context.warned = &fresh;
        EXPECT_EQ(occurrences(decode_said(*r.row, r.header, context, &info), r.what), 1u);
        context.warned = nullptr;
        EXPECT_EQ(decode_said(*r.row, r.header, context, &info), "");
        header_warnings quiet{};
        context.warned = &quiet;
        context.no_warnings = true;
        EXPECT_EQ(occurrences(decode_said(*r.row, r.header, context, &info), r.what), r.silenced ? 0u : 1u);
    }
    // The mode bits: only the plain ustar row warns, and not when the archive
    // is known to carry them.
    options_against options(HT_PAX);
    header_warnings warned{};
    header_context context = context_with(&warned);
    file_info info;
    EXPECT_EQ(decode_said(pax_routines, type_bits, context, &info), "");
    context.mode_type_bits = true;
    EXPECT_EQ(decode_said(ustar_routines, type_bits, context, &info), "");
    EXPECT_EQ(info.f_mode, 0644u);
}

TEST(TarContext, OwnerNamesAndModeTypeBitsBothWays)
{
    options_against options(HT_USTAR);
    for (bool numeric : {false, true}) {
        SCOPED_TRACE(numeric);
        header_context context = context_with(nullptr);
        context.numeric_ids = numeric;
        for (bool type_bits : {false, true}) {
            context.mode_type_bits = type_bits;
            std::string block = encoded(ustar_routines, XFT_REGULAR, context);
            const ustar_header &h = ((const tar_header_block *)block.data())->ustar;
            EXPECT_EQ(std::string(h.mode, 7), type_bits ? "0100644" : "0000644");
            EXPECT_EQ(std::string(h.uname), numeric ? "" : "alice");
            // Read back: the name gives the id unless numeric ids are asked for.
            memcpy(block.data() + offsetof(ustar_header, uname), "alice", 6);
            file_info back;
            decode_said(ustar_routines, block, context, &back);
            EXPECT_EQ(back.f_uid, numeric ? 42u : 1000u);
        }
    }
}

}  // namespace
