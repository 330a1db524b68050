// The store's walks: the page tree, the database and row listings, and the
// markdown walk of the search index.
//
// Only regular files are pages; anything else named like one (a folder, a
// FIFO, a device, a dangling link) is passed over, and so are names that no
// vault path can express. A page that cannot be read is still listed, under
// its file stem, so that one bad file never empties a listing. Folder links
// are followed while they stay inside the vault's real folder.
//
// The listings read their pages on a few threads: each folder is listed by
// one task, its pages are read in chunks by others, and the result is put
// together afterwards in the listing order, so that it and its first error
// do not depend on the number of threads.
#include "vault/private/listing.h"

#include <dirent.h>

#include "vault/layout.h"
#include "vault/private/databases.h"
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "platform/file_system.h"
#include "util/os_error.h"
#include "util/text.h"

namespace velmor {

namespace fs = std::filesystem;

namespace {

// Pages read by one task: enough to make the queue's cost small, few
// enough that a folder of a few hundred pages still spreads over threads.
constexpr size_t PAGES_PER_TASK = 16;
constexpr unsigned MAX_LISTING_THREADS = 8;

// Whether a vault-relative path can name the entry: paths are UTF-8 text,
// and a backslash in them is a separator.
bool vault_path_can_name(std::string_view name) {
  return name.find('\\') == std::string_view::npos && is_valid_utf8(name);
}

using platform::FileId;
using platform::resolves_within;

struct DirEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;  // as the listing reports it, links not followed
};

struct FolderListing {
  FileId id;
  std::vector<DirEntry> entries;
};

// A folder's entries, in the listing order when `sorted`, else in the order
// the system yields them. Failing to open the folder is `Io`; an entry the
// system fails to report ends the listing there.
VaultResult<FolderListing> read_folder(const fs::path& dir, bool sorted) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return err(VaultError::io(errno_text(errno)));
  FolderListing out;
  struct stat st;
  if (::fstat(::dirfd(d), &st) != 0) {
    int code = errno;
    ::closedir(d);
    return err(VaultError::io(errno_text(code)));
  }
  out.id = platform::file_id(st);
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    out.entries.push_back(DirEntry{std::string(name), e->d_type});
  }
  ::closedir(d);
  if (sorted) {
    std::stable_sort(
        out.entries.begin(), out.entries.end(),
        [](const DirEntry& a, const DirEntry& b) { return listing_less(a.name, b.name); });
  }
  return out;
}

enum class EntryKind { File, Folder, Other };

// What stands at an entry, links followed: a regular file, a folder, or
// anything else (nothing at all for a dangling link); and whether the entry
// itself is a link.
struct EntryInfo {
  EntryKind kind;
  bool link = false;
};

EntryInfo entry_info(const fs::path& path, unsigned char type) {
  bool link = false;
  struct stat st;
  switch (type) {
    case DT_REG:
      return {EntryKind::File};
    case DT_DIR:
      return {EntryKind::Folder};
    case DT_LNK:
      link = true;
      break;
    case DT_UNKNOWN:
      if (::lstat(path.c_str(), &st) != 0) return {EntryKind::Other, link};
      if (!S_ISLNK(st.st_mode)) {
        return {S_ISREG(st.st_mode)   ? EntryKind::File
                : S_ISDIR(st.st_mode) ? EntryKind::Folder
                                      : EntryKind::Other};
      }
      link = true;
      break;
    default:
      return {EntryKind::Other, link};
  }
  if (::stat(path.c_str(), &st) != 0) return {EntryKind::Other, link};
  return {S_ISREG(st.st_mode)   ? EntryKind::File
          : S_ISDIR(st.st_mode) ? EntryKind::Folder
                                : EntryKind::Other,
          true};
}

// The same, where only the kind matters.
EntryKind kind_of(const fs::path& path, unsigned char type) { return entry_info(path, type).kind; }

std::string join_rel(const std::string& dir_rel, std::string_view name) {
  if (dir_rel.empty()) return std::string(name);
  std::string out;
  out.reserve(dir_rel.size() + 1 + name.size());
  out.append(dir_rel).push_back('/');
  out.append(name);
  return out;
}

// A few threads draining one queue; a task may add tasks. The calling
// thread works too, so one thread is the plain serial walk. Threads are
// started as queued tasks outnumber the threads waiting for work, so a
// small listing runs on the calling thread alone. Each listing makes its own
// pool: nothing outlives the call.
class TaskPool {
 public:
  explicit TaskPool(unsigned threads) : threads_(std::max(1u, threads)) {}

