// The user's picture library: its entries expanded into pictures.
#include "settings/library.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/pictures.h"

// Expands the entries of a picture list into single pictures, handed to a callback one at a time,
// so a caller can stop early without a full listing. WalkLibrary makes one Walker per call and
// feeds it the entries in order; folders recurse, anything else goes straight to the callback. The
// set of visited folders is shared by all entries of a call, so overlapping entries do not repeat
// a folder's pictures. A false result travels up through every level and ends the walk, while an
// unreadable folder counts as true and is passed over.
const std::vector<std::string_view> kSkippedFolderNames = {
    // Synology, QNAP and other NAS boxes: thumbnails, recycle bins, snapshots.
    "@eaDir", "#recycle", "#snapshot", "@Recycle", "@Recently-Snapshot", ".@__thumb",
    // NetApp and other file servers' snapshots.
    ".snapshot", "~snapshot",
    // Desktops' thumbnails and trash (freedesktop, macOS).
    ".thumbnails", ".Trash", ".Trash-*", ".Trashes", ".AppleDouble", ".Spotlight-V100",
    ".fseventsd",
    // Windows: the recycle bins and the system's own folder on every drive.
    "$RECYCLE.BIN", "RECYCLER", "System Volume Information"};

bool IsSkippedFolderName(std::string_view name) {
  for (const std::string_view rule : kSkippedFolderNames) {
    if (rule.ends_with('*')) {
      const std::string_view prefix = rule.substr(0, rule.size() - 1);
      // The name must be longer than the prefix: ".Trash-1000" (11 characters against 7) matches
      // ".Trash-*", a bare ".Trash-" does not.
      if (name.size() > prefix.size() &&
          plat::sameIgnoringAsciiCase(name.substr(0, prefix.size()), prefix))
        return true;
    } else if (plat::sameIgnoringAsciiCase(name, rule)) {
      return true;
    }
  }
  return false;
}

namespace {

bool hasExtension(const std::string& name, const std::vector<std::string>& extensions) {
  const std::string ext = plat::asciiLower(plat::pictureExtension(name));
  return !ext.empty() && std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

// Holds references to the caller's arguments, so it must not outlive the call that made it.
class Walker {
 public:
  Walker(const std::vector<std::string>& extensions,
         const std::function<bool(const TLibraryPicture&)>& visit,
         const std::function<bool()>& stop)
      : extensions_(extensions), visit_(visit), stop_(stop) {}

  // `wasFolder`: set when the entry named a folder; one that is gone stays
  // so and stands for nothing.
  bool entry(const std::string& entry, std::vector<bool>::reference wasFolder) {
    const std::optional<plat::FileStatus> st = plat::fileStatus(entry);
    // Tested before the flag is overwritten, so a vanished folder keeps its mark and stays silent
    // on later walks too.
    if (!st && wasFolder) return true;
    wasFolder = st && st->kind == plat::FileKind::Folder;
    if (wasFolder) {
      // A folder the user listed is not held against the skipped names or the hidden flag; those
      // apply only to what is found below it.
      if (!visited_.insert({st->volume, st->fileId}).second) return true;
      return folder(entry);
    }
    return visit_(TLibraryPicture{entry, false});
  }

 private:
  bool folder(const std::string& path) {
    if (stop_ && stop_()) return false;
    std::vector<plat::FolderEntry> names;
    std::string why;
    if (!plat::readFolder(path, names, why)) return true;
    // Looked for before anything is visited, since the marker may come anywhere in the listing.
    for (const plat::FolderEntry& e : names)
      if (plat::sameIgnoringAsciiCase(e.name, kNoMediaFile)) return true;
    std::sort(
        names.begin(), names.end(),
        [](const plat::FolderEntry& a, const plat::FolderEntry& b) { return a.name < b.name; });
    for (const plat::FolderEntry& e : names) {
      if (e.kind != plat::FileKind::File || e.hidden || !hasExtension(e.name, extensions_))
        continue;
      if (!visit_(TLibraryPicture{plat::joinPath(path, e.name), true})) return false;
    }
    for (const plat::FolderEntry& e : names) {
      if (e.kind != plat::FileKind::Folder || e.hidden || IsSkippedFolderName(e.name)) continue;
      const std::string sub = plat::joinPath(path, e.name);
      const std::optional<plat::FileStatus> st = plat::fileStatus(sub);
      // Gone meanwhile, or a folder already listed (a link back up).
      if (!st || st->kind != plat::FileKind::Folder) continue;
      // Marked before descending, so a link to a parent finds it already there. With "/a/b" listed
      // ahead of "/a", b's pictures come first and are not repeated under "/a".
      if (!visited_.insert({st->volume, st->fileId}).second) continue;
      if (!folder(sub)) return false;
    }
    return true;
  }

  const std::vector<std::string>& extensions_;
  const std::function<bool(const TLibraryPicture&)>& visit_;
  const std::function<bool()>& stop_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> visited_;
};

}  // namespace

bool WalkLibrary(const std::vector<std::string>& entries,
                 const std::vector<std::string>& extensions,
                 const std::function<bool(const TLibraryPicture&)>& visit,
                 const std::function<bool()>& stop, std::vector<bool>* folders) {
  Walker walker(extensions, visit, stop);
  std::vector<bool> own;
  std::vector<bool>& were = folders ? *folders : own;
  // Flags belong to entries by position: known ones are kept, added ones start as false.
  were.resize(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if ((stop && stop()) || !walker.entry(entries[i], were[i])) return false;
  }
  return true;
}

bool FirstLibraryPicture(const std::vector<std::string>& entries,
                         const std::vector<std::string>& extensions, TLibraryPicture& first) {
  bool found = false;
  // The result is ignored because false here just means a picture was found; with none, `first` is
  // left untouched.
  WalkLibrary(entries, extensions, [&](const TLibraryPicture& p) {
    first = p;
    found = true;
    return false;
  });
  return found;
}
