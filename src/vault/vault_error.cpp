/*
 * Gives VaultError its two text forms. display puts a lower-case phrase for the kind before the
 * payload. debug writes the kind's name and the payload in double quotes, with each quote or
 * backslash preceded by a backslash, e.g. NotFound("a\"b"). Both switches name all five kinds;
 * their trailing returns serve only a value outside them.
 */
#include "vault/vault.h"

namespace velmor {
namespace {

const char* kind_name(VaultError::Kind k) {
  switch (k) {
    case VaultError::Kind::Io:
      return "Io";
    case VaultError::Kind::Yaml:
      return "Yaml";
    case VaultError::Kind::NotFound:
      return "NotFound";
    case VaultError::Kind::AlreadyExists:
      return "AlreadyExists";
    case VaultError::Kind::InvalidPath:
      return "InvalidPath";
  }
  return "Io";
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string VaultError::display() const {
  switch (kind) {
    case Kind::Io:
      return "io error: " + payload;
    case Kind::Yaml:
      return "yaml error: " + payload;
    case Kind::NotFound:
      return "not found: " + payload;
    case Kind::AlreadyExists:
      return "already exists: " + payload;
    case Kind::InvalidPath:
      return "invalid path: " + payload;
  }
  return payload;
}

std::string VaultError::debug() const {
  return std::string(kind_name(kind)) + "(" + quoted(payload) + ")";
}

}  // namespace velmor
