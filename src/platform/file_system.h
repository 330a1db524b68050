// Small questions put to the file system, asked the same way everywhere:
// whether something is at a path, where a path really leads and whether
// that lies inside a folder, and reading a whole file as UTF-8 text.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace velmor::platform {

// --- existence (a failure to look counts as nothing) ---

// Whether a file or folder is at `p`, links followed: a dangling link is
// nothing.
bool exists_following(const std::filesystem::path& p);
// Whether anything at all stands at `p`, a dangling link included.
bool something_at(const std::filesystem::path& p);
// Whether `p` is a folder, links followed.
bool is_folder(const std::filesystem::path& p);

// Creates the folder `p` with every missing folder above it (nothing to do
// when it is there); fails with the system's text.
Result<Ok, std::string> create_folders(const std::filesystem::path& p);

// --- real paths ---

// `p` with every link resolved, or nothing when a part of it is missing, a
// link on the way dangles or loops, or the path is past the system's limit.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& p);
// The real path of a folder as it was given to the program: an empty one
// is the working folder. Empty when it cannot be resolved.
std::filesystem::path real_root_of(const std::filesystem::path& root);

// Whether the real path `real` is the folder `real_root` or lies below it,
// compared by whole components. An empty `real_root` holds nothing. This
// is the one "inside" rule; the two below differ only in how they find
// the real place of what they are asked about.
bool lies_within(const std::filesystem::path& real_root, const std::filesystem::path& real);

// Whether `p`, with every link resolved, lies within `real_root`. `p` must
// exist: one that cannot be resolved is not inside.
bool resolves_within(const std::filesystem::path& real_root, const std::filesystem::path& p);

// The same for a path that need not exist yet, as a write asks it: the
// names below the nearest part that exists are taken as they stand (none
// of them can be a link). A dangling link or a loop on the way, or a ".."
// among the missing names, is not inside. A relative `p` is taken from the
// working folder.
bool would_lie_within(const std::filesystem::path& real_root, const std::filesystem::path& p);

// A file's identity: its device and inode.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

inline FileId file_id(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// --- whole files ---

// Reads a whole file as UTF-8 text. Only regular files are read: a folder
// fails with the system's "Is a directory", a FIFO or device with "not a
// regular file" (none is opened for long or read forever), a file over
// 256 MiB with "File too large", text that is not UTF-8 with "stream did
// not contain valid UTF-8"; any other failure with the system's text.
Result<std::string, std::string> read_text_file(const std::filesystem::path& path);

}  // namespace velmor::platform
