// The `_schema.yaml` reader on arbitrary bytes: nothing may crash, and a
// schema that reads must survive the file form and the reply form unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/private/json_forms.h"
#include "vault/schema.h"

namespace {

[[noreturn]] void mismatch(const char* what, const std::string& text) {
  std::fprintf(stderr, "round trip through the %s changed the schema:\n%s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto schema = velmor::schema_from_yaml(input);
  if (!schema.ok()) return 0;

  std::string yaml = velmor::schema_to_yaml(*schema);
  auto again = velmor::schema_from_yaml(yaml);
  if (!again.ok() || !(*again == *schema)) mismatch("file form", yaml);

  auto json = velmor::schema_to_json(*schema);
  auto back = velmor::schema_from_json(json);
  if (!back.ok() || !(*back == *schema))
    mismatch("reply form",
             json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  return 0;
}
