// The order the user's pictures are shown in, round by round.
#include "effect/picture_order.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/store.h"

namespace {

// splitmix64: small, fast and the same everywhere.
std::uint32_t nextOf(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15u;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
}

// Uniform enough in 0 .. n-1 for n below 2^31.
std::uint32_t below(std::uint32_t draw, std::uint32_t n) {
  // Scales the draw instead of taking a remainder: a draw of 2^31 with n = 10 gives 5, and the
  // largest draw still gives 9.
  return static_cast<std::uint32_t>((std::uint64_t{draw} * n) >> 32);
}

// How often a new round's seed is drawn again so that the round does not
// begin with the picture the last one ended on; for two pictures or more
// each try fails at most half the time.
constexpr int kSeedTries = 64;

}  // namespace

std::optional<TShufflePosition> LoadShufflePosition() {
  try {
    std::unique_ptr<plat::UserStore> store = plat::openStateStore();
    if (!store->openKey(kStateKey, false)) return std::nullopt;
    TShufflePosition at;
    for (const char* name : {"ShuffleSeed", "ShuffleShown", "ShuffleSize"})
      if (!store->valueExists(name)) return std::nullopt;
    at.seed = static_cast<std::uint32_t>(store->readInteger("ShuffleSeed"));
    at.shown = store->readInteger("ShuffleShown");
    at.size = store->readInteger("ShuffleSize");
    // A count above the size is let through here; FirstRound cuts it down to the list's length.
    if (at.shown < 0 || at.size <= 0) return std::nullopt;
    return at;
  } catch (const plat::Error&) {
    return std::nullopt;
  }
}

void SaveShufflePosition(const TShufflePosition& position) {
  static std::atomic<bool> said{false};
  try {
    std::unique_ptr<plat::UserStore> store = plat::openStateStore();
    if (!store->openKey(kStateKey, true)) throw plat::RegistryError("the key cannot be created");
    // Stored as a signed number and cast back on loading, so a seed of 4294967295 is kept as -1
    // and returns unchanged.
    store->writeInteger("ShuffleSeed", static_cast<std::int32_t>(position.seed));
    store->writeInteger("ShuffleShown", position.shown);
    store->writeInteger("ShuffleSize", position.size);
    store->closeKey();
  } catch (const plat::Error& e) {
    // The exchange lets one caller through even when several threads fail at the same moment.
    if (said.exchange(true)) return;
    if (std::ostream* out = plat::reportStream())
      *out << "rainpond: where the shuffle stands is not kept: " << e.what() << std::endl;
  }
}

TPlayOrder PlayOrderOf(const TSettings& s) {
  if (s.ShufflePlay) return TPlayOrder::Shuffle;
  return s.RandomPlay ? TPlayOrder::Random : TPlayOrder::InOrder;
}

// Fisher-Yates from the back. A kept position holds only the seed, so a change to the generator,
// to below or to the direction of the loop would make a resumed run repeat some pictures and miss
// others.
std::vector<std::uint32_t> ShuffledRound(std::uint32_t seed, std::int32_t size) {
  std::vector<std::uint32_t> round(size > 0 ? static_cast<std::size_t>(size) : 0);
  for (std::size_t i = 0; i < round.size(); ++i) round[i] = static_cast<std::uint32_t>(i);
  std::uint64_t state = seed;
  // Stops at i = 2, as the last slot left has nothing to swap with: three pictures take two draws,
  // below 3 and then below 2.
  for (std::size_t i = round.size(); i > 1; --i) {
    const std::uint32_t j = below(nextOf(state), static_cast<std::uint32_t>(i));
    std::swap(round[i - 1], round[j]);
  }
  return round;
}

TPictureOrder::TPictureOrder(std::vector<std::string> entries, TPlayOrder order,
                             std::vector<std::string> extensions, std::uint32_t seed)
    : FEntries(std::move(entries)),
      FOrder(order),
      FExtensions(std::move(extensions)),
      FRandom(seed) {
  // Only a single entry needs the look at the disk; with several, MayRotate is true before the
  // listing anyway.
  if (FEntries.size() == 1) {
    const std::optional<plat::FileStatus> st = plat::fileStatus(FEntries.front());
    FHasFolder = st && st->kind == plat::FileKind::Folder;
  }
}

// Fills paths and listed in step, since DealAt reads both with one index. It writes FFolders
// without FLock, so the caller must hold FDealLock.
TPictureOrder::TList TPictureOrder::ListNow() {
  TList list;
  WalkLibrary(
      FEntries, FExtensions,
      [&list](const TLibraryPicture& p) {
        list.paths.push_back(p.path);
        list.listed.push_back(p.listed);
        return true;
      },
      [this] { return FStopped.load(); }, &FFolders);
  list.hasFolder = std::find(FFolders.begin(), FFolders.end(), true) != FFolders.end();
  list.paths.shrink_to_fit();
  return list;
}

std::uint32_t TPictureOrder::Draw32() { return nextOf(FRandom); }

TPictureOrder::TDealt TPictureOrder::DealAt(std::int32_t index) const {
  const auto i = static_cast<std::size_t>(index);
  return TDealt{FList.paths[i], index, FList.listed[i]};
}

void TPictureOrder::StartRound(TList list, const std::string& lastShown) {
  FList = std::move(list);
  FIndex = -1;
  FDealt = 0;
  if (FOrder != TPlayOrder::Shuffle) return;
  const auto n = static_cast<std::int32_t>(FList.paths.size());
  for (int tries = 0;; ++tries) {
    // The seed of the try that is accepted stays in FSeed, where Position finds it; FRound can be
    // rebuilt from it.
    FSeed = Draw32();
    FRound = ShuffledRound(FSeed, n);
    // The last of one round is never the first of the next.
    if (n < 2 || tries + 1 >= kSeedTries || FList.paths[FRound.front()] != lastShown) break;
  }
}

