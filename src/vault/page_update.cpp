// The per-file write lock, the page rewrite every whole-page write goes
// through, new pages' system keys and names, and the real-path check of the
// vault.
#include "vault/private/page_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/file_system.h"
#include "util/os_error.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace velmor {
// Each Slot stays in the registry while any PageWriteLock for its key is alive, including one
// still waiting on the mutex; `users` counts them so that the last destructor frees it.
struct PageWriteLock::Slot {
  std::mutex mutex;
  size_t users = 0;  // guarded by the registry's mutex
};

namespace {

// Slots sit behind unique_ptr so each address stays fixed through rehashing, because `slot_` is
// used outside the registry mutex.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<PageWriteLock::Slot>> slots;
};

Registry& registry() {
  // Never destroyed: a meeting run may still write while the program ends.
  static Registry* r = new Registry;
  return *r;
}

// Gives the real path when one is found, else the absolute path, else the path as passed, so a
// file not yet created still gets a key.
std::string lock_key(const fs::path& abs) {
  if (auto real = platform::real_path(abs)) return real->native();
  std::error_code ec;
  fs::path full = fs::absolute(abs, ec);
  return (ec ? abs : full).native();
}

}  // namespace

PageWriteLock::PageWriteLock(const fs::path& abs) : key_(lock_key(abs)) {
  Registry& r = registry();
  {
    std::lock_guard guard(r.mutex);
    // For a new key, operator[] inserts an empty pointer. `users` is raised before the registry
    // mutex is let go, so no destructor can erase the slot in between.
    auto& slot = r.slots[key_];
    if (!slot) slot = std::make_unique<Slot>();
    ++slot->users;
    slot_ = slot.get();
  }
  // The slot is locked only after the registry mutex is released, so a thread waiting on one file
  // never blocks locks on other files.
  slot_->mutex.lock();
  fs::path folder = fs::path(key_).parent_path();
  // A bare key such as "page.md" has no parent, so the current folder is used instead.
  if (folder.empty()) folder = ".";
  folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ >= 0) {
    // The call is retried only when a signal interrupts it; any other failure leaves the object
    // without the cross-process lock.
    while (::flock(folder_fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

// Releases in reverse order: the folder lock, then the file mutex, then the slot's count under the
// registry mutex.
PageWriteLock::~PageWriteLock() {
  if (folder_fd_ >= 0) ::close(folder_fd_);  // lets the folder's flock go
  slot_->mutex.unlock();
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  if (--slot_->users == 0) r.slots.erase(key_);
}

namespace {

// A page that cannot be read, as the caller wants it told: `NotFound` with
// its path, or `Io` with the reason.
VaultError unreadable(ReadFailure on_read_failure, std::string_view rel_path, std::string why) {
  if (on_read_failure == ReadFailure::Io) return VaultError::io(std::move(why));
  return VaultError::not_found(std::string(rel_path));
}

}  // namespace

VaultResult<Ok> rewrite_page_file(const fs::path& abs, std::string_view rel_path,
                                  ReadFailure on_read_failure, const PageChange& change,
                                  std::string* written) {
  auto text = platform::read_text_file(abs);
  if (!text.ok()) return err(unreadable(on_read_failure, rel_path, std::move(text).error()));
  VELMOR_TRY(auto doc, split_front_matter(*text));
  VELMOR_TRY_VOID(change(doc));
  // The stamp comes after `change`, so any "updated" value set by the change is overwritten.
  set_front_matter_str(doc, "updated", now_rfc3339());
  VELMOR_TRY(auto rendered, rewrite_front_matter(*text, doc));
  VELMOR_TRY_VOID(write_file_atomic(abs, rendered));
  // `written` is filled only after the atomic write succeeds; on any earlier error it is left
  // untouched.
  if (written) *written = std::move(rendered);
  return Ok{};
}

VaultResult<Ok> update_page_file(const Vault& vault, const fs::path& abs, std::string_view rel_path,
                                 ReadFailure on_read_failure, const PageChange& change,
                                 std::string* written) {
  // Nothing there, links followed (a dangling link included): the page
  // cannot be read, whatever the link would name.
  struct stat st;
  // Any other stat failure falls through to the vault check and the read, which report it
  // themselves.
  if (::stat(abs.c_str(), &st) != 0 && errno == ENOENT)
    return err(unreadable(on_read_failure, rel_path, errno_text(ENOENT)));
  // The check runs before the lock is taken, so a path outside the vault never enters the lock
  // registry.
  VELMOR_TRY_VOID(require_inside(vault, abs, rel_path));
  PageWriteLock lock(abs);
  return rewrite_page_file(abs, rel_path, on_read_failure, change, written);
}

void stamp_new_page(FrontMatterDoc& doc, std::string_view title) {
  const std::string now = now_rfc3339();
  set_front_matter_str(doc, "id", new_ulid());
  set_front_matter_str(doc, "title", trim_ws(title));
  set_front_matter_str(doc, "created", now);
  set_front_matter_str(doc, "updated", now);
}

std::string numbered_stem(std::string_view slug, uint64_t n) {
  // For n=1 the slug is cut to MAX_SLUG_BYTES; for n=12 the suffix is "-12", so the slug is cut to
  // MAX_SLUG_BYTES-3.
  const std::string suffix = n == 1 ? "" : "-" + std::to_string(n);
  return fit_slug(slug, MAX_SLUG_BYTES - suffix.size()) + suffix;
}

VaultResult<fs::path> create_at_free_name(const NameCandidate& next, std::string_view contents) {
  // `next` may raise n past taken counters; ++n skips a name that was lost in a race. The loop
  // ends only on success or on an error other than AlreadyExists.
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

bool Vault::within_real_root(const fs::path& abs) const {
  return platform::would_lie_within(platform::real_root_of(root), abs);
}

VaultResult<Page> Vault::update_page(std::string_view rel_path,
                                     const std::function<void(FrontMatterDoc&)>& change) const {
  // The caller's void change is wrapped to always succeed, and the page is read afresh once the
  // write is done.
  VELMOR_TRY(auto path, resolve(rel_path));
  VELMOR_TRY_VOID(update_page_file(*this, path, rel_path, ReadFailure::NotFound,
                                   [&](FrontMatterDoc& doc) -> VaultResult<Ok> {
                                     change(doc);
                                     return Ok{};
                                   }));
  return read_page(rel_path);
}

}  // namespace velmor
