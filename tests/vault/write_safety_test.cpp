// The store's writes on real folders: nothing written, moved or deleted
// through a link to outside the vault; saves that respect the file they
// replace; names that are never taken twice; one writer at a time per page.
// Runs as whoever runs it; as root the suite is run a second time as an
// unprivileged user, and the cases that differ say so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "support/temp_vault.h"
#include "vault/vault.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using Kind = VaultError::Kind;

// Checks that the vault's writing operations on a real folder never write, move or delete anything
// outside the vault through a link. It also checks that saves keep a page's mode, owner and inode
// rules, that new files never take an existing name, and that concurrent writers neither collide
// nor lose changes. Each test gets a sibling "-outside" folder that links point into, and snapshot
// compares that folder before and after. The Op tables wrap each mutating call with drop into a
// VaultResult<Ok> so every operation can be run the same way on each path. Some expectations
// differ when the process runs as root.
bool is_root() { return ::geteuid() == 0; }

struct stat stat_of(const fs::path& p) {
  // Zero-initialised, so a stat that fails returns all-zero fields rather than garbage.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

// Every name under a folder with its bytes (links shown as "-> target").
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // With the error_code forms, an unreadable entry ends or skips the walk instead of throwing.
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    std::string rel = fs::relative(p, dir).string();
    // Links are checked first and recorded by their target text, so a link to a file is not read
    // through.
    if (fs::is_symlink(fs::symlink_status(p))) {
      out[rel] = "-> " + fs::read_symlink(p).string();
    } else if (fs::is_directory(p)) {
      out[rel] = "/";
    } else {
      std::ifstream in(p, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      out[rel] = ss.str();
    }
  }
  return out;
}

class WriteSafety : public test::TempVault {
 protected:
  void SetUp() override {
    TempVault::SetUp();
    // A sibling of the vault root, outside it, so links can lead out of the vault.
    outside_ = vault.root.string() + "-outside";
    fs::create_directories(outside_ / "dir" / "p");
    write(outside_ / "victim.md", "---\ntitle: Victim\n---\nkeep me\n");
    write(outside_ / "dir" / "p.md", "---\ntitle: P\n---\nouter page\n");
    write(outside_ / "dir" / "p" / "sub.md", "outer sub-page\n");
    write(outside_ / "dir" / "_schema.yaml", "name: Ext\nproperties: []\n");
    // Each test starts from the vault's standard layout.
    ASSERT_TRUE(vault.ensure_structure().ok());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(outside_, ec);
    TempVault::TearDown();
  }
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  void link(const fs::path& target, const std::string& rel) {
    fs::create_directories(at(rel).parent_path());
    // A relative target is resolved from the link's own folder, not from the vault root.
    fs::create_symlink(target, at(rel));
  }

  fs::path outside_;
};

// One call of every operation that writes, moves or deletes, on `rel`.
struct Op {
  const char* name;
  std::function<VaultResult<Ok>(const Vault&, const std::string&)> run;
};

template <class T>
VaultResult<Ok> drop(VaultResult<T> r) {
  // Keeps only the error and drops the success value, so operations with different result types
  // share one signature.
  if (!r.ok()) return err(std::move(r).error());
  return Ok{};
}

// Every operation here may write, move or delete the page at rel or its sub-page folder.
const Op PAGE_OPS[] = {
    {"write_page",
     [](const Vault& v, const std::string& rel) { return drop(v.write_page(rel, "x", "T")); }},
    {"set_row_property",
     [](const Vault& v, const std::string& rel) {
       return v.set_row_property(rel, "Status", YamlValue::string("x"));
     }},
    {"update_page",
     [](const Vault& v, const std::string& rel) {
       return drop(v.update_page(rel, [](FrontMatterDoc& d) { d.body = "x"; }));
     }},
    {"rename_page",
     [](const Vault& v, const std::string& rel) { return drop(v.rename_page(rel, "Novo")); }},
    {"create_page under it",
     [](const Vault& v, const std::string& rel) { return drop(v.create_page(rel, "Filha")); }},
    {"delete_page", [](const Vault& v, const std::string& rel) { return v.delete_page(rel); }},
};

