// Vault paths, reading and rewriting pages, the page lifecycle (create,
// retitle, delete) and slugs. The page tree and the walks are in listing.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "util/text.h"
#include "vault/vault.h"

namespace fs = std::filesystem;

namespace velmor {
namespace {

VaultError io_error(const std::error_code& ec) { return VaultError::io(ec.message()); }

// Whether anything, a dangling link included, stands at the path; a
// failure to look counts as nothing.
bool something_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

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
  std::string lower = text::to_lower(text::trim_ws(title));
  std::string slug;
  size_t i = 0;
  while (i < lower.size()) {
    char32_t c;
    if (!text::decode_utf8(lower, i, c)) continue;
    if (text::is_white_space(c) || c == '/') c = '-';
    if (c == '-' || c == '_' || text::is_alphanumeric(c)) text::append_utf8(slug, c);
  }
  size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "sem-titulo";
  size_t last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

fs::path unique_path(const fs::path& dir, std::string_view slug) {
  std::string base(slug);
  auto taken = [&](const std::string& stem) {
    return something_at(dir / (stem + ".md")) || is_folder(dir / stem);
  };
  if (!taken(base)) return dir / (base + ".md");
  for (uint64_t n = 2;; ++n) {
    std::string stem = base + "-" + std::to_string(n);
    if (!taken(stem)) return dir / (stem + ".md");
  }
}

VaultResult<Ok> Vault::ensure_structure() const {
  for (const char* top : {"pages", "databases"}) {
    std::error_code ec;
    fs::create_directories(root / top, ec);
    if (ec) return err(io_error(ec));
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
  size_t start = 0;
  for (;;) {
    size_t sep = rel_path.find_first_of("/\\", start);
    std::string_view seg =
        rel_path.substr(start, sep == std::string_view::npos ? sep : sep - start);
    if (seg == "..") return refuse();
    if (!joined.empty() || start > 0) joined.push_back('/');
    joined.append(seg);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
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
      return err(VaultError::invalid_path(text::sanitize_utf8(path.native())));
    }
    ++pit;
  }
  std::string rel;
  for (; pit != path.end(); ++pit) {
    if (pit->empty()) continue;
    if (!rel.empty()) rel.push_back('/');
    rel += text::sanitize_utf8(pit->native());
  }
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

VaultResult<Page> Vault::read_page(std::string_view rel_path) const {
  VELMOR_TRY(auto path, resolve(rel_path));
  auto text = read_text_file(path);
  if (!text.ok()) return err(VaultError::not_found(std::string(rel_path)));
  VELMOR_TRY(auto doc, split_front_matter(*text));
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

VaultResult<Page> Vault::write_page(std::string_view rel_path, std::string_view body,
                                    std::optional<std::string_view> title) const {
  VELMOR_TRY(auto path, resolve(rel_path));
  auto text = read_text_file(path);
  if (!text.ok()) return err(VaultError::not_found(std::string(rel_path)));
  VELMOR_TRY(auto doc, split_front_matter(*text));
  doc.body = std::string(body);
  if (title) set_front_matter_str(doc, "title", *title);
  set_front_matter_str(doc, "updated", now_rfc3339());
  VELMOR_TRY(auto rendered, render_front_matter(doc));
  VELMOR_TRY_VOID(write_file_atomic(path, rendered));
  return read_page(rel_path);
}

VaultResult<Page> Vault::create_page(std::optional<std::string_view> parent_rel,
                                     std::string_view title) const {
  fs::path dir;
  if (parent_rel) {
    VELMOR_TRY(auto parent, resolve(*parent_rel));
    if (!something_at(parent)) return err(VaultError::not_found(std::string(*parent_rel)));
    dir = without_extension(parent);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return err(io_error(ec));
  } else {
    dir = root / "pages";
  }
  fs::path file = unique_path(dir, slugify(title));
  FrontMatterDoc doc;
  set_front_matter_str(doc, "id", new_ulid());
  set_front_matter_str(doc, "title", text::trim_ws(title));
  set_front_matter_str(doc, "created", now_rfc3339());
  set_front_matter_str(doc, "updated", now_rfc3339());
  VELMOR_TRY(auto rendered, render_front_matter(doc));
  VELMOR_TRY_VOID(write_file_atomic(file, rendered));
  VELMOR_TRY(auto rel, rel_path_of(file));
  return read_page(rel);
}

VaultResult<Page> Vault::rename_page(std::string_view rel_path, std::string_view new_title) const {
  VELMOR_TRY(auto path, resolve(rel_path));
  if (!something_at(path)) return err(VaultError::not_found(std::string(rel_path)));
  if (!path.has_parent_path()) return err(VaultError::invalid_path(std::string(rel_path)));
  fs::path target = unique_path(path.parent_path(), slugify(new_title));

  auto text = read_text_file(path);
  if (!text.ok()) return err(VaultError::io(std::move(text).error()));
  VELMOR_TRY(auto doc, split_front_matter(*text));
  set_front_matter_str(doc, "title", text::trim_ws(new_title));
  set_front_matter_str(doc, "updated", now_rfc3339());
  VELMOR_TRY(auto rendered, render_front_matter(doc));
  VELMOR_TRY_VOID(write_file_atomic(path, rendered));

  std::error_code ec;
  fs::rename(path, target, ec);
  if (ec) return err(io_error(ec));
  fs::path old_folder = without_extension(path);
  if (is_folder(old_folder)) {
    fs::rename(old_folder, without_extension(target), ec);
    if (ec) return err(io_error(ec));
  }
  VELMOR_TRY(auto rel, rel_path_of(target));
  return read_page(rel);
}

VaultResult<Ok> Vault::delete_page(std::string_view rel_path) const {
  VELMOR_TRY(auto path, resolve(rel_path));
  if (!something_at(path)) return err(VaultError::not_found(std::string(rel_path)));
  // unlink, not remove: a folder standing at the page's path stays.
  if (::unlink(path.c_str()) != 0)
    return err(io_error(std::error_code(errno, std::system_category())));
  fs::path folder = without_extension(path);
  if (is_folder(folder)) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return err(io_error(ec));
  }
  return Ok{};
}

}  // namespace velmor
