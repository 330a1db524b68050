// The headless backend (velmor-headless): the same start-up as the desktop
// program, with standard input and output in place of the window. Tests of
// the whole core drive it; its protocol is fixed:
//
//   Requests, one JSON object per line on stdin:
//     {"id": <any JSON>, "cmd": "<command>", "args": <JSON>}
//     - "args" missing: the command gets {}.
//     - "bytes" (any value) in place of "args": a raw bytes payload, the
//       command gets no JSON arguments.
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
//   The end runs the program's quit hook, at end of input and on SIGTERM,
//   SIGINT or SIGHUP (a second signal ends it at once); there is no page
//   to flush, so no event is sent for it.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "shell/app_context.h"
#include "shell/json_text.h"
#include "shell/page_message.h"
#include "shell/shell.h"
#include "util/text.h"

namespace velmor::shell {
namespace {

using Json = nlohmann::ordered_json;

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend(std::istream& in, std::FILE* out) : in_(in), out_(out) {}

  // The payload is JSON text already; it goes into the line as it is.
  bool deliver_event(const std::string& name, const std::string& payload_json) override {
    write_line("{\"event\":" + json_quoted(name) + ",\"payload\":" + payload_json + "}");
    return true;
  }

  Result<int, std::string> run(std::shared_ptr<ShellCore> core, const AppContext&) override {
    ShellHandle handle(core);
    core->set_quit_ender([this] {
      std::lock_guard lock(end_mutex_);
      if (!at_end_) {
        // Still reading input: nothing to return to.
        std::lock_guard out(out_mutex_);
        std::fflush(out_);
        std::_Exit(0);
      }
      ended_ = true;
      end_changed_.notify_all();
      return false;
    });
    watch_quit_signals(core);
    core->page_loaded();
    core->run_setup(handle);
    std::string line;
    while (std::getline(in_, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      handle_line(*core, handle, line);
    }
    {
      std::unique_lock lock(pending_mutex_);
      pending_done_.wait(lock, [&] { return pending_ == 0; });
    }
    std::unique_lock lock(end_mutex_);
    at_end_ = true;
    lock.unlock();
    core->request_quit();
    lock.lock();
    end_changed_.wait(lock, [&] { return ended_; });
    return 0;
  }

 private:
  void write_line(std::string text) {
    text.push_back('\n');
    std::lock_guard lock(out_mutex_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
  }

  // `id` and `value` are JSON text: the request's id as written back, and
  // the result or rejection as the dispatcher wrote it.
  void reply(const std::string& id, const char* field, const std::string& value) {
    write_line("{\"id\":" + id + ",\"" + field + "\":" + value + "}");
  }

  void refuse(const std::string& id, const std::string& message) {
    reply(id, "err", json_quoted("invalid request: " + message));
  }

  void handle_line(ShellCore& core, const ShellHandle& handle, const std::string& line) {
    const std::string no_id = "null";
    auto message = parse_page_message(line);
    if (!message) {
      const MessageError& e = message.error();
      refuse(no_id, e.kind == MessageError::Kind::TooDeep ? "nested too deeply" : e.reader_message);
      return;
    }
    Json& request = message->value;
    if (!request.is_object()) {
      refuse(no_id, "not a JSON object");
      return;
    }
    auto id_member = request.find("id");
    std::string id = id_member == request.end() ? no_id : dump_json(*id_member);
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
      refuse(id, "\"cmd\" must be a string");
      return;
    }
    std::string name = cmd->get<std::string>();
    InvokeArgs args = request.contains("args") || !request.contains("bytes")
                          ? message->take_args()
                          : InvokeArgs(std::nullopt);

    {
      std::lock_guard lock(pending_mutex_);
      ++pending_;
    }
    // Both callbacks share one flag so that only the first answer counts.
    auto answered = std::make_shared<std::once_flag>();
    auto finish = [this, id, answered](const char* field, std::string text) {
      std::call_once(*answered, [&] {
        reply(id, field, text);
        std::lock_guard lock(pending_mutex_);
        if (--pending_ == 0) pending_done_.notify_all();
      });
    };
    InvokeRequest invoke{std::move(name), std::move(args), handle,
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
  std::mutex end_mutex_;
  std::condition_variable end_changed_;
  bool at_end_ = false;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend(std::istream& in, std::FILE* out) {
  return std::make_unique<HeadlessBackend>(in, out);
}

}  // namespace velmor::shell
