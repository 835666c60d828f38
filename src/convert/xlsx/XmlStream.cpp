#include "XmlStream.h"

#include <expat.h>

#include <climits>
#include <cstring>

namespace vantorel::xlsx {

const char* XmlAttributes::Find(std::string_view name) const {
    for (const char** a = mRaw; a && *a; a += 2) {
        // Compared in place: the names are short, and a large worksheet
        // asks for millions of them.
        const std::string_view local = LocalName(a[0]);
        if (local.size() != name.size()) continue;
        std::size_t i = 0;
        while (i < name.size() && local[i] == name[i]) ++i;
        if (i == name.size() && !IsNamespaceDeclaration(a[0], local)) return a[1];
    }
    return nullptr;
}

struct XmlStream::Impl {
    XML_Parser parser;
    XmlHandler& handler;
    std::string part;
    bool refusedDoctype = false;

    static void OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<Impl*>(self)->handler.Start(XmlAttributes::LocalName(name), XmlAttributes(attributes));
    }
    static void OnEnd(void* self, const XML_Char* name) {
        static_cast<Impl*>(self)->handler.End(XmlAttributes::LocalName(name));
    }
    static void OnText(void* self, const XML_Char* text, int len) {
        static_cast<Impl*>(self)->handler.Text(std::string_view(text, static_cast<std::size_t>(len)));
    }
    static void OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* impl = static_cast<Impl*>(self);
        impl->refusedDoctype = true;
        XML_StopParser(impl->parser, XML_FALSE);
    }
};

XmlStream::XmlStream(XmlHandler& handler, std::string partName)
    // Deliberately without the parser's namespace processing: the parts are
    // read by local names only, and resolving every name to its namespace
    // took a tenth of the parse of a large worksheet.
    : mImpl(new Impl{XML_ParserCreate(nullptr), handler, std::move(partName)}) {
    if (!mImpl->parser) {
        delete mImpl;
        throw std::bad_alloc();
    }
    XML_SetUserData(mImpl->parser, mImpl);
    XML_SetElementHandler(mImpl->parser, &Impl::OnStart, &Impl::OnEnd);
    XML_SetCharacterDataHandler(mImpl->parser, &Impl::OnText);
    XML_SetStartDoctypeDeclHandler(mImpl->parser, &Impl::OnDoctype);
}

XmlStream::~XmlStream() {
    XML_ParserFree(mImpl->parser);
    delete mImpl;
}

Result XmlStream::Feed(const char* data, std::size_t size, bool last) {
    // Expat takes at most INT_MAX bytes at a time.
    do {
        const std::size_t piece = size > INT_MAX / 2 ? INT_MAX / 2 : size;
        const bool final = last && piece == size;
        if (XML_Parse(mImpl->parser, data, static_cast<int>(piece), final ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            if (mImpl->refusedDoctype)
                return Result::Failure(Result::Status::BadData, "part " + mImpl->part +
                                                                    " has a document type declaration, which a "
                                                                    "workbook part never has");
            if (XML_GetErrorCode(mImpl->parser) == XML_ERROR_NO_MEMORY) throw std::bad_alloc();
            return Result::Failure(Result::Status::BadData,
                                   "part " + mImpl->part +
                                       " is damaged: " + XML_ErrorString(XML_GetErrorCode(mImpl->parser)) +
                                       " at line " + std::to_string(XML_GetCurrentLineNumber(mImpl->parser)));
        }
        data += piece;
        size -= piece;
    } while (size > 0);
    return Result::Success();
}

Result ParseXml(std::string_view text, XmlHandler& handler, const std::string& partName) {
    XmlStream stream(handler, partName);
    return stream.Feed(text.data(), text.size(), true);
}

}  // namespace vantorel::xlsx
