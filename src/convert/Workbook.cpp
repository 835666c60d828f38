#include "Workbook.h"
#include "WorkbookText.h"

#include "CharsetDecoder.h"
#include "LargeMemory.h"
#include "MarkupTokens.h"
#include "SpreadsheetPrefix.h"
#include "TWorksheet.h"
#include "TextNormaliser.h"
#include "TextOps.h"
#include "Utf16Decoder.h"
#include "Utf8.h"
#include "xlsx/XlsxBook.h"
#include "xlsx/XlsxSheet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace vantorel {

using markup::kStylesClose;
using markup::kStylesOpen;
using markup::kWorksheetClose;
using markup::kWorksheetOpen;
using text::FindCI;

namespace {
// Cell text positions are kept in 32 bits; larger files are refused.
constexpr std::uintmax_t kMaxFileSize = std::numeric_limits<std::uint32_t>::max();

// The worksheet name's attribute.
constexpr std::string_view kNameAttribute = "ss:Name";
}  // namespace

namespace {
// The normalised text, appended to a string.
struct AppendSink {
    std::string& out;
    void Run(const char* p, std::size_t n) { out.append(p, n); }
    std::string_view Text() const { return out; }
};
}  // namespace

void NormaliseWorkbookText(std::string& text, Progress* progress) {
    // Into a second buffer: a line break in a cell's text grows into a
    // reference, so the text can get longer.
    std::string out;
    out.reserve(text.size());
    AppendSink sink{out};
    TextNormaliser normaliser;
    constexpr std::size_t kStep = 1 << 20;
    for (std::size_t at = 0; at < text.size(); at += kStep) {
        normaliser.Feed(text.data() + at, std::min(kStep, text.size() - at), sink);
        if (progress) progress->Poll();
    }
    normaliser.Finish(sink);
    text.swap(out);
}

std::string DecodeReferences(std::string_view t) {
    static const std::pair<std::string_view, char> named[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        const std::size_t semi = t[i] == '&' ? t.find(';', i + 1) : std::string_view::npos;
        if (semi == std::string_view::npos || semi - i > 12) {
            out += t[i];
            continue;
        }
        const std::string_view ref = t.substr(i + 1, semi - i - 1);
        bool done = false;
        for (const auto& [name, c] : named) {
            if (ref == name) {
                out += c;
                done = true;
            }
        }
        if (!done && ref.size() > 1 && ref[0] == '#') {
            const bool hex = ref[1] == 'x' || ref[1] == 'X';
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            bool valid = !digits.empty();
            for (char c : digits) {
                const int v = c >= '0' && c <= '9'          ? c - '0'
                              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                            : -1;
                if (v < 0 || cp > 0x10FFFF) {
                    valid = false;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
            }
            if (valid && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                AppendUtf8(static_cast<char32_t>(cp), out);
                done = true;
            }
        }
        if (done) {
            i = semi;
        } else {
            out += t[i];
        }
    }
    return out;
}

std::optional<std::string> WorksheetNameValue(std::string_view fragment) {
    // The opening tag, up to its first ">".
    std::size_t gt = fragment.find('>');
    std::string_view tag = gt == std::string_view::npos ? fragment : fragment.substr(0, gt);
    for (std::size_t at = FindCI(tag, kNameAttribute); at != std::string_view::npos;
         at = FindCI(tag, kNameAttribute, at + 1)) {
        std::size_t p = at + kNameAttribute.size();
        while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t')) ++p;
        if (p >= tag.size() || tag[p] != '=') continue;
        ++p;
        while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t')) ++p;
        if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) continue;
        const std::string_view value = tag.substr(p + 1);
        return std::string(value.substr(0, value.find(tag[p])));
    }
    return std::nullopt;
}

std::string WorksheetName(std::string_view fragment, std::size_t index) {
    // Deliberately the name as the user typed it: its references decoded,
    // read with either quote, without the tag's other attributes, and
    // "Sheet N" for a tag without a name. The tag's text with its quotes
    // taken out, as it was listed, showed entities and attributes instead.
    std::optional<std::string> value = WorksheetNameValue(fragment);
    if (!value) return "Sheet " + std::to_string(index + 1);
    return DecodeReferences(*value);
}

