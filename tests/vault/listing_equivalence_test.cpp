// The listings read their pages on several threads; what a caller gets must
// not change with that: the same trees, rows, databases and first error as
// a plain one-thread walk written straight from the listing rules, over a
// generated vault with broken pages, odd entries and folder links.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "util/text.h"
#include "vault/private/listing.h"
#include "vault/vault.h"
#include "support/temp_vault.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------ the reference

bool nameable(const std::string& name) {
  // A name counts only if it is valid UTF-8 and contains no backslash; the odd entries include one
  // name failing each test.
  return name.find('\\') == std::string::npos && is_valid_utf8(name);
}

// Requires the extension md after the last dot, with something before that dot, so ".md" alone is
// not a page name. The comparison is case-sensitive.
bool md_name(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "md";
}

// Applies the listing rules one folder at a time on a single thread. It reads pages through the
// same vault, so ids and titles come from the same parsing as the code under test.
struct Reference {
  const Vault& vault;
  std::string real_root;

  // real_root is the canonical vault root. inside compares canonical paths against it, so a link
  // that resolves out of the vault is outside even though its own path lies in it.
  explicit Reference(const Vault& v) : vault(v) {
    std::error_code ec;
    real_root = fs::canonical(v.root, ec).string();
  }

  bool inside(const fs::path& p) const {
    std::error_code ec;
    std::string real = fs::canonical(p, ec).string();
    // The trailing slash keeps a sibling whose name merely starts with the root's from passing as
    // inside. A path that cannot be resolved counts as outside.
    return !ec && (real == real_root || real.starts_with(real_root + "/"));
  }

