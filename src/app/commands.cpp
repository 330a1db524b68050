/*
 * Serves the app's IPC commands. invoke_handler looks the command name up in a static table, wraps
 * the request's arguments in CommandArgs and runs the matching function. Each command decodes its
 * arguments through CommandArgs, and the first bad argument ends it with an error text. It takes
 * the Vault, the search index or the recording state it needs from the shell handle and calls into
 * it. The page, list and ok helpers turn results into JSON text and failures into rejection text,
 * so every handled request is resolved or rejected exactly once.
 */
#include "app/private/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "app/private/json_forms.h"
#include "app/private/recording_commands.h"
#include "index/search_index.h"
#include "shell/json_text.h"
#include "shell/page_message.h"
#include "util/guarded.h"
#include "vault/layout.h"
#include "vault/vault.h"

namespace velmor {

using nlohmann::ordered_json;

namespace {

// Deeper arguments than this are refused, so that no recursive conversion
// of them can exhaust the stack.
constexpr size_t MAX_ARGS_DEPTH = 128;

// The JSON reader's message without its "[json.exception.parse_error.101] " tag.
std::string reader_message(std::string what) {
  if (auto pos = what.find("] "); what.starts_with("[json.exception") && pos != what.npos) {
    what.erase(0, pos + 2);
  }
  return what;
}

}  // namespace

// --- argument decoding ---

CommandArgs::CommandArgs(std::string_view command, shell::InvokeArgs args)
    : command_(command), args_(std::move(args)) {}

// Example: key "relPath" and command "read_page" give "invalid args `relPath` for command
// `read_page`: " followed by the detail.
std::string CommandArgs::error(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

Result<const ordered_json*, std::string> CommandArgs::lookup(std::string_view key) {
  const shell::InvokeArgs::Parsed* parsed = args_.parsed();
  if (!parsed) {
    return err(error(key, fmt::format("command {} expected a value for key {} but the IPC call "
                                      "used a bytes payload",
                                      command_, key)));
  }
  // Depth is checked before the parse error, so over-deep arguments report the recursion limit.
  if (parsed->depth > MAX_ARGS_DEPTH) return err(error(key, "recursion limit exceeded"));
  if (!parsed->parse_error.empty()) return err(error(key, reader_message(parsed->parse_error)));
  const ordered_json& value = parsed->value;
  // A missing key and arguments that are not an object both yield a null pointer rather than an
  // error, which leaves the required-or-optional decision to each accessor.
  if (!value.is_object()) return static_cast<const ordered_json*>(nullptr);
  auto it = value.find(std::string(key));
  if (it == value.end()) return static_cast<const ordered_json*>(nullptr);
  return &*it;
}

Result<std::string, std::string> CommandArgs::text(std::string_view key) {
  VELMOR_TRY(const ordered_json* v, lookup(key));
  // An absent key is an error here; JSON null fails the string check below.
  if (!v) return err(error(key, fmt::format("command {} missing required key {}", command_, key)));
  if (!v->is_string()) return err(error(key, json_invalid_type(*v, "a string")));
  return v->get<std::string>();
}

Result<std::optional<std::string>, std::string> CommandArgs::optional_text(std::string_view key) {
  VELMOR_TRY(const ordered_json* v, lookup(key));
  // An absent key and an explicit null both give an empty optional.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return err(error(key, json_invalid_type(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

Result<bool, std::string> CommandArgs::flag(std::string_view key) {
  VELMOR_TRY(const ordered_json* v, lookup(key));
  // An absent or null flag counts as false.
  if (!v || v->is_null()) return false;
  if (!v->is_boolean()) return err(error(key, json_invalid_type(*v, "a boolean")));
  return v->get<bool>();
}

Result<ordered_json, std::string> CommandArgs::value(std::string_view key) {
  VELMOR_TRY(const ordered_json* v, lookup(key));
  // Required, but any JSON type is accepted and copied, null included.
  if (!v) return err(error(key, fmt::format("command {} missing required key {}", command_, key)));
  return *v;
}

Result<Schema, std::string> CommandArgs::schema(std::string_view key) {
  VELMOR_TRY(const ordered_json* v, lookup(key));
  if (!v) return err(error(key, fmt::format("command {} missing required key {}", command_, key)));
  auto schema = schema_from_json(*v);
  // The converter's message is wrapped with the key and command name.
  if (!schema) return err(error(key, schema.error()));
  return std::move(schema).value();
}

// --- the commands ---

namespace {

// A command's reply: JSON text on success, the rejection's JSON text on failure.
using Reply = Result<std::string, std::string>;

// Bundles the shell handle and the decoded arguments; both are references that live only for one
// call.
struct Call {
  shell::ShellHandle& app;
  CommandArgs& args;
};

constexpr const char* JSON_NULL = "null";

// Both overloads turn an error into the rejection's JSON text.
Reply rejected(const std::string& text) { return err(command_error_from_text(text)); }
Reply rejected(const VaultError& e) { return err(command_error_from_vault_error(e)); }

Reply page_reply(VaultResult<Page> page) {
  if (!page) return rejected(page.error());
  auto text = page_to_json(*page);
  if (!text) return rejected(text.error());
  return std::move(text).value();
}

// The page's record with its "version" after the other fields.
Result<ordered_json, std::string> versioned_page_json(const VersionedPage& versioned) {
  // ordered_json keeps insertion order, so assigning after page_json puts "version" last.
  VELMOR_TRY(auto j, page_json(versioned.page));
  j["version"] = versioned.version;
  return j;
}

// A list of records as a JSON array; `to_json` gives each record's form, or
// the writer's message when a record cannot be written.
template <class T, class F>
Reply list_reply(const VaultResult<std::vector<T>>& items, F to_json) {
  // A record that fails to convert rejects the whole reply; no partial array is sent.
  if (!items) return rejected(items.error());
  ordered_json out = ordered_json::array();
  for (const auto& item : items.value()) {
    Result<ordered_json, std::string> j = to_json(item);
    if (!j) return rejected(j.error());
    out.push_back(std::move(j).value());
  }
  return dump_json(out);
}

Reply ok_reply(const VaultResult<Ok>& r) {
  if (!r) return rejected(r.error());
  // Commands that have no result reply with the JSON text null.
  return std::string(JSON_NULL);
}

// Decodes one argument, or ends the command with its error text.
#define VELMOR_ARG(decl, expr)                                                          \
  auto VELMOR_CAT(arg_, __LINE__) = (expr);                                             \
  if (!VELMOR_CAT(arg_, __LINE__)) return rejected(VELMOR_CAT(arg_, __LINE__).error()); \
  decl = std::move(VELMOR_CAT(arg_, __LINE__)).value()

Reply list_tree(Call c) {
  const Vault& vault = c.app.state<Vault>();
  // The tree is always listed from the vault's pages folder.
  return list_reply(vault.list_tree(vault.root / PAGES_DIR), tree_node_json);
}

// The page; with "versioned", also the version of the bytes it was read
// from ("version", after the other fields).
Reply read_page(Call c) {
  const Vault& vault = c.app.state<Vault>();
  VELMOR_ARG(auto rel_path, c.args.text("relPath"));
  VELMOR_ARG(bool versioned, c.args.flag("versioned"));
  // Without "versioned", the plain page record is sent with no version field.
  if (!versioned) return page_reply(vault.read_page(rel_path));
  auto read = vault.read_page_versioned(rel_path);
  if (!read) return rejected(read.error());
  auto j = versioned_page_json(*read);
  if (!j) return rejected(j.error());
  return dump_json(*j);
}

// The version token of the page file as it is now, as a JSON string: a
// caller holding the page with that token need not read it again.
Reply page_version(Call c) {
  const Vault& vault = c.app.state<Vault>();
  VELMOR_ARG(auto rel_path, c.args.text("relPath"));
  auto version = vault.page_version(rel_path);
  if (!version) return rejected(version.error());
  return dump_json(ordered_json(*version));
}

// The page as read back after the write. With "brief": the page as written,
// without its body, which the caller sent: "rel_path", "id", "title",
// "meta" and the version of the text written; "body" only when the body
// read from that text is not the one sent.
Reply write_page(Call c) {
  const Vault& vault = c.app.state<Vault>();
  VELMOR_ARG(auto rel_path, c.args.text("relPath"));
  VELMOR_ARG(auto body, c.args.text("body"));
  VELMOR_ARG(auto title, c.args.optional_text("title"));
  VELMOR_ARG(bool brief, c.args.flag("brief"));
  std::optional<std::string_view> title_view;
  if (title) title_view = *title;
  if (!brief) return page_reply(vault.write_page(rel_path, body, title_view));
  auto written = vault.write_page_as_written(rel_path, body, title_view);
  if (!written) return rejected(written.error());
  // Compared before clearing. When equal, the body is emptied so that the JSON conversion does not
  // carry it, and its key is removed afterwards.
  const bool as_sent = written->page.body == body;
  if (as_sent) written->page.body.clear();
  auto j = versioned_page_json(*written);
  if (!j) return rejected(j.error());
  if (as_sent) j->erase("body");
  return dump_json(*j);
}

Reply restore_page(Call c) {
  const Vault& vault = c.app.state<Vault>();
  VELMOR_ARG(auto rel_path, c.args.text("relPath"));
  VELMOR_ARG(auto meta, c.args.value("meta"));
  VELMOR_ARG(auto body, c.args.text("body"));
  VELMOR_ARG(auto title, c.args.optional_text("title"));
  // The front matter as the page gave it (read_page's "meta"); anything else writes none.
  YamlValue front_matter = json_to_yaml(meta.is_object() ? meta : ordered_json::object());
  std::optional<std::string_view> title_view;
  if (title) title_view = *title;
  return page_reply(vault.restore_page(rel_path, front_matter.as_mapping(), body, title_view));
}

Reply create_page(Call c) {
  const Vault& vault = c.app.state<Vault>();
  VELMOR_ARG(auto parent_rel, c.args.optional_text("parentRel"));
  VELMOR_ARG(auto title, c.args.text("title"));
  std::optional<std::string_view> parent_view;
  if (parent_rel) parent_view = *parent_rel;
  return page_reply(vault.create_page(parent_view, title));
}

Reply rename_page(Call c) {
  const Vault& vault = c.app.state<Vault>();
  VELMOR_ARG(auto rel_path, c.args.text("relPath"));
  VELMOR_ARG(auto new_title, c.args.text("newTitle"));
  return page_reply(vault.rename_page(rel_path, new_title));
}

Reply delete_page(Call c) {
  const Vault& vault = c.app.state<Vault>();
  VELMOR_ARG(auto rel_path, c.args.text("relPath"));
  return ok_reply(vault.delete_page(rel_path));
}

Reply list_databases(Call c) {
  const Vault& vault = c.app.state<Vault>();
  return list_reply(vault.list_databases(), database_info_json);
}

Reply create_database(Call c) {
  const Vault& vault = c.app.state<Vault>();
  VELMOR_ARG(auto schema, c.args.schema("schema"));
  auto info = vault.create_database(schema);
  if (!info) return rejected(info.error());
  return database_info_to_json(*info);
}

Reply list_rows(Call c) {
  const Vault& vault = c.app.state<Vault>();
  VELMOR_ARG(auto db, c.args.text("db"));
  return list_reply(vault.list_rows(db), row_json);
}

Reply create_row(Call c) {
  const Vault& vault = c.app.state<Vault>();
  VELMOR_ARG(auto db, c.args.text("db"));
  VELMOR_ARG(auto title, c.args.text("title"));
  return page_reply(vault.create_row(db, title));
}

Reply set_row_property(Call c) {
  const Vault& vault = c.app.state<Vault>();
  VELMOR_ARG(auto rel_path, c.args.text("relPath"));
  VELMOR_ARG(auto key, c.args.text("key"));
  VELMOR_ARG(auto value, c.args.value("value"));
  // The value may be of any JSON type and is converted to YAML before the vault stores it.
  return ok_reply(vault.set_row_property(rel_path, key, json_to_yaml(value)));
}

Reply search(Call c) {
  auto& idx = c.app.state<Guarded<SearchIndex>>();
  VELMOR_ARG(auto query, c.args.text("query"));
  // The index lock is held only for the search itself and is released before the hits are turned
  // into JSON.
  VaultResult<std::vector<SearchHit>> hits = [&] {
    auto lock = idx.lock_or_fatal("search: lock do índice de busca envenenado");
    return lock->search(query);
  }();
  return list_reply(hits, search_hit_to_json);
}

Reply start_recording_cmd(Call c) {
  const Vault& vault = c.app.state<Vault>();
  auto& rec = c.app.state<Guarded<RecState>>();
  VELMOR_ARG(auto rel_path, c.args.text("relPath"));
  auto r = start_recording(c.app, vault, rec, rel_path);
  if (!r) return rejected(r.error());
  return std::string(JSON_NULL);
}

Reply stop_recording_cmd(Call c) {
  const Vault& vault = c.app.state<Vault>();
  auto& rec = c.app.state<Guarded<RecState>>();
  auto r = stop_recording(c.app, vault, rec);
  if (!r) return rejected(r.error());
  return std::string(JSON_NULL);
}

Reply recording_state_cmd(Call c) {
  auto& rec = c.app.state<Guarded<RecState>>();
  // An empty recording state is sent as null.
  return recording_state(rec).value_or(JSON_NULL);
}

using Command = Reply (*)(Call);

const std::unordered_map<std::string_view, Command>& commands() {
  // Built once, on first use; the keys view string literals that outlive the table.
  static const std::unordered_map<std::string_view, Command> table = {
      {"list_tree", list_tree},
      {"read_page", read_page},
      {"write_page", write_page},
      {"page_version", page_version},
      {"restore_page", restore_page},
      {"create_page", create_page},
      {"rename_page", rename_page},
      {"delete_page", delete_page},
      {"list_databases", list_databases},
      {"create_database", create_database},
      {"list_rows", list_rows},
      {"create_row", create_row},
      {"set_row_property", set_row_property},
      {"search", search},
      {"start_recording", start_recording_cmd},
      {"stop_recording", stop_recording_cmd},
      {"recording_state", recording_state_cmd},
  };
  return table;
}

}  // namespace

// Returns false when the name is unknown, leaving the request untouched. Otherwise it returns true
// after exactly one resolve or reject.
bool invoke_handler(shell::InvokeRequest& request) {
  auto it = commands().find(request.cmd);
  if (it == commands().end()) return false;
  Reply reply = std::string(JSON_NULL);
  try {
    // The arguments are moved out of the request, and building CommandArgs inside the try also
    // routes a throw from it into a rejection.
    CommandArgs args(request.cmd, std::move(request.args));
    reply = it->second(Call{request.handle, args});
  } catch (const std::exception& e) {
    // Nothing below should throw; if something does, the call still gets
    // its one answer instead of the exception reaching the shell.
    reply = rejected(std::string(e.what()));
  }
  // A reply that is not an error carries JSON text for resolve; an error carries the rejection
  // text for reject.
  if (reply) {
    request.resolve(std::move(reply).value());
  } else {
    request.reject(std::move(reply).error());
  }
  return true;
}

}  // namespace velmor
