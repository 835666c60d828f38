#include "Workbook.h"

#include "TWorksheet.h"
#include "TextOps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>

namespace vantorel {

using text::FindCI;

namespace {
// Cell text positions are kept in 32 bits; larger files are refused.
constexpr std::uintmax_t kMaxFileSize = std::numeric_limits<std::uint32_t>::max();
} // namespace

void NormaliseWorkbookText(std::string& text, Progress* progress) {
    // Line breaks go without a trace; a run of spaces goes when a ">" comes
    // before it or a "<" after it (line breaks already removed).
    const std::size_t n = text.size();
    std::size_t w = 0;
    std::size_t pendingSpaces = 0;
    char lastKept = '\0';
    for (std::size_t r = 0; r < n; ++r) {
        char c = text[r];
        if (c == '\r' || c == '\n') continue;
        if (c == ' ') {
            ++pendingSpaces;
            continue;
        }
        if (pendingSpaces > 0) {
            if (lastKept != '>' && c != '<') {
                for (std::size_t i = 0; i < pendingSpaces; ++i) text[w++] = ' ';
            }
            pendingSpaces = 0;
        }
        text[w++] = c;
        lastKept = c;
        if (progress && (r & 0xFFFF) == 0) progress->tick();
    }
    if (pendingSpaces > 0 && lastKept != '>') {
        for (std::size_t i = 0; i < pendingSpaces; ++i) text[w++] = ' ';
    }
    text.resize(w);
}

std::string WorksheetName(std::string_view fragment) {
    std::size_t gt = fragment.find('>');
    std::string_view tag = gt == std::string_view::npos ? std::string_view() : fragment.substr(0, gt + 1);
    std::size_t at = FindCI(tag, "ss:Name");
    std::string name(at == std::string_view::npos ? tag : tag.substr(at));
    std::size_t marker = FindCI(name, "ss:Name=\"");
    if (marker != std::string::npos) name.erase(marker, 9);
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (c != '"' && c != '>') out += c;
    return std::string(text::TrimView(out));
}

Workbook ParseWorkbook(std::string textIn, Progress* progress) {
    Workbook wb;
    wb.RawFileText = std::move(textIn);
    NormaliseWorkbookText(wb.RawFileText, progress);
    std::string_view t = wb.RawFileText;

    // Worksheets: from each "<Worksheet " through the first "</Worksheet>"
    // after it; an opening marker without a closing tag is kept bare.
    std::size_t base = 0;
    std::size_t closeAt = std::string_view::npos, closeFrom = 0;
    bool closeKnown = false;
    for (std::size_t f = FindCI(t, "<Worksheet ", base); f != std::string_view::npos; f = FindCI(t, "<Worksheet ", base)) {
        if (!closeKnown || (closeAt == std::string_view::npos ? f < closeFrom : closeAt < f)) {
            closeAt = FindCI(t, "</Worksheet>", f);
            closeFrom = f;
            closeKnown = true;
        }
        if (closeAt != std::string_view::npos) {
            wb.Sheets.push_back({f, closeAt + 12 - f});
            base = closeAt + 12;
        } else {
            wb.Sheets.push_back({f, 11});
            base = f + 11;
        }
        if (progress) progress->tick();
    }

    std::size_t e = FindCI(t, "<Styles>");
    if (e != std::string_view::npos) {
        std::size_t h = FindCI(t, "</Styles>", e + 8);
        wb.RawStyles.assign(t.substr(e + 8, h == std::string_view::npos ? std::string_view::npos : h - (e + 8)));
    }

    for (std::size_t i = 0; i < wb.Sheets.size(); ++i) {
        wb.Names.push_back(WorksheetName(wb.Sheet(i)));
        if (progress) progress->tick();
    }
    return wb;
}

bool ReadWorkbookFile(const std::string& path, std::string& out, std::string& error) {
    out.clear();
    if (path == "-") {
        std::string data;
        char buf[1 << 16];
        std::size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
            data.append(buf, got);
            if (data.size() > kMaxFileSize) {
                error = "standard input: the workbook is too large (over 4 GiB)";
                return false;
            }
        }
        if (std::ferror(stdin)) {
            error = std::string("standard input: cannot read: ") + std::strerror(errno);
            return false;
        }
        out = std::move(data);
        return true;
    }
    std::error_code ec;
    std::filesystem::path p(path);
    if (std::filesystem::is_directory(p, ec)) {
        error = path + ": is a folder, not a workbook file";
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    auto size = std::filesystem::file_size(p, ec);
    if (!ec && size > kMaxFileSize) {
        std::fclose(f);
        error = path + ": the workbook is too large (over 4 GiB)";
        return false;
    }
    std::string data;
    if (!ec) data.reserve(static_cast<std::size_t>(size));
    char buf[1 << 16];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.append(buf, got);
        if (data.size() > kMaxFileSize) {
            std::fclose(f);
            error = path + ": the workbook is too large (over 4 GiB)";
            return false;
        }
    }
    bool failed = std::ferror(f) != 0;
    int err = errno;
    std::fclose(f);
    if (failed) {
        error = path + ": cannot read: " + std::strerror(err);
        return false;
    }
    out = std::move(data);
    return true;
}

bool ConvertWorksheet(const Workbook& wb, std::size_t index, TWorksheet& ws) {
    if (index >= wb.SheetCount()) return false;
    ws.Reset();
    ws.SetStyleSheet(wb.RawStyles);
    ws.SetSheet(std::string(wb.Sheet(index)));
    return true;
}

std::string TakeWorksheet(Workbook& wb, std::size_t index) {
    std::string text = std::move(wb.RawFileText);
    Workbook::Span s = wb.Sheets.at(index);
    text.resize(s.pos + s.len);
    text.erase(0, s.pos);
    wb.RawFileText.clear();
    wb.Sheets.clear();
    wb.Names.clear();
    return text;
}

} // namespace vantorel
