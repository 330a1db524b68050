// A page write that runs out of space fails with Io and leaves the page as
// it was: the text is written to a temporary file and renamed over it.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "support/temp_vault.h"
#include "vault/vault.h"

namespace velmor {
namespace {

class FullDisk : public test::TempVault {
 protected:
  void SetUp() override {
    TempVault::SetUp();
    mount_point_ = vault.root / "small";
    std::filesystem::create_directory(mount_point_);
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
    vault.root = mount_point_;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    vault.root = mount_point_.parent_path();
    TempVault::TearDown();
  }

  // Fills the file system until a write fails for lack of space.
  void fill() {
    std::ofstream filler(mount_point_ / "filler", std::ios::binary);
    std::string block(4096, 'f');
    for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), block.size()), filler.flush();
  }

  std::filesystem::path mount_point_;
  bool mounted_ = false;
};

TEST_F(FullDisk, WritePageKeepsTheOldText) {
  ASSERT_TRUE(vault.ensure_structure().ok());
  auto page = vault.create_page(std::nullopt, "Plano");
  ASSERT_TRUE(page.ok()) << page.error().display();
  ASSERT_TRUE(vault.write_page(page->rel_path, "the old body\n", std::nullopt).ok());
  const std::string before = get("pages/plano.md");
  fill();

  auto r = vault.write_page(page->rel_path, std::string(32 * 1024, 'n'), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "io error: No space left on device");
  EXPECT_EQ(get("pages/plano.md"), before);
  auto read = vault.read_page(page->rel_path);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->body, "the old body\n");
  // The temporary file is gone.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(vault.root / "pages")) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"plano.md"});

  // Retitling writes the same way: the page keeps its name and text.
  auto renamed = vault.rename_page(page->rel_path, "Plano " + std::string(40 * 1024, 'T'));
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().display(), "io error: No space left on device");
  EXPECT_EQ(get("pages/plano.md"), before);
}

}  // namespace
}  // namespace velmor