Workbook ParseWorkbook(std::string textIn) {
    // Bytes are otherwise taken as UTF-8 as they stand; a UTF-16 workbook
    // (which some tools write, always with its mark) is decoded on purpose,
    // since its markers would never be found.
    if (!Utf16Decoder::DecodeInPlace(textIn)) {
        // A text that its declared encoding cannot decode stays as it is
        // here; LoadWorkbook refuses it with the reason.
        std::string error;
        CharsetDecoder::DecodeInPlace(textIn, error);
    }
    NormaliseWorkbookText(textIn);
    return ParseNormalisedWorkbook(std::move(textIn));
}

Workbook ParseNormalisedWorkbook(std::string text, Progress* progress) {
    Workbook wb;
    wb.RawFileText = std::move(text);
    // A workbook that writes its elements with a prefix is read as if it
    // wrote them without; one that holds "<Worksheet " stays as it is.
    if (FindCI(wb.RawFileText, kWorksheetOpen) == std::string::npos) UnprefixSpreadsheetTags(wb.RawFileText);
    std::string_view t = wb.RawFileText;

    // Worksheets: from each "<Worksheet " through the first "</Worksheet>"
    // after it. A worksheet without a closing tag takes the rest of the text
    // (deliberately: keeping the bare marker, as the cutting rule alone
    // would, lists a nameless sheet and loses every cell of a cut-off file).
    std::size_t base = 0;
    std::size_t closeAt = std::string_view::npos, closeFrom = 0;
    bool closeKnown = false;
    for (std::size_t f = FindCI(t, kWorksheetOpen, base); f != std::string_view::npos;
         f = FindCI(t, kWorksheetOpen, base)) {
        if (!closeKnown || (closeAt == std::string_view::npos ? f < closeFrom : closeAt < f)) {
            closeAt = FindCI(t, kWorksheetClose, f);
            closeFrom = f;
            closeKnown = true;
        }
        if (closeAt != std::string_view::npos) {
            base = closeAt + kWorksheetClose.size();
            wb.Sheets.push_back({f, base - f});
        } else {
            wb.Sheets.push_back({f, t.size() - f});
            wb.Truncated = true;
            base = t.size();
        }
        if (progress) progress->Tick();
    }

    // The style block: the text strictly between "<Styles>" and "</Styles>".
    // Without a closing tag the block runs to the end of the text
    // (deliberately: a cut-off workbook keeps the styles it has instead of
    // losing them all; the worksheet text that then follows holds no style
    // elements for the style search to find).
    std::size_t stylesAt = FindCI(t, kStylesOpen);
    if (stylesAt != std::string_view::npos) {
        std::size_t begin = stylesAt + kStylesOpen.size();
        std::size_t end = FindCI(t, kStylesClose, begin);
        wb.RawStyles.assign(t.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    }

    for (std::size_t i = 0; i < wb.Sheets.size(); ++i) {
        wb.Names.push_back(WorksheetName(wb.Sheet(i), i));
        if (progress) progress->Tick();
    }
    return wb;
}

namespace {

// How messages name the file at `path`.
std::string ShownName(const std::string& path) { return path == "-" ? std::string("standard input") : path; }

// Reads a file (or standard input for "-") in large pieces, handing each to
// `take` after calling `start` with the expected size (0 when unknown).
// UTF-16 text (with its byte-order mark) is handed on as UTF-8.
// On failure returns false with a one-line reason naming the file.
template <class Start, class Take>
bool ReadInPieces(const std::string& path, std::string& error, Start start, Take take, Progress* progress = nullptr) {
    const bool isStdin = path == "-";
    const std::string shown = ShownName(path);
    std::FILE* f = stdin;
    if (!isStdin) {
        std::error_code ec;
        std::filesystem::path p(path);
        if (std::filesystem::is_directory(p, ec)) {
            error = path + ": is a folder, not a workbook file";
            return false;
        }
        f = std::fopen(path.c_str(), "rb");
        if (!f) {
            error = path + ": cannot open: " + std::strerror(errno);
            return false;
        }
    }
    // Closed on every way out, also when `take` throws.
    auto closeFile = [isStdin](std::FILE* file) {
        if (!isStdin) std::fclose(file);
    };
    std::unique_ptr<std::FILE, decltype(closeFile)> owner(f, closeFile);
    auto close = [&] { owner.reset(); };
    auto tooLarge = [&] {
        close();
        error = shown + ": the workbook is too large (over 4 GiB)";
        return false;
    };
    // A regular file's size is known before reading; a stream (a pipe, a
    // device) is held piece by piece until it ends or passes the limit.
    struct stat st;
    const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    if (regular && static_cast<std::uintmax_t>(st.st_size) > kMaxFileSize) return tooLarge();

    std::optional<Utf16Decoder> utf16;
    std::optional<CharsetDecoder> charset;
    std::string decoded, decodeError;
    bool first = true;
    // False when the text cannot be decoded (decodeError says why).
    auto give = [&](const char* p, std::size_t n) {
        if (first) {
            // UTF-16 is decoded on purpose, as in ParseWorkbook, and so is
            // a text in the encoding its declaration names.
            first = false;
            if (auto order = Utf16Decoder::Detect(p, n); order != Utf16Decoder::Order::None) {
                utf16.emplace(order);
            } else if (auto encoding = CharsetDecoder::DeclaredEncoding(std::string_view(p, n))) {
                if (!charset.emplace().Open(*encoding, decodeError)) return false;
            }
        }
        if (utf16) {
            decoded.clear();
            utf16->Feed(p, n, decoded);
            take(decoded.data(), decoded.size());
        } else if (charset) {
            decoded.clear();
            if (!charset->Feed(p, n, decoded, decodeError)) return false;
            take(decoded.data(), decoded.size());
        } else {
            take(p, n);
        }
        return true;
    };
    auto undecodable = [&] {
        close();
        error = shown + ": " + decodeError;
        return false;
    };

    constexpr std::size_t kPiece = 1 << 16;  // small enough to stay in the cache while it is normalised
    std::vector<std::string> held;           // the pieces of a stream, until it ends
    if (regular) start(static_cast<std::size_t>(st.st_size));
    std::string buf(kPiece, '\0');
    std::uintmax_t total = 0;
    std::size_t got;
    while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        total += got;
        if (total > kMaxFileSize) return tooLarge();
        if (progress) progress->Note(total, regular ? static_cast<std::uint64_t>(st.st_size) : 0);
        if (regular) {
            if (!give(buf.data(), got)) return undecodable();
        } else {
            buf.resize(got);
            held.push_back(std::move(buf));
            buf.assign(kPiece, '\0');
            if (progress) progress->Poll();
        }
    }
    bool failed = std::ferror(f) != 0;
    int err = errno;
    close();
    if (failed) {
        error = shown + ": cannot read: " + std::strerror(err);
        return false;
    }
    if (!regular) {
        // Each piece is let go once taken, so the stream is held only once.
        start(static_cast<std::size_t>(total));
        for (std::string& piece : held) {
            if (!give(piece.data(), piece.size())) return undecodable();
            std::string().swap(piece);
        }
    }
    if (utf16) {
        decoded.clear();
        utf16->Finish(decoded);
        take(decoded.data(), decoded.size());
    }
    if (charset && !charset->Finish(decodeError)) return undecodable();
    return true;
}

// A text buffer for a whole workbook: room for the expected size, advised
// for huge pages before anything is written.
void Prepare(std::string& out, std::size_t expected) {
    out.clear();
    out.reserve(expected + 1);
    AdviseHugePages(out.data(), out.capacity());
}

}  // namespace

