// The command line, the platform's plug-in services and their stand-ins.
#include <cerrno>
#include <limits>

#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/services.h"
#include "platform/short_path.h"
#include "platform/sound.h"
#include "platform/store.h"

namespace plat {

namespace {

// Stands in for the store when the platform has none.
class NoStore : public UserStore {
 public:
  bool openKey(const std::string&, bool) override { fail(); }
  void closeKey() override { fail(); }
  bool valueExists(const std::string&) override { fail(); }
  std::int32_t readInteger(const std::string&) override { fail(); }
  std::string readString(const std::string&) override { fail(); }
  void writeInteger(const std::string&, std::int32_t) override { fail(); }
  void writeString(const std::string&, const std::string&) override { fail(); }

 private:
  [[noreturn]] static void fail() { throw RegistryError("no per-user store available"); }
};

// Stands in for a sound device that could not be opened.
class SilentSound : public SoundDevice {
 public:
  // Hands out 0, 1, 2 and so on without keeping the clip, so callers still get distinct numbers to
  // pass to play, which ignores them.
  int addClip(const WaveClip&) override { return clips_++; }
  void play(int) override {}
  bool available() const override { return false; }
  bool pauseWhenIdle() override { return true; }

 private:
  int clips_ = 0;
};
}  // namespace

// Element 0 of args_ is not counted, so valid parameters run from 1 to paramCount(). The test for
// empty keeps n - 1 from wrapping around.
int CommandLine::paramCount() const {
  const auto n = args_.size();
  return n == 0 ? 0 : static_cast<int>(n - 1);
}

// Index 0 gives the element that paramCount leaves out; an index outside the list gives an empty
// string, not an error.
std::string CommandLine::paramStr(int i) const {
  if (i < 0 || static_cast<std::size_t>(i) >= args_.size()) return {};
  return args_[static_cast<std::size_t>(i)];
}

// Accepts one optional sign and then decimal digits up to the end; blanks, a lone sign and empty
// text throw ConvertError.
std::int32_t strToInt(const std::string& text) {
  auto fail = [&]() -> std::int32_t {
    throw ConvertError("'" + shortPath(text) + "' is not a valid integer value");
  };
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return fail();
  // Accumulate the magnitude; anything beyond 2^31 is out of range anyway.
  const std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return fail();
    value = value * 10 + (c - '0');
    // Checked after every digit, so value stays far below the 64-bit limit however long the text
    // is.
    if (value > limit) return fail();
  }
  if (negative) value = -value;
  // The limit let 2147483648 through for the sake of -2147483648; without a minus sign it is
  // refused here.
  if (value > std::numeric_limits<std::int32_t>::max()) return fail();
  return static_cast<std::int32_t>(value);
}

Services& services() {
  static auto* s = new Services;  // workers started late in the process reach it
  return *s;
}

// A hook that is unset and a hook that returns null both end in NoStore, so the result is not null
// and failure shows at the first store call.
std::unique_ptr<UserStore> openUserStore() {
  std::unique_ptr<UserStore> store;
  if (services().openStore) store = services().openStore();
  if (!store) store = std::make_unique<NoStore>();
  return store;
}

std::unique_ptr<UserStore> openStateStore() {
  std::unique_ptr<UserStore> store;
  if (services().openStateStore) store = services().openStateStore();
  if (!store) store = std::make_unique<NoStore>();
  return store;
}

std::unique_ptr<SoundDevice> openSoundDevice() {
  std::unique_ptr<SoundDevice> device;
  if (services().openSound) device = services().openSound();
  if (!device) device = std::make_unique<SilentSound>();
  return device;
}

}  // namespace plat
