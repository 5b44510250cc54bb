// The order the user's pictures are shown in: the one place that says
// which picture comes next. A round is one pass through the library as
// listed at its start: the folders are listed again for every round, so
// pictures added show in the next round and removed ones drop out.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "settings/SettingsTable.h"
#include "settings/library.h"

enum class TPlayOrder : std::uint8_t {
  InOrder,  // the library's order, round after round
  Random,   // a draw each time; the same picture may come again
  Shuffle,  // each picture once a round, in a fresh random order
};

// The order the settings ask for: "ShufflePlay" wins over "RandomPlay".
TPlayOrder PlayOrderOf(const TSettings& s);

// Where a shuffled run stands: the round's seed, how many of the round
// have been dealt, and the size of the list the round was made for.
struct TShufflePosition {
  std::uint32_t seed = 0;
  std::int32_t shown = 0;
  std::int32_t size = 0;
  friend bool operator==(const TShufflePosition&, const TShufflePosition&) = default;
};

// Where a full-screen shuffled run stands is kept for the next one in the
// platform's state store (plat::openStateStore), under this key: the values
// "ShuffleSeed", "ShuffleShown" and "ShuffleSize". Never the order itself.
inline constexpr const char* kStateKey = "software\\Lagunet\\State";
// What was kept; none when nothing (complete) was, or it cannot be read.
std::optional<TShufflePosition> LoadShufflePosition();
// Keeps `position` (the last writer wins). A store that cannot be written
// is said once a run on the report stream; the run goes on.
void SaveShufflePosition(const TShufflePosition& position);

// The shuffled order of a round of `size` pictures made from `seed`: the
// same on every platform and in every version that keeps this function.
std::vector<std::uint32_t> ShuffledRound(std::uint32_t seed, std::int32_t size);

// The rotation's order over the library. Safe to use from several threads
// at once (the loaders of several screens may each ask for the next one);
// a call that has to list the folders does so on the caller's thread.
class TPictureOrder {
 public:
  // `seed` starts the order's own generator (the draws and the rounds'
  // seeds), so that it may be asked from any thread.
  TPictureOrder(std::vector<std::string> entries, TPlayOrder order,
                std::vector<std::string> extensions, std::uint32_t seed);

  struct TDealt {
    std::string path;
    std::int32_t index = 0;  // its place in the round's list
    bool listed = false;     // found in a folder (else an entry itself)
  };

  // The picture a run starts with. In order and at random, the library's
  // first picture, found without listing the rest (List then does that,
  // when the caller is ready to); shuffled, the library is listed and the
  // round dealt from (resumed, when Resume was given a position that fits).
  std::optional<TDealt> First();
  // Lists the library for the first round unless that is done.
  void List();
  // The next picture: the next in the list, a draw, or the next of the
  // shuffled round; a new round lists the folders again first. None when
  // the library holds no picture.
  std::optional<TDealt> Next();

  // A shuffled run goes on where an earlier one stopped: taken at the
  // first listing when the list still has `position.size` pictures.
  void Resume(const TShufflePosition& position);
  // Where the shuffle stands (none in the other orders or before the first
  // round).
  std::optional<TShufflePosition> Position() const;
  // The pictures of the round (-1 before the first listing).
  std::int32_t Count() const;
  // How many pictures one change may try before it gives up until the next
  // (each that cannot be shown passes on to the next at once): the round,
  // once over; at random three times the round's draws, which leave out a
  // good picture among many broken ones rarely (e^-3 for one in many).
  std::int32_t TriesPerChange() const;
  TPlayOrder Order() const { return FOrder; }
  const std::vector<std::string>& Entries() const { return FEntries; }
  // True when the rotation has anything to change to: more than one
  // picture listed, or a folder whose listing is to come.
  bool MayRotate() const;
  // A listing under way gives up, and none starts again.
  void Stop() { FStopped = true; }

 private:
  struct TList {
    std::vector<std::string> paths;
    std::vector<bool> listed;
    bool hasFolder = false;
  };
  // What follows holds FDealLock; what changes the state holds FLock too
  // (so the state may be read under either).
  // Lists the library (without FLock).
  TList ListNow();
  // The first round, on the first listing.
  void FirstRound(TList list);
  // A new round on `list`, which does not begin with `lastShown`.
  void StartRound(TList list, const std::string& lastShown);
  bool RoundOver() const;
  std::optional<TDealt> NextLocked();
  std::uint32_t Draw32();
  TDealt DealAt(std::int32_t index) const;

  const std::vector<std::string> FEntries;
  const TPlayOrder FOrder;
  const std::vector<std::string> FExtensions;
  bool FHasFolder = false;  // the one entry named a folder, before the listing
  std::atomic<bool> FStopped{false};
  std::vector<bool> FFolders;  // which entries were folders (FDealLock)

  // One dealer at a time; a listing happens under it.
  std::mutex FDealLock;
  // The order's state, for short looks from any thread.
  mutable std::mutex FLock;
  std::uint64_t FRandom;
  bool FListed = false;
  bool FFirstDealt = false;  // First dealt the list's first picture
  TList FList;
  std::int32_t FIndex = -1;           // the last dealt (its place in FList)
  std::int32_t FDealt = 0;            // dealt in this round
  std::vector<std::uint32_t> FRound;  // Shuffle: the round's order
  std::uint32_t FSeed = 0;            // Shuffle: the round's seed
  std::optional<TShufflePosition> FResume;
};
