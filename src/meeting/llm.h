// Meeting notes from a large language model, reached through LlmBackend;
// ClaudeCli runs the `claude` command line.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace velmor::platform {
class ProcessInterrupt;
}

namespace velmor::meeting {

class LlmBackend {
 public:
  virtual ~LlmBackend() = default;
  // The model's answer, or an error message.
  virtual Result<std::string, std::string> complete(std::string_view prompt,
                                                    std::string_view model) = 0;
};

class ClaudeCli final : public LlmBackend {
 public:
  // The program runs under `interrupt` when one is given.
  explicit ClaudeCli(platform::ProcessInterrupt* interrupt = nullptr) : interrupt_(interrupt) {}
  Result<std::string, std::string> complete(std::string_view prompt,
                                            std::string_view model) override;

 private:
  platform::ProcessInterrupt* interrupt_;
};

// The instruction put before the transcript.
extern const std::string MEETING_NOTES_PROMPT;

// The notes; an answer lacking any of the three headings becomes the summary.
Result<std::string, std::string> summarize_meeting(LlmBackend& llm, std::string_view transcript,
                                                   std::string_view model);

}  // namespace velmor::meeting
