// Vault paths, reading and rewriting pages, the page lifecycle (create,
// retitle, delete) and slugs. The page tree and the walks are in listing.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "platform/file_system.h"
#include "util/os_error.h"
#include "util/sha256.h"
#include "util/text.h"
#include "vault/layout.h"
#include "vault/private/page_update.h"
#include "vault/vault.h"

namespace fs = std::filesystem;

namespace velmor {
namespace {

VaultError io_error(const std::error_code& ec) { return VaultError::io(ec.message()); }

using platform::exists_following;
using platform::is_folder;
using platform::something_at;

// The path without its extension: the sub-page folder of a page file.
fs::path without_extension(const fs::path& p) {
  fs::path out = p;
  out.replace_extension();
  return out;
}

}  // namespace

bool listing_less(std::string_view a, std::string_view b) {
  // char_traits<char>::compare orders bytes as unsigned, like memcmp.
  return a.compare(b) < 0;
}

std::string slugify(std::string_view title) {
  std::string lower = to_lower(trim_ws(title));
  std::string slug;
  size_t i = 0;
  while (i < lower.size()) {
    char32_t c;
    if (!decode_utf8(lower, i, c)) continue;
    if (is_white_space(c) || c == '/') c = '-';
    if (c == '-' || c == '_' || is_alphanumeric(c)) append_utf8(slug, c);
  }
  size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "sem-titulo";
  size_t last = slug.find_last_not_of('-');
  return fit_slug(std::string_view(slug).substr(first, last - first + 1), MAX_SLUG_BYTES);
}

std::string fit_slug(std::string_view slug, size_t max_bytes) {
  if (slug.size() <= max_bytes) return std::string(slug);
  size_t end = max_bytes;
  // Back to the first byte of a character: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(slug[end]) & 0xC0) == 0x80) --end;
  while (end > 0 && slug[end - 1] == '-') --end;
  return std::string(slug.substr(0, end));
}

namespace {

// The first free page name with a counter of `n` or more; `n` is left at
// the counter of the name returned.
fs::path free_page_path(const fs::path& dir, std::string_view slug, uint64_t& n) {
  for (;; ++n) {
    std::string stem = numbered_stem(slug, n);
    if (!something_at(dir / (stem + ".md")) && !is_folder(dir / stem)) return dir / (stem + ".md");
  }
}

// Calls `visit` with each segment of a vault-relative path in order, empty
// ones included ("/" and the backslash both separate); stops as soon as it
// returns false. Returns whether every segment was visited.
template <class Visit>
bool each_segment(std::string_view rel_path, Visit visit) {
  size_t start = 0;
  for (;;) {
    size_t sep = rel_path.find_first_of("/\\", start);
    if (!visit(rel_path.substr(start, sep == std::string_view::npos ? sep : sep - start)))
      return false;
    if (sep == std::string_view::npos) return true;
    start = sep + 1;
  }
}

// Whether a vault-relative path names the vault folder itself ("", ".", "./").
bool names_the_root(std::string_view rel_path) {
  return each_segment(rel_path, [](std::string_view seg) { return seg.empty() || seg == "."; });
}

}  // namespace

fs::path unique_path(const fs::path& dir, std::string_view slug) {
  uint64_t n = 1;
  return free_page_path(dir, slug, n);
}

VaultResult<Ok> Vault::ensure_structure() const {
  for (std::string_view top : {PAGES_DIR, DATABASES_DIR}) {
    auto made = platform::create_folders(root / top);
    if (!made) return err(VaultError::io(std::move(made).error()));
  }
  return Ok{};
}

VaultResult<fs::path> Vault::resolve(std::string_view rel_path) const {
  auto refuse = [&] { return err(VaultError::invalid_path(std::string(rel_path))); };
  // A NUL would cut the path short at the system call, naming another file.
  if (rel_path.find('\0') != std::string_view::npos) return refuse();
  if (!rel_path.empty() && (rel_path[0] == '/' || rel_path[0] == '\\')) return refuse();
  if (rel_path.size() >= 2 && rel_path[1] == ':' &&
      ((rel_path[0] >= 'A' && rel_path[0] <= 'Z') || (rel_path[0] >= 'a' && rel_path[0] <= 'z'))) {
    return refuse();
  }
  std::string joined;
  bool first = true;
  const bool plain = each_segment(rel_path, [&](std::string_view seg) {
    if (seg == "..") return false;
    if (!first) joined.push_back('/');
    first = false;
    joined.append(seg);
    return true;
  });
  if (!plain) return refuse();
  return root / joined;
}

VaultResult<std::string> Vault::rel_path_of(const fs::path& path) const {
  auto rit = root.begin(), pit = path.begin();
  auto skip_empty = [](fs::path::iterator& it, const fs::path::iterator& end) {
    while (it != end && it->empty()) ++it;
  };
  for (; rit != root.end(); ++rit) {
    if (rit->empty()) continue;  // a trailing separator of the root
    skip_empty(pit, path.end());
    if (pit == path.end() || *pit != *rit) {
      return err(VaultError::invalid_path(sanitize_utf8(path.native())));
    }
    ++pit;
  }
  std::string rel;
  for (; pit != path.end(); ++pit) {
    if (pit->empty()) continue;
    if (!rel.empty()) rel.push_back('/');
    rel += sanitize_utf8(pit->native());
  }
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

namespace {

// The page record of a file's text; `path` gives the title of a page
// without one.
VaultResult<Page> page_of_text(std::string_view rel_path, const fs::path& path,
                               std::string_view text) {
  VELMOR_TRY(auto doc, split_front_matter(text));
  Page page;
  page.rel_path = std::string(rel_path);
  if (const YamlValue* id = doc.mapping.get("id")) {
    if (id->untagged().is_string()) page.id = id->untagged().as_string();
  }
  page.title = page_title(doc.mapping, path);
  page.body = std::move(doc.body);
  page.meta = std::move(doc.mapping);
  return page;
}

// A page file's path and text; NotFound (the path as passed) when it cannot
// be read.
struct PageFile {
  fs::path path;
  std::string text;
};

VaultResult<PageFile> read_page_file(const Vault& vault, std::string_view rel_path) {
  VELMOR_TRY(auto path, vault.resolve(rel_path));
  auto text = platform::read_text_file(path);
  if (!text.ok()) return err(VaultError::not_found(std::string(rel_path)));
  return PageFile{std::move(path), std::move(*text)};
}

}  // namespace

VaultResult<Page> Vault::read_page(std::string_view rel_path) const {
  VELMOR_TRY(auto file, read_page_file(*this, rel_path));
  return page_of_text(rel_path, file.path, file.text);
}

VaultResult<VersionedPage> Vault::read_page_versioned(std::string_view rel_path) const {
  VELMOR_TRY(auto file, read_page_file(*this, rel_path));
  VELMOR_TRY(Page page, page_of_text(rel_path, file.path, file.text));
  return VersionedPage{std::move(page), sha256_hex(file.text)};
}

VaultResult<std::string> Vault::page_version(std::string_view rel_path) const {
  VELMOR_TRY(auto file, read_page_file(*this, rel_path));
  return sha256_hex(file.text);
}

namespace {

// write_page's rewrite: the body replaced, the title set when one is given;
// the text written is left in `written`.
VaultResult<Ok> rewrite_body(const Vault& vault, const fs::path& path, std::string_view rel_path,
                             std::string_view body, std::optional<std::string_view> title,
                             std::string* written) {
  return update_page_file(
      vault, path, rel_path, ReadFailure::NotFound,
      [&](FrontMatterDoc& doc) -> VaultResult<Ok> {
        doc.body = std::string(body);
        if (title) set_front_matter_str(doc, "title", *title);
        return Ok{};
      },
      written);
}

}  // namespace

VaultResult<Page> Vault::write_page(std::string_view rel_path, std::string_view body,
                                    std::optional<std::string_view> title) const {
  VELMOR_TRY(auto path, resolve(rel_path));
  VELMOR_TRY_VOID(rewrite_body(*this, path, rel_path, body, title, nullptr));
  return read_page(rel_path);
}

VaultResult<VersionedPage> Vault::write_page_as_written(
    std::string_view rel_path, std::string_view body, std::optional<std::string_view> title) const {
  VELMOR_TRY(auto path, resolve(rel_path));
  std::string written;
  VELMOR_TRY_VOID(rewrite_body(*this, path, rel_path, body, title, &written));
  VELMOR_TRY(Page page, page_of_text(rel_path, path, written));
  return VersionedPage{std::move(page), sha256_hex(written)};
}

VaultResult<Page> Vault::restore_page(std::string_view rel_path, const YamlMapping& front_matter,
                                      std::string_view body,
                                      std::optional<std::string_view> title) const {
  VELMOR_TRY(auto path, resolve(rel_path));
  if (!path.has_parent_path() || names_the_root(rel_path))
    return err(VaultError::invalid_path(std::string(rel_path)));
  // Each folder is checked before it is made, so that a link on the way
  // never leads the new folders out of the vault.
  std::vector<fs::path> missing;
  for (fs::path dir = path.parent_path(); !dir.empty() && !exists_following(dir);
       dir = dir.parent_path()) {
    missing.push_back(dir);
    if (dir == dir.parent_path()) break;
  }
  VELMOR_TRY_VOID(require_inside(*this, path.parent_path(), rel_path));
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    VELMOR_TRY_VOID(require_inside(*this, *it, rel_path));
    std::error_code ec;
    fs::create_directory(*it, ec);
    if (ec) return err(io_error(ec));
  }
  VELMOR_TRY_VOID(require_inside(*this, path, rel_path));
  FrontMatterDoc doc;
  doc.mapping = front_matter;
  doc.body = std::string(body);
  if (title) set_front_matter_str(doc, "title", *title);
  set_front_matter_str(doc, "updated", now_rfc3339());
  VELMOR_TRY(auto rendered, render_front_matter(doc));
  {
    PageWriteLock lock(path);
    VELMOR_TRY_VOID(create_file_atomic(path, rendered));
  }
  return read_page(rel_path);
}

VaultResult<Page> Vault::create_page(std::optional<std::string_view> parent_rel,
                                     std::string_view title) const {
  fs::path dir;
  if (parent_rel) {
    // The vault folder is no page: a page under it would stand outside the tree.
    if (names_the_root(*parent_rel)) return err(VaultError::invalid_path(std::string(*parent_rel)));
    VELMOR_TRY(auto parent, resolve(*parent_rel));
    if (!exists_following(parent)) return err(VaultError::not_found(std::string(*parent_rel)));
    dir = without_extension(parent);
    VELMOR_TRY_VOID(require_inside(*this, dir, *parent_rel));
    auto made = platform::create_folders(dir);
    if (!made) return err(VaultError::io(std::move(made).error()));
  } else {
    dir = root / PAGES_DIR;
    VELMOR_TRY_VOID(require_inside(*this, dir, PAGES_DIR));
  }
  FrontMatterDoc doc;
  stamp_new_page(doc, title);
  VELMOR_TRY(auto rendered, render_front_matter(doc));
  const std::string slug = slugify(title);
  VELMOR_TRY(auto file, create_at_free_name(
                            [&](uint64_t& n) { return free_page_path(dir, slug, n); }, rendered));
  VELMOR_TRY(auto rel, rel_path_of(file));
  return read_page(rel);
}

VaultResult<Page> Vault::rename_page(std::string_view rel_path, std::string_view new_title) const {
  VELMOR_TRY(auto path, resolve(rel_path));
  if (!exists_following(path)) return err(VaultError::not_found(std::string(rel_path)));
  if (!path.has_parent_path()) return err(VaultError::invalid_path(std::string(rel_path)));
  const fs::path old_folder = without_extension(path);
  VELMOR_TRY_VOID(require_inside(*this, path, rel_path));
  VELMOR_TRY_VOID(require_inside(*this, path.parent_path(), rel_path));
  VELMOR_TRY_VOID(require_inside(*this, old_folder, rel_path));
  PageWriteLock lock(path);
  const std::string slug = slugify(new_title);
  uint64_t n = 1;
  fs::path target = free_page_path(path.parent_path(), slug, n);

  VELMOR_TRY_VOID(rewrite_page_file(path, rel_path, ReadFailure::Io,
                                    [&](FrontMatterDoc& doc) -> VaultResult<Ok> {
                                      set_front_matter_str(doc, "title", trim_ws(new_title));
                                      return Ok{};
                                    }));
  // Never over another file: a name taken meanwhile (another program
  // retitling too) sends the page on to the next free numbered name.
  for (;;) {
    auto moved = move_no_replace(path, target);
    if (moved.ok()) break;
    if (moved.error().kind != VaultError::Kind::AlreadyExists) return err(moved.error());
    ++n;
    target = free_page_path(path.parent_path(), slug, n);
  }
  if (is_folder(old_folder)) {
    auto moved = move_no_replace(old_folder, without_extension(target));
    if (!moved.ok()) {
      // Taken meanwhile: the page has moved, its sub-pages have not.
      if (moved.error().kind == VaultError::Kind::AlreadyExists)
        return err(io_error(std::make_error_code(std::errc::file_exists)));
      return err(moved.error());
    }
  }
  VELMOR_TRY(auto rel, rel_path_of(target));
  return read_page(rel);
}

VaultResult<Ok> Vault::delete_page(std::string_view rel_path) const {
  VELMOR_TRY(auto path, resolve(rel_path));
  if (!exists_following(path)) return err(VaultError::not_found(std::string(rel_path)));
  const fs::path folder = without_extension(path);
  VELMOR_TRY_VOID(require_inside(*this, path, rel_path));
  VELMOR_TRY_VOID(require_inside(*this, folder, rel_path));
  PageWriteLock lock(path);
  // unlink, not remove: a folder standing at the page's path stays.
  if (::unlink(path.c_str()) != 0) return err(VaultError::io(errno_text(errno)));
  if (is_folder(folder)) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return err(io_error(ec));
  }
  return Ok{};
}

}  // namespace velmor
