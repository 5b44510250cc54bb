// The per-user store of typed values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors.h"

namespace plat {

// Per-user store with typed values, like a registry key of the current
// user. Kinds are kept, so reading a value of another kind is detectable.
class UserStore {
 public:
  virtual ~UserStore() = default;
  // Opens a key path such as "software\\Lagunet"; creates it when asked.
  // False when it does not exist and may not be created.
  virtual bool openKey(const std::string& key, bool canCreate) = 0;
  // Commits what was written since openKey. Throws RegistryError when the
  // commit fails (the stored values then stay as they were before).
  virtual void closeKey() = 0;
  virtual bool valueExists(const std::string& name) = 0;
  // Wrong kind or missing integer: RegistryError.
  virtual std::int32_t readInteger(const std::string& name) = 0;
  // Missing string: empty. Wrong kind: RegistryError.
  virtual std::string readString(const std::string& name) = 0;
  // A number kept in any 4-byte form, for values that other programs
  // write: an integer, or where the store has binary data (the registry),
  // also exactly 4 bytes of it, little-endian. Missing or any other kind:
  // RegistryError. readInteger keeps refusing binary data.
  virtual std::int32_t readFourByteNumber(const std::string& name) { return readInteger(name); }
  virtual void writeInteger(const std::string& name, std::int32_t value) = 0;
  virtual void writeString(const std::string& name, const std::string& value) = 0;
  bool readBool(const std::string& name) { return readInteger(name) != 0; }
  void writeBool(const std::string& name, bool v) { writeInteger(name, v ? 1 : 0); }
};

}  // namespace plat