TEST_F(WriteSafety, NothingLeavesTheVaultThroughALink) {
  link(outside_ / "victim.md", "pages/x.md");
  link(outside_ / "dir", "pages/linked");
  put("pages/own.md", "---\ntitle: Own\n---\nmine\n");
  link(outside_ / "dir" / "p", "pages/own");
  link(outside_ / "dir", "databases/ext");
  const auto before = snapshot(outside_);

  struct Case {
    const char* rel;
    std::set<std::string> allowed;  // operations that write nothing outside
  } cases[] = {
      // A sub-page of x.md would live in the vault's own pages/x/.
      {"pages/x.md", {"create_page under it"}},
      {"pages/linked/p.md", {}},
      // Its sub-page folder leads out; the page itself may be written.
      {"pages/own.md", {"write_page", "set_row_property", "update_page"}},
  };
  for (const auto& c : cases) {
    for (const Op& op : PAGE_OPS) {
      // Operations listed as allowed write nothing outside for that path and are skipped. Every
      // other one must fail with "invalid path" naming the path exactly.
      if (c.allowed.count(op.name)) continue;
      SCOPED_TRACE(std::string(op.name) + " " + c.rel);
      auto r = op.run(vault, c.rel);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().display(), std::string("invalid path: ") + c.rel);
    }
  }
  // databases/ext links out of the vault, so adding a row there is refused.
  auto row = vault.create_row("ext", "Linha");
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.error().display(), "invalid path: ext");
  EXPECT_EQ(snapshot(outside_), before);
  EXPECT_EQ(get("pages/own.md"), "---\ntitle: Own\n---\nmine\n");
  // The refused operations also left the link itself in place rather than replacing it.
  EXPECT_TRUE(fs::is_symlink(at("pages/x.md")));

  // A "pages" folder that leads out takes no new page.
  fs::remove_all(at("pages"));
  // Now the pages folder itself is a link that leads out.
  link(outside_ / "dir", "pages");
  auto top = vault.create_page(std::nullopt, "Nova");
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error().display(), "invalid path: pages");
  EXPECT_EQ(snapshot(outside_), before);
}

TEST_F(WriteSafety, LinksThatStayInsideKeepWorking) {
  put("pages/real.md", "---\ntitle: Real\n---\nold\n");
  // A relative link within pages/, pointing at real.md.
  link("real.md", "pages/alias.md");
  put("elsewhere/inner.md", "---\ntitle: Inner\n---\n");
  link(at("elsewhere"), "pages/folder");
  put("databases/real/_schema.yaml", "name: Real\nproperties: []\n");
  link("real", "databases/alias");

  ASSERT_TRUE(vault.write_page("pages/alias.md", "new", std::nullopt).ok());
  EXPECT_TRUE(fs::is_symlink(at("pages/alias.md")));
  // The write goes through the link into its target, and the link survives.
  EXPECT_EQ(vault.read_page("pages/real.md")->body, "new");
  ASSERT_TRUE(vault.set_row_property("pages/folder/inner.md", "K", YamlValue::string("v")).ok());
  auto sub = vault.create_page("pages/folder/inner.md", "Sub");
  ASSERT_TRUE(sub.ok()) << sub.error().display();
  // The sub-page is made beside the link's target, inside the vault's elsewhere/ folder.
  EXPECT_TRUE(exists("elsewhere/inner/sub.md"));
  auto row = vault.create_row("alias", "Linha");
  ASSERT_TRUE(row.ok()) << row.error().display();
  EXPECT_TRUE(exists("databases/real/linha.md"));
  ASSERT_TRUE(vault.delete_page("pages/folder/inner.md").ok());
  // Deleting through the folder link removes the real file and its sub-page folder.
  EXPECT_FALSE(exists("elsewhere/inner.md"));
  EXPECT_FALSE(exists("elsewhere/inner"));
}

TEST_F(WriteSafety, DanglingLinksAndTheRootAreNoPages) {
  link(outside_ / "missing.md", "pages/dang.md");
  // A dangling link where the sub-page folder would be.
  link("nowhere", "pages/dang");
  struct Case {
    const char* what;
    std::function<VaultResult<Ok>()> run;
    const char* message;
  } cases[] = {
      {"delete", [&] { return vault.delete_page("pages/dang.md"); }, "not found: pages/dang.md"},
      {"rename", [&] { return drop(vault.rename_page("pages/dang.md", "X")); },
       "not found: pages/dang.md"},
      {"create under", [&] { return drop(vault.create_page("pages/dang.md", "C")); },
       "not found: pages/dang.md"},
      {"parent \"\"", [&] { return drop(vault.create_page("", "C")); }, "invalid path: "},
      {"parent .", [&] { return drop(vault.create_page(".", "C")); }, "invalid path: ."},
      {"parent ./", [&] { return drop(vault.create_page("./", "C")); }, "invalid path: ./"},
  };
  // Nothing under the vault, links included, may change across these failures.
  const auto before = snapshot(vault.root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), c.message);
  }
  EXPECT_EQ(snapshot(vault.root), before);  // the links stay, nothing is made
  // No operation created the dangling link's target.
  EXPECT_FALSE(fs::exists(outside_ / "missing.md"));
}

