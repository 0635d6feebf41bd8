#pragma once

// Failures as values: the core never lets an exception cross its interfaces. A Result holds
// either a value or an Error with a numeric code (an errno value where the system gave one)
// and a message that can be shown to the user as it stands.

#include <string>
#include <utility>
#include <variant>

namespace bf {

struct Error {
    int code = 0;         // errno where the failure came from the system, else one of ErrorCode
    std::string message;  // complete sentence fragment, e.g. "not an NTFS volume"
};

// Codes for failures that do not come from the system. They lie above the errno range.
enum ErrorCode : int {
    kNotNtfs = 10001,         // the bytes are not an NTFS volume, disk or $MFT
    kCorrupt = 10002,         // an on-disk structure is damaged beyond use
    kOutOfRange = 10003,      // a record number or offset outside the volume
    kBufferTooSmall = 10004,  // the caller's buffer cannot take the smallest answer
    kNotFound = 10005,        // no such drive, partition or record
    kUnsupported = 10006,
    kCancelled = 10007,  // the caller asked the work to stop
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::move(value)) {}
    Result(Error error) : m_v(std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(m_v); }
    const T& value() const& { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const Error& error() const { return std::get<1>(m_v); }

private:
    std::variant<T, Error> m_v;
};

// Result<void>: success or an Error.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : m_error(std::move(error)), m_failed(true) {}
    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return m_error; }

private:
    Error m_error;
    bool m_failed = false;
};

// An Error for the current errno, with what was being done: "cannot read /dev/sdb: Permission
// denied".
Error systemError(int errnum, const std::string& what);

}  // namespace bf
