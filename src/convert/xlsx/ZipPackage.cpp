#include "ZipPackage.h"

#include "TextOps.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace vantorel::xlsx {

namespace {

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

ArchivePtr OpenArchive(const std::string& bytes) {
    ArchivePtr a(archive_read_new());
    if (!a) throw std::bad_alloc();
    // The seekable reader takes the central directory as the truth, as
    // spreadsheet applications do, and steps over parts it is not asked for
    // without inflating them.
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return nullptr;
    return a;
}

std::string Reason(archive* a) {
    const char* s = a ? archive_error_string(a) : nullptr;
    if (!s) return "unknown error";
    // The library's texts may end in a line break or hold one; the message
    // is one line.
    std::string reason;
    for (const char* c = s; *c; ++c) {
        if (*c != '\n' && *c != '\r')
            reason += *c;
        else if (!reason.empty() && reason.back() != ' ')
            reason += ' ';
    }
    const std::string_view trimmed = text::TrimView(reason);
    return trimmed.empty() ? std::string("unknown error") : std::string(trimmed);
}

}  // namespace

std::string ZipPackage::PartKey(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    for (char c : name) key += c == '\\' ? '/' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    std::size_t lead = key.find_first_not_of('/');
    key.erase(0, lead == std::string::npos ? key.size() : lead);
    return key;
}

Result ZipPackage::Open(std::string bytes, const std::string& shown, std::shared_ptr<const ZipPackage>& out,
                        ZipLimits limits) {
    auto pkg = std::make_shared<ZipPackage>();
    pkg->mBytes = std::move(bytes);
    pkg->mShown = shown;
    pkg->mLimits = limits;
    const std::string damaged = shown + ": the zip package is damaged or cut short";
    ArchivePtr a = OpenArchive(pkg->mBytes);
    if (!a) return Result::Failure(Result::Status::BadData, damaged);
    archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return Result::Failure(Result::Status::BadData, damaged + " (" + Reason(a.get()) + ")");
        if (pkg->mEntries.size() >= limits.entryCount)
            return Result::Failure(Result::Status::BadData, shown + ": the package holds more than " +
                                                                std::to_string(limits.entryCount) +
                                                                " entries; not reading it");
        const char* name = archive_entry_pathname(entry);
        pkg->mEntries.emplace_back(name ? name : "");
        pkg->mKeys.push_back(PartKey(pkg->mEntries.back()));
    }
    out = std::move(pkg);
    return Result::Success();
}

bool ZipPackage::Has(std::string_view part) const {
    return std::find(mKeys.begin(), mKeys.end(), PartKey(part)) != mKeys.end();
}

Result ZipPackage::Stream(std::string_view part, const Sink& sink, std::uint64_t* total) const {
    const std::string key = PartKey(part);
    const std::string shownPart = "/" + key;
    auto fail = [&](const std::string& why) {
        return Result::Failure(Result::Status::BadData, mShown + ": part " + shownPart + " " + why);
    };
    ArchivePtr a = OpenArchive(mBytes);
    if (!a) return Result::Failure(Result::Status::BadData, mShown + ": the zip package is damaged or cut short");
    archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) return fail("is missing");
        if (r < ARCHIVE_WARN) return fail("cannot be read (" + Reason(a.get()) + ")");
        const char* name = archive_entry_pathname(entry);
        if (PartKey(name ? name : "") != key) continue;
        if (archive_entry_is_encrypted(entry)) return fail("is encrypted");
        // The part inflates on a second thread while `sink` takes in what is
        // already inflated (a worksheet part: its parsing costs more than its
        // inflating, and the two overlap).
        struct Pipe {
            std::mutex m;
            std::condition_variable changed;
            std::deque<std::string> full;    // inflated pieces, in order
            std::vector<std::string> spare;  // pieces taken in, for reuse
            bool done = false, stop = false;
            Result result;
            std::exception_ptr error;
        } pipe;
        // Fewer, larger pieces, reused: each hand-over costs a wake-up.
        constexpr std::size_t kPiece = 1 << 18;
        constexpr std::size_t kDepth = 4;
        std::thread inflater([&] {
            try {
                std::uint64_t size = 0;
                Result outcome;
                for (;;) {
                    std::string piece;
                    {
                        std::lock_guard lock(pipe.m);
                        if (!pipe.spare.empty()) {
                            piece = std::move(pipe.spare.back());
                            pipe.spare.pop_back();
                        }
                    }
                    piece.resize(kPiece);
                    la_ssize_t got = archive_read_data(a.get(), piece.data(), piece.size());
                    if (got < 0) {
                        outcome = fail("is damaged (" + Reason(a.get()) + ")");
                        break;
                    }
                    if (got == 0) break;
                    size += static_cast<std::uint64_t>(got);
                    if (total && (*total += static_cast<std::uint64_t>(got)) > mLimits.totalSize) {
                        outcome =
                            Result::Failure(Result::Status::BadData, mShown + ": the parts inflate to more than " +
                                                                         std::to_string(mLimits.totalSize >> 20) +
                                                                         " MiB in all; not reading them (a zip bomb?)");
                        break;
                    }
                    if (size > mLimits.partSize) {
                        outcome = fail("inflates to more than " + std::to_string(mLimits.partSize >> 20) +
                                       " MiB; not reading it (a zip bomb?)");
                        break;
                    }
                    piece.resize(static_cast<std::size_t>(got));
                    std::unique_lock lock(pipe.m);
                    pipe.changed.wait(lock, [&] { return pipe.full.size() < kDepth || pipe.stop; });
                    if (pipe.stop) break;
                    // Only a reader that found nothing waits for a piece.
                    const bool wasEmpty = pipe.full.empty();
                    pipe.full.push_back(std::move(piece));
                    if (wasEmpty) pipe.changed.notify_all();
                }
                std::lock_guard lock(pipe.m);
                pipe.result = std::move(outcome);
                pipe.done = true;
            } catch (...) {
                std::lock_guard lock(pipe.m);
                pipe.error = std::current_exception();
                pipe.done = true;
            }
            pipe.changed.notify_all();
        });
        auto finish = [&](Result r) {
            {
                std::lock_guard lock(pipe.m);
                pipe.stop = true;
            }
            pipe.changed.notify_all();
            inflater.join();
            return r;
        };
        std::string piece;
        for (;;) {
            bool wasFull = false;
            {
                std::unique_lock lock(pipe.m);
                if (piece.capacity() > 0) pipe.spare.push_back(std::move(piece));
                pipe.changed.wait(lock, [&] { return !pipe.full.empty() || pipe.done; });
                if (pipe.full.empty()) break;
                // Only an inflater that found the queue full waits for room.
                wasFull = pipe.full.size() >= kDepth;
                piece = std::move(pipe.full.front());
                pipe.full.pop_front();
            }
            if (wasFull) pipe.changed.notify_all();
            Result taken;
            try {
                taken = sink(piece.data(), piece.size(), false);
            } catch (...) {
                finish({});
                throw;
            }
            if (!taken) return finish(std::move(taken));
        }
        inflater.join();
        if (pipe.error) std::rethrow_exception(pipe.error);
        if (!pipe.result) return pipe.result;
        return sink(nullptr, 0, true);
    }
}

Result ZipPackage::Read(std::string_view part, std::string& out, std::uint64_t* total) const {
    out.clear();
    return Stream(
        part,
        [&](const char* data, std::size_t size, bool) {
            out.append(data, size);
            return Result::Success();
        },
        total);
}

}  // namespace vantorel::xlsx
