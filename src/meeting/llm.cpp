#include "meeting/llm.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "platform/process.h"
#include "util/text.h"

namespace velmor::meeting {

const std::string_view MEETING_NOTES_PROMPT =
    "A seguir está a transcrição de uma reunião (rotulada por falante). Produza notas de "
    "reunião em português.\n"
    "\n"
    "Responda SOMENTE com markdown contendo exatamente estas três seções, nesta ordem:\n"
    "## Resumo\n"
    "(parágrafo(s) objetivos com o essencial)\n"
    "\n"
    "## Decisões\n"
    "(lista com `- `; se nenhuma, escreva \"- nenhuma decisão registrada\")\n"
    "\n"
    "## Action items\n"
    "(checkboxes `- [ ]` com responsável quando identificável; se nenhum, \"- [ ] (nenhum)\")\n"
    "\n"
    "Transcrição:\n"
    "\n";

namespace {
constexpr std::array<std::string_view, 3> REQUIRED_HEADINGS = {"## Resumo", "## Decisões",
                                                               "## Action items"};
}

Result<std::string, std::string> ClaudeCli::complete(std::string_view prompt,
                                                     std::string_view model) {
  std::vector<std::string> args = {
      "-p", std::string(prompt), "--model", std::string(model), "--output-format", "text"};
  auto run = platform::run_process("claude", args);
  if (!run) return err(fmt::format("claude: {}", run.error()));
  // The exit code is not looked at: an answer on standard output counts.
  std::string answer = text::sanitize_utf8(run->stdout_bytes);
  std::string_view trimmed = text::trim_ws(answer);
  if (!trimmed.empty()) return std::string(trimmed);
  std::string stderr_text = text::sanitize_utf8(run->stderr_bytes);
  return err(fmt::format("claude sem saída: {}", text::trim_ws(stderr_text)));
}

Result<std::string, std::string> summarize_meeting(LlmBackend& llm, std::string_view transcript,
                                                   std::string_view model) {
  std::string prompt(MEETING_NOTES_PROMPT);
  prompt += transcript;
  VELMOR_TRY(std::string answer, llm.complete(prompt, model));
  for (auto heading : REQUIRED_HEADINGS) {
    if (answer.find(heading) == std::string::npos) return fmt::format("## Resumo\n\n{}\n", answer);
  }
  return answer;
}

}  // namespace velmor::meeting
