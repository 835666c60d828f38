#include "XlsxBook.h"

#include "XlsxSheet.h"
#include "XmlStream.h"

#include <algorithm>
#include <cstring>

namespace vantorel::xlsx {

namespace {

constexpr std::string_view kZipMagic = "PK\x03\x04";
constexpr std::string_view kEmptyZipMagic = "PK\x05\x06";
constexpr std::string_view kCompoundMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

constexpr std::string_view kOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kStrictOfficeDocument =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";

// The end of a relationship type names the kind of part it leads to.
std::string_view TypeTail(std::string_view type) {
    std::size_t slash = type.rfind('/');
    return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

struct Relationship {
    std::string id, type, target, mode;
};

class RelationshipsReader : public XmlHandler {
public:
    std::vector<Relationship> list;
    void Start(std::string_view name, const XmlAttributes& a) override {
        if (name != "Relationship") return;
        list.push_back({std::string(a.Get("Id")), std::string(a.Get("Type")), std::string(a.Get("Target")),
                        std::string(a.Get("TargetMode"))});
    }
    void End(std::string_view) override {}
};

class ContentTypesReader : public XmlHandler {
public:
    std::vector<std::pair<std::string, std::string>> overrides;  // part key, type
    std::vector<std::pair<std::string, std::string>> defaults;   // extension, type
    void Start(std::string_view name, const XmlAttributes& a) override {
        if (name == "Override") overrides.emplace_back(ZipPackage::PartKey(a.Get("PartName")), a.Get("ContentType"));
        if (name == "Default") {
            std::string ext(a.Get("Extension"));
            for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            defaults.emplace_back(ext, a.Get("ContentType"));
        }
    }
    void End(std::string_view) override {}
    std::string TypeOf(const std::string& key) const {
        for (const auto& [part, type] : overrides)
            if (part == key) return type;
        std::size_t dot = key.rfind('.');
        std::string ext = dot == std::string::npos ? std::string() : key.substr(dot + 1);
        for (const auto& [e, type] : defaults)
            if (e == ext) return type;
        return {};
    }
};

struct WorkbookSheet {
    std::string name, state, relId;
};

class WorkbookReader : public XmlHandler {
public:
    std::vector<WorkbookSheet> sheets;
    bool date1904 = false;
    void Start(std::string_view name, const XmlAttributes& a) override {
        if (name == "sheet")
            sheets.push_back({std::string(a.Get("name")), std::string(a.Get("state")), std::string(a.Get("id"))});
        if (name == "workbookPr") {
            std::string_view v = a.Get("date1904");
            date1904 = v == "1" || v == "true";
        }
    }
    void End(std::string_view) override {}
};

// The folder of a part name ("xl/" for "xl/workbook.xml").
std::string FolderOf(const std::string& part) {
    std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship target resolved against the part that holds it: relative
// ("worksheets/sheet1.xml", "../x.xml") or absolute ("/xl/..."), with "\"
// read as "/".
std::string ResolveTarget(const std::string& sourcePart, std::string_view target) {
    std::string t(target);
    std::replace(t.begin(), t.end(), '\\', '/');
    std::string path = !t.empty() && t[0] == '/' ? t : FolderOf(sourcePart) + t;
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string piece = path.substr(at, slash - at);
        if (piece == "..") {
            if (!pieces.empty()) pieces.pop_back();
        } else if (!piece.empty() && piece != ".") {
            pieces.push_back(piece);
        }
        at = slash + 1;
    }
    std::string out;
    for (const std::string& p : pieces) out += (out.empty() ? "" : "/") + p;
    return out;
}

std::string RelsPartOf(const std::string& part) {
    std::size_t slash = part.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return folder + "_rels/" + file + ".rels";
}

Result ReadRelationships(const ZipPackage& pkg, const std::string& relsPart, std::vector<Relationship>& out) {
    out.clear();
    if (!pkg.Has(relsPart)) return Result::Success();
    std::string text;
    if (Result r = pkg.Read(relsPart, text); !r) return r;
    RelationshipsReader reader;
    if (Result r = ParseXml(text, reader, "/" + relsPart); !r) return r;
    out = std::move(reader.list);
    return Result::Success();
}

}  // namespace

FileKind SniffFileKind(std::string_view head) {
    if (head.substr(0, kZipMagic.size()) == kZipMagic || head.substr(0, kEmptyZipMagic.size()) == kEmptyZipMagic)
        return FileKind::Zip;
    if (head.substr(0, kCompoundMagic.size()) == kCompoundMagic) return FileKind::Compound;
    return FileKind::Other;
}

std::string CompoundFileMessage(std::string_view bytes) {
    // The names of a compound file's streams are stored in UTF-16 in its
    // directory; an encrypted package holds "EncryptionInfo", a workbook of
    // the old binary format a "Workbook" (or "Book") stream.
    auto utf16 = [](std::string_view ascii) {
        std::string out;
        for (char c : ascii) {
            out += c;
            out += '\0';
        }
        return out;
    };
    if (bytes.find(utf16("EncryptionInfo")) != std::string_view::npos ||
        bytes.find(utf16("EncryptedPackage")) != std::string_view::npos)
        return "is password-protected; remove the password in the spreadsheet application";
    return "is in the Excel 97-2003 binary format; save it as .xlsx or XML Spreadsheet 2003";
}

void AppendEscaped(std::string& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char* ref = c == '&'    ? "&amp;"
                          : c == '<'  ? "&lt;"
                          : c == '>'  ? "&gt;"
                          : c == '"'  ? "&quot;"
                          : c == '\n' ? "&#10;"
                          : c == '\r' ? "&#13;"
                                      : nullptr;
        if (!ref) continue;
        out.append(text.data() + run, i - run);
        out += ref;
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

Result Book::Open(std::string bytes, const std::string& shown, std::shared_ptr<const Book>& out, ZipLimits limits) {
    auto book = std::make_shared<Book>();
    book->mShown = shown;
    if (Result r = ZipPackage::Open(std::move(bytes), shown, book->mPackage, limits); !r) return r;
    const ZipPackage& pkg = *book->mPackage;
    auto bad = [&](const std::string& why) { return Result::Failure(Result::Status::BadData, shown + ": " + why); };
    auto prefixed = [&](Result r) {
        if (!r && r.message.rfind(shown + ":", 0) != 0) r.message = shown + ": " + r.message;
        return r;
    };

    if (pkg.Has("mimetype") && !pkg.Has("[Content_Types].xml")) {
        std::string mimetype;
        if (pkg.Read("mimetype", mimetype) && mimetype.find("opendocument") != std::string::npos)
            return bad("is an OpenDocument file; save it as .xlsx or XML Spreadsheet 2003");
    }
    if (!pkg.Has("[Content_Types].xml"))
        return bad("is a zip file but not an Office Open XML workbook (it has no [Content_Types].xml)");
    std::string text;
    if (Result r = pkg.Read("[Content_Types].xml", text); !r) return prefixed(r);
    ContentTypesReader types;
    if (Result r = ParseXml(text, types, "/[Content_Types].xml"); !r) return prefixed(r);

    std::vector<Relationship> rels;
    if (Result r = ReadRelationships(pkg, "_rels/.rels", rels); !r) return prefixed(r);
    for (const Relationship& rel : rels)
        if (rel.type == kOfficeDocument || rel.type == kStrictOfficeDocument) {
            book->mWorkbookPart = ResolveTarget("", rel.target);
            break;
        }
    if (book->mWorkbookPart.empty()) return bad("is a zip file but not an Office Open XML workbook (no main part)");
    const std::string workbookType = types.TypeOf(ZipPackage::PartKey(book->mWorkbookPart));
    if (workbookType.find("sheet.binary") != std::string::npos)
        return bad("is an Excel binary workbook (.xlsb); save it as .xlsx or XML Spreadsheet 2003");
    if (workbookType.find("spreadsheetml") == std::string::npos && workbookType.find("ms-excel") == std::string::npos)
        return bad("is an Office Open XML document but not a workbook");
    if (!pkg.Has(book->mWorkbookPart)) return bad("part /" + book->mWorkbookPart + " is missing");

    if (Result r = pkg.Read(book->mWorkbookPart, text); !r) return prefixed(r);
    WorkbookReader workbook;
    if (Result r = ParseXml(text, workbook, "/" + book->mWorkbookPart); !r) return prefixed(r);
    book->mDate1904 = workbook.date1904;
    if (Result r = ReadRelationships(pkg, RelsPartOf(book->mWorkbookPart), rels); !r) return prefixed(r);
    for (const Relationship& rel : rels) {
        std::string_view tail = TypeTail(rel.type);
        std::string part = ResolveTarget(book->mWorkbookPart, rel.target);
        if (tail == "styles") book->mStylesPart = part;
        if (tail == "sharedStrings") book->mSharedStringsPart = part;
        if (tail == "theme") book->mThemePart = part;
    }
    // Worksheets in workbook order, hidden ones included; chart, dialog and
    // macro sheets have no cells to convert and are left out.
    for (const WorkbookSheet& s : workbook.sheets) {
        auto rel = std::find_if(rels.begin(), rels.end(), [&](const Relationship& r) { return r.id == s.relId; });
        if (rel == rels.end() || TypeTail(rel->type) != "worksheet") continue;
        book->mSheets.push_back({s.name, ResolveTarget(book->mWorkbookPart, rel->target), s.state});
    }
    out = std::move(book);
    return Result::Success();
}

Result Book::WorksheetText(std::size_t index, std::string& text, std::vector<std::string>& warnings,
                           const std::function<void()>& progress, SplitOptions split, SheetTextLayout* layout) const {
    if (index >= mSheets.size()) return Result::Failure(Result::Status::NotFound, mShown + ": no such worksheet");
    SheetSources sources;
    sources.package = mPackage.get();
    sources.shown = mShown;
    sources.stylesPart = mStylesPart;
    sources.sharedStringsPart = mSharedStringsPart;
    sources.themePart = mThemePart;
    sources.date1904 = mDate1904;
    sources.progress = progress;
    sources.splitPieceSize = split.pieceSize;
    sources.piecesRead = split.piecesRead;
    Result r = MakeWorksheetText(sources, mSheets[index], text, warnings, layout);
    if (!r && r.message.rfind(mShown + ":", 0) != 0) r.message = mShown + ": " + r.message;
    return r;
}

}  // namespace vantorel::xlsx
