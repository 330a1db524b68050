// Meeting notes from a large language model, reached through LlmBackend;
// ClaudeCli runs the `claude` command line.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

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
  Result<std::string, std::string> complete(std::string_view prompt,
                                            std::string_view model) override;
};

// The instruction put before the transcript.
extern const std::string MEETING_NOTES_PROMPT;

// The notes; an answer lacking any of the three headings becomes the summary.
Result<std::string, std::string> summarize_meeting(LlmBackend& llm, std::string_view transcript,
                                                   std::string_view model);

}  // namespace velmor::meeting
