// The platform's exceptions; what() is the text shown to the user.
#pragma once

#include <stdexcept>
#include <string>

namespace plat {

// The platform's exceptions. what() is the text shown to the user.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class UsageError : public Error {  // a malformed command line
 public:
  using Error::Error;
};
class RegistryError : public Error {  // wrong kind, failed write
 public:
  using Error::Error;
};
class PictureError : public Error {  // missing, unsupported, undecodable
 public:
  // What kept the picture from being shown. A file refused as it is, for
  // its memory or for crashing its decoder fails again as long as it stays
  // the same; one that ran out of time (or met a machine short of
  // processes or descriptors) may show on a machine less busy.
  enum class Cause { Refused, Memory, Crash, Time };
  explicit PictureError(const std::string& what, Cause cause = Cause::Refused)
      : Error(what), cause_(cause) {}
  Cause cause() const { return cause_; }

 private:
  Cause cause_;
};
class ConvertError : public Error {  // text that is not a number
 public:
  using Error::Error;
};
class SoundError : public Error {  // malformed wave data
 public:
  using Error::Error;
};

}  // namespace plat
