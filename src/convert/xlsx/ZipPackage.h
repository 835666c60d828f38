#pragma once

#include "Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::xlsx {

// Limits on what a package may make us inflate, checked while inflating,
// so that a small file cannot fill the memory (a zip bomb).
struct ZipLimits {
    std::uint64_t partSize = std::uint64_t(1) << 31;   // one part, inflated
    std::uint64_t totalSize = std::uint64_t(1) << 32;  // all parts read by one operation
    std::size_t entryCount = 100000;                   // entries in the package
};

// A zip package held in memory, read with libarchive: parts are inflated
// on demand, piece by piece, and never written anywhere. Part names are
// compared as package part names are: without a leading "/", with "\" read
// as "/", and ignoring letter case.
class ZipPackage {
public:
    // Reads the package's directory. `shown` names the file in messages.
    static Result Open(std::string bytes, const std::string& shown, std::shared_ptr<const ZipPackage>& out,
                       ZipLimits limits = {});

    bool Has(std::string_view part) const;
    // Every entry name, as stored.
    const std::vector<std::string>& Entries() const { return mEntries; }

    // Inflates one part whole. `total`, when given, counts the bytes
    // inflated by one operation over several parts, against the total cap.
    Result Read(std::string_view part, std::string& out, std::uint64_t* total = nullptr) const;
    // Inflates one part piece by piece; `sink(data, size, last)` gets each
    // piece, and its failure ends the reading with that failure.
    using Sink = std::function<Result(const char*, std::size_t, bool)>;
    Result Stream(std::string_view part, const Sink& sink, std::uint64_t* total = nullptr) const;

    static std::string PartKey(std::string_view name);

private:
    std::string mBytes;
    std::string mShown;
    ZipLimits mLimits;
    std::vector<std::string> mEntries;
    std::vector<std::string> mKeys;
};

}  // namespace vantorel::xlsx
