// The vault store: pages as markdown files with YAML front matter, the page
// tree, databases as folders with a schema, and the store's one error type.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// A page and the version token of the file's bytes its record was made
// from (their SHA-256 in hex): the same bytes give the same token, any
// change another.
struct VersionedPage {
  Page page;
  std::string version;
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
// The new text of a page that was read as `original` and changed into
// `changed`: the front-matter lines of unchanged keys stay as the user wrote
// them (comments, quoting and layout included) and only the changed keys'
// lines are written anew; a block that cannot be edited line by line (a
// flow mapping, keys that do not begin their lines, mixed line ends) is
// rendered whole by render_front_matter.
VaultResult<std::string> rewrite_front_matter(std::string_view original,
                                              const FrontMatterDoc& changed);
std::string page_title(const YamlMapping& mapping, const std::filesystem::path& abs_path);

// The file stem of a path: its last component (separators "/" and "\\";
// empty and "." components passed over) without its last extension, a
// leading dot starting none ("a.b.md" gives "a.b", ".md" stays whole).
// nullopt when the path names no file: it is empty or ends in "..". Each
// caller names its own answer for that case: a page title "Sem título"
// (also for a file path ending in a separator), an audio file "gravacao".
std::optional<std::string> file_stem(std::string_view path);

// --- names ---
// The slug of a title, at most MAX_SLUG_BYTES long (see fit_slug).
std::string slugify(std::string_view title);
// The longest file stem a page may have: room for ".md", and for the
// ".ogg" that a meeting page's audio file puts after the same stem, within
// the 255 bytes that the file systems allow in one name.
inline constexpr size_t MAX_SLUG_BYTES = 251;
// `slug` cut to at most `max_bytes` on a character boundary, with the "-"
// that the cut leaves at its end removed. A title longer than a file name
// can be still gets a page: its file name holds the beginning of the slug,
// and the whole title stays in the front matter.
std::string fit_slug(std::string_view slug, size_t max_bytes);
std::filesystem::path unique_path(const std::filesystem::path& dir, std::string_view slug);
std::string new_ulid();
// Current UTC time, RFC 3339 with whole seconds and "Z".
std::string now_rfc3339();
// The byte-by-byte listing order of every listing of the store.
bool listing_less(std::string_view a, std::string_view b);

// Writes a whole file safely: a temporary file in the same folder (named
// with a leading "." and not ending in ".md"), flushed, then renamed over
// the target, keeping the target's permission bits and, where this process
// may set them, its owner and group. A link is written through to its
// target. A target this process may not write fails with Io ("Permission
// denied") and is left alone. The file is written in place instead when it
// has more than one name (hard links) or when its folder takes no new file.
// On failure the target is untouched (in place: unchanged when space runs
// out) and the temporary file removed.
VaultResult<Ok> write_file_atomic(const std::filesystem::path& path, std::string_view contents);
// Creates a new file whole, the same safe way, without ever replacing
// anything: when the name is taken, also by a dangling link, it fails with
// AlreadyExists (the file name) and writes nothing.
VaultResult<Ok> create_file_atomic(const std::filesystem::path& path, std::string_view contents);
// Whether `name` is one the two writers above give their temporary files:
// "." and the target's name (".md" or ".yaml" at its end, unless cut to its
// longest), ".", six letters of the ULID alphabet, ".tmp".
bool is_temp_file_name(std::string_view name);
// Removes, anywhere in the vault folder, the plain files with a temporary
// file's name (is_temp_file_name) last changed before `started`: what a
// write killed half-way left behind. Nothing else is touched and no link is
// followed; what cannot be read or removed is passed over. Returns how many
// were removed.
size_t remove_stale_temp_files(const std::filesystem::path& root,
                               std::chrono::system_clock::time_point started);
// Moves a file or folder to a name that nothing has; AlreadyExists (the new
// file name) when something is there already, also if it came meanwhile.
VaultResult<Ok> move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

struct Vault {
  std::filesystem::path root;

  VaultResult<Ok> ensure_structure() const;
  VaultResult<std::filesystem::path> resolve(std::string_view rel_path) const;
  VaultResult<std::string> rel_path_of(const std::filesystem::path& path) const;
  // True when abs, with every link resolved, lies inside the vault's real
  // folder. A name that does not exist yet is judged by the folder that
  // would hold it; a dangling link on the way is not inside; an empty root
  // is the working folder, here as in the walks. Every
  // operation that writes, moves or deletes a file or folder checks its
  // paths with this and refuses the others with InvalidPath.
  bool within_real_root(const std::filesystem::path& abs) const;

