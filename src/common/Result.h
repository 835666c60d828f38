#pragma once

#include <string>
#include <utility>

namespace vantorel {

// The outcome of an operation that can fail for a reason worth telling: a
// status and, on failure, a message for the user or the log. Tests true on
// success:
//
//     if (const Result read = prefs.ReadInteger("Window", "Top", top); !read)
//         Log(read.message);
struct Result {
    enum class Status {
        Ok,
        NotFound,     // nothing stored under that name
        WrongKind,    // something stored, but not of the kind asked for
        BadData,      // input that cannot be read
        OutOfMemory,  // the work did not fit in memory
        Failed,       // any other failure; the message tells
    };

    Status status = Status::Ok;
    std::string message;

    static Result Success() { return {}; }
    static Result Failure(Status status, std::string message) { return {status, std::move(message)}; }

    explicit operator bool() const { return status == Status::Ok; }
};

}  // namespace vantorel
