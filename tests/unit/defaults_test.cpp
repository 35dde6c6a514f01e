// Defaults-file settings: FIFO size keys and archive device entries, read
// from temporary defaults files.
#include <gtest/gtest.h>

#include <string>

#include "engine/run/defaults.h"
#include "engine/state/frontend.h"
#include "engine/state/options.h"
#include "tests/harness/harness.h"

// Each test writes its entries to a file named "vesk" in its own temporary directory. file holds
// that path for every helper.
class DefaultsFile : public testing::Test {
  protected:
    harness::temp_dir dir;
    std::string file;

    void SetUp() override { file = dir / "vesk"; }
    void write(const std::string &text) { harness::write_file(file, text); }
    // read_archive_entry with stderr captured.
    bool read_entry(const char *key, std::string *err)
    {
        testing::internal::CaptureStderr();
        // read_archive_entry reports a missing or incomplete entry on stderr and returns false, so
        // the text is captured for the checks.
        bool ok = read_archive_entry(key, file.c_str());
        *err = testing::internal::GetCapturedStderr();
        return ok;
    }
};

TEST_F(DefaultsFile, NameDefaultsToTheSystemFile)
{
    // A null name gives the system path; any other name comes back unchanged.
    EXPECT_STREQ(defaults_file_name(nullptr), "/etc/default/vesk");
    EXPECT_STREQ(defaults_file_name("x"), "x");
}

TEST_F(DefaultsFile, ArchiveEntryFillsDeviceBlocksAndVolumeSize)
{
    // Each entry is a device, a block count, a size and an optional fourth field. "18" gives 18
    // blocks of 512 bytes, 9216, and size 1440 is stored as 2880. "10k" means 10240 bytes, which
    // is 20 blocks.
    write("other=1\narchive0=/dev/fd0\t18 1440\narchive1=/dev/st0 10k 0 n\narchive2=t 20 0 tape\n");
    std::string err;
    // Set to 1 first, so that the check below shows an entry without a fourth field does not
    // change it.
    opt_not_tape = 1;
    ASSERT_TRUE(read_entry("archive0=", &err)) << err;
    EXPECT_STREQ(opt_archive_names[0], "/dev/fd0");
    EXPECT_EQ(opt_block_size, 9216);
    EXPECT_EQ(opt_blocks, 18);
    EXPECT_EQ(opt_tape_size, 2880u);
    EXPECT_EQ(opt_not_tape, 1);  // untouched without a fourth field
    EXPECT_EQ(err, "");

    // Cleared first, so that the "n" field is seen to set it, and the "tape" field of archive2 to
    // clear it.
    opt_not_tape = 0;
    ASSERT_TRUE(read_entry("archive1=", &err));
    EXPECT_EQ(opt_block_size, 10240);
    EXPECT_EQ(opt_blocks, 20);
    EXPECT_EQ(opt_tape_size, 0u);
    EXPECT_EQ(opt_not_tape, 1);
    ASSERT_TRUE(read_entry("archive2=", &err));
    EXPECT_EQ(opt_not_tape, 0);
}

TEST_F(DefaultsFile, IncompleteEntriesAreNotFound)
{
    write("archive0=\narchive1=/dev/x\narchive2=/dev/y 20\n");
    // An absent key, an empty value, a device alone, and a device with blocks but no size each
    // give their own message. Each message ends with the file's path.
    struct row {
        const char *key;
        const char *message;
    } rows[] = {
        {"archive5=", "Missing or invalid 'archive5=' entry in "},
        {"archive0=", "'archive0=' entry in "},
        {"archive1=", "Block component missing in 'archive1=' entry in "},
        {"archive2=", "Size component missing in 'archive2=' entry in "},
    };
    for (const row &r : rows) {
        std::string err;
        EXPECT_FALSE(read_entry(r.key, &err)) << r.key;
        EXPECT_NE(err.find(r.message + file), std::string::npos) << err;
    }
    std::string err;
    EXPECT_FALSE(read_archive_entry("archive0=", (dir / "missing").c_str()));  // silent
}

TEST_F(DefaultsFile, BadNumbersEndTheProgram)
{
    // A malformed block count or size, a zero block count, and the sizes refused here all end the
    // run with status 255 before anything is returned.
    struct row {
        const char *entry;
        const char *message;
    } rows[] = {
        {"archive0=/dev/x 2q 0\n", "Bad blocksize entry for 'archive0=' in "},
        {"archive0=/dev/x 0 0\n", "Invalid blocksize '0'.\n"},
        {"archive0=/dev/x 100. 0\n", "Invalid blocksize '100.'.\n"},  // not whole blocks
        {"archive0=/dev/x 8g 0\n", "Invalid blocksize '8g'.\n"},
        {"archive0=/dev/x 20 1z\n", "Bad size entry for 'archive0=' in "},
        {"archive0=/dev/x 20 -4\n", "Bad size entry for 'archive0=' in "},
    };
    // Each row rewrites the file, so every death test reads only that one entry.
    for (const row &r : rows) {
        write(r.entry);
        EXPECT_EXIT(read_archive_entry("archive0=", file.c_str()), testing::ExitedWithCode(255), r.message)
            << r.entry;
    }
}

TEST_F(DefaultsFile, FifoSizeIsBoundedByTheMaximumEntry)
{
    // A given size of 0 takes VESK_FIFOSIZE, but only up to VESK_FIFOSIZE_MAX. For example, 1m
    // becomes 524288 under a 512k maximum, while 100k stays 102400. A nonzero size is only capped,
    // so 4096 under 2k gives 2048.
    struct row {
        const char *text;
        int64_t given;
        int64_t result;
    } rows[] = {
        {"VESK_FIFOSIZE=1m\n", 0, 0},  // no maximum: unchanged
        {"VESK_FIFOSIZE=1m\nVESK_FIFOSIZE_MAX=512k\n", 0, 524288},
        {"VESK_FIFOSIZE=100k\nVESK_FIFOSIZE_MAX=512k\n", 0, 102400},
        {"VESK_FIFOSIZE=1m\nVESK_FIFOSIZE_MAX=512k\n", 4096, 4096},  // given: only bounded
        {"VESK_FIFOSIZE=1m\nVESK_FIFOSIZE_MAX=2k\n", 4096, 2048},
        {"", 4096, 4096},
    };
    for (const row &r : rows) {
        write(r.text);
        int64_t size = r.given;
        read_fifo_size_defaults(&size, file.c_str());
        EXPECT_EQ(size, r.result) << r.text << " given " << r.given;
    }
    write("VESK_FIFOSIZE=1m\n");
    read_fifo_size_defaults(nullptr, file.c_str());  // nothing stored, no crash
    int64_t size = 0;
    // A size that does not parse ends the run. A maximum of 5G is refused with a message of its
    // own.
    write("VESK_FIFOSIZE=xx\n");
    EXPECT_EXIT(read_fifo_size_defaults(&size, file.c_str()), testing::ExitedWithCode(255),
                "Bad fifo size default.\n");
    write("VESK_FIFOSIZE=1m\nVESK_FIFOSIZE_MAX=5G\n");
    EXPECT_EXIT(read_fifo_size_defaults(&size, file.c_str()), testing::ExitedWithCode(255),
                "Bad max fifo size default.\n");
}
