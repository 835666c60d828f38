// The window's code feed: the code written on a second thread arrives whole,
// in order, with its size and line measure; a feed given up early or a
// failing writer leaves no thread behind.

#include "CodeFeed.h"
#include "LongestLine.h"
#include "TWorksheet.h"
#include "Workbook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// A worksheet of rows x columns text cells, a few with quotes, and one long
// value in the middle so that the longest line is not the first or the last.
TWorksheet Sheet(int rows, int columns) {
    std::string text = "<Workbook><Worksheet ss:Name=\"S\"><Table>";
    for (int r = 1; r <= rows; ++r) {
        text += "<Row>";
        for (int c = 1; c <= columns; ++c) {
            std::string value = "v" + std::to_string(r * c);
            if (c == 2) value += " \"q\"";
            if (r == rows / 2 && c == 1) value = std::string(900, 'w');
            text += "<Cell><Data ss:Type=\"String\">" + value + "</Data></Cell>";
        }
        text += "</Row>";
    }
    text += "</Table></Worksheet></Workbook>";
    TWorksheet ws;
    EXPECT_TRUE(ConvertWorksheet(ParseWorkbook(text), 0, ws));
    return ws;
}

std::size_t WaitForSize(CodeFeed& feed) {
    for (;;)
        if (auto size = feed.Size(10ms)) return *size;
}

TEST(CodeFeed, HandsOverTheWholeCodeWithItsSizeAndLines) {
    // One piece, and many more pieces than the feed holds at a time.
    for (const auto& [rows, columns, minPieces] : {std::tuple{2, 2, 1}, std::tuple{6000, 10, 6}}) {
        SCOPED_TRACE(rows);
        const TWorksheet ws = Sheet(rows, columns);
        const std::string expected = ws.SourceCode();
        LongestLine whole;
        whole.Add(expected);

        CodeFeed feed(ws);
        EXPECT_EQ(WaitForSize(feed), expected.size());
        std::string got;
        int pieces = 0;
        LongestLine last;
        for (CodeFeed::Piece piece;;) {
            const CodeFeed::Status status = feed.Next(piece, 10ms);
            if (status == CodeFeed::Status::Done) break;
            if (status != CodeFeed::Status::Piece) continue;
            got.append(piece.bytes);
            ++pieces;
            ASSERT_NE(piece.lines, nullptr);
            EXPECT_EQ(piece.lines->Bytes(), got.size());
            last = *piece.lines;
        }
        EXPECT_TRUE(got == expected);
        EXPECT_GE(pieces, minPieces);
        EXPECT_EQ(last.Start(), whole.Start());
        EXPECT_EQ(last.Length(), whole.Length());
        const std::string longLine =
            "xl.SetCellValue(1, " + std::to_string(rows / 2) + ", \"" + std::string(900, 'w') + "\")";
        EXPECT_EQ(expected.substr(last.Start(), last.Length()), longLine);
        // Asked again, the feed stays done.
        CodeFeed::Piece piece;
        EXPECT_EQ(feed.Next(piece, 0ms), CodeFeed::Status::Done);
    }
}

TEST(CodeFeed, GivenUpEarlyStopsTheWriter) {
    const TWorksheet ws = Sheet(6000, 10);
    {
        // Before anything was taken: the writer may still be counting.
        CodeFeed feed(ws);
    }
    {
        // With the writer waiting for room for its next piece.
        CodeFeed feed(ws);
        WaitForSize(feed);
        CodeFeed::Piece piece;
        while (feed.Next(piece, 10ms) != CodeFeed::Status::Piece) {}
        std::this_thread::sleep_for(50ms);
    }
    SUCCEED();  // reaching this line means neither destructor waited forever
}

TEST(CodeFeed, WritersFailureReachesTheWindow) {
    TWorksheet ws = Sheet(6000, 10);
    // The writer calls the progress hook as it goes; a throwing hook stands
    // for any failure of the writer, such as running out of memory.
    ws.SetProgressCallback([] { throw std::runtime_error("out of room"); });
    CodeFeed feed(ws);
    try {
        WaitForSize(feed);
        FAIL() << "the writer's failure was not handed on";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "out of room");
    }
}

}  // namespace
}  // namespace vantorel