// The two writers that rewrite an existing page, with what each leaves.
const Op SAVES[] = {
    {"write_page",
     [](const Vault& v, const std::string& rel) {
       return drop(v.write_page(rel, "saved\n", std::nullopt));
     }},
    {"set_row_property",
     [](const Vault& v, const std::string& rel) {
       return v.set_row_property(rel, "Status", YamlValue::string("saved"));
     }},
};

TEST_F(WriteSafety, SavesRespectTheFileTheyReplace) {
  const std::string original = "---\ntitle: A\n---\nold\n";
  struct Case {
    const char* what;
    mode_t file_mode;
    mode_t folder_mode;
    bool second_link;
    bool fails;      // with "io error: Permission denied"
    bool same_file;  // written in place: the inode stays
  } cases[] = {
      {"ordinary page", 0644, 0755, false, false, false},
      // Root may write any file, in place or not; others may not write a
      // read-only one.
      {"read-only page", 0444, 0755, false, !is_root(), false},
      {"writable page, read-only folder", 0644, 0555, false, false, !is_root()},
      {"page with a second name", 0644, 0755, true, false, true},
  };
  for (const auto& c : cases) {
    for (const Op& save : SAVES) {
      SCOPED_TRACE(std::string(c.what) + " / " + save.name);
      fs::remove_all(at("pages"));
      put("pages/p.md", original);
      // A hard link gives the page a second name that shares its inode.
      if (c.second_link) fs::create_hard_link(at("pages/p.md"), at("pages/other.md"));
      ASSERT_EQ(::chmod(at("pages/p.md").c_str(), c.file_mode), 0);
      const struct stat before = stat_of(at("pages/p.md"));
      // The folder's mode is set only after the page's inode is recorded.
      ASSERT_EQ(::chmod(at("pages").c_str(), c.folder_mode), 0);

      auto r = save.run(vault, "pages/p.md");
      ::chmod(at("pages").c_str(), 0755);
      const struct stat after = stat_of(at("pages/p.md"));
      if (c.fails) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), "io error: Permission denied");
        EXPECT_EQ(get("pages/p.md"), original);
      } else {
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_NE(get("pages/p.md").find("saved"), std::string::npos);
      }
      // The page's permission bits, special bits included, are the same after the save whether the
      // file was replaced or written in place.
      EXPECT_EQ(after.st_mode & 07777, c.file_mode);
      // Without root, a read-only folder forces an in-place write, so the inode stays. A
      // replacement gets a new inode. A failed save leaves the old file, and so the old inode.
      EXPECT_EQ(after.st_ino == before.st_ino, c.same_file || c.fails);
      if (c.second_link) {
        // A page written in place updates both names of a hard-linked file.
        EXPECT_EQ(get("pages/other.md"), get("pages/p.md"));
      }
      // No temporary file is left beside the page.
      std::set<std::string> names;
      for (auto& e : fs::directory_iterator(at("pages"))) names.insert(e.path().filename());
      const std::set<std::string> want =
          c.second_link ? std::set<std::string>{"p.md", "other.md"} : std::set<std::string>{"p.md"};
      // Only the page (and its second name) remain, so no temporary file is left.
      EXPECT_EQ(names, want);
    }
  }
}

TEST_F(WriteSafety, SavesKeepOwnerAndGroup) {
  if (!is_root()) GTEST_SKIP() << "only root can hand a page to another user";
  for (const Op& save : SAVES) {
    SCOPED_TRACE(save.name);
    put("pages/theirs.md", "---\ntitle: A\n---\nold\n");
    // The file is handed to another user and group id so the test can check that a save keeps
    // them.
    ASSERT_EQ(::chown(at("pages/theirs.md").c_str(), 65534, 65534), 0);
    // 02640 includes the set-group-id bit, which is compared along with the permission bits below.
    ASSERT_EQ(::chmod(at("pages/theirs.md").c_str(), 02640), 0);
    ASSERT_TRUE(save.run(vault, "pages/theirs.md").ok());
    const struct stat st = stat_of(at("pages/theirs.md"));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 02640u);
  }
}

