// The checks of a new input volume on crafted volume starts: the global
// header of volume records, the continuation member and its extended header,
// a leading label, what each format steps over, how many bytes must be seen
// when the headers are larger than a record; and the adoption of the values
// read into the own volume record.
#include "engine/io/volhdr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/xheader.h"
#include "engine/io/buffer.h"
#include "engine/io/volinfo.h"
#include "engine/io/xheader.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "tests/harness/archive_builder.h"

namespace {

using harness::pax_record;

// Where the own layouts keep a continuation member's offset.
constexpr harness::tar_field OWN_OFFSET{464, 12};

// A header block of the typeflag with a good checksum; offset goes into the
// continuation offset field of the layout in use. The magic has no version.
std::string header(char typeflag, size_t size, long long offset = -1, bool gnu = false)
{
    harness::tar_header h;
    h.name = "name";
    h.type = typeflag;
    h.uid = h.gid = std::nullopt;
    h.size = (int64_t)size;
    h.mtime = 1000000000;
    h.magic = std::string("ustar\0", 6);
    std::string b = harness::tar_header_bytes(h);
    if (offset >= 0) {
        harness::put_field(b, gnu ? harness::tarf::gnu_offset : OWN_OFFSET,
                           harness::octal_field((uint64_t)offset, 12));
        harness::seal_tar(b);
    }
    return b;
}

// A member with its data padded to whole blocks.
std::string member(char typeflag, const std::string &data)
{
    return header(typeflag, data.size()) + harness::pad_blocks(data);
}

std::string volume_records(int volno, const std::string &date = "1000000000.5", long long blockoff = 0)
{
    std::string r = pax_record("KORVAN.volhdr.label", "set") + pax_record("KORVAN.volhdr.dumpdate", date) +
                    pax_record("KORVAN.volhdr.volno", std::to_string(volno));
    if (blockoff != 0)
        r += pax_record("KORVAN.volhdr.blockoff", std::to_string(blockoff));
    return r;
}

class VolumeCheck : public ::testing::Test {
  protected:
    void SetUp() override
    {
        assign_program_name("vesk");
        use(HT_XUSTAR);
        run_timestamp = {1000000000, 500000};
        version_string = strdup("vesk test");  // the reset frees it
        init_global_info_buffers();
        init_volume_info();
        clear_volume_info();
        archive_stats = {};
        archive_stats.blocksize = 10240;
        archive_stats.total_blocks = 2;  // 40 blocks read before this volume
    }

    void use(header_type type)
    {
        hdrtype = opt_forced_header_type = type;
        setprops(type);
    }

    // check_new_volume with the captured messages; skip -1 when refused.
    bool check(const std::string &start, int expected, int64_t cut_done = -1)
    {
        testing::internal::CaptureStderr();
        bool ok = check_new_volume(start.data(), (int64_t)start.size(), expected, cut_done, &skip);
        err = testing::internal::GetCapturedStderr();
        return ok;
    }

    int64_t skip = 0;
    std::string err;
    const std::string file = member('0', "file data");
};

}  // namespace

TEST_F(VolumeCheck, GlobalHeaderOfTheExpectedVolumeIsSteppedOverWithItsLabel)
{
    std::string g = member('g', volume_records(2, "1000000000.5", 40));
    ASSERT_TRUE(check(g + header('V', 0) + file, 2)) << err;
    EXPECT_EQ(skip, (int64_t)g.size() / 512 + 1);
    EXPECT_EQ(err, "");
}

TEST_F(VolumeCheck, WrongVolumeNumberOrDumpDateIsRefused)
{
    std::string label = header('V', 0);
    EXPECT_FALSE(check(member('g', volume_records(3)) + label + file, 2));
    EXPECT_EQ(err, "vesk: Volume number 3 does not match expected 2\n");
    EXPECT_FALSE(check(member('g', volume_records(2, "1000000001")) + label + file, 2));
    EXPECT_NE(err.find("vesk: Dump date "), std::string::npos) << err;
    EXPECT_NE(err.find(" does not match expected "), std::string::npos) << err;
}

TEST_F(VolumeCheck, WrongVolumeOffsetEndsTheRun)
{
    std::string start = member('g', volume_records(2, "1000000000.5", 41)) + header('V', 0) + file;
    EXPECT_EXIT(check_new_volume(start.data(), (int64_t)start.size(), 2, -1, &skip),
                ::testing::ExitedWithCode(255), "Volume offset 41 does not match expected 40");
}

// Without a volume number nothing is checked, but the header is no member.
TEST_F(VolumeCheck, GlobalHeaderWithoutVolumeNumberIsSteppedOverToo)
{
    std::string g = member('g', pax_record("KORVAN.volhdr.label", "set") + pax_record("comment", "x"));
    ASSERT_TRUE(check(g + file, 7)) << err;
    EXPECT_EQ(skip, (int64_t)g.size() / 512);
}