std::optional<TPictureOrder::TDealt> TPictureOrder::First() {
  std::lock_guard deal(FDealLock);
  if (FOrder == TPlayOrder::Shuffle) return NextLocked();
  TLibraryPicture first;
  if (!FirstLibraryPicture(FEntries, FExtensions, first)) return std::nullopt;
  std::lock_guard lock(FLock);
  // Leaves the state as if picture 0 of the list had been dealt, so that in order the Next after
  // the listing goes on with index 1.
  FIndex = 0;
  FDealt = 1;
  FFirstDealt = true;
  return TDealt{first.path, 0, first.listed};
}

void TPictureOrder::List() {
  std::lock_guard deal(FDealLock);
  if (FListed) return;
  // The slow walk runs under FDealLock alone; FLock is taken just to put the result in place, so
  // Count and Position need not wait for the disk.
  TList list = ListNow();
  std::lock_guard lock(FLock);
  FirstRound(std::move(list));
}

void TPictureOrder::FirstRound(TList list) {
  FListed = true;
  FList = std::move(list);
  const auto n = static_cast<std::int32_t>(FList.paths.size());
  if (FOrder != TPlayOrder::Shuffle) {
    // The first picture, when First dealt it, is the list's first.
    if (!FFirstDealt) {
      FIndex = -1;
      FDealt = 0;
    }
    return;
  }
  if (FResume && FResume->size == n && n > 0 && FResume->shown >= 0) {
    FSeed = FResume->seed;
    FRound = ShuffledRound(FSeed, n);
    // A count equal to n means a finished round, which makes NextLocked start a new one.
    FDealt = FResume->shown < n ? FResume->shown : n;
    // Restores the last picture dealt, so a new round can avoid opening with it: with 3 shown,
    // that is FRound[2].
    FIndex =
        FDealt > 0 ? static_cast<std::int32_t>(FRound[static_cast<std::size_t>(FDealt - 1)]) : -1;
    return;
  }
  StartRound(std::move(FList), std::string());
}

bool TPictureOrder::RoundOver() const {
  const auto n = static_cast<std::int32_t>(FList.paths.size());
  // An empty list counts as over, so each Next lists again and finds pictures added since.
  if (n == 0) return true;
  if (FOrder == TPlayOrder::InOrder) return FIndex + 1 >= n;
  // At random a round is n draws, repeats included: with 5 pictures the folders are listed again
  // after 5 deals.
  return FDealt >= n;
}

std::optional<TPictureOrder::TDealt> TPictureOrder::Next() {
  std::lock_guard deal(FDealLock);
  return NextLocked();
}

// Needs FDealLock held already. The mutex is not recursive, which is why First calls this and not
// Next.
std::optional<TPictureOrder::TDealt> TPictureOrder::NextLocked() {
  bool fresh = false;
  if (!FListed) {
    TList list = ListNow();
    std::lock_guard lock(FLock);
    FirstRound(std::move(list));
    fresh = true;
  }
  if (RoundOver()) {
    // The folders as they are now; a list just made is not made again.
    const std::string last = FIndex >= 0 && static_cast<std::size_t>(FIndex) < FList.paths.size()
                                 ? FList.paths[static_cast<std::size_t>(FIndex)]
                                 : std::string();
    // By now last holds its own copy of the path, as StartRound replaces FList.
    TList list = fresh ? FList : ListNow();
    std::lock_guard lock(FLock);
    StartRound(std::move(list), last);
  }
  // The locks above ended with their blocks; still holding one here would deadlock.
  std::lock_guard lock(FLock);
  const auto n = static_cast<std::int32_t>(FList.paths.size());
  if (n == 0) return std::nullopt;
  switch (FOrder) {
    case TPlayOrder::InOrder:
      FIndex += 1;
      break;
    case TPlayOrder::Random:
      FIndex = static_cast<std::int32_t>(below(Draw32(), static_cast<std::uint32_t>(n)));
      break;
    case TPlayOrder::Shuffle:
      // FDealt is below n here: RoundOver was false, or StartRound has just set it to 0.
      FIndex = static_cast<std::int32_t>(FRound[static_cast<std::size_t>(FDealt)]);
      break;
  }
  FDealt += 1;
  return DealAt(FIndex);
}

// Read once, by FirstRound, so a position given after the first listing has no effect.
void TPictureOrder::Resume(const TShufflePosition& position) {
  std::lock_guard lock(FLock);
  FResume = position;
}

std::optional<TShufflePosition> TPictureOrder::Position() const {
  std::lock_guard lock(FLock);
  if (FOrder != TPlayOrder::Shuffle || !FListed) return std::nullopt;
  return TShufflePosition{FSeed, FDealt, static_cast<std::int32_t>(FList.paths.size())};
}

std::int32_t TPictureOrder::Count() const {
  std::lock_guard lock(FLock);
  return FListed ? static_cast<std::int32_t>(FList.paths.size()) : -1;
}

// Count takes FLock itself, so this must not be called with it held. Ten pictures give 30 tries at
// random and 10 otherwise; the bound of 2^29 keeps 3 * n within 32 bits. Before the listing n is
// taken as 1.
std::int32_t TPictureOrder::TriesPerChange() const {
  const std::int32_t n = std::max(Count(), 1);
  return FOrder == TPlayOrder::Random && n < (1 << 29) ? 3 * n : n;
}

bool TPictureOrder::MayRotate() const {
  std::lock_guard lock(FLock);
  // One picture is enough when there is a folder, since the next round's listing may find more.
  if (FListed) return FList.paths.size() > 1 || FList.hasFolder;
  return FEntries.size() > 1 || FHasFolder;
}
