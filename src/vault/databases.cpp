// Databases: folders under "databases" with a `_schema.yaml`, whose rows are
// the folder's pages.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "platform/file_system.h"
#include "vault/layout.h"
#include "vault/private/databases.h"
#include "vault/private/listing.h"
#include "vault/private/page_update.h"
#include "vault/vault.h"

namespace velmor {

namespace fs = std::filesystem;

namespace {


// A database is named by a single plain folder name; anything else could
// reach outside "databases" and is refused before the disk is touched.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string_view::npos;
}

using platform::exists_following;

// The first "{slug}.md", "{slug}-2.md", ... at which nothing exists, with a
// counter of `n` or more (1 being the bare slug); `n` is left at the counter
// of the name returned. Unlike page names, a folder named like the slug
// does not make a row name taken.
fs::path free_row_path(const fs::path& dir, const std::string& slug, uint64_t& n) {
  for (;; ++n) {
    fs::path candidate = dir / (numbered_stem(slug, n) + ".md");
    if (!exists_following(candidate)) return candidate;
  }
}

}  // namespace

VaultResult<Ok> check_db_name(std::string_view db) {
  if (!is_plain_name(db)) return err(VaultError::invalid_path(std::string(db)));
  // The system would cut the name at the NUL and so name another folder.
  if (db.find('\0') != std::string_view::npos) return err(VaultError::not_found(std::string(db)));
  return Ok{};
}

VaultResult<Schema> Vault::read_schema(std::string_view dir) const {
  VELMOR_TRY_VOID(check_db_name(dir));
  auto text = platform::read_text_file(root / DATABASES_DIR / dir / SCHEMA_FILE);
  if (!text.ok()) return err(VaultError::not_found(fmt::format("{}/{}", dir, SCHEMA_FILE)));
  auto schema = schema_from_yaml(text.value());
  if (!schema.ok()) return err(VaultError::yaml(std::move(schema).error()));
  return std::move(schema).value();
}

VaultResult<DatabaseInfo> Vault::create_database(const Schema& schema) const {
  std::string dir = slugify(schema.name);
  const fs::path folder = root / DATABASES_DIR / dir;
  if (exists_following(folder)) return err(VaultError::already_exists(dir));
  VELMOR_TRY_VOID(require_inside(*this, folder, dir));
  auto made = platform::create_folders(folder);
  if (!made) return err(VaultError::io(std::move(made).error()));
  VELMOR_TRY_VOID(write_file_atomic(folder / SCHEMA_FILE, schema_to_yaml(schema)));
  return DatabaseInfo{std::move(dir), schema, 0};
}

VaultResult<Page> Vault::create_row(std::string_view db, std::string_view title) const {
  VELMOR_TRY_VOID(check_db_name(db));
  const fs::path folder = root / DATABASES_DIR / db;
  if (!exists_following(folder)) return err(VaultError::not_found(std::string(db)));

  FrontMatterDoc doc;
  const fs::path template_path = folder / TEMPLATE_FILE;
  if (exists_following(template_path)) {
    auto text = platform::read_text_file(template_path);
    if (!text.ok()) return err(VaultError::io(std::move(text).error()));
    VELMOR_TRY(doc, split_front_matter(text.value()));
  }

  stamp_new_page(doc, title);

  VELMOR_TRY(std::string page_text, render_front_matter(doc));
  VELMOR_TRY_VOID(require_inside(*this, folder, db));
  const std::string slug = slugify(title);
  VELMOR_TRY(
      fs::path path,
      create_at_free_name([&](uint64_t& n) { return free_row_path(folder, slug, n); }, page_text));
  VELMOR_TRY(std::string rel, rel_path_of(path));
  return read_page(rel);
}

VaultResult<Ok> Vault::set_row_property(std::string_view rel_path, std::string_view key,
                                        const YamlValue& value) const {
  VELMOR_TRY(fs::path path, resolve(rel_path));
  return update_page_file(*this, path, rel_path, ReadFailure::NotFound,
                          [&](FrontMatterDoc& doc) -> VaultResult<Ok> {
                            YamlValue k = YamlValue::string(std::string(key));
                            if (value.untagged().is_null()) {
                              doc.mapping.swap_remove(k);
                            } else {
                              doc.mapping.insert(std::move(k), value);
                            }
                            return Ok{};
                          });
}

}  // namespace velmor
