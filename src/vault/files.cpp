// Crash-safe whole-file writes, page identifiers and
// time stamps.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "platform/file_system.h"
#include "util/fatal.h"
#include "util/os_error.h"
#include "util/utc_stamp.h"
#include "vault/vault.h"

namespace velmor {
namespace {

void fill_random(unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Without a random source identifiers cannot be made safely.
      fatal_invariant("getrandom failed: " + errno_text(errno));
    }
    got += static_cast<size_t>(r);
  }
}

const char CROCKFORD[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr size_t MAX_TEMP_STEM = 200;

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The file that a write to `path` lands in: a symbolic link is written
// through, as an in-place write would, rather than replaced by a file.
std::filesystem::path write_target(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (auto real = platform::real_path(path)) return *real;
  }
  return path;
}

// Writes `contents` over the open file `fd` in place: the space is reserved
// first, so a full disk fails before any byte of the old text is lost.
int write_in_place(int fd, std::string_view contents) {
  if (!contents.empty() &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(contents.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return errno;
  }
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n =
        ::pwrite(fd, contents.data() + done, contents.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  if (::ftruncate(fd, static_cast<off_t>(contents.size())) != 0) return errno;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

VaultResult<Ok> in_place(const std::filesystem::path& target, std::string_view contents) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return err(VaultError::io(errno_text(errno)));
  int code = write_in_place(fd, contents);
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) return err(VaultError::io(errno_text(code)));
  return Ok{};
}

// A fresh temporary file beside `target`, or -1 with errno set.
int open_temp_beside(const std::filesystem::path& target, std::filesystem::path& tmp) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char r[6];
    fill_random(r, sizeof r);
    // The target's name, shortened so that the temporary name stays within
    // the system's limit for a name that the target itself meets.
    std::string name = "." + target.filename().native().substr(0, MAX_TEMP_STEM) + ".";
    for (unsigned char c : r) name.push_back(CROCKFORD[c & 31]);
    name += ".tmp";
    tmp = dir / name;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

void sync_folder_of(const std::filesystem::path& file) {
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Fills the temporary file `fd` and closes it; 0 or the failing errno.
int fill_temp(int fd, std::string_view contents, const struct stat* like) {
  int code = 0;
  if (like) {
    // Owner and group first (a change of owner clears the set-id bits),
    // each kept as far as this process may set it.
    if (::fchown(fd, like->st_uid, like->st_gid) != 0) (void)::fchown(fd, -1, like->st_gid);
    if (::fchmod(fd, like->st_mode & 07777) != 0) code = errno;
  }
  if (code == 0 && !write_all(fd, contents)) code = errno;
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  return code;
}

// Moves `from` to `to` unless something is there already (EEXIST). Where
// the file system cannot refuse a replacing move itself, a file is linked
// under the new name and then unlinked under the old one.
int move_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    // No way to move a folder without a window here; look, then move.
    if (platform::something_at(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) return errno;
  return 0;
}

}  // namespace

bool is_temp_file_name(std::string_view name) {
  constexpr std::string_view END = ".tmp";
  constexpr size_t LETTERS = 6;
  if (name.size() < 1 + 1 + 1 + LETTERS + END.size() || name.front() != '.' || !name.ends_with(END))
    return false;
  std::string_view letters = name.substr(name.size() - END.size() - LETTERS, LETTERS);
  for (char c : letters)
    if (std::string_view(CROCKFORD).find(c) == std::string_view::npos || c == '\0') return false;
  if (name[name.size() - END.size() - LETTERS - 1] != '.') return false;
  std::string_view target = name.substr(1, name.size() - 1 - 1 - LETTERS - END.size());
  return target.ends_with(".md") || target.ends_with(".yaml") || target.size() == MAX_TEMP_STEM;
}

size_t remove_stale_temp_files(const std::filesystem::path& root,
                               std::chrono::system_clock::time_point started) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  size_t removed = 0;
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (!is_temp_file_name(path.filename().native())) continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (changed >= started) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

VaultResult<Ok> write_file_atomic(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path target = write_target(path);
  struct stat st;
  const bool existing = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (existing) {
    // The file itself decides whether it may be written, as it would for
    // a write in place: a read-only page stays read-only.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
      return err(VaultError::io(errno_text(errno)));
    // Replacing one name of a file with several would part it from the others.
    if (st.st_nlink > 1) return in_place(target, contents);
  }

  std::filesystem::path tmp;
  int fd = open_temp_beside(target, tmp);
  if (fd < 0) {
    // A writable page in a folder that takes no new file is written in place.
    if (existing && (errno == EACCES || errno == EPERM)) return in_place(target, contents);
    return err(VaultError::io(errno_text(errno)));
  }
  int code = fill_temp(fd, contents, existing ? &st : nullptr);
  if (code == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(tmp.c_str());
    return err(VaultError::io(errno_text(code)));
  }
  // Make the rename itself durable; a failure here leaves a complete file.
  sync_folder_of(target);
  return Ok{};
}

VaultResult<Ok> create_file_atomic(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::path tmp;
  int fd = open_temp_beside(path, tmp);
  if (fd < 0) return err(VaultError::io(errno_text(errno)));
  int code = fill_temp(fd, contents, nullptr);
  if (code == 0) code = move_unless_taken(tmp, path);
  if (code != 0) {
    ::unlink(tmp.c_str());
    if (code == EEXIST) return err(VaultError::already_exists(path.filename().string()));
    return err(VaultError::io(errno_text(code)));
  }
  sync_folder_of(path);
  return Ok{};
}

VaultResult<Ok> move_no_replace(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  int code = move_unless_taken(from, to);
  if (code == EEXIST) return err(VaultError::already_exists(to.filename().string()));
  if (code != 0) return err(VaultError::io(errno_text(code)));
  return Ok{};
}

std::string new_ulid() {
  uint64_t ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  unsigned char rnd[10];
  fill_random(rnd, sizeof rnd);
  // 48-bit time then 80 random bits, 5 bits per character, big-endian.
  unsigned char bytes[16];
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
  std::memcpy(bytes + 6, rnd, sizeof rnd);
  std::string out(26, '0');
  // 128 bits in 26 characters: the first character holds the top 3 bits.
  for (int c = 25, bit = 0; c >= 0; --c, bit += 5) {
    unsigned v = 0;
    for (int b = 0; b < 5; ++b) {
      int pos = bit + b;  // counted from the least significant bit
      if (pos >= 128) break;
      int byte = 15 - pos / 8;
      if (bytes[byte] >> (pos % 8) & 1) v |= 1u << b;
    }
    out[c] = CROCKFORD[v];
  }
  return out;
}

std::string now_rfc3339() { return utc_stamp(std::time(nullptr), StampForm::Extended); }

}  // namespace velmor