  // The folder's entries by name, in the listing order.
  static VaultResult<std::vector<fs::directory_entry>> entries(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return err(VaultError::io(ec.message()));
    std::vector<fs::directory_entry> out(it, fs::directory_iterator());
    // Names are ranked with listing_less on their raw bytes; stable_sort keeps the directory's own
    // order for names it ranks equal.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return listing_less(a.path().filename().native(), b.path().filename().native());
    });
    return out;
  }

  // A folder is identified by device and inode, so two paths reaching it through links are the
  // same folder. A failed stat leaves both fields zero.
  static std::pair<dev_t, ino_t> id_of(const fs::path& dir) {
    struct stat st {};
    ::stat(dir.c_str(), &st);
    return {st.st_dev, st.st_ino};
  }

  VaultResult<std::vector<TreeNode>> tree(const fs::path& dir) const {
    std::error_code ec;
    // A missing tree root, or one outside the vault, lists as empty rather than as an error.
    if (!fs::exists(dir, ec) || !inside(dir)) return std::vector<TreeNode>{};
    VELMOR_TRY(auto rel, vault.rel_path_of(dir));
    return tree_at(dir, rel, {});
  }

  VaultResult<std::vector<TreeNode>> tree_at(const fs::path& dir, const std::string& rel,
                                             std::vector<std::pair<dev_t, ino_t>> path) const {
    // Entries are read before the cycle check, so a folder that cannot be listed fails even when
    // it would be cut as a repeat.
    VELMOR_TRY(auto list, entries(dir));
    auto id = id_of(dir);
    // A folder already on the way down from the root yields no nodes, which cuts loops such as
    // hub/loop pointing back at pages. path is passed by value, so siblings do not see each
    // other's folders.
    if (std::find(path.begin(), path.end(), id) != path.end()) return std::vector<TreeNode>{};
    path.push_back(id);
    std::vector<TreeNode> out;
    for (const auto& e : list) {
      const std::string name = e.path().filename().string();
      std::error_code ec;
      // Only regular files, following links, with a nameable md name become nodes. This drops
      // fifos, dangling links, folders named like pages and links to devices.
      if (!md_name(name) || !nameable(name) || !e.is_regular_file(ec)) continue;
      std::string page_rel = rel.empty() ? name : rel + "/" + name;
      auto page = vault.read_page(page_rel);
      // A page that fails to read still gets a node, titled from its file name.
      TreeNode node{page_rel, page ? page->title : page_title({}, e.path()), {}};
      const std::string stem = name.substr(0, name.size() - 3);
      // A page's children come from the folder named after its stem beside it. A link to a folder
      // counts only if it resolves inside the vault.
      for (const auto& sub : list) {
        if (sub.path().filename() != stem || !sub.is_directory(ec)) continue;
        if (sub.is_symlink(ec) && !inside(sub.path())) continue;
        // The first error in a subtree returns at once, so the error reported is the first one met
        // in listing order.
        VELMOR_TRY(node.children, tree_at(sub.path(), rel.empty() ? stem : rel + "/" + stem, path));
      }
      out.push_back(std::move(node));
    }
    return out;
  }

  VaultResult<std::vector<Row>> rows_at(const fs::path& dir) const {
    VELMOR_TRY(auto rel, vault.rel_path_of(dir));
    VELMOR_TRY(auto list, entries(dir));
    std::vector<Row> out;
    for (const auto& e : list) {
      const std::string name = e.path().filename().string();
      std::error_code ec;
      // Rows also skip names that begin with an underscore.
      if (!md_name(name) || name[0] == '_' || !nameable(name) || !e.is_regular_file(ec)) continue;
      // A row starts with an empty id and the file-name title, and takes the page's id, title and
      // properties only if the page reads.
      Row row{rel + "/" + name, "", page_title({}, e.path()), {}};
      if (auto page = vault.read_page(row.rel_path)) {
        row.id = page->id;
        row.title = page->title;
        for (const auto& [k, v] : page->meta) {
          // The keys id, title, created and updated, compared after stripping tags, are left out
          // of the properties; the other keys keep their order.
          const YamlValue& key = k.untagged();
          if (key.is_string() && (key.as_string() == "id" || key.as_string() == "title" ||
                                  key.as_string() == "created" || key.as_string() == "updated"))
            continue;
          row.props.push_back(k, v);
        }
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  VaultResult<std::vector<Row>> rows(const std::string& db) const {
    const fs::path dir = vault.root / "databases" / db;
    std::error_code ec;
    // A missing database is not_found and one that resolves outside the vault is invalid_path,
    // checked in that order.
    if (!fs::exists(dir, ec)) return err(VaultError::not_found(db));
    if (!inside(dir)) return err(VaultError::invalid_path(db));
    return rows_at(dir);
  }

  VaultResult<std::vector<DatabaseInfo>> databases() const {
    std::vector<DatabaseInfo> out;
    const fs::path base = vault.root / "databases";
    std::error_code ec;
    if (!fs::exists(base, ec) || !inside(base)) return out;
    VELMOR_TRY(auto list, entries(base));
    for (const auto& e : list) {
      const std::string name = e.path().filename().string();
      if (!nameable(name) || !e.is_directory(ec) || !inside(e.path())) continue;
      // A folder is a database only with a readable schema. db4 has none and is skipped; the alias
      // link to db1 lists as its own database, while ext, outside the vault, does not list.
      auto schema = vault.read_schema(name);
      if (!schema) continue;
      // An error while listing a database's rows fails the whole listing rather than skipping that
      // database.
      VELMOR_TRY(auto rows, rows_at(e.path()));
      out.push_back(DatabaseInfo{name, std::move(schema).value(), rows.size()});
    }
    return out;
  }
};

// ------------------------------------------------------------ comparing

std::string describe(const YamlMapping& m) {
  std::string out;
  // Keys become their string text, or ? for others, followed by the count. That is enough to tell
  // differing property lists apart in the compared lines.
  for (const auto& [k, v] : m) out += k.untagged().is_string() ? k.untagged().as_string() : "?";
  return out + "#" + std::to_string(m.size());
}

void flatten(const std::vector<TreeNode>& nodes, int depth, std::vector<std::string>& out) {
  for (const auto& n : nodes) {
    out.push_back(std::to_string(depth) + " " + n.rel_path + " = " + n.title);
    flatten(n.children, depth + 1, out);
  }
}

template <class T>
std::vector<std::string> lines(const VaultResult<std::vector<T>>& r) {
  // An error becomes a single line holding its debug form, so a differing error fails the
  // comparison just as differing content does.
  if (!r) return {"error " + r.error().debug()};
  std::vector<std::string> out;
  if constexpr (std::is_same_v<T, TreeNode>) {
    flatten(r.value(), 0, out);
  } else if constexpr (std::is_same_v<T, Row>) {
    for (const auto& row : r.value())
      out.push_back(row.rel_path + " " + row.id + " " + row.title + " " + describe(row.props));
  } else {
    for (const auto& d : r.value())
      out.push_back(d.dir + " " + d.schema.name + " " + std::to_string(d.row_count));
  }
  return out;
}

// ------------------------------------------------------------ the vault

class ListingEquivalence : public test::TempVault {
 protected:
  void SetUp() override {
    TempVault::SetUp();
    generate();
  }
  void TearDown() override {
    // Past the path limit only descriptor-relative removal reaches.
    for (const char* parent : {"pages/hub", "pages"}) {
      int fd = ::open((vault.root / parent).c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0) continue;
      // The zz chains must be removed here, before the base teardown, because their full paths are
      // too long for path-based removal.
      remove_below(fd, "zz");
      ::close(fd);
    }
    TempVault::TearDown();
  }

  static void remove_below(int parent, const char* name) {
    // O_NOFOLLOW makes the open fail on a link, and O_DIRECTORY makes it fail on a file, so both
    // are unlinked rather than descended into.
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
      ::unlinkat(parent, name, 0);
      return;
    }
    DIR* d = ::fdopendir(fd);
    // Names are gathered before anything is removed, so deleting does not disturb the readdir
    // stream.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
        names.push_back(e->d_name);
    }
    for (const auto& n : names) remove_below(::dirfd(d), n.c_str());
    ::closedir(d);
    ::unlinkat(parent, name, AT_REMOVEDIR);
  }

  std::string page_text(const std::string& title) {
    // One page in five is broken: bad YAML, invalid UTF-8, no front matter, or a non-string title.
    // The rest are well formed with a random id.
    switch (rng_() % 20) {
      case 0:
        return "---\ntitle: [\n---\nbroken\n";
      case 1:
        return "reuni\xe3o latin-1\n";
      case 2:
        return "no front matter\n";
      case 3:
        return "---\ntitle: 42\nStatus: x\n---\n";
      default:
        return "---\nid: ID" + std::to_string(rng_() % 1000) + "\ntitle: " + title +
               "\nStatus: s\ntags:\n- a\n---\nbody\n";
    }
  }

  // Now and then, an entry that is not a plain page beside the pages.
  void odd_entry(const fs::path& dir) {
    const std::string n = std::to_string(counter_++);
    switch (rng_() % 9) {
      case 0:
        ASSERT_EQ(::mkfifo((dir / ("fifo" + n + ".md")).c_str(), 0644), 0);
        break;
      case 1:
        fs::create_symlink(dir / "gone.md", dir / ("dangling" + n + ".md"));
        break;
      case 2:
        fs::create_directory(dir / ("folder" + n + ".md"));
        break;
      case 3:
        fs::create_symlink("/dev/zero", dir / ("zero" + n + ".md"));
        break;
      case 4:
        std::ofstream(dir / ("nome\xff" + n + ".md")) << "x";
        break;
      case 5:
        std::ofstream(dir / ("back\\slash" + n + ".md")) << "x";
        break;
      case 6:
        std::ofstream(dir / ("_hidden" + n + ".md")) << "x";
        break;
      case 7:
        std::ofstream(dir / ("notes" + n + ".txt")) << "x";
        break;
      default:
        break;
    }
  }

  void pages_in(const fs::path& dir, int depth) {
    fs::create_directories(dir);
    // The top folder always holds 250 pages, which the size check in expect_same relies on. Nested
    // folders hold 0 to 6 pages, and a page gets a sub-page folder about one time in three, down
    // to depth 3.
    const size_t count = depth == 0 ? 250 : rng_() % 7;
    for (size_t i = 0; i < count; ++i) {
      const std::string stem = "p" + std::to_string(counter_++);
      std::ofstream(dir / (stem + ".md"), std::ios::binary) << page_text("Page " + stem);
      if (depth < 3 && rng_() % 3 == 0) pages_in(dir / stem, depth + 1);
      if (rng_() % 8 == 0) odd_entry(dir);
    }
  }

  void generate() {
    const fs::path pages = vault.root / "pages";
    pages_in(pages, 0);
    // Folder links: to a sibling's sub-pages, back up the path, out of the
    // vault, and out and back in.
    std::ofstream(pages / "hub.md") << "";
    pages_in(pages / "hub", 1);
    std::ofstream(pages / "hub" / "loop.md") << "";
    // loop points back at pages, sib at hub, out leaves the vault, and back leaves and then
    // re-enters at hub. The walk must follow some links, cut cycles and refuse the outside.
    fs::create_directory_symlink("..", pages / "hub" / "loop");
    std::ofstream(pages / "sib.md") << "";
    fs::create_directory_symlink("hub", pages / "sib");
    std::ofstream(pages / "out.md") << "";
    std::ofstream(outside_ / "secret.md") << "";
    fs::create_directory_symlink(outside_, pages / "out");
    fs::create_directory_symlink(pages / "hub", outside_ / "back");
    std::ofstream(pages / "back.md") << "";
    fs::create_directory_symlink(outside_ / "back", pages / "back");

    const fs::path dbs = vault.root / "databases";
    for (int d = 0; d < 6; ++d) {
      const fs::path db = dbs / ("db" + std::to_string(d));
      fs::create_directories(db);
      // db4 gets no schema, so it has rows but is not a database.
      if (d != 4) std::ofstream(db / "_schema.yaml") << "name: D" << d << "\nproperties: []\n";
      const size_t rows = 20 + rng_() % 300;
      for (size_t i = 0; i < rows; ++i) {
        std::ofstream(db / ("r" + std::to_string(counter_++) + ".md"), std::ios::binary)
            << page_text("Row");
        if (rng_() % 8 == 0) odd_entry(db);
      }
    }
    // alias points at db1 inside the vault; ext points at a folder outside it.
    fs::create_directory_symlink("db1", dbs / "alias");
    fs::create_directories(outside_ / "db");
    std::ofstream(outside_ / "db" / "_schema.yaml") << "name: Out\nproperties: []\n";
    std::ofstream(outside_ / "db" / "r.md") << "";
    fs::create_directory_symlink(outside_ / "db", dbs / "ext");
  }

  // A chain of sub-page folders whose path grows past the system's limit,
  // made level by level; listing the last folder fails.
  void too_long_chain(const fs::path& parent, const std::string& top) {
    std::ofstream(parent / (top + ".md")) << "";
    // Twenty-four levels of 200-byte names give a path of about 4800 bytes. Descriptor-relative
    // calls build the chain because the full path becomes too long to use.
    const std::string seg(200, 'l');
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string name = top;
    for (int level = 0; level < 24; ++level) {
      ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
      int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      ASSERT_GE(next, 0);
      fd = next;
      name = seg;
      int page = ::openat(fd, (seg + ".md").c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(page, 0);
      ::close(page);
    }
    ::close(fd);
  }

  void expect_same(const std::string& when) {
    Reference ref(vault);
    const auto want_tree = lines(ref.tree(vault.root / "pages"));
    const auto want_dbs = lines(ref.databases());
    // A good reference has more than 250 lines unless it failed, which guards against comparing
    // two empty results.
    ASSERT_TRUE(want_tree.size() > 250u || want_tree[0].starts_with("error")) << when;
    // Thread counts 1, 3 and 8 must all match the serial walk, including which error wins when
    // several subtrees fail.
    for (unsigned threads : {1u, 3u, 8u}) {
      ASSERT_EQ(lines(list_tree_on(vault, vault.root / "pages", threads)), want_tree)
          << when << ", " << threads << " threads";
      ASSERT_EQ(lines(list_databases_on(vault, threads)), want_dbs)
          << when << ", " << threads << " threads";
      // none does not exist, so its not_found error must match as well; alias and ext check the
      // inside rule for database links.
      for (std::string db : {"db0", "db1", "db3", "db4", "alias", "ext", "none"}) {
        ASSERT_EQ(lines(list_rows_on(vault, db, threads)), lines(ref.rows(db)))
            << when << ", " << db << ", " << threads << " threads";
      }
    }
    // The public listings must match too, whatever thread count they choose.
    EXPECT_EQ(lines(vault.list_tree(vault.root / "pages")), want_tree) << when;
    EXPECT_EQ(lines(vault.list_databases()), want_dbs) << when;
  }

  std::mt19937 rng_{20240501};
  size_t counter_ = 0;
  // outside_ is declared after outside_dir_, and members initialise in declaration order, so the
  // path is read from a constructed directory.
  test::TempDir outside_dir_{"outside"};  // beside the vault, for links that leave it
  const fs::path outside_ = outside_dir_.path();
};

TEST_F(ListingEquivalence, SameAsTheSerialWalk) {
  expect_same("generated vault");
  // Folders that cannot be listed, deep in two subtrees: the first in the
  // listing order is the error, however the threads meet them.
  too_long_chain(vault.root / "pages" / "hub", "zz");
  too_long_chain(vault.root / "pages", "zz");
  Reference ref(vault);
  auto tree = ref.tree(vault.root / "pages");
  ASSERT_FALSE(tree.ok());
  // Both chains end in folders the system refuses to list; the reference reports the first of them
  // in listing order.
  EXPECT_EQ(tree.error().display(), "io error: File name too long");
  expect_same("with folders past the path limit");
  // The search walk, which start-up needs, passes over the folders it
  // cannot list and keeps the rest.
  auto all = collect_markdown(vault.root, vault.root);
  ASSERT_TRUE(all.ok()) << all.error().display();
  // hub.md and the top zz.md are still found, even though folders below them cannot be listed.
  for (const char* rel : {"pages/hub.md", "pages/zz.md"})
    EXPECT_NE(std::find(all->begin(), all->end(), rel), all->end()) << rel;
  // The hub's chain too, under whichever path to the hub the walk met first.
  EXPECT_EQ(std::count_if(all->begin(), all->end(),
                          [](const std::string& p) { return p.ends_with("/zz.md"); }),
            2);
}

}  // namespace
}  // namespace velmor
