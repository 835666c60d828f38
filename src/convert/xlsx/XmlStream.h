#pragma once

#include "Result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel::xlsx {

// One attribute of a start tag: its local name (the namespace prefix
// dropped) and its decoded value.
struct XmlAttribute {
    std::string_view name;
    std::string_view value;
};

// The attributes of one start tag.
class XmlAttributes {
public:
    explicit XmlAttributes(const char** raw) : mRaw(raw) {}
    // The value of the attribute with local name `name`, or none.
    const char* Find(std::string_view name) const;
    std::string_view Get(std::string_view name) const {
        const char* v = Find(name);
        return v ? std::string_view(v) : std::string_view();
    }
    bool Has(std::string_view name) const { return Find(name) != nullptr; }
    // Calls f(localName, value) for each attribute in turn, the first of
    // equal local names first: one pass for a tag whose attributes are all
    // wanted.
    template <class F>
    void ForEach(F&& f) const {
        for (const char** a = mRaw; a && *a; a += 2) {
            const std::string_view local = LocalName(a[0]);
            if (!IsNamespaceDeclaration(a[0], local)) f(local, a[1]);
        }
    }

    // The local name: what follows the prefix and its ":".
    static std::string_view LocalName(const char* name) {
        const char* local = name;
        const char* end = name;
        for (; *end != '\0'; ++end)
            if (*end == ':') local = end + 1;
        return std::string_view(local, static_cast<std::size_t>(end - local));
    }
    // "xmlns" and "xmlns:prefix" declare namespaces; they are no attributes
    // of the element.
    static bool IsNamespaceDeclaration(const char* name, std::string_view local) {
        if (local.data() == name) return local == "xmlns";
        return std::string_view(name).substr(0, 6) == "xmlns:";
    }

private:
    const char** mRaw;
};

// What a streaming parse reports; element names are local names.
class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void Start(std::string_view name, const XmlAttributes& attributes) = 0;
    virtual void End(std::string_view name) = 0;
    virtual void Text(std::string_view) {}
};

// A streaming XML parse of one package part, fed piece by piece as the part
// inflates. The parts are read by local names: prefixes are dropped, and
// namespace declarations are not attributes. A document type declaration is refused (a
// package part never has one, and it is the way in for entity expansion).
class XmlStream {
public:
    XmlStream(XmlHandler& handler, std::string partName);
    ~XmlStream();
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    // Parses the next piece; `last` for the final one. On a syntax error the
    // message names the part and the line.
    Result Feed(const char* data, std::size_t size, bool last);

private:
    struct Impl;
    Impl* mImpl;
};

// Parses a whole part held in memory.
Result ParseXml(std::string_view text, XmlHandler& handler, const std::string& partName);

}  // namespace vantorel::xlsx
