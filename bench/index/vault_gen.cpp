/*
 * Builds a reproducible test vault from one seeded 64-bit Mersenne Twister. The constructor draws
 * a vocabulary of unique made-up words from syllable tables, puts shorter words first with local
 * shuffling, and precomputes running sums of 1/rank weights. word() samples that Zipf
 * distribution, and sentence(), title() and page_text() compose its draws into markdown with
 * optional YAML front matter. write_vault writes the database folders, then places each page in
 * the page tree, in a database, or under an earlier top-level page. Every random choice goes
 * through rng_ in a fixed order, so reordering calls changes the vault a given seed produces.
 */
#include "vault_gen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <unordered_set>

namespace velmor::bench {
namespace {

namespace fs = std::filesystem;

// Syllable pieces that make words look Portuguese: onsets, vowels (with
// their accented forms) and endings.
constexpr std::string_view ONSETS[] = {"",   "b",  "c",  "d",  "f",  "g",  "j",  "l",  "m",
                                       "n",  "p",  "r",  "s",  "t",  "v",  "br", "cr", "pr",
                                       "tr", "ch", "lh", "nh", "qu", "gu", "pl", "fr", "x"};
// "a", "e" and "o" appear twice, so they are drawn more often than the other vowels; the accented
// forms are multi-byte UTF-8.
constexpr std::string_view VOWELS[] = {"a", "e", "i", "o", "u", "a", "e", "o",
                                       "ã", "é", "ê", "ó", "í", "á", "ô", "ú"};
// Four of the nine codas are empty, so a syllable that draws a coda still ends in its vowel four
// times in nine.
constexpr std::string_view CODAS[] = {"", "", "", "", "s", "r", "l", "m", "n"};
constexpr std::string_view ENDINGS[] = {"",      "",     "",     "",    "ção",  "ções",
                                        "mente", "dade", "ar",   "er",  "ir",   "ado",
                                        "ida",   "inho", "eiro", "oso", "agem", "ência"};
constexpr std::string_view DATABASES[] = {"meetings", "projetos", "tarefas", "contatos"};
constexpr std::string_view STATUSES[] = {"Planejada", "Em andamento", "Concluída"};

// Only an ASCII lowercase first byte is raised; a word that starts with an accented letter comes
// back unchanged.
std::string capitalized(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
  return word;
}

// Keeps ASCII digits and letters (lowercased), turns a space into one hyphen unless the slug is
// empty or already ends in one, and drops every other byte, including both bytes of an accented
// letter; an empty result becomes "pagina". Example: "Ação Boa" gives "ao-boa".
std::string slug_of(std::string_view title) {
  std::string slug;
  for (char c : title) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
      slug += c;
    } else if (u >= 'A' && u <= 'Z') {
      slug += static_cast<char>(u + 32);
    } else if (u == ' ' && !slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  return slug.empty() ? "pagina" : slug;
}

}  // namespace

// The folder is created first so that a path under a new folder can be opened; failure is detected
// after the write through the stream state and reported as std::runtime_error.
void write_file(const fs::path& path, std::string_view contents) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

VaultGenerator::VaultGenerator(uint64_t seed, size_t vocabulary_size) : rng_(seed) {
  std::unordered_set<std::string> seen;
  words_.reserve(vocabulary_size);
  // The set rejects duplicates, so the loop runs until exactly vocabulary_size distinct words are
  // collected.
  while (words_.size() < vocabulary_size) {
    std::string w = make_word();
    if (seen.insert(w).second) words_.push_back(std::move(w));
  }
  // Short words are the frequent ones in natural text.
  std::stable_sort(words_.begin(), words_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  // Shuffle nearby ranks so that frequency is not purely length.
  for (size_t i = 0; i + 1 < words_.size(); ++i) {
    // Each rank swaps with one drawn from the next 200 positions, itself included, and the window
    // narrows near the end: with 20000 words, i = 19990 draws from a window of 10.
    std::swap(words_[i], words_[i + below(std::min<size_t>(200, words_.size() - i))]);
  }
  cumulative_.reserve(words_.size());
  double sum = 0;
  // Rank r gets weight 1/r; with three words the running sums are 1, 1.5 and about 1.833.
  for (size_t rank = 1; rank <= words_.size(); ++rank) {
    sum += 1.0 / static_cast<double>(rank);
    cumulative_.push_back(sum);
  }
}

size_t VaultGenerator::below(size_t n) { return static_cast<size_t>(rng_() % n); }

std::string VaultGenerator::make_word() {
  std::string w;
  // 1, plus 0 to 2, plus 1 with chance one in four, gives 1 to 4 syllables.
  size_t syllables = 1 + below(3) + (below(4) == 0 ? 1 : 0);
  for (size_t i = 0; i < syllables; ++i) {
    w += ONSETS[below(std::size(ONSETS))];
    w += VOWELS[below(std::size(VOWELS))];
    // The last syllable always draws a coda; the others draw one with chance one in three.
    if (i + 1 == syllables || below(3) == 0) w += CODAS[below(std::size(CODAS))];
  }
  w += ENDINGS[below(std::size(ENDINGS))];
  return w;
}

const std::string& VaultGenerator::word() {
  // The top 53 bits of the draw, scaled by 2^-53, give a uniform double in [0, 1), which is then
  // stretched to the total weight. lower_bound finds the first rank whose running sum reaches it:
  // with sums 1, 1.5 and 1.833, u = 1.2 selects the second word.
  double u = static_cast<double>(rng_() >> 11) * 0x1.0p-53 * cumulative_.back();
  size_t i = static_cast<size_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), u) -
                                 cumulative_.begin());
  // The clamp keeps the index inside the vocabulary if rounding ever puts u past the last sum.
  return words_[std::min(i, words_.size() - 1)];
}

