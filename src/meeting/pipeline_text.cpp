// The text side of the meeting page rewrite: no file is touched here.
#include <fmt/format.h>

#include "meeting/headings.h"
#include "meeting/pipeline.h"
#include "util/text.h"

namespace velmor::meeting {
namespace {

bool is_generated_heading(std::string_view line) {
  std::string_view trimmed = trim_ws(line);
  for (auto h : GENERATED_HEADINGS) {
    if (trimmed == h) return true;
  }
  return false;
}

}  // namespace

std::string rebuild_meeting_body(std::string_view old_body, std::string_view notes,
                                 std::string_view transcript) {
  std::string kept;
  bool skipping = false;
  bool first = true;
  size_t pos = 0;
  while (pos < old_body.size()) {
    size_t nl = old_body.find('\n', pos);
    std::string_view line =
        nl == std::string_view::npos ? old_body.substr(pos) : old_body.substr(pos, nl - pos);
    pos = nl == std::string_view::npos ? old_body.size() : nl + 1;
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line.size() >= 3 && line.substr(0, 3) == "## ") {
      skipping = is_generated_heading(line);
      if (skipping) continue;
    } else if (skipping) {
      continue;
    }
    if (!first) kept += '\n';
    kept += line;
    first = false;
  }
  std::string out(trim_ws_end(kept));
  if (!out.empty()) out += "\n\n";
  out += trim_ws_end(notes);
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
