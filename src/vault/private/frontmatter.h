// The line-by-line rewrite of a front-matter block, on its own for the
// tests that hold it to its contract. Private to the store.
#pragma once
#ifndef VELMOR_VAULT_INTERNALS
#error "vault/private/ belongs to the vault module: include vault/vault.h"
#endif

#include <optional>
#include <string>
#include <string_view>

#include "vault/vault.h"

namespace velmor {

// The page text of `changed` made from `original`, the text it was split
// from, by rewriting only the lines of the top-level entries whose key or
// value changed, in the writer's layout at the keys' column and with the
// block's own line ends. Entry i of `changed` takes the place of entry i as
// read (so an entry that moves up keeps its lines), entries beyond the
// count read follow the last one, and places left over are dropped; every
// other byte of the block (comments, blank lines, quoting, layout, the
// opening fence) stays as read. The closing fence is written "---" and the
// line end, then the body. nullopt when the block cannot be edited so: no
// block or an empty one, lines ending in different ways, anything but one
// block mapping whose keys each begin a line, or a result that would not
// read back as `changed`.
std::optional<std::string> edit_front_matter_lines(std::string_view original,
                                                   const FrontMatterDoc& changed);

}  // namespace velmor