bool ReadNormalisedWorkbookFile(const std::string& path, std::string& out, std::string& error, Progress* progress,
                                bool* binary) {
    AppendSink sink{out};
    TextNormaliser normaliser;
    // A zip package or a compound file is told by its first bytes and kept
    // as it is, for the package reader.
    bool first = true, raw = false;
    bool ok = ReadInPieces(
        path, error, [&](std::size_t expected) { Prepare(out, expected); },
        [&](const char* p, std::size_t n) {
            if (first && n > 0) {
                first = false;
                raw = binary && xlsx::SniffFileKind(std::string_view(p, n)) != xlsx::FileKind::Other;
            }
            if (raw)
                out.append(p, n);
            else
                normaliser.Feed(p, n, sink);
            if (progress) progress->Poll();
        },
        progress);
    if (ok && !raw) normaliser.Finish(sink);
    if (binary) *binary = raw;
    return ok;
}

namespace {

// The list of a package's worksheets, as empty worksheet elements that carry
// the names as a 2003 file writes them.
LoadedWorkbook LoadPackage(std::string bytes, const std::string& shown, Progress* progress) {
    LoadedWorkbook loaded;
    // A file that cannot be read this way fails as an unreadable file does
    // (BadData is kept for a workbook without worksheets).
    if (xlsx::SniffFileKind(bytes) == xlsx::FileKind::Compound) {
        loaded.result = Result::Failure(Result::Status::Failed, shown + ": " + xlsx::CompoundFileMessage(bytes));
        return loaded;
    }
    std::shared_ptr<const xlsx::Book> book;
    if (Result r = xlsx::Book::Open(std::move(bytes), shown, book); !r) {
        loaded.result = Result::Failure(Result::Status::Failed, std::move(r.message));
        return loaded;
    }
    std::string stubs;
    for (const xlsx::SheetEntry& sheet : book->Sheets()) {
        stubs += "<Worksheet ss:Name=\"";
        xlsx::AppendEscaped(stubs, sheet.name);
        stubs += "\"></Worksheet>";
    }
    NormaliseWorkbookText(stubs, progress);
    loaded.book = ParseNormalisedWorkbook(std::move(stubs), progress);
    loaded.book.Package = std::move(book);
    if (loaded.book.SheetCount() == 0)
        loaded.result = Result::Failure(Result::Status::BadData, shown + ": " + kNoWorksheetFound);
    return loaded;
}

// The text of worksheet `index` of a package, cut as a 2003 workbook is.
Result MakePackageSheet(const Workbook& wb, std::size_t index, Workbook& one, std::vector<std::string>& warnings,
                        const Progress::Callback& progress = {}) {
    std::string text;
    xlsx::SheetTextLayout layout;
    if (Result r = wb.Package->WorksheetText(index, text, warnings, progress, {}, &layout); !r) return r;
    if (layout.normal) {
        // The text is written without layout, and its maker checked that
        // the normaliser has nothing to do and knows where its parts stand:
        // it is taken as it is, without searching it again.
        one = Workbook();
        one.RawStyles.assign(text, layout.stylesBegin, layout.stylesEnd - layout.stylesBegin);
        one.Sheets.push_back({layout.sheetBegin, layout.sheetEnd - layout.sheetBegin});
        one.RawFileText = std::move(text);
        one.Names.push_back(WorksheetName(one.Sheet(0), 0));
        return Result::Success();
    }
    NormaliseWorkbookText(text);
    one = ParseNormalisedWorkbook(std::move(text));
    if (one.SheetCount() != 1) return Result::Failure(Result::Status::Failed, "the worksheet could not be read");
    return Result::Success();
}

}  // namespace

