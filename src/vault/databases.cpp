// Databases: folders under "databases" with a `_schema.yaml`, whose rows are
// the folder's pages.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "util/text.h"
#include "vault/page_update.h"
#include "vault/vault.h"

namespace velmor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDatabasesDir = "databases";
constexpr std::string_view kSchemaFile = "_schema.yaml";
constexpr std::string_view kTemplateFile = "_template.md";

// A database is named by a single plain folder name; anything else could
// reach outside "databases" and is refused before the disk is touched.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string_view::npos;
}

VaultResult<Ok> check_db_name(std::string_view db) {
  if (!is_plain_name(db)) return err(VaultError::invalid_path(std::string(db)));
  return Ok{};
}

// Whether anything is at the path, links followed; a failure to look counts as nothing.
bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

struct Entry {
  std::string name;  // the file name's bytes, the sort key
  fs::path path;
};

// A folder's entries in the listing order; entries the system reports as
// errors are skipped.
VaultResult<std::vector<Entry>> sorted_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return err(VaultError::io(ec.message()));
  std::vector<Entry> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(Entry{it->path().filename().native(), it->path()});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return listing_less(a.name, b.name); });
  return entries;
}

bool is_row_entry(const Entry& e) {
  return fs::path(e.name).extension() == ".md" && !e.name.starts_with('_');
}

bool is_system_key(const YamlValue& key) {
  const YamlValue& k = key.untagged();
  if (!k.is_string()) return false;
  const std::string& s = k.as_string();
  return s == "id" || s == "title" || s == "created" || s == "updated";
}

// The first "{slug}.md", "{slug}-2.md", ... at which nothing exists, with a
// counter of `n` or more (1 being the bare slug); `n` is left at the counter
// of the name returned. Unlike page names, a folder named like the slug
// does not make a row name taken.
fs::path free_row_path(const fs::path& dir, const std::string& slug, uint64_t& n) {
  for (;; ++n) {
    fs::path candidate =
        dir / (n == 1 ? fmt::format("{}.md", slug) : fmt::format("{}-{}.md", slug, n));
    if (!exists_at(candidate)) return candidate;
  }
}

}  // namespace

VaultResult<Schema> Vault::read_schema(std::string_view dir) const {
  VELMOR_TRY_VOID(check_db_name(dir));
  auto text = read_text_file(root / kDatabasesDir / dir / kSchemaFile);
  if (!text.ok()) return err(VaultError::not_found(fmt::format("{}/{}", dir, kSchemaFile)));
  auto schema = schema_from_yaml(text.value());
  if (!schema.ok()) return err(VaultError::yaml(std::move(schema).error()));
  return std::move(schema).value();
}

VaultResult<std::vector<DatabaseInfo>> Vault::list_databases() const {
  std::vector<DatabaseInfo> out;
  const fs::path base = root / kDatabasesDir;
  if (!exists_at(base)) return out;
  VELMOR_TRY(auto entries, sorted_entries(base));
  for (const Entry& entry : entries) {
    std::error_code ec;
    if (!fs::is_directory(entry.path, ec)) continue;
    std::string dir = text::sanitize_utf8(entry.name);
    // A folder without a readable schema is not a database; neither is one
    // whose name could not be passed back to list its rows.
    auto schema = read_schema(dir);
    if (!schema.ok()) continue;
    VELMOR_TRY(auto rows, list_rows(dir));
    out.push_back(DatabaseInfo{std::move(dir), std::move(schema).value(), rows.size()});
  }
  return out;
}

VaultResult<DatabaseInfo> Vault::create_database(const Schema& schema) const {
  std::string dir = slugify(schema.name);
  const fs::path folder = root / kDatabasesDir / dir;
  if (exists_at(folder)) return err(VaultError::already_exists(dir));
  VELMOR_TRY_VOID(store::require_inside(*this, folder, dir));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(VaultError::io(ec.message()));
  VELMOR_TRY_VOID(write_file_atomic(folder / kSchemaFile, schema_to_yaml(schema)));
  return DatabaseInfo{std::move(dir), schema, 0};
}

VaultResult<std::vector<Row>> Vault::list_rows(std::string_view db) const {
  VELMOR_TRY_VOID(check_db_name(db));
  const fs::path folder = root / kDatabasesDir / db;
  if (!exists_at(folder)) return err(VaultError::not_found(std::string(db)));
  VELMOR_TRY(auto entries, sorted_entries(folder));
  std::vector<Row> rows;
  for (const Entry& entry : entries) {
    if (!is_row_entry(entry)) continue;
    VELMOR_TRY(std::string rel, rel_path_of(entry.path));
    VELMOR_TRY(Page page, read_page(rel));
    Row row{std::move(rel), std::move(page.id), std::move(page.title), {}};
    for (const auto& [key, value] : page.meta)
      if (!is_system_key(key)) row.props.push_back(key, value);
    rows.push_back(std::move(row));
  }
  return rows;
}

VaultResult<Page> Vault::create_row(std::string_view db, std::string_view title) const {
  VELMOR_TRY_VOID(check_db_name(db));
  const fs::path folder = root / kDatabasesDir / db;
  if (!exists_at(folder)) return err(VaultError::not_found(std::string(db)));

  FrontMatterDoc doc;
  const fs::path template_path = folder / kTemplateFile;
  if (exists_at(template_path)) {
    auto text = read_text_file(template_path);
    if (!text.ok()) return err(VaultError::io(std::move(text).error()));
    VELMOR_TRY(doc, split_front_matter(text.value()));
  }

  // One clock reading: a new row's created and updated are equal.
  const std::string now = now_rfc3339();
  set_front_matter_str(doc, "id", new_ulid());
  set_front_matter_str(doc, "title", text::trim_ws(title));
  set_front_matter_str(doc, "created", now);
  set_front_matter_str(doc, "updated", now);

  VELMOR_TRY(std::string page_text, render_front_matter(doc));
  VELMOR_TRY_VOID(store::require_inside(*this, folder, db));
  const std::string slug = slugify(title);
  VELMOR_TRY(fs::path path,
             store::create_at_free_name([&](uint64_t& n) { return free_row_path(folder, slug, n); },
                                        page_text));
  VELMOR_TRY(std::string rel, rel_path_of(path));
  return read_page(rel);
}

VaultResult<Ok> Vault::set_row_property(std::string_view rel_path, std::string_view key,
                                        const YamlValue& value) const {
  VELMOR_TRY(fs::path path, resolve(rel_path));
  return store::update_page_file(*this, path, rel_path, store::ReadFailure::NotFound,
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
