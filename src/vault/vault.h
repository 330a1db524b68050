// The vault store: pages as markdown files with YAML front matter, the page
// tree, databases as folders with a schema, and the store's one error type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "vault/schema.h"
#include "vault/yaml.h"

namespace velmor {

struct VaultError {
  enum class Kind { Io, Yaml, NotFound, AlreadyExists, InvalidPath };
  Kind kind = Kind::Io;
  std::string payload;  // the system's or the reader's message, or the path/name

  static VaultError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static VaultError yaml(std::string message) { return {Kind::Yaml, std::move(message)}; }
  static VaultError not_found(std::string what) { return {Kind::NotFound, std::move(what)}; }
  static VaultError already_exists(std::string what) {
    return {Kind::AlreadyExists, std::move(what)};
  }
  static VaultError invalid_path(std::string what) { return {Kind::InvalidPath, std::move(what)}; }

  // "io error: {}", "yaml error: {}", "not found: {}", "already exists: {}",
  // "invalid path: {}".
  std::string display() const;
  // The kind's name and the payload in parentheses, e.g. NotFound("pages/x.md").
  std::string debug() const;
};

template <class T>
using VaultResult = Result<T, VaultError>;

struct FrontMatterDoc {
  YamlMapping mapping;
  std::string body;
};

struct Page {
  std::string rel_path;
  std::string id;
  std::string title;
  std::string body;
  YamlMapping meta;
};

struct TreeNode {
  std::string rel_path;
  std::string title;
  std::vector<TreeNode> children;
};

struct DatabaseInfo {
  std::string dir;
  Schema schema;
  uint64_t row_count = 0;
};

struct Row {
  std::string rel_path;
  std::string id;
  std::string title;
  YamlMapping props;
};

// --- front matter (touches no file) ---
VaultResult<FrontMatterDoc> split_front_matter(std::string_view text);
void set_front_matter_str(FrontMatterDoc& doc, std::string_view key, std::string_view value);
VaultResult<std::string> render_front_matter(const FrontMatterDoc& doc);
std::string page_title(const YamlMapping& mapping, const std::filesystem::path& abs_path);

// --- names ---
std::string slugify(std::string_view title);
std::filesystem::path unique_path(const std::filesystem::path& dir, std::string_view slug);
std::string new_ulid();
// Current UTC time, RFC 3339 with whole seconds and "Z".
std::string now_rfc3339();
// The byte-by-byte listing order of every listing of the store.
bool listing_less(std::string_view a, std::string_view b);

// Writes a whole file safely: a temporary file in the same folder (named
// with a leading "." and not ending in ".md"), flushed, then renamed over
// the target, keeping the target's permission bits. On failure the target
// is untouched and the temporary file removed.
VaultResult<Ok> write_file_atomic(const std::filesystem::path& path, std::string_view contents);
// Reads a whole file; fails for a missing file, anything but a regular file
// (a folder, a FIFO, a device: none is opened for long or read forever), a
// file over 256 MiB, and invalid UTF-8.
Result<std::string, std::string> read_text_file(const std::filesystem::path& path);

struct Vault {
  std::filesystem::path root;

  VaultResult<Ok> ensure_structure() const;
  VaultResult<std::filesystem::path> resolve(std::string_view rel_path) const;
  VaultResult<std::string> rel_path_of(const std::filesystem::path& path) const;

  VaultResult<Page> read_page(std::string_view rel_path) const;
  VaultResult<Page> write_page(std::string_view rel_path, std::string_view body,
                               std::optional<std::string_view> title) const;

  // The page tree under `dir`, in the listing order. Pages are the regular
  // files named "*.md" (links followed) whose names a vault path can express
  // (UTF-8, no backslash); one that cannot be read is listed under its file
  // stem. A folder link is entered while it stays inside the vault's real
  // folder and does not lead back to a folder on the way to it. A missing
  // `dir` is an empty tree; a folder that cannot be opened fails the whole
  // listing with `Io`. Pages are read on a few threads.
  VaultResult<std::vector<TreeNode>> list_tree(const std::filesystem::path& dir) const;
  VaultResult<Page> create_page(std::optional<std::string_view> parent_rel,
                                std::string_view title) const;
  VaultResult<Page> rename_page(std::string_view rel_path, std::string_view new_title) const;
  VaultResult<Ok> delete_page(std::string_view rel_path) const;

  VaultResult<Schema> read_schema(std::string_view dir) const;
  // Listings read every row on each call, on a few threads; a row that
  // cannot be read is listed under its file stem, with no id or properties.
  // Entries are taken as by `list_tree`. A database folder leading outside
  // the vault's real folder is not listed, and `list_rows` of it is
  // `InvalidPath`; a name holding a NUL is `NotFound`.
  VaultResult<std::vector<DatabaseInfo>> list_databases() const;
  VaultResult<DatabaseInfo> create_database(const Schema& schema) const;
  VaultResult<std::vector<Row>> list_rows(std::string_view db) const;
  VaultResult<Page> create_row(std::string_view db, std::string_view title) const;
  VaultResult<Ok> set_row_property(std::string_view rel_path, std::string_view key,
                                   const YamlValue& value) const;
};

// Every markdown file under `dir` whose name does not begin with "_", as
// vault-relative paths, in directory order: regular files only, names a
// vault path can express, each real folder walked once, folder links
// followed while they stay inside the real folder of `root`. Only `dir`
// itself failing to open is an error (`Io`); a folder below it that cannot
// be listed is passed over.
VaultResult<std::vector<std::string>> collect_markdown(const std::filesystem::path& root,
                                                       const std::filesystem::path& dir);

}  // namespace velmor
