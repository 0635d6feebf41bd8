#pragma once

// Between the paths of a volume and the local file system: the file a user names on the
// command line of `extract`, and where a hit of `find --extract-to` goes below its folder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace bf::cli {

// A file of the volume as `extract` is asked for it: by record number ("#1234") or by path.
struct WantedFile {
    std::optional<std::int64_t> record;
    // From the root, "\" separated, as the file table holds it ("\Documents\letter.docx");
    // "\" alone for the root folder.
    std::u16string path;
};

// Reads what a user typed: "#1234" (digits only), or a path as find prints it
// ("C:\Documents\letter.docx" with the drive letter that the source got, which is `drive`,
// "C:"), or without the drive ("\Documents\letter.docx", "Documents\letter.docx"), or with "/"
// between the names when it holds no "\" at all ("/Documents/letter.docx": no quotes needed in a
// shell). Fails when the text names another drive, or a record number past any volume.
Result<WantedFile> parseWantedFile(std::string_view typed, std::string_view drive);

// Where an entry's full path ("\a\b\c.txt") goes below the folder extracted into: "a/b/c.txt".
// A name that cannot be a Linux file name (platform::linuxNameProblem: a "/" in it, "." or
// "..", more than 255 bytes) makes the whole path fail: `problem` then says which
// name and why, and `problemPrefix` is the length of the full path up to the end of that name,
// so that the entries below a folder of such a name can be told apart from it.
struct LocalPath {
    std::string relative;
    std::optional<std::string> problem;
    std::size_t problemPrefix = 0;
};
LocalPath localPathOf(std::u16string_view fullPath);

// The name of a stream's copy when the user names none: the file's name, with ":STREAM" after it
// for a named stream (the way the stream is named on Windows).
std::string streamCopyName(std::string_view fileName, std::string_view stream);

}  // namespace bf::cli
