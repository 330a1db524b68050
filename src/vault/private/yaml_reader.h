// What the YAML reader gives the writer. Private to the vault module.
#pragma once
#ifndef VELMOR_VAULT_INTERNALS
#error "vault/private/ belongs to the vault module: include vault/vault.h"
#endif

#include <cstddef>
#include <string_view>

#include "vault/yaml.h"

namespace velmor {

// Nesting is bounded so that hostile input (deep brackets) fails cleanly
// instead of exhausting the stack; the writer holds values to the same
// bound, so that what it writes can be read back.
constexpr size_t MAX_DEPTH = 256;

// The value of a plain scalar by the core schema rules: null, booleans,
// integers (0x, 0o, 0b or decimal, with an optional sign), floating-point
// numbers and their special forms; any other text is a string. The writer
// leaves a string plain only when this reads it back as that string.
YamlValue resolve_plain(std::string_view s);

}  // namespace velmor