  void add(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // The thread that queues a task takes the next one itself once it is
    // free, so a thread is started only for tasks beyond that one.
    if (started_ && queue_.size() > waiting_ + 1 && workers_.size() + 1 < threads_) {
      try {
        workers_.emplace_back([this] { work(); });
        return;
      } catch (const std::system_error&) {
        // Fewer threads only make it slower.
      }
    }
    wake_.notify_one();
  }

  // Returns once every task, and every task they added, has run.
  void run() {
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    work();
    // Every task has run, so no thread is started any more.
    for (auto& w : workers_) w.join();
#ifdef __GLIBC__
    // What the other threads freed (the page texts they read) stays in
    // their malloc arenas, which glibc gives back to the system only from
    // their top; hand it back, or each listing leaves the process larger.
    if (!workers_.empty()) malloc_trim(0);
#endif
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++waiting_;
      wake_.wait(lock, [this] { return !queue_.empty() || running_ == 0; });
      --waiting_;
      if (queue_.empty()) break;  // nothing queued and nothing running: done
      auto task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lock.unlock();
      task();
      lock.lock();
      --running_;
      if (running_ == 0 && queue_.empty()) wake_.notify_all();
    }
    wake_.notify_all();
  }

  const unsigned threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  size_t running_ = 0;
  size_t waiting_ = 0;
  bool started_ = false;
};

// A slot for each entry that `is_page` takes for a page and a vault path
// can name, in the entries' order.
template <class Slot>
std::vector<Slot> page_slots(const std::vector<DirEntry>& entries,
                             bool (*is_page)(std::string_view)) {
  std::vector<Slot> slots;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (is_page(entries[i].name) && vault_path_can_name(entries[i].name)) {
      Slot slot;
      slot.entry = i;
      slots.push_back(std::move(slot));
    }
  }
  return slots;
}

// Splits `count` items into chunks and queues `read(begin, end)` for each.
template <class F>
void add_chunks(TaskPool& pool, size_t count, F read) {
  for (size_t begin = 0; begin < count; begin += PAGES_PER_TASK) {
    size_t end = std::min(count, begin + PAGES_PER_TASK);
    pool.add([read, begin, end] { read(begin, end); });
  }
}

// ---------------------------------------------------------------- tree

struct TreeFolder;

struct TreeSlot {
  size_t entry = 0;  // index into the folder's entries
  bool listed = false;
  TreeNode node;  // rel_path and title; children are put in at the end
  std::unique_ptr<TreeFolder> sub;
};

struct TreeFolder {
  fs::path dir;
  std::string rel;
  std::vector<FileId> path;  // the folders above it; its own once listed
  std::optional<VaultError> error;
  std::vector<DirEntry> entries;
  std::vector<TreeSlot> slots;  // one per entry named like a page
};

class TreeWalk {
 public:
  TreeWalk(const Vault& vault, unsigned threads)
      : vault_(vault), pool_(threads), real_root_(platform::real_root_of(vault.root)) {}

  VaultResult<std::vector<TreeNode>> run(const fs::path& dir) {
    if (!platform::exists_following(dir) || !resolves_within(real_root_, dir)) {
      return std::vector<TreeNode>{};
    }
    VELMOR_TRY(auto rel, vault_.rel_path_of(dir));
    TreeFolder top;
    top.dir = dir;
    top.rel = std::move(rel);
    pool_.add([this, &top] { list(top); });
    pool_.run();
    return assemble(top);
  }

 private:
  void list(TreeFolder& f) {
    auto listing = read_folder(f.dir, true);
    if (!listing) {
      f.error = std::move(listing).error();
      return;
    }
    // Links that lead back to a folder on the way here end the walk; the
    // same folder reached by another way is listed there too.
    if (std::find(f.path.begin(), f.path.end(), listing->id) != f.path.end()) return;
    f.path.push_back(listing->id);
    f.entries = std::move(listing->entries);
    f.slots = page_slots<TreeSlot>(f.entries, is_page_file_name);
    add_chunks(pool_, f.slots.size(),
               [this, &f](size_t begin, size_t end) { read_pages(f, begin, end); });
  }

