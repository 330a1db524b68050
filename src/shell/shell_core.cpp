#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "shell/app_context.h"
#include "shell/shell.h"

namespace velmor::shell {

void fatal(std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // Other threads (watcher, recorder) may still run: end without running
  // static destructors under them.
  std::_Exit(101);
}

namespace {

std::string demangle(const char* mangled) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  return name;
}

}  // namespace

std::string type_name(const std::type_info& type) { return demangle(type.name()); }

bool ShellHandle::emit(std::string_view event, std::string payload_json) const {
  return core_->emit(event, std::move(payload_json));
}

void* ShellHandle::state_ptr(std::type_index type, const char* name) const {
  void* value = core_->find_state(type);
  if (!value) fatal(fmt::format("state for type '{}' is not managed", demangle(name)));
  return value;
}

void ShellCore::manage(std::type_index type, const std::type_info& info,
                       std::shared_ptr<void> value) {
  if (store_.count(type))
    fatal(fmt::format("state for type '{}' is already being managed", type_name(info)));
  store_.emplace(type, Entry{type_name(info), std::move(value)});
}

void* ShellCore::find_state(std::type_index type) const {
  auto it = store_.find(type);
  return it == store_.end() ? nullptr : it->second.value.get();
}

bool ShellCore::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(event_mutex_);
  if (!sink_) return false;
  if (!loaded_) {
    queued_.emplace_back(std::string(event), std::move(payload_json));
    return true;
  }
  return sink_->deliver_event(std::string(event), payload_json);
}

void ShellCore::attach_sink(EventSink* sink) {
  std::lock_guard lock(event_mutex_);
  sink_ = sink;
}

void ShellCore::detach_sink() {
  std::lock_guard lock(event_mutex_);
  sink_ = nullptr;
  loaded_ = false;
}

void ShellCore::page_loaded() {
  std::lock_guard lock(event_mutex_);
  loaded_ = true;
  while (sink_ && !queued_.empty()) {
    auto [name, payload] = std::move(queued_.front());
    queued_.pop_front();
    sink_->deliver_event(name, payload);
  }
}

void ShellCore::page_unloaded() {
  std::lock_guard lock(event_mutex_);
  loaded_ = false;
}

void ShellCore::invoke(InvokeRequest& request) {
  if (invoke_handler_ && invoke_handler_(request)) return;
  request.reject(nlohmann::ordered_json(fmt::format("Command {} not found", request.cmd))
                     .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void ShellCore::run_setup(const ShellHandle& handle) {
  if (!setup_hook_) return;
  SetupHook hook = std::move(setup_hook_);
  setup_hook_ = nullptr;
  hook(handle);
}

Builder::Builder() : core_(std::make_shared<ShellCore>()) {}

Builder& Builder::link_opener() {
  core_->set_link_opener(true);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  core_->set_setup_hook(std::move(hook));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  core_->set_invoke_handler(std::move(handler));
  return *this;
}

Result<int, std::string> Builder::run(const AppContext& context, Backend& backend) {
  if (!context.window("main")) return err(std::string("no window \"main\" is configured"));
  core_->attach_sink(&backend);
  auto status = backend.run(core_, context);
  core_->detach_sink();
  return status;
}

}  // namespace velmor::shell
