// The headless backend (velmor-headless): the same start-up as the desktop
// program, with standard input and output in place of the window. Tests of
// the whole core drive it; its protocol is fixed:
//
//   Requests, one JSON object per line on stdin:
//     {"id": <any JSON>, "cmd": "<command>", "args": <JSON>}
//     - "args" missing: the command gets {}.
//     - "bytes" (any value) in place of "args": a raw bytes payload, the
//       command gets no JSON arguments (args_json = nullopt).
//     - lines holding only white space are skipped.
//   Replies, exactly one line per request, in request order:
//     {"id": <same>, "ok": <result JSON>}   or   {"id": <same>, "err": <rejection JSON>}
//     - a line that is not a JSON object: {"id": null, "err": "<message>"}
//     - an object without a string "cmd": {"id": <same>, "err": "<message>"}
//   Events, whenever one is emitted, from any thread:
//     {"event": "<name>", "payload": <JSON>}
//   Every line is written whole under one lock and flushed; lines never
//   interleave. The page counts as loaded from the start, so events are
//   never held back. The set-up hook runs before the first request is read.
//   At end of input the runner waits for the outstanding replies and exits 0.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "shell/app_context.h"
#include "shell/shell.h"
#include "util/json_text.h"

namespace velmor::shell {
namespace {

using Json = nlohmann::ordered_json;

// A value that is not valid JSON text (a dispatcher bug) is sent as a string.
Json parse_or_string(const std::string& text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return Json(text);
  return value;
}

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend(std::istream& in, std::FILE* out) : in_(in), out_(out) {}

  bool deliver_event(const std::string& name, const std::string& payload_json) override {
    Json line;
    line["event"] = name;
    line["payload"] = parse_or_string(payload_json);
    write_line(line);
    return true;
  }

  Result<int, std::string> run(std::shared_ptr<ShellCore> core, const AppContext&) override {
    ShellHandle handle(core);
    core->page_loaded();
    core->run_setup(handle);
    std::string line;
    while (std::getline(in_, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      handle_line(*core, handle, line);
    }
    std::unique_lock lock(pending_mutex_);
    pending_done_.wait(lock, [&] { return pending_ == 0; });
    return 0;
  }

 private:
  void write_line(const Json& value) {
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');
    std::lock_guard lock(out_mutex_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
  }

  void reply(const Json& id, const char* field, Json value) {
    Json line;
    line["id"] = id;
    line[field] = std::move(value);
    write_line(line);
  }

  void handle_line(ShellCore& core, const ShellHandle& handle, const std::string& line) {
    if (json_nesting_depth(line) > kMaxMessageNesting) {
      reply(nullptr, "err", "invalid request: nested too deeply");
      return;
    }
    Json request;
    try {
      request = Json::parse(line);
    } catch (const Json::parse_error& e) {
      reply(nullptr, "err", std::string("invalid request: ") + e.what());
      return;
    }
    if (!request.is_object()) {
      reply(nullptr, "err", "invalid request: not a JSON object");
      return;
    }
    Json id = request.contains("id") ? request["id"] : Json(nullptr);
    if (!request.contains("cmd") || !request["cmd"].is_string()) {
      reply(id, "err", "invalid request: \"cmd\" must be a string");
      return;
    }

    std::optional<std::string> args;
    if (request.contains("args"))
      args = request["args"].dump(-1, ' ', false, Json::error_handler_t::replace);
    else if (!request.contains("bytes"))
      args = "{}";

    {
      std::lock_guard lock(pending_mutex_);
      ++pending_;
    }
    // Both callbacks share one flag so that only the first answer counts.
    auto answered = std::make_shared<std::once_flag>();
    auto finish = [this, id, answered](const char* field, std::string text) {
      std::call_once(*answered, [&] {
        reply(id, field, parse_or_string(text));
        std::lock_guard lock(pending_mutex_);
        if (--pending_ == 0) pending_done_.notify_all();
      });
    };
    InvokeRequest invoke{request["cmd"].get<std::string>(), std::move(args), handle,
                         [finish](std::string result) { finish("ok", std::move(result)); },
                         [finish](std::string error) { finish("err", std::move(error)); }};
    core.invoke(invoke);
  }

  std::istream& in_;
  std::FILE* out_;
  std::mutex out_mutex_;
  std::mutex pending_mutex_;
  std::condition_variable pending_done_;
  size_t pending_ = 0;
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend(std::istream& in, std::FILE* out) {
  return std::make_unique<HeadlessBackend>(in, out);
}

}  // namespace velmor::shell
