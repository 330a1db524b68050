// The page file format: an optional "---" fenced YAML block, then the body;
// and the rewrite of a block that touches only the lines of changed keys.
#include "vault/private/frontmatter.h"

#include <yaml.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "util/text.h"
#include "vault/vault.h"

namespace velmor {

namespace {

// Where the front-matter block of a page text lies, by the split rules: the
// opening fence line, the YAML lines up to the line feed before the closing
// fence, and the closing fence line.
struct BlockPlace {
  size_t open = 0;        // bytes of the opening fence line, 4 or 5
  size_t yaml_end = 0;    // end of the YAML text: the "\n" before the closing fence
  size_t body_begin = 0;  // after the closing fence line (the text's size when it ends there)
};

std::optional<BlockPlace> place_block(std::string_view text) {
  BlockPlace b;
  if (text.substr(0, 4) == "---\n")
    b.open = 4;
  else if (text.substr(0, 5) == "---\r\n")
    b.open = 5;
  else
    return std::nullopt;
  size_t close = text.find("\n---", b.open);
  if (close == std::string_view::npos) return std::nullopt;
  b.yaml_end = close;
  size_t line_end = text.find('\n', close + 1);
  b.body_begin = line_end == std::string_view::npos ? text.size() : line_end + 1;
  return b;
}

}  // namespace

VaultResult<FrontMatterDoc> split_front_matter(std::string_view text) {
  FrontMatterDoc doc;
  auto place = place_block(text);
  if (!place) {
    doc.body = std::string(text);
    return doc;
  }
  std::string_view yaml = text.substr(place->open, place->yaml_end - place->open);
  if (!is_blank(yaml)) {
    // The line feed before the closing fence ends the block's last line: a
    // block scalar standing last keeps its final line break.
    std::string block(yaml);
    block.push_back('\n');
    auto mapping = parse_yaml_mapping(block);
    if (!mapping.ok()) return err(VaultError::yaml(std::move(mapping).error()));
    doc.mapping = std::move(mapping).value();
  }
  doc.body = std::string(text.substr(place->body_begin));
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

namespace {

// Line starts of a YAML text as the reader counts lines: "\r\n", "\r",
// "\n", NEL, LS and PS each end one. A last entry stands for the text's end.
std::vector<size_t> line_starts(std::string_view yaml) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < yaml.size();) {
    size_t width = 0;
    if (yaml[i] == '\r')
      width = i + 1 < yaml.size() && yaml[i + 1] == '\n' ? 2 : 1;
    else if (yaml[i] == '\n')
      width = 1;
    else if (yaml.compare(i, 2, "\xC2\x85") == 0)
      width = 2;
    else if (yaml.compare(i, 3, "\xE2\x80\xA8") == 0 || yaml.compare(i, 3, "\xE2\x80\xA9") == 0)
      width = 3;
    if (width == 0) {
      ++i;
      continue;
    }
    i += width;
    starts.push_back(i);
  }
  if (starts.back() != yaml.size()) starts.push_back(yaml.size());
  return starts;
}

bool is_blank_line(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The lines of one top-level entry: from the start of its key's line to the
// end of the line where its value's last token ends, blank lines after a
// block scalar left out. Comment and blank lines between entries belong to
// none. An entry of one line may end in a comment, which a new value of one
// line keeps.
struct EntryLines {
  size_t begin = 0;
  size_t end = 0;
  std::string_view comment;  // with the blanks before it, without the line end
};

// The comment after the value on a one-line entry, from the blanks before
// it to the line end; `column` is where the value ends, in characters.
std::string_view comment_after(std::string_view line, size_t column) {
  size_t at = 0;
  for (size_t c = 0; c < column && at < line.size(); ++c) {
    ++at;
    while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
  }
  std::string_view rest = line.substr(at);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  size_t hash = rest.find_first_not_of(" \t");
  if (hash == 0 || hash == std::string_view::npos || rest[hash] != '#') return {};
  return rest;
}

struct BlockLayout {
  size_t indent = 0;  // the keys' column
  std::vector<EntryLines> entries;
};

bool mark_less(const yaml_mark_t& a, const yaml_mark_t& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// Where each top-level entry of a YAML text lies, found from the reader's
// event marks; nullopt unless the text is one block mapping whose keys each
// begin a line (no flow mapping, no explicit "?" keys, no anchor or tag on
// the mapping itself).
std::optional<BlockLayout> layout_of(std::string_view yaml) {
  const std::vector<size_t> starts = line_starts(yaml);
  auto line_at = [&](size_t line) { return line < starts.size() ? starts[line] : yaml.size(); };

  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return std::nullopt;
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(yaml.data()),
                               yaml.size());
  BlockLayout layout;
  bool ok = true, root_done = false, in_value = false;
  // Open collections below the root; whether each is a flow one.
  std::vector<bool> open;
  bool root_open = false;
  yaml_mark_t key_start{}, last_end{};
  auto node_begins = [&](const yaml_event_t& ev) {
    if (!open.empty()) return;
    if (!in_value) key_start = ev.start_mark;
    last_end = ev.start_mark;
  };
  auto node_ends = [&](const yaml_mark_t& token_end) {
    if (mark_less(last_end, token_end)) last_end = token_end;
    if (!open.empty()) return;
    if (!in_value) {
      in_value = true;
      return;
    }
    in_value = false;
    size_t first = line_at(key_start.line);
    std::string_view lead = yaml.substr(first, std::min(key_start.column, yaml.size() - first));
    if (lead.find_first_not_of(' ') != std::string_view::npos ||
        (!layout.entries.empty() && key_start.column != layout.indent)) {
      ok = false;
      return;
    }
    layout.indent = key_start.column;
    size_t end = last_end.column == 0 ? line_at(last_end.line) : line_at(last_end.line + 1);
    // Blank lines that a block scalar took in stay between the entries.
    while (end > first) {
      auto it = std::upper_bound(starts.begin(), starts.end(), end - 1);
      size_t line = *std::prev(it);
      if (line <= first || !is_blank_line(yaml.substr(line, end - line))) break;
      end = line;
    }
    if (!layout.entries.empty() && first < layout.entries.back().end) ok = false;
    std::string_view comment;
    if (last_end.line == key_start.line && last_end.column > 0)
      comment = comment_after(yaml.substr(first, end - first), last_end.column);
    layout.entries.push_back({first, end, comment});
  };

  while (ok) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&parser, &ev)) {
      ok = false;
      break;
    }
    const yaml_event_type_t type = ev.type;
    switch (type) {
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT: {
        const bool mapping = type == YAML_MAPPING_START_EVENT;
        if (!root_open) {
          if (!mapping || root_done || ev.data.mapping_start.style != YAML_BLOCK_MAPPING_STYLE ||
              ev.data.mapping_start.anchor || ev.data.mapping_start.tag) {
            ok = false;
          }
          root_open = true;
          break;
        }
        node_begins(ev);
        open.push_back(mapping ? ev.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                               : ev.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE);
        break;
      }
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT:
        if (open.empty()) {
          root_open = false;
          root_done = true;
          break;
        }
        {
          // A flow collection ends at its bracket; a block one where the
          // next token stands, which may lie past comment lines.
          const bool flow = open.back();
          open.pop_back();
          node_ends(flow ? ev.end_mark : last_end);
        }
        break;
      case YAML_SCALAR_EVENT:
      case YAML_ALIAS_EVENT:
        if (!root_open) {
          ok = false;
          break;
        }
        node_begins(ev);
        node_ends(ev.end_mark);
        break;
      default:
        break;
    }
    yaml_event_delete(&ev);
    if (type == YAML_STREAM_END_EVENT) break;
  }
  yaml_parser_delete(&parser);
  if (!ok || !root_done || in_value) return std::nullopt;
  return layout;
}

