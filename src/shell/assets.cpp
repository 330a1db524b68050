/*
 * Serves the embedded front-end files. A request path is cut at its query or fragment, trimmed,
 * percent-decoded and tried against the sorted table with fallbacks. The chosen body is
 * Brotli-decompressed in chunks, and its content type comes from an ".svg" suffix, then a leading
 * signature, then the extension. serve_asset runs these steps in that order, and find's binary
 * search relies on the table being sorted by byte order.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "shell/app_context.h"
#include "util/text.h"

namespace velmor::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The bound makes sure both hex digits exist: "%41" becomes "A", while a trailing "%4" is
    // copied as it is. Decoding runs once, so "%2541" yields "%41", not "A".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  // Each char goes through unsigned char before tolower, because a negative value would be
  // undefined there.
  return std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ends_with_ci(s.substr(0, prefix.size()), prefix);
}

// The extension of the key's last component, lower-cased.
std::string extension_of(std::string_view key) {
  std::string_view name =
      key.substr(key.rfind('/') == std::string_view::npos ? 0 : key.rfind('/') + 1);
  std::string ext(name_extension(name));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Binary signatures, and the HTML page's own opening, that decide a type
// regardless of the file name.
std::optional<std::string> sniff(std::string_view body) {
  struct Signature {
    std::string_view magic;
    const char* type;
  };
  // Entries holding a zero byte carry explicit lengths, since a string_view built from the bare
  // literal would stop at the first zero.
  static constexpr std::array<Signature, 14> SIGNATURES{{
      {"wOFF", "application/font-woff"},
      {"wOF2", "application/font-woff"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {std::string_view("\x00"
                        "asm",
                        4),
       "application/wasm"},
      {"%PDF-", "application/pdf"},
      {"OTTO", "font/otf"},
      {std::string_view("\x00\x01\x00\x00\x00", 5), "font/ttf"},
      {std::string_view("PK\x03\x04", 4), "application/zip"},
      {"\x1f\x8b", "application/gzip"},
      {"ID3", "audio/mpeg"},
  }};
  for (const auto& sig : SIGNATURES) {
    if (body.starts_with(sig.magic)) return std::string(sig.type);
  }
  // The size check keeps substr(8, 4) in range for the four bytes after "RIFF" and its size field.
  if (body.size() >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP")
    return std::string("image/webp");
  std::string_view text = body;
  // A UTF-8 byte-order mark and leading whitespace are skipped, so "\n<!DOCTYPE html>" still
  // sniffs as text/html.
  if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
  while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\r' || text[0] == '\n'))
    text.remove_prefix(1);
  if (starts_with_ci(text, "<!doctype html") || starts_with_ci(text, "<html"))
    return std::string("text/html");
  return std::nullopt;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
  // lower_bound gives the first entry not less than key, so the equality test below separates a
  // hit from a mere neighbour.
  auto it =
      std::lower_bound(entries.begin(), entries.end(), key,
                       [](const AssetEntry& e, std::string_view k) { return e.key_view() < k; });
  if (it == entries.end() || it->key_view() != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return decompress(*entry);
}

std::optional<std::string> decompress(const AssetEntry& entry) {
  // A fresh decoder per call, so every get decompresses anew. It is destroyed on every path once
  // created.
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(entry.body);
  size_t avail_in = entry.body_len;
  std::array<uint8_t, 64 * 1024> buffer;
  BrotliDecoderResult result;
  // Output goes through a 64 KiB buffer, and what was written is appended each round. Any result
  // other than needing more output ends the loop, and only SUCCESS returns a body, so a truncated
  // body yields nullopt.
  do {
    uint8_t* next_out = buffer.data();
    size_t avail_out = buffer.size();
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  // Only one trailing slash is dropped.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Decoded bytes may not be valid UTF-8, so they are sanitised before becoming a key.
  std::string decoded = sanitize_utf8(percent_decode(path));
  std::string_view rest = decoded;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // For example, "/docs/?x=1" becomes "/docs" and tries "/docs", "/docs.html", "/docs/index.html",
  // then "/index.html". An empty path or "/" becomes "/index.html".
  std::string key = "/" + std::string(rest.empty() ? std::string_view("index.html") : rest);
  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (const AssetEntry* entry = table.find(candidate)) return entry;
  }
  return nullptr;
}

std::string content_type(std::string_view key, std::string_view body) {
  // Checked before sniffing, so an SVG is never typed by its body.
  if (ends_with_ci(key, ".svg")) return "image/svg+xml";
  if (auto sniffed = sniff(body)) return *sniffed;
  std::string ext = extension_of(key);
  if (ext.empty()) return "application/octet-stream";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  // Every other extension, html included, is served as the page type.
  return "text/html";
}

Result<ServedAsset, std::string> serve_asset(const AssetTable& table,
                                             std::string_view request_path) {
  const AssetEntry* entry = resolve_asset(table, request_path);
  // A missing "/index.html" in the table is the only way to get here.
  if (!entry) return err(std::string("not found"));
  auto body = decompress(*entry);
  if (!body) return err("corrupt asset " + std::string(entry->key_view()));
  std::string type = content_type(entry->key_view(), *body);
  return ServedAsset{std::string(entry->key_view()), std::move(type), std::move(*body)};
}

}  // namespace velmor::shell
