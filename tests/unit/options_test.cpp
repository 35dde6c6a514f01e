// The option state put back to its defaults: what the command lines and the
// common checks change, every option, arrays and the Solaris switches too.
#include "engine/state/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/run/vesk.h"
#include "tests/harness/harness.h"

namespace {

struct option_bytes {
    const char *name;
    void *at;
    size_t size;
};

const option_bytes every_option[] = {
#define OPTION(type, name, value) {#name, &name, sizeof name},
#include "engine/state/optlist.h"
#undef OPTION
};

std::vector<std::string> option_contents()
{
    std::vector<std::string> out;
    for (const option_bytes &o : every_option)
        out.emplace_back((const char *)o.at, o.size);
    return out;
}

// Taken as the binary is loaded, before any test or reset ran: the options
// as a program starts with them.
const std::vector<std::string> at_start = option_contents();

// The names of the options whose bytes differ from those at the start.
std::vector<std::string> changed_options()
{
    std::vector<std::string> now = option_contents(), names;
    for (size_t i = 0; i < now.size(); i++)
        if (now[i] != at_start[i])
            names.push_back(every_option[i].name);
    return names;
}

}  // namespace

TEST(ResetOptions, PutsBackWhatTheCommandLineAndTheChecksChanged)
{
    harness::temp_dir dir;
    std::string no_file = dir / "no-defaults";
    // An update of a pax archive on the Solaris variant of the checks, with
    // no archive named: the checks look up the entry of drive 5 in a defaults
    // file that is not there and settle on standard input.
    opt_update = 1;
    opt_forced_header_type = HT_PAX;
    opt_verbose = 2;
    opt_files_from = "list";
    opt_invoked_as_tar = 1;
    archive_entry_file = no_file.c_str();
    toggle_link_report_as_tar = 1;
    testing::internal::CaptureStderr();
    check_common_options(0, 0, 0, '5', 0, 0);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Archive entry 5 not found"), std::string::npos) << said;

    // Among them every kind of option: flags, counters, texts, 64-bit sizes,
    // header types, the array of names and the key text.
    std::vector<std::string> changed = changed_options();
    for (const char *name :
         {"opt_create", "opt_archive_names", "opt_archive_count", "opt_block_size", "opt_archive_key",
          "hdrtype", "requested_header_type", "opt_verbose", "opt_no_missing_links", "opt_no_recursion",
          "archive_entry_file", "toggle_link_report_as_tar"})
        EXPECT_NE(std::find(changed.begin(), changed.end(), name), changed.end()) << name;
    reset_options();
    EXPECT_EQ(changed_options(), std::vector<std::string>{});
    EXPECT_STREQ(opt_archive_key, "archive0=");
    EXPECT_EQ(opt_archive_names[0], nullptr);
    EXPECT_EQ(hdrtype, HT_XVESK);
    EXPECT_EQ(opt_blocks, 20);
}

TEST(ResetOptions, EveryByteOfEveryOptionGoesBack)
{
    // Each option spoiled whole, an array's last row included.
    for (const option_bytes &o : every_option)
        memset(o.at, 0xA5, o.size);
    EXPECT_EQ(changed_options().size(), std::size(every_option));
    reset_options();
    EXPECT_EQ(changed_options(), std::vector<std::string>{});
}
