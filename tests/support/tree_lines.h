// A page tree as lines, for comparing listings in tests.
#pragma once

#include <string>
#include <vector>

#include "vault/vault.h"

namespace velmor::test {

// One line "rel_path = title" a node, depth first, each level indented by
// two more spaces.
inline std::vector<std::string> flatten(const std::vector<TreeNode>& nodes,
                                        const std::string& indent = "") {
  std::vector<std::string> out;
  for (const auto& n : nodes) {
    out.push_back(indent + n.rel_path + " = " + n.title);
    for (auto& c : flatten(n.children, indent + "  ")) out.push_back(c);
  }
  return out;
}

}  // namespace velmor::test
