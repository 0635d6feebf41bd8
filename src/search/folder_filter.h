#pragma once

// The folder filter of the search: the include and exclude lists of folder entries, and the
// tests the search applies to every entry with them.
//
// A folder entry is a folder path with drive ("C:\Windows", "C:\" for a root) followed by one
// flag character: "+" covers the folder with all its subfolders, anything else ("-") only the
// entries directly inside it. Paths use "\" as the separator and are UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace bf {

using FolderList = std::vector<std::string>;

// P is an entry's full path with drive ("C:\Windows\notepad.exe"), N its name ("notepad.exe").
// With F the entry without its last character:
// - "+": P starts with F, case ignored by the program's folding. No separator is required
//   after F, so "C:\Win+" also covers "C:\Winamp", and "C:\Windows+" covers "C:\Windows".
// - otherwise: F + "\" + N equals P, ignoring the case of A to Z only (every other character
//   must be equal), so "C:\-" matches nothing.
// An empty entry matches nothing.
bool folderEntryMatches(std::string_view Entry, std::string_view P, std::string_view N);

// True when the list is empty or one of its entries matches.
bool FolderIncluded(const FolderList& IncludeFolders, std::string_view P, std::string_view N);
// True when one of the entries matches.
bool FolderExcluded(const FolderList& ExcludeFolders, std::string_view P, std::string_view N);

}  // namespace bf
