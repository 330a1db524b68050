// The page's messages and call arguments in their wire form, JSON: what the
// backends read from the page, and what the command layer reads the
// arguments from. The rest of the program sees a call's arguments only as
// shell::InvokeArgs.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "util/result.h"

namespace velmor::shell {

// Messages from the page nested deeper than this are refused before they are
// parsed (the command layer has its own, lower limit for arguments).
inline constexpr size_t MAX_MESSAGE_NESTING = 10000;

// A call's JSON arguments, parsed once where the call came in.
struct InvokeArgs::Parsed {
  // Null for text that was not parsed.
  nlohmann::ordered_json value;
  // The deepest nesting of arrays and objects.
  size_t depth = 0;
  // The JSON reader's message for text that is not JSON; empty otherwise.
  std::string parse_error;
};

// A message as a backend received it from the page, parsed once.
struct PageMessage {
  nlohmann::ordered_json value;
  // The deepest nesting of arrays and objects in the value's "args".
  size_t args_depth = 0;

  // Moves the "args" member out as the call's arguments; {} when there is none.
  InvokeArgs take_args();
};

struct MessageError {
  enum class Kind { TooDeep, NotJson } kind;
  std::string reader_message;  // NotJson: the JSON reader's message
};

// Refuses text nested deeper than MAX_MESSAGE_NESTING without parsing it;
// otherwise parses it once. The backends turn the errors into their own
// texts.
Result<PageMessage, MessageError> parse_page_message(std::string_view text);

}  // namespace velmor::shell
