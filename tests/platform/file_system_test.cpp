// The one "inside a folder" rule, by whole path components.
#include "platform/file_system.h"

#include <gtest/gtest.h>

namespace velmor::platform {
namespace {

// Only whole components count: "/v/vaults" is not inside "/v/vault". A root holds itself, "/"
// holds every absolute path, and an empty root holds nothing.
TEST(FileSystem, LiesWithinComparesWholeComponents) {
  struct Case {
    const char* root;
    const char* path;
    bool inside;
  } cases[] = {
      {"/v/vault", "/v/vault", true},
      {"/v/vault", "/v/vault/pages/a.md", true},
      {"/v/vault", "/v/vaults/a.md", false},
      {"/v/vault", "/v/vaul", false},
      {"/v/vault", "/v", false},
      {"/", "/", true},
      {"/", "/etc/passwd", true},
      {"", "/v/vault", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lies_within(c.root, c.path), c.inside) << c.root << " holds " << c.path;
}

}  // namespace
}  // namespace velmor::platform
