// The options that set the effect's look for one run (--drops, --pictures,
// ...). They may stand anywhere on the command line, with any mode.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "settings/RunOverrides.h"

// A bad option or value; the text names it ("--drops: expects ...").
class OptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A well-formed option naming something that cannot be used (a folder that
// is not there or holds no picture): the text says what is wrong with it;
// it is not a usage error.
class OptionTargetError : public OptionError {
 public:
  using OptionError::OptionError;
};

// A whole decimal number in [lo, hi], nothing else around it.
std::optional<std::int32_t> WholeNumber(std::string_view text, std::int32_t lo, std::int32_t hi);

// Takes the effect's options out of `args` (args[0] the program) into `out`
// and returns the rest in their order. Picture folders are read here, so
// the picture decoders must be registered. Throws OptionError.
// `taken`, when given, receives the effect's options and their values in
// their order, the picture folder as an absolute path: arguments that ask
// for the same look from another working directory (the idle watcher hands
// them to the runs it starts and to its autostart entry).
std::vector<std::string> TakeEffectOptions(const std::vector<std::string>& args, TRunOverrides& out,
                                           std::vector<std::string>* taken = nullptr);

// The check of --pictures FOLDER: the folder is there, can be read and
// holds a picture of one of `extensions` (lower case, no dot) in it or in a
// subfolder, as the rotation lists it (settings/library.h); the search stops
// at the first one found. Throws OptionTargetError saying what is wrong.
void CheckPictureFolder(const std::string& folder, const std::vector<std::string>& extensions);

// Usage lines for these options.
std::string EffectOptionsUsage();