// Whether every line feed in [from, to) of `text` stands after a carriage
// return (crlf) or every one stands alone.
bool line_ends_agree(std::string_view text, size_t from, size_t to, bool crlf) {
  for (size_t i = text.find('\n', from); i != std::string_view::npos && i < to;
       i = text.find('\n', i + 1)) {
    if ((i > 0 && text[i - 1] == '\r') != crlf) return false;
  }
  return true;
}

// One entry as the writer lays it out, at the keys' column, with the
// block's line ends.
std::optional<std::string> entry_text(const YamlValue& key, const YamlValue& value, size_t indent,
                                      std::string_view eol) {
  YamlMapping one;
  one.push_back(key, value);
  auto yaml = emit_yaml_mapping(one);
  if (!yaml.ok()) return std::nullopt;
  std::string out;
  std::string_view rest = *yaml;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty()) out.append(indent, ' ').append(line);
    out += eol;
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  return out;
}

}  // namespace

std::optional<std::string> edit_front_matter_lines(std::string_view original,
                                                   const FrontMatterDoc& changed) {
  auto place = place_block(original);
  if (!place || changed.mapping.empty()) return std::nullopt;
  // The YAML lines with the line end of the last one, as the reader saw them.
  std::string_view yaml = original.substr(place->open, place->yaml_end + 1 - place->open);
  if (is_blank(yaml)) return std::nullopt;
  const bool crlf = place->open == 5;
  const std::string_view eol = crlf ? "\r\n" : "\n";
  // A block whose lines end in different ways is written afresh, whole.
  if (!line_ends_agree(original, 0, place->body_begin, crlf)) return std::nullopt;
  auto layout = layout_of(yaml);
  if (!layout) return std::nullopt;
  auto before = parse_yaml_mapping(yaml);
  if (!before.ok() || before->size() != layout->entries.size()) return std::nullopt;

  const auto& old_entries = before->entries();
  const auto& lines = layout->entries;
  const auto& new_entries = changed.mapping.entries();
  // An entry keeps its lines, wherever it now stands, while its value is
  // the one read; a changed or new one is written by the writer. Saves keep
  // entries in their places, so the one read at the same place is tried
  // first.
  auto text_of = [&](size_t i) -> std::optional<std::string> {
    const auto& [key, value] = new_entries[i];
    size_t k = i < old_entries.size() && old_entries[i].first == key ? i : 0;
    while (k < old_entries.size() && !(old_entries[k].first == key)) ++k;
    if (k < old_entries.size() && old_entries[k].second == value)
      return std::string(yaml.substr(lines[k].begin, lines[k].end - lines[k].begin));
    auto text = entry_text(key, value, layout->indent, eol);
    if (text && k < old_entries.size() && !lines[k].comment.empty() &&
        text->find('\n') == text->size() - 1) {
      text->insert(text->size() - eol.size(), lines[k].comment);
    }
    return text;
  };

  // Entry i of the new mapping takes the place of entry i as read; the
  // entries beyond the old count follow the last one; the places left over
  // are dropped. The lines between entries stay where they are.
  std::string out(original.substr(0, place->open));
  size_t at = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    out.append(yaml.substr(at, lines[i].begin - at));
    at = lines[i].end;
    if (i < new_entries.size()) {
      auto text = text_of(i);
      if (!text) return std::nullopt;
      out += *text;
    }
  }
  for (size_t i = lines.size(); i < new_entries.size(); ++i) {
    auto text = text_of(i);
    if (!text) return std::nullopt;
    out += *text;
  }
  out.append(yaml.substr(at));
  out += "---";
  out += eol;
  out += changed.body;

  // Whatever the lines kept, the text must read back as the page asked for.
  auto back = split_front_matter(out);
  if (!back.ok() || !(back->mapping == changed.mapping) || back->body != changed.body)
    return std::nullopt;
  return out;
}

VaultResult<std::string> rewrite_front_matter(std::string_view original,
                                              const FrontMatterDoc& changed) {
  if (auto edited = edit_front_matter_lines(original, changed)) return std::move(*edited);
  return render_front_matter(changed);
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
  return std::string(name_stem(name));
}

}  // namespace velmor
