// Split, render, the line edit of a save and the YAML reader on arbitrary
// bytes: nothing may crash, whatever is written must read back as the same
// values, and a save that changes nothing gives the block back as read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vault/private/frontmatter.h"
#include "vault/vault.h"

namespace {

// Prints the text that broke a round trip and aborts, which the fuzzer records as a crash for this
// input.
[[noreturn]] void mismatch(const char* what, const std::string& text) {
  std::fprintf(stderr, "round trip changed the %s:\n%s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  auto doc = velmor::split_front_matter(input);
  // Only inputs that split into a non-empty mapping go on to render, edit and rewrite.
  if (doc.ok() && !doc->mapping.empty()) {
    auto text = velmor::render_front_matter(*doc);
    if (text.ok()) {
      auto again = velmor::split_front_matter(*text);
      if (!again.ok()) mismatch("readability", *text);
      if (!(again->mapping == doc->mapping)) mismatch("mapping", *text);
      if (again->body != doc->body) mismatch("body", *text);
    }

    // A line edit with no changes must give back the input's bytes up to the closing fence, then a
    // fence with the opening line's ending, then the body.
    if (auto same = velmor::edit_front_matter_lines(input, *doc)) {
      // input[3] is the byte after the opening dashes. The search skips the opening line, 5 or 4
      // bytes, and the +1 lands on the closing dashes: for "---\na: 1\n---\nb", find gives 8, so
      // fence is 9 and want is "---\na: 1\n---\nb".
      const bool crlf = input[3] == '\r';
      size_t fence = input.find("\n---", crlf ? 5 : 4) + 1;
      std::string want(input.substr(0, fence));
      want += crlf ? "---\r\n" : "---\n";
      want += doc->body;
      if (*same != want) mismatch("bytes of an unchanged block", *same);
    }
    velmor::FrontMatterDoc saved = *doc;
    // A save that sets one string field and replaces the body must read back as exactly that
    // mapping and body.
    velmor::set_front_matter_str(saved, "updated", "2026-12-16T12:00:00Z");
    saved.body = "new body\n";
    auto rewritten = velmor::rewrite_front_matter(input, saved);
    if (rewritten.ok()) {
      auto again = velmor::split_front_matter(*rewritten);
      if (!again.ok()) mismatch("readability of a save", *rewritten);
      if (!(again->mapping == saved.mapping)) mismatch("mapping of a save", *rewritten);
      if (again->body != saved.body) mismatch("body of a save", *rewritten);
    }
  }

  // The YAML reader runs on every input, whether or not it split into front matter.
  auto mapping = velmor::parse_yaml_mapping(input);
  if (mapping.ok()) {
    auto yaml = velmor::emit_yaml_mapping(*mapping);
    if (yaml.ok()) {
      auto back = velmor::parse_yaml_mapping(*yaml);
      if (!back.ok()) mismatch("readability", *yaml);
      if (!(*back == *mapping)) mismatch("mapping", *yaml);
    }
  }
  return 0;
}
