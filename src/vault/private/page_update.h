// The store's own pieces for writing pages: the per-file write lock, the
// one read-modify-write of a page file, the system keys and free names of
// new pages, and the check that a path stays in the vault. Private to the
// store.
#pragma once
#ifndef VELMOR_VAULT_INTERNALS
#error "vault/private/ belongs to the vault module: include vault/vault.h"
#endif

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "vault/vault.h"

namespace velmor {

// Holds the write lock of one page file while it lives. Files are told
// apart by their real path, so two names of one file (a link, "./") share
// a lock; waits while another thread of this program holds it. Across
// processes (another window of the program on the same vault) it also holds
// an advisory lock (flock) on the page's folder, so that each program's
// read-modify-write of a page sees the other's result; a folder that cannot
// be opened goes without it (the write that follows fails on its own).
class PageWriteLock {
 public:
  explicit PageWriteLock(const std::filesystem::path& abs);
  ~PageWriteLock();
  PageWriteLock(const PageWriteLock&) = delete;
  PageWriteLock& operator=(const PageWriteLock&) = delete;

  struct Slot;

 private:
  std::string key_;
  Slot* slot_;
  int folder_fd_ = -1;
};

// How a page that cannot be read is reported: NotFound with the caller's
// path (writes and property updates) or Io with the system's message
// (retitling).
enum class ReadFailure { NotFound, Io };

using PageChange = std::function<VaultResult<Ok>(FrontMatterDoc&)>;

// Reads the page file at `abs`, splits it, applies `change`, stamps
// "updated", renders and writes it back crash-safely; the text written is
// left in `written` when one is given. The caller holds the file's
// PageWriteLock and has checked that `abs` stays in the vault.
VaultResult<Ok> rewrite_page_file(const std::filesystem::path& abs, std::string_view rel_path,
                                  ReadFailure on_read_failure, const PageChange& change,
                                  std::string* written = nullptr);

// rewrite_page_file under the file's lock, after refusing a path whose
// real place lies outside the vault (InvalidPath with `rel_path`).
VaultResult<Ok> update_page_file(const Vault& vault, const std::filesystem::path& abs,
                                 std::string_view rel_path, ReadFailure on_read_failure,
                                 const PageChange& change, std::string* written = nullptr);

// Gives a new page (or row) its system keys: a new "id", the trimmed
// "title", and "created" and "updated" from one clock reading, so that the
// two are equal.
void stamp_new_page(FrontMatterDoc& doc, std::string_view title);

// The file stem for counter n of the free-name search: the slug for 1,
// else "{slug}-{n}", the slug cut (fit_slug) so that the stem stays within
// MAX_SLUG_BYTES.
std::string numbered_stem(std::string_view slug, uint64_t n);

// Creates a new file with `contents` at the first free name: `next(n)`
// gives the first free candidate with a counter of n or more (1 being the
// bare name) and leaves n at its counter. A name that another program
// takes before the file lands there sends it on to the next candidate.
// Returns the file's path.
using NameCandidate = std::function<std::filesystem::path(uint64_t& n)>;
VaultResult<std::filesystem::path> create_at_free_name(const NameCandidate& next,
                                                       std::string_view contents);

// InvalidPath with `payload` when `abs` does not lie inside the vault's
// real folder (Vault::within_real_root).
VaultResult<Ok> require_inside(const Vault& vault, const std::filesystem::path& abs,
                               std::string_view payload);

}  // namespace velmor
