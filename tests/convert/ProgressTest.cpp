#include "Progress.h"
#include "TWorksheet.h"
#include "Utf8.h"
#include "Workbook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

using namespace vantorel;

TEST(Progress, CallbackIsThrottled) {
    using std::chrono::hours;
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        milliseconds interval;
        int ticks, polls;
        int calls;
    };
    const Case cases[] = {
        {"no interval: a tick reads the clock every 4096 calls", milliseconds(0), 3 * 4096 + 4095, 0, 3},
        {"no interval: every poll runs it", milliseconds(0), 0, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        Progress progress([&calls] { ++calls; }, c.interval);
        for (int i = 0; i < c.ticks; ++i) progress.Tick();
        for (int i = 0; i < c.polls; ++i) progress.Poll();
        EXPECT_EQ(calls, c.calls);
    }
    // A long interval: once at most (the first time, when the clock has run
    // that long since its start).
    int calls = 0;
    Progress slow([&calls] { ++calls; }, hours(1));
    for (int i = 0; i < 3 * 4096; ++i) slow.Tick();
    for (int i = 0; i < 5; ++i) slow.Poll();
    EXPECT_LE(calls, 1);
    Progress none;  // without a callback nothing runs
    none.Tick();
    none.Poll();
}

TEST(Progress, LoadingCallsBackAndLetsItsExceptionsThrough) {
    int calls = 0;
    const LoadedWorkbook loaded = LoadWorkbook(VANTOREL_EXAMPLES_DIR "/sales.xml", [&calls] { ++calls; });
    ASSERT_TRUE(loaded) << loaded.result.message;
    EXPECT_GE(calls, 1);
    // A callback that throws ends the load; the file is closed all the same.
    const auto openFiles = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    const std::size_t before = openFiles();
    EXPECT_THROW(LoadWorkbook(VANTOREL_EXAMPLES_DIR "/sales.xml", [] { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_EQ(openFiles(), before);
}

TEST(Progress, ShareOfTheInputReadAndConverted) {
    // Reading notes the bytes read of the file's size; converting, the bytes
    // of the worksheet's rows. Each ends at the whole.
    const std::string path = VANTOREL_EXAMPLES_DIR "/sales.xml";
    ProgressShare read;
    LoadedWorkbook loaded = LoadWorkbook(path, {}, &read);
    ASSERT_TRUE(loaded) << loaded.result.message;
    EXPECT_EQ(read.total, std::filesystem::file_size(path));
    EXPECT_EQ(read.done, read.total);

    ProgressShare converted{7, 7};
    TWorksheet ws;
    ws.SetProgressShare(&converted);
    ASSERT_TRUE(ConvertWorksheet(loaded.book, 1, ws));
    EXPECT_GT(converted.total, 0u);
    EXPECT_NE(converted.total, 7u);
    EXPECT_EQ(converted.done, converted.total);
}

TEST(Utf8, CodePointsAtTheEdgesOfEachLength) {
    struct Case {
        char32_t cp;
        std::string utf8;
    };
    const Case cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F4C8, "\xF0\x9F\x93\x88"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        std::string out = "x";
        AppendUtf8(c.cp, out);
        EXPECT_EQ(out, "x" + c.utf8) << std::hex << static_cast<unsigned>(c.cp);
    }
}
