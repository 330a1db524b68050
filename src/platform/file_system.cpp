#include "platform/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <system_error>

#include "platform/private/file_system.h"
#include "util/os_error.h"
#include "util/text.h"

namespace velmor::platform {

namespace fs = std::filesystem;

namespace {

// The largest file read as text: far beyond any page a person writes, and
// a bound on what one read may take.
constexpr off_t MAX_TEXT_FILE_BYTES = off_t{256} << 20;
constexpr std::string_view NOT_REGULAR_FILE = "not a regular file";

}  // namespace

bool exists_following(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool something_at(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_folder(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<Ok, std::string> create_folders(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return err(ec.message());
  return Ok{};
}

std::optional<fs::path> real_path(const fs::path& p) {
  char* real = ::realpath(p.c_str(), nullptr);
  if (!real) return std::nullopt;
  fs::path out(real);
  std::free(real);
  return out;
}

fs::path real_root_of(const fs::path& root) {
  return real_path(root.empty() ? fs::path(".") : root).value_or(fs::path());
}

bool lies_within(const fs::path& real_root, const fs::path& real) {
  const std::string& r = real_root.native();
  const std::string& p = real.native();
  if (r.empty()) return false;
  if (!p.starts_with(r)) return false;
  return p.size() == r.size() || r.back() == '/' || p[r.size()] == '/';
}

bool resolves_within(const fs::path& real_root, const fs::path& p) {
  auto real = real_path(p);
  return real && lies_within(real_root, *real);
}

bool would_lie_within(const fs::path& real_root, const fs::path& p) {
  // Walk up to the nearest part that exists; the names below it do not
  // exist yet, so no link can stand among them.
  fs::path existing = p;
  std::deque<fs::path> missing;
  std::optional<fs::path> real;
  while (!(real = real_path(existing))) {
    // Something there that cannot be resolved: a dangling link or a loop.
    if (something_at(existing)) return false;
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
  return lies_within(real_root, resolved);
}

bool folder_lies_within(int folder_fd, FileId root) {
  int cur = ::openat(folder_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (cur < 0) return false;
  bool inside = false;
  for (;;) {
    struct stat st;
    if (::fstat(cur, &st) != 0) break;
    if (file_id(st) == root) {
      inside = true;
      break;
    }
    int up = ::openat(cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) break;
    struct stat up_st;
    bool top = ::fstat(up, &up_st) != 0 || file_id(up_st) == file_id(st);
    ::close(cur);
    cur = up;
    if (top) break;  // the file system's root is its own parent
  }
  ::close(cur);
  return inside;
}

Result<std::string, std::string> read_text_file(const fs::path& path) {
  // The type is looked at before the open, so that no device is opened at
  // all, and again on what was opened; the open does not wait for a FIFO's
  // writer.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return err(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return err(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return err(std::string(NOT_REGULAR_FILE));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return err(errno_text(errno));
  auto fail = [&](std::string message) -> Result<std::string, std::string> {
    ::close(fd);
    return err(std::move(message));
  };
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string(NOT_REGULAR_FILE));
  if (st.st_size > MAX_TEXT_FILE_BYTES) return fail(errno_text(EFBIG));
  // Read straight into the text, sized for the whole file and one byte more
  // so that the end shows without growing it.
  std::string out(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      // A file that grows while it is read is still held to the bound.
      if (got > static_cast<size_t>(MAX_TEXT_FILE_BYTES)) return fail(errno_text(EFBIG));
      out.resize(std::min(out.size() * 2, static_cast<size_t>(MAX_TEXT_FILE_BYTES) + 1));
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  ::close(fd);
  if (!is_valid_utf8(out)) return err(std::string("stream did not contain valid UTF-8"));
  return out;
}

}  // namespace velmor::platform