// The continuation member after the global header carries its offset in its
// extended header; an extended header followed by a file belongs to the file.
TEST_F(VolumeCheck, ContinuationAfterGlobalHeaderResumesWhereReadingStopped)
{
    std::string g = member('g', volume_records(2));
    std::string x =
        member('x', pax_record("KORVAN.offset", "18432") + pax_record("KORVAN.realsize", "100000"));
    std::string m = header('M', 81568);
    ASSERT_TRUE(check(g + x + m, 2, 18432)) << err;
    EXPECT_EQ(skip, (int64_t)(g.size() + x.size() + m.size()) / 512);
    EXPECT_FALSE(check(g + x + m, 2, 19456));
    EXPECT_EQ(err, "vesk: Continuation at byte 18432 does not match expected 19456\n");
    ASSERT_TRUE(check(g + member('x', pax_record("path", "other")) + file, 2)) << err;
    EXPECT_EQ(skip, (int64_t)g.size() / 512);
}

// A leading continuation member is stepped over in the multivolume formats
// and in GNU archives (after an optional label), nowhere else; its offset
// field is the layout's own.
TEST_F(VolumeCheck, LeadingLabelAndContinuationByFormat)
{
    struct row {
        header_type type;
        bool gnu_layout;
        int64_t label_and_cont;  // blocks stepped over for "V" then "M"
    } rows[] = {{HT_GNU, true, 2}, {HT_XVESK, false, 2}, {HT_USTAR, false, 1}, {HT_PAX, false, 1}};
    for (const row &r : rows) {
        SCOPED_TRACE(header_type_name(r.type));
        use(r.type);
        std::string m = header('M', 1000, 2048, r.gnu_layout);
        ASSERT_TRUE(check(header('V', 0) + m + file, 2, 2048)) << err;
        EXPECT_EQ(skip, r.label_and_cont);
        ASSERT_TRUE(check(m + file, 2, 2048)) << err;
        EXPECT_EQ(skip, r.label_and_cont - 1);
        if (r.label_and_cont == 2) {
            EXPECT_FALSE(check(m + file, 2, 1024));
            EXPECT_EQ(err, "vesk: Continuation at byte 2048 does not match expected 1024\n");
        }
        ASSERT_TRUE(check(file, 2, 0)) << err;
        EXPECT_EQ(skip, 0);
    }
}

// The bytes that decide the volume headers grow as the look goes on; a
// global header larger than the look is stepped over whole, unseen.
TEST_F(VolumeCheck, BytesToSeeGrowAcrossRecords)
{
    std::string g = member('g', volume_records(2));
    std::string x = member('x', pax_record("KORVAN.offset", "512"));
    std::string start = g + x + header('M', 512) + file;
    int64_t seen = 512;
    int64_t need = volume_group_bytes(start.data(), seen);
    while (need > seen) {
        seen = need;
        need = volume_group_bytes(start.data(), seen);
        ASSERT_LE(need, (int64_t)start.size());
    }
    EXPECT_EQ(need, (int64_t)(g.size() + x.size() + 512));
    EXPECT_GT(volume_group_bytes(start.data(), 512), 512);

    std::string huge = header('g', (size_t)1 << 30);
    EXPECT_EQ(volume_group_bytes(huge.data(), 512), 512 + (1 << 20));
    ASSERT_TRUE(check(huge, 2)) << err;
    EXPECT_EQ(skip, 1 + (1 << 21));
}

// Only what the archive states replaces the own values.
TEST_F(VolumeCheck, AdoptionTakesOnlyValidFields)
{
    volume_info &own = *own_volinfo_ptr;
    std::string records = pax_record("KORVAN.volhdr.volno", "4") + pax_record("KORVAN.volhdr.label", "set");
    char name[1040], lname[1040];
    file_info scratch = {};
    scratch.f_name = name;
    scratch.f_lname = lname;
    xhdr_target to = member_xhdr_target(&scratch);
    parse_xhdr_records(&to, records.data(), records.data() + records.size());
    adopt_volume_info(read_volinfo_ptr);
    EXPECT_EQ(own.vi_volno, 4);
    EXPECT_EQ(archive_stats.volno, 4);
    EXPECT_STREQ(own.vi_label, "set");
    EXPECT_EQ(own.vi_dumplevel, -1);  // not stated: not a level 0
    EXPECT_EQ(own.vi_dumpdate, 1000000000);
    EXPECT_EQ(own.vi_dumpdate_usec, 500000);
    EXPECT_TRUE(own.vi_flags & VI_ADOPTED);
    // Once per run.
    clear_volume_info();
    adopt_volume_info(read_volinfo_ptr);
    EXPECT_EQ(own.vi_volno, 4);
}
