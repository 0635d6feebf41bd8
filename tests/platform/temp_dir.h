/*
 * Gives a test its own directory, deleted when the TempDir goes out of scope, and helpers that
 * write files into it.
 */
#pragma once

// A directory under /tmp for one test, removed with all it holds afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

namespace bf::platform::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "bf-platform-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer itself, so it needs a writable string.
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failed removal instead of throwing from the
        // destructor.
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would delete the directory while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Creates missing parent directories first and replaces the contents of an existing file.
inline void writeFile(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    writeFile(path, std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace bf::platform::testing