Result PrepareWorksheet(Workbook& wb, std::size_t index, Progress::Callback progress) {
    if (!wb.Package || wb.PreparedSheet == index) return Result::Success();
    if (index >= wb.SheetCount()) return Result::Failure(Result::Status::NotFound, "no such worksheet");
    Workbook one;
    std::vector<std::string> warnings;
    if (Result r = MakePackageSheet(wb, index, one, warnings, progress); !r) return r;
    wb.RawStyles = std::move(one.RawStyles);
    wb.PreparedText = std::move(one.RawFileText);
    wb.PreparedSpan = one.Sheets[0];
    wb.PreparedSheet = index;
    wb.Warnings = std::move(warnings);
    return Result::Success();
}

LoadedWorkbook LoadWorkbook(const std::string& path, Progress::Callback progressCallback, ProgressShare* share) {
    LoadedWorkbook loaded;
    Progress progress(std::move(progressCallback));
    progress.SetShare(share);
    std::string text, error;
    bool binary = false;
    if (!ReadNormalisedWorkbookFile(path, text, error, &progress, &binary)) {
        loaded.result = Result::Failure(Result::Status::Failed, std::move(error));
        return loaded;
    }
    if (binary) return LoadPackage(std::move(text), ShownName(path), &progress);
    loaded.book = ParseNormalisedWorkbook(std::move(text), &progress);
    if (loaded.book.SheetCount() == 0)
        loaded.result = Result::Failure(Result::Status::BadData, ShownName(path) + ": " + kNoWorksheetFound);
    return loaded;
}

