// The page file format: an optional "---" fenced YAML block, then the body.
#include <string>

#include "util/text.h"
#include "vault/vault.h"

namespace velmor {

VaultResult<FrontMatterDoc> split_front_matter(std::string_view text) {
  FrontMatterDoc doc;
  size_t open = 0;
  if (text.substr(0, 4) == "---\n")
    open = 4;
  else if (text.substr(0, 5) == "---\r\n")
    open = 5;
  if (open == 0) {
    doc.body = std::string(text);
    return doc;
  }
  std::string_view rest = text.substr(open);
  size_t close = rest.find("\n---");
  if (close == std::string_view::npos) {
    doc.body = std::string(text);
    return doc;
  }
  std::string_view yaml = rest.substr(0, close);
  if (!is_blank(yaml)) {
    // The line feed before the closing fence ends the block's last line: a
    // block scalar standing last keeps its final line break.
    std::string block(yaml);
    block.push_back('\n');
    auto mapping = parse_yaml_mapping(block);
    if (!mapping.ok()) return err(VaultError::yaml(std::move(mapping).error()));
    doc.mapping = std::move(mapping).value();
  }
  size_t line_end = rest.find('\n', close + 1);
  if (line_end != std::string_view::npos) doc.body = std::string(rest.substr(line_end + 1));
  return doc;
}

void set_front_matter_str(FrontMatterDoc& doc, std::string_view key, std::string_view value) {
  doc.mapping.insert(YamlValue::string(std::string(key)), YamlValue::string(std::string(value)));
}

VaultResult<std::string> render_front_matter(const FrontMatterDoc& doc) {
  if (doc.mapping.empty()) return doc.body;
  auto yaml = emit_yaml_mapping(doc.mapping);
  if (!yaml.ok()) return err(VaultError::yaml(std::move(yaml).error()));
  std::string out;
  out.reserve(yaml->size() + doc.body.size() + 8);
  out += "---\n";
  out += *yaml;
  out += "---\n";
  out += doc.body;
  return out;
}

std::string page_title(const YamlMapping& mapping, const std::filesystem::path& abs_path) {
  if (const YamlValue* t = mapping.get("title")) {
    const YamlValue& v = t->untagged();
    if (v.is_string()) return v.as_string();
  }
  // A file path that ends in a separator names no page file at all.
  auto stem = abs_path.has_filename() ? file_stem(abs_path.native()) : std::nullopt;
  return stem ? sanitize_utf8(*stem) : "Sem título";
}

std::optional<std::string> file_stem(std::string_view path) {
  std::string_view name;
  while (!path.empty()) {
    size_t cut = path.find_last_of("/\\");
    std::string_view part = cut == std::string_view::npos ? path : path.substr(cut + 1);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    name = part;
    break;
  }
  if (name.empty()) return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

}  // namespace velmor