TEST_F(WriteSafety, NewFilesNeverReplaceAName) {
  put("pages/taken.md", "mine");
  link("gone", "pages/dangling.md");
  for (const char* name : {"taken.md", "dangling.md"}) {
    SCOPED_TRACE(name);
    // An existing file, or a dangling link, blocks the name, and the file is not created.
    auto created = create_file_atomic(at(std::string("pages/") + name), "new");
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().kind, Kind::AlreadyExists);
    put("pages/from.md", "moving");
    // Moving onto a taken name fails the same way and leaves the source file where it was.
    auto moved = move_no_replace(at("pages/from.md"), at(std::string("pages/") + name));
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().kind, Kind::AlreadyExists);
    EXPECT_EQ(get("pages/from.md"), "moving");
  }
  EXPECT_EQ(get("pages/taken.md"), "mine");
  // The dangling link was not replaced.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(at("pages/dangling.md"))));
  ASSERT_TRUE(create_file_atomic(at("pages/fresh.md"), "new").ok());
  EXPECT_EQ(get("pages/fresh.md"), "new");
}

// Many threads at once on one name: every page and row keeps its own file.
TEST_F(WriteSafety, ConcurrentCreatesAndRenamesTakeDistinctNames) {
  put("databases/db/_schema.yaml", "name: Db\nproperties: []\n");
  // 8 threads with 12 rounds each, so 96 of each kind of result are expected.
  constexpr int THREADS = 8, EACH = 12;
  for (int i = 0; i < THREADS * EACH; ++i)
    put("pages/src-" + std::to_string(i) + ".md", "---\ntitle: S\n---\nbody " + std::to_string(i));

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        int n = t * EACH + i;
        if (!vault.create_page(std::nullopt, "Same").ok()) ++failures;
        if (!vault.create_row("db", "Same").ok()) ++failures;
        // Each rename moves the thread's own source page, and all of them target the slug "moved".
        if (!vault.rename_page("pages/src-" + std::to_string(n) + ".md", "Moved").ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  std::set<std::string> ids, bodies;
  size_t same = 0, moved = 0, rows = 0;
  for (auto& e : fs::directory_iterator(at("pages"))) {
    std::string name = e.path().filename();
    auto page = vault.read_page("pages/" + name);
    ASSERT_TRUE(page.ok()) << name;
    // Counts pages by file-name prefix; the comma operator also records the id or body.
    if (name.rfind("same", 0) == 0) ++same, ids.insert(page->id);
    if (name.rfind("moved", 0) == 0) ++moved, bodies.insert(page->body);
  }
  for (auto& e : fs::directory_iterator(at("databases/db")))
    if (e.path().filename().string().rfind("same", 0) == 0) ++rows;
  EXPECT_EQ(same, size_t{THREADS * EACH});
  // 96 distinct ids mean no create overwrote another page's file.
  EXPECT_EQ(ids.size(), size_t{THREADS * EACH});
  EXPECT_EQ(moved, size_t{THREADS * EACH});
  EXPECT_EQ(bodies.size(), size_t{THREADS * EACH});  // no page's text was lost
  // 96 rows mean no row was created on a name already taken.
  EXPECT_EQ(rows, size_t{THREADS * EACH});
}

// Read-modify-writes of one page from several threads, under three
// spellings of its path, lose none of each other's changes.
TEST_F(WriteSafety, WritersOfOnePageNeverInterleave) {
  put("pages/p.md", "---\ntitle: P\n---\n");
  link("p.md", "pages/alias.md");
  constexpr int THREADS = 6, EACH = 40;
  const char* spellings[] = {"pages/p.md", "pages/./p.md", "pages/alias.md"};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      // Even threads take spellings 0, 2 and 1; odd threads take 1, 0 and 2. So both kinds of
      // writer use all three spellings of the path.
      const std::string rel = spellings[t % 3];
      for (int i = 0; i < EACH; ++i) {
        std::string mark = std::to_string(t) + "." + std::to_string(i);
        if (t % 2 == 0) {
          // A failed ASSERT here ends only this thread's lambda, not the whole test.
          ASSERT_TRUE(
              vault.update_page(rel, [&](FrontMatterDoc& d) { d.body += mark + "\n"; }).ok());
        } else {
          ASSERT_TRUE(vault.set_row_property(rel, "k" + mark, YamlValue::string(mark)).ok());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  auto page = vault.read_page("pages/p.md");
  ASSERT_TRUE(page.ok());
  std::set<std::string> lines;
  std::stringstream body(page->body);
  for (std::string line; std::getline(body, line);) lines.insert(line);
  for (int t = 0; t < THREADS; ++t) {
    for (int i = 0; i < EACH; ++i) {
      std::string mark = std::to_string(t) + "." + std::to_string(i);
      if (t % 2 == 0) {
        // Every appended line must survive, so no update wrote over another thread's change.
        EXPECT_TRUE(lines.count(mark)) << mark;
      } else {
        // Every key set by an odd thread must still be in the page's front matter.
        EXPECT_NE(page->meta.get("k" + mark), nullptr) << mark;
      }
    }
  }
}

}  // namespace
}  // namespace velmor
