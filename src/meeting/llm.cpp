/*
 * Turns a meeting transcript into notes through a language model. summarize_meeting puts
 * MEETING_NOTES_PROMPT, which names the three notes headings in order, before the transcript and
 * passes the text to an LlmBackend. It then checks the answer for those headings. ClaudeCli is one
 * backend: it runs the claude program with the prompt as an argument and returns its trimmed
 * standard output.
 */
#include "meeting/llm.h"

#include <fmt/format.h>

#include <vector>

#include "meeting/headings.h"
#include "platform/process.h"
#include "util/text.h"

namespace velmor::meeting {

// Built from the shared heading constants, so the sections the prompt asks for are the same
// strings summarize_meeting checks for.
const std::string MEETING_NOTES_PROMPT = fmt::format(
    "A seguir está a transcrição de uma reunião (rotulada por falante). Produza notas de "
    "reunião em português.\n"
    "\n"
    "Responda SOMENTE com markdown contendo exatamente estas três seções, nesta ordem:\n"
    "{}\n"
    "(parágrafo(s) objetivos com o essencial)\n"
    "\n"
    "{}\n"
    "(lista com `- `; se nenhuma, escreva \"- nenhuma decisão registrada\")\n"
    "\n"
    "{}\n"
    "(checkboxes `- [ ]` com responsável quando identificável; se nenhum, \"- [ ] (nenhum)\")\n"
    "\n"
    "Transcrição:\n"
    "\n",
    SUMMARY_HEADING, DECISIONS_HEADING, ACTION_ITEMS_HEADING);

Result<std::string, std::string> ClaudeCli::complete(std::string_view prompt,
                                                     std::string_view model) {
  std::vector<std::string> args = {
      "-p", std::string(prompt), "--model", std::string(model), "--output-format", "text"};
  auto run = platform::run_process("claude", args, {}, interrupt_);
  if (!run) return err(fmt::format("claude: {}", run.error()));
  // The exit code is not looked at: an answer on standard output counts.
  const std::string answer = run->stdout_text();
  std::string_view trimmed = trim_ws(answer);
  // An answer that is empty or only whitespace is a failure, and its message carries the trimmed
  // standard error instead.
  if (!trimmed.empty()) return std::string(trimmed);
  const std::string stderr_text = run->stderr_text();
  return err(fmt::format("claude sem saída: {}", trim_ws(stderr_text)));
}

Result<std::string, std::string> summarize_meeting(LlmBackend& llm, std::string_view transcript,
                                                   std::string_view model) {
  std::string prompt(MEETING_NOTES_PROMPT);
  prompt += transcript;
  VELMOR_TRY(std::string answer, llm.complete(prompt, model));
  // If even one heading is missing, the whole answer goes under the summary heading alone. For
  // example, an answer with Resumo and Decisões but no Action items becomes "## Resumo", a blank
  // line, then the full answer.
  for (auto heading : NOTES_HEADINGS) {
    if (answer.find(heading) == std::string::npos)
      return fmt::format("{}\n\n{}\n", SUMMARY_HEADING, answer);
  }
  return answer;
}

}  // namespace velmor::meeting
