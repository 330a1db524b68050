// Split, render and the YAML reader on arbitrary bytes: nothing may crash,
// and whatever is written must read back as the same values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vault/vault.h"

namespace {

[[noreturn]] void mismatch(const char* what, const std::string& text) {
  std::fprintf(stderr, "round trip changed the %s:\n%s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  auto doc = velmor::split_front_matter(input);
  if (doc.ok() && !doc->mapping.empty()) {
    auto text = velmor::render_front_matter(*doc);
    if (text.ok()) {
      auto again = velmor::split_front_matter(*text);
      if (!again.ok()) mismatch("readability", *text);
      if (!(again->mapping == doc->mapping)) mismatch("mapping", *text);
      if (again->body != doc->body) mismatch("body", *text);
    }
  }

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
