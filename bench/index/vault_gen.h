// A generator of realistic vaults for the search index's benchmarks and
// tests: pages of about 2 KB with front matter, in a page tree and in
// databases, written in a Zipf-distributed vocabulary of generated
// Portuguese-like words. The same seed always gives the same vault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::bench {

class VaultGenerator {
 public:
  explicit VaultGenerator(uint64_t seed, size_t vocabulary_size = 20000);

  // The vocabulary, most frequent word first.
  const std::vector<std::string>& words() const { return words_; }
  // One word drawn by its Zipf weight.
  const std::string& word();
  // A uniformly drawn number in [0, n).
  size_t below(size_t n);

  // A page file's whole text: front matter (except for a few pages) and a
  // markdown body of about `body_bytes` bytes.
  std::string page_text(std::string_view title, size_t body_bytes);
  std::string title();

  // Writes `pages` pages under `root` (folders "pages" and "databases", the
  // databases with their "_schema.yaml" and "_template.md") and returns the
  // vault-relative paths of the pages written, in writing order.
  std::vector<std::string> write_vault(const std::filesystem::path& root, size_t pages,
                                       size_t body_bytes = 1800);

 private:
  std::string make_word();
  std::string sentence();

  std::mt19937_64 rng_;
  std::vector<std::string> words_;
  std::vector<double> cumulative_;  // Zipf weights, summed
};

// Writes a whole file, creating its folders.
void write_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace velmor::bench
