// Named conditions: handler search order and the uncaught-condition abort.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/condition.h"

namespace {

// Each call is logged as "tag:name:raise-arg".
std::vector<std::string> calls;

struct handler_data {
    const char *tag;
    int result;
};

// Appends one entry to calls for each call, writing "-" when raise_arg is null, and returns the
// record's result. handler_arg must point to a handler_data. In the tests below, a result of zero
// lets the search go on, while any other value ends it and becomes the value of the signal.
int logging_handler(const char *name, void *handler_arg, void *raise_arg)
{
    auto *d = static_cast<handler_data *>(handler_arg);
    calls.push_back(std::string(d->tag) + ":" + name + ":" +
                    (raise_arg ? static_cast<const char *>(raise_arg) : "-"));
    return d->result;
}

// Installs frames for one test and removes them again.
struct frames_guard {
    // Clears the log so each test's expectations see only its own calls. The destructor puts
    // condition_frames back to null, which the ASSERT_EQ at the start of the death test relies on.
    explicit frames_guard(condition_frame *head)
    {
        calls.clear();
        condition_frames = head;
    }
    ~frames_guard() { condition_frames = nullptr; }
};

// A frame of records; the first one links to the outer frame.
void link_frame(std::vector<condition_frame> &records, condition_frame *outer)
{
    // Chains each record to the next through next_handler, with the last one null; only records[0]
    // gets next_frame. The vector must not be empty, and it must not grow after linking, because
    // the links point into its storage.
    for (size_t i = 0; i < records.size(); i++)
        records[i].next_handler = i + 1 < records.size() ? &records[i + 1] : nullptr;
    records[0].next_frame = outer;
}

TEST(ConditionDeathTest, UncaughtConditionWritesNameAndAborts)
{
    ASSERT_EQ(condition_frames, nullptr);
    // The child's whole stderr must be exactly this one line, and the child must die by SIGABRT
    // rather than exit.
    EXPECT_EXIT(signal_condition("bad_file_mode", nullptr), testing::KilledBySignal(SIGABRT),
                "^Condition not caught: bad_file_mode\\.\n$");
    EXPECT_EXIT(abort_uncaught_condition("name_to_tcb: namelen"), testing::KilledBySignal(SIGABRT),
                "^Condition not caught: name_to_tcb: namelen\\.\n$");
}

TEST(ConditionDeathTest, NoHandlerTakingItStillAborts)
{
    handler_data declines{"d", 0};
    // The frame's only handler answers 0 for every name, so the search finds no taker and the
    // signal aborts as if no frame existed.
    std::vector<condition_frame> f = {{nullptr, nullptr, 0, "any_other", logging_handler, &declines}};
    link_frame(f, nullptr);
    EXPECT_EXIT(
        {
            condition_frames = f.data();
            signal_condition("filesize", nullptr);
        },
        testing::KilledBySignal(SIGABRT), "^Condition not caught: filesize\\.\n$");
}

TEST(Condition, SearchOrderNamedThenAnyOtherThenOuterFrames)
{
    handler_data inner_named{"inner-named", 0}, inner_any{"inner-any", 0};
    handler_data outer_named{"outer-named", 0}, outer_any{"outer-any", 42};
    std::vector<condition_frame> outer = {
        {nullptr, nullptr, 0, "any_other", logging_handler, &outer_any},
        {nullptr, nullptr, 0, "file_write_err", logging_handler, &outer_named},
    };
    // The log below shows that inside a frame the handlers for the named condition run before the
    // any_other ones, whatever the record order: outer lists any_other first yet is called last.
    // The null-named and "other_name" records are never called.
    std::vector<condition_frame> inner = {
        {nullptr, nullptr, 0, nullptr, logging_handler, &inner_named},  // unnamed: never offered
        {nullptr, nullptr, 0, "other_name", logging_handler, &inner_named},
        {nullptr, nullptr, 0, "file_write_err", logging_handler, &inner_named},
        {nullptr, nullptr, 0, "any_other", logging_handler, &inner_any},
    };
    link_frame(outer, nullptr);
    link_frame(inner, outer.data());
    frames_guard g(inner.data());

    char arg[] = "payload";
    // All four handlers run; only outer-any answers non-zero, so its 42 is the result.
    EXPECT_EQ(signal_condition("file_write_err", arg), 42);
    std::vector<std::string> want = {
        "inner-named:file_write_err:payload",
        "inner-any:file_write_err:payload",
        "outer-named:file_write_err:payload",
        "outer-any:file_write_err:payload",
    };
    EXPECT_EQ(calls, want);

    // The first handler that answers non-zero ends the search.
    calls.clear();
    inner_named.result = -7;
    EXPECT_EQ(signal_condition("file_write_err", nullptr), -7);
    EXPECT_EQ(calls, std::vector<std::string>{"inner-named:file_write_err:-"});
}

TEST(Condition, RecordWithoutFunctionStopsItsNameInThatFrame)
{
    handler_data later{"later", 5}, any{"any", 9};
    std::vector<condition_frame> f = {
        {nullptr, nullptr, 0, "filesize", nullptr, nullptr},
        {nullptr, nullptr, 0, "filesize", logging_handler, &later},
        {nullptr, nullptr, 0, "any_other", logging_handler, &any},
    };
    link_frame(f, nullptr);
    frames_guard g(f.data());
    // A record with a matching name but no function stops that name in its frame:
    // try_condition_handlers gives 0 without calling "later". signal_condition then falls through
    // to any_other, which answers 9.
    EXPECT_EQ(try_condition_handlers(f.data(), "filesize", "filesize", nullptr), 0);
    EXPECT_EQ(signal_condition("filesize", nullptr), 9);
    EXPECT_EQ(calls, std::vector<std::string>{"any:filesize:-"});

    // The wanted name and the reported name are separate.
    calls.clear();
    // The first name chooses the records and the second is what the handler receives, so "any" is
    // logged with bad_file_mode.
    EXPECT_EQ(try_condition_handlers(f.data(), "any_other", "bad_file_mode", nullptr), 9);
    EXPECT_EQ(calls, std::vector<std::string>{"any:bad_file_mode:-"});
    // An empty frame list yields 0.
    EXPECT_EQ(try_condition_handlers(nullptr, "filesize", "filesize", nullptr), 0);
}

}  // namespace
