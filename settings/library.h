// The user's picture library: the entries of the picture list, each a
// picture file or a folder that stands for the pictures in it and in all
// its subfolders.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A folder of this name is left out with all it holds: the folders NAS
// boxes, desktops and systems keep thumbnails, trash and snapshots in
// ("@eaDir", "#recycle", "$RECYCLE.BIN", ".Trash-1000", ...). Compared
// without regard to ASCII case.
bool IsSkippedFolderName(std::string_view name);
// The folders the rule above names, as README lists them ("*" ends a
// prefix).
extern const std::vector<std::string_view> kSkippedFolderNames;
// A folder that holds a file of this name holds no pictures, nor do its
// subfolders (the phones' convention).
inline constexpr std::string_view kNoMediaFile = ".nomedia";

// A picture of the library: its path, and whether a folder's listing
// found it (else it is an entry of the list itself).
struct TLibraryPicture {
  std::string path;
  bool listed = false;
};

// Goes through the library's pictures in their order. An entry that names
// a folder stands for the files in it whose extension is one of
// `extensions` (lower case, no dot), in byte order of their names, then
// its subfolders in the same order, depth first; links are followed, each
// folder is listed once (so a link back up makes no loop), and hidden
// files and folders, skipped folder names and folders with a .nomedia file
// are left out. Any other entry (a file, or nothing there) stands for
// itself. A folder that cannot be read adds nothing. `visit` returns false
// to stop there; `stop`, asked between folders, true to give up. Returns
// false when stopped either way. `folders`, when given, says for each entry
// whether it named a folder at the last walk and is brought up to date: an
// entry that was a folder and is now gone stands for nothing (its pictures
// drop out without a word) rather than for a missing file.
bool WalkLibrary(const std::vector<std::string>& entries,
                 const std::vector<std::string>& extensions,
                 const std::function<bool(const TLibraryPicture&)>& visit,
                 const std::function<bool()>& stop = {}, std::vector<bool>* folders = nullptr);

// The first picture of the library (none when it holds none), found
// without listing further.
bool FirstLibraryPicture(const std::vector<std::string>& entries,
                         const std::vector<std::string>& extensions, TLibraryPicture& first);