  void read_pages(TreeFolder& f, size_t begin, size_t end) {
    for (size_t s = begin; s < end; ++s) {
      TreeSlot& slot = f.slots[s];
      const DirEntry& entry = f.entries[slot.entry];
      fs::path path = f.dir / entry.name;
      if (kind_of(path, entry.type) != EntryKind::File) continue;
      std::string rel = join_rel(f.rel, entry.name);
      auto page = vault_.read_page(rel);
      slot.node.title = page ? std::move(page->title) : page_title(YamlMapping{}, path);
      slot.listed = true;

      std::string_view stem(entry.name);
      stem.remove_suffix(3);  // ".md"
      slot.node.rel_path = std::move(rel);
      auto sub = std::lower_bound(
          f.entries.begin(), f.entries.end(), stem,
          [](const DirEntry& e, std::string_view name) { return listing_less(e.name, name); });
      if (sub == f.entries.end() || sub->name != stem) continue;
      fs::path sub_dir = f.dir / sub->name;
      const EntryInfo sub_info = entry_info(sub_dir, sub->type);
      if (sub_info.kind != EntryKind::Folder) continue;
      if (sub_info.link && !resolves_within(real_root_, sub_dir)) continue;
      slot.sub = std::make_unique<TreeFolder>();
      TreeFolder& child = *slot.sub;
      child.dir = std::move(sub_dir);
      child.rel = join_rel(f.rel, stem);
      child.path = f.path;
      pool_.add([this, &child] { list(child); });
    }
  }

  static VaultResult<std::vector<TreeNode>> assemble(TreeFolder& f) {
    if (f.error) return err(std::move(*f.error));
    std::vector<TreeNode> nodes;
    for (TreeSlot& slot : f.slots) {
      if (!slot.listed) continue;
      if (slot.sub) {
        VELMOR_TRY(slot.node.children, assemble(*slot.sub));
      }
      nodes.push_back(std::move(slot.node));
    }
    return nodes;
  }

  const Vault& vault_;
  TaskPool pool_;
  const fs::path real_root_;
};

// ---------------------------------------------------------------- rows

bool is_system_key(const YamlValue& key) {
  const YamlValue& k = key.untagged();
  if (!k.is_string()) return false;
  const std::string& s = k.as_string();
  return s == "id" || s == "title" || s == "created" || s == "updated";
}

struct RowSlot {
  size_t entry = 0;
  bool listed = false;
  Row row;
};

struct RowsFolder {
  fs::path dir;
  std::string rel;
  std::optional<VaultError> error;
  std::vector<DirEntry> entries;
  std::vector<RowSlot> slots;
};

// A row as listed: a page that cannot be read is a row all the same, under
// its file stem and without properties.
Row row_of(const Vault& vault, std::string rel, const fs::path& path) {
  auto page = vault.read_page(rel);
  if (!page) return Row{std::move(rel), {}, page_title(YamlMapping{}, path), {}};
  Row row{std::move(rel), std::move(page->id), std::move(page->title), {}};
  for (const auto& [key, value] : page->meta)
    if (!is_system_key(key)) row.props.push_back(key, value);
  return row;
}

void read_rows(const Vault& vault, RowsFolder& f, size_t begin, size_t end) {
  for (size_t s = begin; s < end; ++s) {
    RowSlot& slot = f.slots[s];
    const DirEntry& entry = f.entries[slot.entry];
    fs::path path = f.dir / entry.name;
    if (kind_of(path, entry.type) != EntryKind::File) continue;
    slot.row = row_of(vault, join_rel(f.rel, entry.name), path);
    slot.listed = true;
  }
}

void list_rows_folder(const Vault& vault, TaskPool& pool, RowsFolder& f) {
  auto listing = read_folder(f.dir, true);
  if (!listing) {
    f.error = std::move(listing).error();
    return;
  }
  f.entries = std::move(listing->entries);
  f.slots = page_slots<RowSlot>(f.entries, is_row_file_name);
  add_chunks(pool, f.slots.size(),
             [&vault, &f](size_t begin, size_t end) { read_rows(vault, f, begin, end); });
}

VaultResult<std::vector<Row>> assemble_rows(RowsFolder& f) {
  if (f.error) return err(std::move(*f.error));
  std::vector<Row> rows;
  rows.reserve(f.slots.size());
  for (RowSlot& slot : f.slots)
    if (slot.listed) rows.push_back(std::move(slot.row));
  return rows;
}

struct DatabaseSlot {
  std::string dir;
  std::optional<Schema> schema;  // none: not a database
  RowsFolder rows;
};

// ---------------------------------------------------------------- search walk

// Folders are walked once each, by identity, however many links lead to
// them: the search index holds each page under one path. A folder below
// `dir` that cannot be listed (the user may not read it, its path is past
// the system's limit) is passed over like an unreadable page: the index is
// built at start-up, and one such folder must not keep the program from
// starting.
VaultResult<Ok> collect_at(const Vault& vault, const fs::path& real_root, const fs::path& dir,
                           std::set<FileId>& walked, std::vector<std::string>& out) {
  VELMOR_TRY(auto listing, read_folder(dir, false));
  if (!walked.insert(listing.id).second) return Ok{};
  for (const DirEntry& entry : listing.entries) {
    const std::string& name = entry.name;
    if (!vault_path_can_name(name)) continue;
    fs::path path = dir / name;
    const auto [kind, link] = entry_info(path, entry.type);
    if (kind == EntryKind::Folder) {
      if (link && !resolves_within(real_root, path)) continue;
      (void)collect_at(vault, real_root, path, walked, out);
      continue;
    }
    if (kind != EntryKind::File) continue;
    if (!is_indexed_page_name(name)) continue;
    auto rel = vault.rel_path_of(path);
    if (rel.ok()) out.push_back(std::move(rel).value());
  }
  return Ok{};
}

}  // namespace

