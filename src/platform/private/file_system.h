// What file_system.cpp gives the watcher's walk alone. Private to the
// platform module.
#pragma once
#ifndef VELMOR_PLATFORM_INTERNALS
#error "platform/private/ belongs to the platform module: include platform/file_system.h"
#endif

#include "platform/file_system.h"

namespace velmor::platform {

// lies_within's question for an open folder, answered by identity: whether
// `folder_fd` is the folder `root` or lies below it. Its parents are climbed by "..", by
// descriptor, so the answer holds for folders of any path length (where no real path can be
// spelled) and sees the real folders whatever links led there.
bool folder_lies_within(int folder_fd, FileId root);

}  // namespace velmor::platform