  VaultResult<Page> read_page(std::string_view rel_path) const;
  VaultResult<Page> write_page(std::string_view rel_path, std::string_view body,
                               std::optional<std::string_view> title) const;
  // The version token of the page file's bytes as they are now, without
  // splitting them; NotFound (the path as passed) as read_page when the file
  // cannot be read. Someone holding the page with this token learns whether
  // it changed from this alone.
  VaultResult<std::string> page_version(std::string_view rel_path) const;
  // read_page with the version of the bytes it read.
  VaultResult<VersionedPage> read_page_versioned(std::string_view rel_path) const;
  // write_page answered with the page as it was written, not as read back:
  // the record made from the text written, with that text's version. A
  // change made by anyone after the write gives the file another version.
  VaultResult<VersionedPage> write_page_as_written(std::string_view rel_path, std::string_view body,
                                                   std::optional<std::string_view> title) const;
  // Writes a page that is gone back at its path: the front matter given
  // (the one last read; "title" set to `title` when there is one, "updated"
  // stamped) and `body`, with the folders on the way made again. Every
  // folder and the file must lie inside the vault (InvalidPath with the
  // path); a file that is there, also one that came meanwhile, is never
  // replaced (AlreadyExists with the file name). Returns the page as read
  // back.
  VaultResult<Page> restore_page(std::string_view rel_path, const YamlMapping& front_matter,
                                 std::string_view body,
                                 std::optional<std::string_view> title) const;
  // Rewrites a page from what it holds at this moment: reads it (NotFound
  // with the path as passed when it cannot be read), splits it (Yaml),
  // lets `change` edit the front matter and body, stamps "updated" and
  // writes it back, then returns it as read back. Every write of a whole
  // page (this, write_page, set_row_property, rename_page) holds the page
  // file's lock from the read to the write, and delete_page holds it too,
  // so writers in this program never interleave on one page; reads take
  // no lock.
  VaultResult<Page> update_page(std::string_view rel_path,
                                const std::function<void(FrontMatterDoc&)>& change) const;

  // The page tree under `dir`, in the listing order. Pages are the regular
  // files named "*.md" (links followed) whose names a vault path can express
  // (UTF-8, no backslash); one that cannot be read is listed under its file
  // stem. A folder link is entered while it stays inside the vault's real
  // folder and does not lead back to a folder on the way to it. A missing
  // `dir` is an empty tree; a folder that cannot be opened fails the whole
  // listing with `Io`. Pages are read on a few threads.
  VaultResult<std::vector<TreeNode>> list_tree(const std::filesystem::path& dir) const;
  // A parent that names the vault folder itself ("", ".") is refused with
  // InvalidPath. New page and row files are created, and pages moved, only
  // where nothing stands: a name that another program takes meanwhile sends
  // the file on to the next free numbered name. A page (or parent) that is
  // only a dangling link is NotFound to create_page, rename_page and
  // delete_page.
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

// Which file names are pages. Two rules, as the listings and the index ask:
// - A page file's extension (the text after the last ".", a leading dot
//   starting none) is exactly "md": the tree lists every such file, and
//   a database's rows are those whose name does not begin with "_".
bool is_page_file_name(std::string_view name);
bool is_row_file_name(std::string_view name);
// - The search index and the watcher follow every name that ends with
//   ".md" exactly (".md" itself included) and does not begin with "_";
//   for a vault-relative path, the name is its last component.
bool is_indexed_page_name(std::string_view name);
bool is_indexed_page_path(std::string_view rel_path);

// Every markdown file under `dir` whose name does not begin with "_", as
// vault-relative paths, in directory order: regular files only, names a
// vault path can express, each real folder walked once, folder links
// followed while they stay inside the real folder of `root`. Only `dir`
// itself failing to open is an error (`Io`); a folder below it that cannot
// be listed is passed over.
VaultResult<std::vector<std::string>> collect_markdown(const std::filesystem::path& root,
                                                       const std::filesystem::path& dir);

}  // namespace velmor
