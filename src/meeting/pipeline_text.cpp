// The text side of the meeting page rewrite: no file is touched here.
#include "meeting/private/pipeline_text.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

#include "meeting/headings.h"
#include "util/text.h"
#include "vault/vault.h"

namespace velmor::meeting {
namespace {

// A line of a body without its line end: "\n", or "\r\n" for a line that has
// one; the text after the last "\n" is a line only when it is not empty.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return lines;
}

// A second-level heading: "## " at the very start of the line.
bool is_section_heading(std::string_view line) { return line.starts_with("## "); }

bool is_heading(std::string_view line, std::string_view heading) {
  return is_section_heading(line) && trim_ws(line) == heading;
}

template <size_t N>
std::optional<size_t> heading_index(std::string_view line,
                                    const std::array<std::string_view, N>& headings) {
  for (size_t i = 0; i < N; ++i) {
    if (is_heading(line, headings[i])) return i;
  }
  return std::nullopt;
}

// The empty items of the meetings template, which hold nothing of the user's.
bool is_template_item(std::string_view line) {
  std::string_view item = trim_ws_end(line);
  return item == "-" || item == "- [ ]";
}

bool is_failure_note(std::string_view line) { return line.starts_with(FAILURE_NOTE_PREFIX); }

bool is_list_item(std::string_view line) {
  line = trim_ws_start(line);
  if (line.empty()) return false;
  if (line[0] == '-' || line[0] == '*' || line[0] == '+') return line.size() == 1 || line[1] == ' ';
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0 || digits == line.size() || (line[digits] != '.' && line[digits] != ')'))
    return false;
  return digits + 1 == line.size() || line[digits + 1] == ' ';
}

// What the user wrote under one of the notes' headings: the lines in their
// order; a run of blank lines between two of them stays as one blank line,
// so paragraphs stay apart.
struct UserLines {
  std::vector<std::string_view> lines;
  bool blank_pending = false;

  void add(std::string_view line) {
    if (trim_ws(line).empty()) {
      blank_pending = !lines.empty();
      return;
    }
    if (is_template_item(line) || is_failure_note(line)) return;
    if (blank_pending) lines.emplace_back();
    blank_pending = false;
    lines.push_back(line);
  }

  std::string text() const {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += lines[i];
    }
    return out;
  }
};

// The notes with the user's lines at the start of the section under
// `heading`, before the model's own; a list the user began goes on with the
// model's items. Notes without that section get it, holding the user's lines.
std::string with_user_lines(std::string_view notes, std::string_view heading,
                            const UserLines& user) {
  const std::string block = user.text();
  auto insert_at = [&](size_t at, std::string_view separator) {
    return fmt::format("{}{}{}{}", notes.substr(0, at), block, separator, notes.substr(at));
  };
  bool in_section = false;
  size_t pos = 0;
  while (pos < notes.size()) {
    size_t nl = notes.find('\n', pos);
    size_t next = nl == std::string_view::npos ? notes.size() : nl + 1;
    std::string_view line = notes.substr(pos, next - pos);
    line = trim_ws_end(line.substr(0, line.find('\n')));
    if (!in_section) {
      in_section = is_heading(line, heading);
    } else if (is_section_heading(line)) {
      return insert_at(pos, "\n\n");  // the model left the section empty
    } else if (!trim_ws(line).empty()) {
      bool one_list = is_list_item(user.lines.back()) && is_list_item(line);
      return insert_at(pos, one_list ? "\n" : "\n\n");
    }
    pos = next;
  }
  if (in_section) {
    // An empty section at the very end.
    std::string out(notes);
    if (!out.ends_with('\n')) out += '\n';
    return out + block + "\n";
  }
  return fmt::format("{}\n\n{}\n{}\n", trim_ws_end(notes), heading, block);
}

}  // namespace

std::string rebuild_meeting_body(std::string_view old_body, std::string_view notes,
                                 std::string_view transcript) {
  const std::vector<std::string_view> lines = split_lines(old_body);
  // Before the first run has written its transcript, whatever stands under
  // the notes' headings was written by the user, and is kept.
  bool first_run = true;
  for (auto line : lines) {
    if (is_heading(line, TRANSCRIPT_HEADING)) first_run = false;
  }
  std::array<UserLines, NOTES_HEADINGS.size()> user;

  std::string kept;
  bool skipping = false;
  std::optional<size_t> notes_section;
  bool first = true;
  for (auto line : lines) {
    if (is_section_heading(line)) {
      skipping = heading_index(line, GENERATED_HEADINGS).has_value();
      notes_section = heading_index(line, NOTES_HEADINGS);
      if (skipping) continue;
    } else if (skipping) {
      if (first_run && notes_section) user[*notes_section].add(line);
      continue;
    }
    if (!first) kept += '\n';
    kept += line;
    first = false;
  }

  std::string merged_notes(trim_ws_end(notes));
  for (size_t i = 0; i < user.size(); ++i) {
    if (!user[i].lines.empty())
      merged_notes = with_user_lines(merged_notes, NOTES_HEADINGS[i], user[i]);
  }

  std::string out(trim_ws_end(kept));
  if (!out.empty()) out += "\n\n";
  out += trim_ws_end(merged_notes);
  out += "\n\n";
  out += trim_ws_end(transcript);
  return out;
}

std::string audio_file_name(std::string_view rel_path) {
  return file_stem(rel_path).value_or("gravacao");
}

std::string duration_text(uint64_t secs) {
  if (secs < 60) return fmt::format("{}s", secs);
  return fmt::format("{} min", secs / 60);
}

}  // namespace velmor::meeting
