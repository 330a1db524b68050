// The per-file write lock, the page rewrite every whole-page write goes
// through, and the real-path check of the vault.
#include "vault/page_update.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace fs = std::filesystem;

namespace velmor {
namespace {

// The real path of `p` (every link resolved), or nothing.
std::optional<fs::path> real_path(const fs::path& p) {
  char* real = ::realpath(p.c_str(), nullptr);
  if (!real) return std::nullopt;
  fs::path out(real);
  std::free(real);
  return out;
}

}  // namespace

namespace store {

struct PageWriteLock::Slot {
  std::mutex mutex;
  size_t users = 0;  // guarded by the registry's mutex
};

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<PageWriteLock::Slot>> slots;
};

Registry& registry() {
  // Never destroyed: a meeting run may still write while the program ends.
  static Registry* r = new Registry;
  return *r;
}

std::string lock_key(const fs::path& abs) {
  if (auto real = real_path(abs)) return real->native();
  std::error_code ec;
  fs::path full = fs::absolute(abs, ec);
  return (ec ? abs : full).native();
}

}  // namespace

PageWriteLock::PageWriteLock(const fs::path& abs) : key_(lock_key(abs)) {
  Registry& r = registry();
  {
    std::lock_guard guard(r.mutex);
    auto& slot = r.slots[key_];
    if (!slot) slot = std::make_unique<Slot>();
    ++slot->users;
    slot_ = slot.get();
  }
  slot_->mutex.lock();
}

PageWriteLock::~PageWriteLock() {
  slot_->mutex.unlock();
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  if (--slot_->users == 0) r.slots.erase(key_);
}

VaultResult<Ok> rewrite_page_file(const fs::path& abs, std::string_view rel_path,
                                  ReadFailure on_read_failure, const PageChange& change) {
  auto text = read_text_file(abs);
  if (!text.ok()) {
    if (on_read_failure == ReadFailure::Io) return err(VaultError::io(std::move(text).error()));
    return err(VaultError::not_found(std::string(rel_path)));
  }
  VELMOR_TRY(auto doc, split_front_matter(*text));
  VELMOR_TRY_VOID(change(doc));
  set_front_matter_str(doc, "updated", now_rfc3339());
  VELMOR_TRY(auto rendered, render_front_matter(doc));
  return write_file_atomic(abs, rendered);
}

VaultResult<Ok> update_page_file(const Vault& vault, const fs::path& abs, std::string_view rel_path,
                                 ReadFailure on_read_failure, const PageChange& change) {
  // Nothing there, links followed (a dangling link included): the page
  // cannot be read, whatever the link would name.
  struct stat st;
  if (::stat(abs.c_str(), &st) != 0 && errno == ENOENT)
    return rewrite_page_file(abs, rel_path, on_read_failure, change);
  VELMOR_TRY_VOID(require_inside(vault, abs, rel_path));
  PageWriteLock lock(abs);
  return rewrite_page_file(abs, rel_path, on_read_failure, change);
}

VaultResult<fs::path> create_at_free_name(const NameCandidate& next, std::string_view contents) {
  for (uint64_t n = 1;; ++n) {
    fs::path file = next(n);
    auto created = create_file_atomic(file, contents);
    if (created.ok()) return file;
    if (created.error().kind != VaultError::Kind::AlreadyExists) return err(created.error());
  }
}

VaultResult<Ok> require_inside(const Vault& vault, const fs::path& abs, std::string_view payload) {
  if (!vault.within_real_root(abs)) return err(VaultError::invalid_path(std::string(payload)));
  return Ok{};
}

}  // namespace store

bool Vault::within_real_root(const fs::path& abs) const {
  // An empty root is the working folder.
  auto real_root = real_path(root.empty() ? fs::path(".") : root);
  if (!real_root) return false;
  // Walk up to the nearest part that exists; the names below it do not
  // exist yet, so no link can stand among them.
  fs::path existing = abs;
  std::deque<fs::path> missing;
  std::optional<fs::path> real;
  while (!(real = real_path(existing))) {
    // Something there that cannot be resolved: a dangling link or a loop.
    struct stat st;
    if (::lstat(existing.c_str(), &st) == 0) return false;
    fs::path name = existing.filename();
    if (name == "..") return false;
    fs::path parent = existing.parent_path();
    if (parent.empty() && existing.is_relative()) parent = ".";
    if (parent.empty() || parent == existing) return false;
    missing.push_front(std::move(name));
    existing = std::move(parent);
  }
  fs::path resolved = *real;
  for (const fs::path& name : missing) resolved /= name;
  const std::string& r = real_root->native();
  const std::string& p = resolved.native();
  if (r == "/") return true;
  return p.compare(0, r.size(), r) == 0 && (p.size() == r.size() || p[r.size()] == '/');
}

VaultResult<Page> Vault::update_page(std::string_view rel_path,
                                     const std::function<void(FrontMatterDoc&)>& change) const {
  VELMOR_TRY(auto path, resolve(rel_path));
  VELMOR_TRY_VOID(store::update_page_file(*this, path, rel_path, store::ReadFailure::NotFound,
                                          [&](FrontMatterDoc& doc) -> VaultResult<Ok> {
                                            change(doc);
                                            return Ok{};
                                          }));
  return read_page(rel_path);
}

}  // namespace velmor
