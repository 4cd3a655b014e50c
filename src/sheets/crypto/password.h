// What the readers of encrypted workbooks have in common: the application's
// default password, and the failure of a workbook that needs another one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/error.h"

namespace sheets::crypto {

// The password the application tries on every encrypted workbook without asking:
// the one of workbooks saved as "read-only recommended".
inline constexpr std::string_view kDefaultPassword = "VelvetSweatshop";

// The passwords tried on an encrypted workbook, in order: the one the open call
// supplied (if any), then the default one. No other is ever asked for.
inline std::vector<std::string> passwords_to_try(const std::optional<std::string>& supplied) {
  std::vector<std::string> out;
  if (supplied && *supplied != kDefaultPassword) out.push_back(*supplied);
  out.emplace_back(kDefaultPassword);
  return out;
}

// A workbook protected by a password the engine does not know: neither the one
// supplied with the open call nor the default one.
class PasswordError : public Error {
 public:
  using Error::Error;
};

// The failure of a workbook whose password is not the default one; name is the file.
[[noreturn]] inline void throw_protected(const std::string& name) {
  throw PasswordError("The workbook \"" + name + "\" is protected by a password and cannot be opened");
}

// The application's answer when a password was supplied with the open call and is
// not the workbook's.
inline constexpr std::string_view kWrongPasswordText =
    "The password you supplied is not correct. Verify that the CAPS LOCK key is off and be sure to use the "
    "correct capitalization.";

}  // namespace sheets::crypto
