// The platform's exceptions; what() is the text shown to the user.
#pragma once

#include <stdexcept>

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
  using Error::Error;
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