bool ConvertWorksheet(const Workbook& wb, std::size_t index, TWorksheet& ws) {
    if (index >= wb.SheetCount()) return false;
    if (wb.Package && wb.PreparedSheet != index) {
        // Not prepared: made here, and a failure is thrown for the front
        // end to report.
        Workbook one;
        std::vector<std::string> warnings;
        if (Result r = MakePackageSheet(wb, index, one, warnings); !r) throw std::runtime_error(r.message);
        return ConvertWorksheet(std::move(one), 0, ws);
    }
    const std::string_view sheet =
        wb.Package ? std::string_view(wb.PreparedText).substr(wb.PreparedSpan.pos, wb.PreparedSpan.len)
                   : wb.Sheet(index);
    // The copy is the worksheet's own: it may work in it.
    ws.SetConsumeSheet(true);
    ws.Reset();
    ws.SetStyleSheet(wb.RawStyles);
    ws.SetSheet(std::string(sheet));
    return true;
}

bool ConvertPreparedWorksheet(Workbook& wb, std::size_t index, TWorksheet& ws) {
    if (!wb.Package || wb.PreparedSheet != index || index >= wb.SheetCount())
        return ConvertWorksheet(std::as_const(wb), index, ws);
    Workbook one;
    one.RawFileText = std::move(wb.PreparedText);
    one.Sheets.assign(1, wb.PreparedSpan);
    one.RawStyles = wb.RawStyles;
    wb.PreparedText.clear();
    wb.PreparedSheet = static_cast<std::size_t>(-1);
    return ConvertWorksheet(std::move(one), 0, ws);
}

bool ConvertWorksheet(Workbook&& wb, std::size_t index, TWorksheet& ws) {
    if (index >= wb.SheetCount()) return false;
    if (wb.Package) {
        if (wb.PreparedSheet != index) {
            Workbook one;
            std::vector<std::string> warnings;
            if (Result r = MakePackageSheet(wb, index, one, warnings); !r) throw std::runtime_error(r.message);
            wb = std::move(one);
            index = 0;
        } else {
            // The prepared worksheet takes the place of the list's stubs.
            wb.RawFileText = std::move(wb.PreparedText);
            wb.Sheets.assign(wb.SheetCount(), Workbook::Span{});
            wb.Sheets[index] = wb.PreparedSpan;
        }
        wb.Package.reset();
    }
    ws.SetConsumeSheet(true);
    std::string styles = std::move(wb.RawStyles);
    wb.RawStyles.clear();
    // The worksheet stays where it stands in the workbook's text; only what
    // follows it is cut off.
    const Workbook::Span s = wb.Sheets[index];
    std::string text = std::move(wb.RawFileText);
    text.resize(s.pos + s.len);
    wb.RawFileText.clear();
    wb.Sheets.clear();
    wb.Names.clear();
    ws.Reset();
    ws.SetStyleSheet(std::move(styles));
    ws.SetSheet(std::move(text), s.pos);
    return true;
}

}  // namespace vantorel
