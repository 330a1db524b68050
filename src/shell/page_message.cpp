// Messages and call arguments from the page: each text is measured once
// for its nesting and parsed once; what is parsed goes on as a value.
#include "shell/page_message.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "shell/json_text.h"

namespace velmor::shell {

namespace {

using Json = nlohmann::ordered_json;

// Builds the message's value as the JSON reader's own builder does (a
// repeated key keeps its first place and its last value), and counts how
// deep the top-level "args" member nests on the way, so the arguments need
// no second walk.
class MessageBuilder {
 public:
  explicit MessageBuilder(PageMessage& message) : message_(message) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(Json::number_integer_t v) { return scalar(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(v); }
  bool string(Json::string_t& v) { return scalar(std::move(v)); }
  bool binary(Json::binary_t& v) { return scalar(std::move(v)); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    if (open_.size() == 1) {
      in_args_ = name == "args";
      if (in_args_) message_.args_depth = 0;
    }
    member_ = &(*open_.back())[name];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool scalar(Json value) {
    put(std::move(value));
    return true;
  }

  // Places a value: the root, the next array element, or the
  // member whose key came last.
  Json* put(Json value) {
    if (open_.empty()) {
      message_.value = std::move(value);
      return &message_.value;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool open(Json container) {
    // The containers already open are this one's depth inside "args" when
    // the message object is the first of them.
    if (in_args_ && !open_.empty())
      message_.args_depth = std::max(message_.args_depth, open_.size());
    open_.push_back(put(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  PageMessage& message_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  bool in_args_ = false;
  std::string error_;
};

}  // namespace

InvokeArgs::InvokeArgs(std::nullopt_t) {}
InvokeArgs::InvokeArgs(Parsed parsed) : parsed_(std::make_unique<Parsed>(std::move(parsed))) {}
InvokeArgs::InvokeArgs(const char* text) : InvokeArgs(std::optional<std::string>(text)) {}
InvokeArgs::InvokeArgs(InvokeArgs&&) noexcept = default;
InvokeArgs& InvokeArgs::operator=(InvokeArgs&&) noexcept = default;
InvokeArgs::~InvokeArgs() = default;

InvokeArgs::InvokeArgs(const std::optional<std::string>& text) {
  if (!text) return;
  parsed_ = std::make_unique<Parsed>();
  parsed_->depth = json_nesting_depth(*text);
  if (parsed_->depth > MAX_MESSAGE_NESTING) return;
  try {
    parsed_->value = Json::parse(*text);
  } catch (const Json::exception& e) {  // a syntax error or a number out of range
    parsed_->parse_error = e.what();
  }
}

InvokeArgs PageMessage::take_args() {
  if (!value.is_object()) return InvokeArgs(InvokeArgs::Parsed{Json::object(), 1, {}});
  auto it = value.find("args");
  if (it == value.end()) return InvokeArgs(InvokeArgs::Parsed{Json::object(), 1, {}});
  return InvokeArgs(InvokeArgs::Parsed{std::move(*it), args_depth, {}});
}

Result<PageMessage, MessageError> parse_page_message(std::string_view text) {
  if (json_nesting_depth(text) > MAX_MESSAGE_NESTING) {
    return err(MessageError{MessageError::Kind::TooDeep, {}});
  }
  PageMessage message;
  MessageBuilder builder(message);
  if (!Json::sax_parse(text, &builder)) {
    return err(MessageError{MessageError::Kind::NotJson, builder.error()});
  }
  return message;
}

}  // namespace velmor::shell