bool is_page_file_name(std::string_view name) { return name_extension(name) == "md"; }

bool is_row_file_name(std::string_view name) {
  return is_page_file_name(name) && !name.starts_with('_');
}

bool is_indexed_page_name(std::string_view name) {
  return name.ends_with(".md") && !name.starts_with('_');
}

bool is_indexed_page_path(std::string_view rel_path) {
  size_t slash = rel_path.rfind('/');
  return is_indexed_page_name(slash == std::string_view::npos ? rel_path
                                                              : rel_path.substr(slash + 1));
}

unsigned listing_threads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, MAX_LISTING_THREADS);
}

VaultResult<std::vector<TreeNode>> list_tree_on(const Vault& vault, const fs::path& dir,
                                                unsigned threads) {
  TreeWalk walk(vault, threads);
  return walk.run(dir);
}

VaultResult<std::vector<Row>> list_rows_on(const Vault& vault, std::string_view db,
                                           unsigned threads) {
  VELMOR_TRY_VOID(check_db_name(db));
  RowsFolder f;
  f.dir = vault.root / DATABASES_DIR / db;
  if (!platform::exists_following(f.dir)) return err(VaultError::not_found(std::string(db)));
  if (!resolves_within(platform::real_root_of(vault.root), f.dir))
    return err(VaultError::invalid_path(std::string(db)));
  VELMOR_TRY(f.rel, vault.rel_path_of(f.dir));
  TaskPool pool(threads);
  pool.add([&] { list_rows_folder(vault, pool, f); });
  pool.run();
  return assemble_rows(f);
}

VaultResult<std::vector<DatabaseInfo>> list_databases_on(const Vault& vault, unsigned threads) {
  std::vector<DatabaseInfo> out;
  const fs::path base = vault.root / DATABASES_DIR;
  const fs::path real_root = platform::real_root_of(vault.root);
  if (!platform::exists_following(base) || !resolves_within(real_root, base)) return out;
  VELMOR_TRY(auto listing, read_folder(base, true));
  VELMOR_TRY(auto base_rel, vault.rel_path_of(base));

  // Names no caller could pass back to list the rows are no databases.
  std::vector<DatabaseSlot> slots;
  for (DirEntry& entry : listing.entries) {
    if (!vault_path_can_name(entry.name)) continue;
    DatabaseSlot slot;
    slot.rows.dir = base / entry.name;
    slot.rows.rel = join_rel(base_rel, entry.name);
    slot.dir = std::move(entry.name);
    if (kind_of(slot.rows.dir, entry.type) != EntryKind::Folder) continue;
    slots.push_back(std::move(slot));
  }
  TaskPool pool(threads);
  for (DatabaseSlot& slot : slots) {
    pool.add([&vault, &pool, &real_root, &slot] {
      if (!resolves_within(real_root, slot.rows.dir)) return;
      // A folder without a readable schema is not a database.
      auto schema = vault.read_schema(slot.dir);
      if (!schema) return;
      slot.schema = std::move(schema).value();
      list_rows_folder(vault, pool, slot.rows);
    });
  }
  pool.run();
  for (DatabaseSlot& slot : slots) {
    if (!slot.schema) continue;
    VELMOR_TRY(auto rows, assemble_rows(slot.rows));
    out.push_back(DatabaseInfo{std::move(slot.dir), std::move(*slot.schema), rows.size()});
  }
  return out;
}

VaultResult<std::vector<TreeNode>> Vault::list_tree(const fs::path& dir) const {
  return list_tree_on(*this, dir, listing_threads());
}

VaultResult<std::vector<Row>> Vault::list_rows(std::string_view db) const {
  return list_rows_on(*this, db, listing_threads());
}

VaultResult<std::vector<DatabaseInfo>> Vault::list_databases() const {
  return list_databases_on(*this, listing_threads());
}

VaultResult<std::vector<std::string>> collect_markdown(const fs::path& root, const fs::path& dir) {
  std::vector<std::string> out;
  const fs::path real_root = platform::real_root_of(root);
  if (!platform::exists_following(dir) || !resolves_within(real_root, dir)) return out;
  std::set<FileId> walked;
  VELMOR_TRY_VOID(collect_at(Vault{root}, real_root, dir, walked, out));
  return out;
}

}  // namespace velmor
