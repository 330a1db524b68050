// The compiled-in application configuration: identity, the one window, the
// permission set for the shell's own facilities, the default window icon
// and the table of embedded front-end files, with the rules by which a
// requested path becomes a served file. GTK-free, so the core build tests it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velmor::shell {

// One embedded file: its key ("/assets/x.js") and its Brotli-compressed body.
struct AssetEntry {
  const char* key;
  size_t key_len;
  const char* body;
  size_t body_len;

  std::string_view key_view() const { return {key, key_len}; }
};

// A static table sorted by key (byte order), as the generator writes it.
struct AssetTable {
  std::span<const AssetEntry> entries;

  const AssetEntry* find(std::string_view key) const;
  // The key's body, decompressed anew; nullopt for a missing key.
  std::optional<std::string> get(std::string_view key) const;
};

// The front end compiled into this executable (empty where none is linked).
const AssetTable& embedded_assets();

// Brotli-decompresses one stored body; nullopt when it is corrupt.
std::optional<std::string> decompress(const AssetEntry& entry);

// The table key that serves a request path (a "?query" or "#fragment" is
// ignored): one trailing "/" dropped, percent-decoded, then the key
// itself, with ".html", with "/index.html", and finally "/index.html".
// Null when even "/index.html" is missing.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path);

// The content type of a served body: ".svg" keys are SVG; otherwise a known
// leading signature decides, else the key's extension.
std::string content_type(std::string_view key, std::string_view body);

struct ServedAsset {
  std::string key;
  std::string content_type;
  std::string body;
};
// The whole serving path for one request: lookup, fallbacks, decompression,
// content type. The error is "not found" or the corrupt entry's key.
Result<ServedAsset, std::string> serve_asset(const AssetTable& table,
                                             std::string_view request_path);

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct WindowConfig {
  std::string label;
  std::string url;  // a key of the asset table, without the leading "/"
  std::string title;
  int width = 0;  // logical pixels
  int height = 0;
  bool resizable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool always_on_top = false;
};

// A grant of one facility operation to a window; URL patterns, where the
// operation takes a URL, are prefixes ending in "*".
struct Grant {
  std::string window;
  std::string operation;
  std::vector<std::string> url_patterns;
};

inline constexpr int ICON_SIZE = 16;
using IconPixels = std::array<uint8_t, ICON_SIZE * ICON_SIZE * 4>;  // RGBA, rows top-down

struct AppContext {
  Identity identity;
  std::vector<WindowConfig> windows;
  std::vector<Grant> permissions;
  const IconPixels* default_icon = nullptr;
  const AssetTable* assets = nullptr;

  const WindowConfig* window(std::string_view label) const;
  // Whether the window may call the operation (with this URL, where it takes one).
  bool permits(std::string_view window, std::string_view operation,
               std::optional<std::string_view> url = std::nullopt) const;
};

// The operation of the link opener that hands a URL to the system.
inline constexpr std::string_view OPEN_URL = "opener:open-url";

// The complete context from the compiled-in values; reads nothing outside.
AppContext generated_context();

}  // namespace velmor::shell