std::string VaultGenerator::sentence() {
  std::string s = capitalized(word());
  // Gives 6 to 23 words. Each separator is a comma with chance one in nine, and the sentence ends
  // in a question mark one time in eight.
  size_t n = 6 + below(18);
  for (size_t i = 1; i < n; ++i) {
    s += (below(9) == 0) ? ", " : " ";
    s += word();
  }
  s += below(8) == 0 ? "?" : ".";
  return s;
}

std::string VaultGenerator::title() {
  std::string t = capitalized(word());
  // Two to five words in all, counting the capitalized first one.
  size_t n = 1 + below(4);
  for (size_t i = 0; i < n; ++i) t += " " + word();
  return t;
}

std::string VaultGenerator::page_text(std::string_view title, size_t body_bytes) {
  std::string text;
  // kind 0 to 2 (3 in 100) gives no front matter at all. Kinds 3 and 4 give a title that is not a
  // string, 5 leaves out the title key, and the rest quote the given title.
  size_t kind = below(100);
  if (kind >= 3) {
    static constexpr char CROCKFORD[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string id;
    // Draws 26 symbols from the 32-symbol Crockford base-32 alphabet.
    for (int i = 0; i < 26; ++i) id += CROCKFORD[below(32)];
    // Days stop at 28 so that every month yields a valid date.
    int day = 1 + static_cast<int>(below(28));
    int month = 1 + static_cast<int>(below(12));
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2025-%02d-%02dT%02d:%02d:00Z", month, day,
                  static_cast<int>(below(24)), static_cast<int>(below(60)));
    text += "---\nid: " + id + "\n";
    // A few pages carry a title that is not a string, as hand-edited files do.
    if (kind == 3) {
      text += "title: 2024\n";
    } else if (kind == 4) {
      text += "title: null\n";
    } else if (kind != 5) {
      text += "title: '" + std::string(title) + "'\n";
    }
    text += "created: " + std::string(stamp) + "\nupdated: " + std::string(stamp) + "\n";
    if (below(3) == 0) text += "tags:\n- " + word() + "\n- " + word() + "\n";
    text += "---\n";
  }
  std::string body = "# " + std::string(title) + "\n\n";
  // The loop stops only once the body has reached body_bytes, so the last block can overshoot. The
  // front matter is not counted.
  while (body.size() < body_bytes) {
    // Block 0 is a subheading, 1 and 2 a bullet list of 2 to 5 sentences, and 3 to 9 a paragraph
    // of 2 to 5 sentences.
    size_t block = below(10);
    if (block == 0) {
      body += "## " + capitalized(word()) + " " + word() + "\n\n";
    } else if (block <= 2) {
      size_t items = 2 + below(4);
      for (size_t i = 0; i < items; ++i) body += "- " + sentence() + "\n";
      body += "\n";
    } else {
      size_t n = 2 + below(4);
      for (size_t i = 0; i < n; ++i) body += (i ? " " : "") + sentence();
      body += "\n\n";
    }
  }
  return text + body;
}

std::vector<std::string> VaultGenerator::write_vault(const fs::path& root, size_t pages,
                                                     size_t body_bytes) {
  fs::create_directories(root / "pages");
  for (std::string_view db : DATABASES) {
    fs::path dir = root / "databases" / db;
    write_file(dir / "_schema.yaml",
               "name: " + capitalized(std::string(db)) +
                   "\nproperties:\n- name: Status\n  type: select\n  options:\n  - Planejada\n"
                   "  - Em andamento\n  - Concluída\n- name: Date\n  type: date\n");
    write_file(dir / "_template.md", "---\nStatus: Planejada\n---\n## Notas\n\n");
  }
  std::vector<std::string> rel_paths;
  rel_paths.reserve(pages);
  std::vector<std::string> parents;  // pages that may get sub-pages
  for (size_t i = 0; i < pages; ++i) {
    std::string t = title();
    // The index suffix keeps file names unique even when two titles give the same slug.
    std::string name = slug_of(t) + "-" + std::to_string(i) + ".md";
    std::string rel;
    std::string text = page_text(t, body_bytes);
    // where 0 to 2 puts the page in a random database. 3 to 5 puts it under an earlier top-level
    // page when one exists, and anything else puts it in pages.
    size_t where = below(10);
    if (where < 3) {
      std::string_view db = DATABASES[below(std::size(DATABASES))];
      rel = "databases/" + std::string(db) + "/" + name;
      std::string props = "Status: " + std::string(STATUSES[below(std::size(STATUSES))]) +
                          "\nDate: 2025-0" + std::to_string(1 + below(9)) + "-1" +
                          std::to_string(below(10)) + "\n";
      // The properties go right after the opening "---" line, and only when the page has front
      // matter; a row without front matter gets no Status or Date.
      if (text.rfind("---\n", 0) == 0) text.insert(4, props);
    } else if (where < 6 && !parents.empty()) {
      std::string parent = parents[below(parents.size())];
      // Strips ".md" from the parent so that the child lands in the parent's folder: pages/a-3.md
      // gives pages/a-3/b-7.md.
      rel = parent.substr(0, parent.size() - 3) + "/" + name;
    } else {
      rel = "pages/" + name;
      // Only top-level pages become parents, capped at 2000, so sub-pages sit at most one level
      // below pages.
      if (parents.size() < 2000) parents.push_back(rel);
    }
    // write_file creates the sub-page folder on first use.
    write_file(root / rel, text);
    rel_paths.push_back(std::move(rel));
  }
  return rel_paths;
}

}  // namespace velmor::bench
