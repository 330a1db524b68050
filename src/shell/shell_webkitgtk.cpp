// The desktop backend: one GTK 3 window holding a WebKitGTK web view that
// shows the embedded front end through the "app" scheme.
//
// - Assets: WebKit asks for scheme requests on the main thread; the lookup
//   and the Brotli decompression run on a small thread pool and the answer
//   goes back on the main thread, so a large script never stalls the loop.
// - Commands: the page posts JSON text {cmd, args} to the "velmor" script
//   message handler and gets a Promise of the result's JSON text (or of the
//   empty text, when the message's "same_as" names the token of that very
//   text: see answer_token). The message's text is read, and the command
//   run, on the core's command thread, so the window keeps drawing and
//   taking input meanwhile; its answer goes back to WebKit on the main
//   thread.
// - Events: window.__velmor_event(name, payloadJson), called on the main
//   thread once the page has loaded.
// - Links: a user script hands qualifying link clicks to "velmorLink"; the
//   native side checks them against the permission set and gives them to
//   the system's default handler (or, for tests, to the file that
//   VELMOR_LINK_LOG names).
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/app_context.h"
#include "shell/json_text.h"
#include "shell/page_message.h"
#include "shell/shell.h"
#include "util/sha256.h"
#include "util/text.h"

namespace velmor::shell {
namespace {

using Json = nlohmann::ordered_json;

// Owned references to GLib, GObject and WebKit values, each let go with the
// call its type needs, on every path.
template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* value) const {
    Release(value);
  }
};
template <class T>
using GObjectRef = std::unique_ptr<T, Releaser<g_object_unref>>;
using GText = std::unique_ptr<char, Releaser<g_free>>;
using GErrorRef = std::unique_ptr<GError, Releaser<g_error_free>>;
using GBytesRef = std::unique_ptr<GBytes, Releaser<g_bytes_unref>>;
using ReplyRef =
    std::unique_ptr<WebKitScriptMessageReply, Releaser<webkit_script_message_reply_unref>>;
using UserScriptRef = std::unique_ptr<WebKitUserScript, Releaser<webkit_user_script_unref>>;
using AppInfoRef = std::unique_ptr<WebKitApplicationInfo, Releaser<webkit_application_info_unref>>;

constexpr const char* SCHEME = "app";
constexpr const char* ORIGIN = "app://localhost/";
constexpr int ASSET_WORKERS = 4;

// Hands qualifying clicks to the native link opener. It decides only after
// the page's own handlers have run (bubbling back to window), so a click
// the page has handled (default prevented) stays with the page.
constexpr const char* LINK_SCRIPT = R"JS((() => {
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((el) => el instanceof HTMLAnchorElement);
    if (!anchor || !anchor.hasAttribute("href") || !anchor.href) return;
    if (anchor.target.toLowerCase() !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(anchor.href); } catch { return; }
    if (!schemes.includes(url.protocol)) return;
    const decide = (later) => {
      window.removeEventListener("click", decide);
      if (later !== event || event.defaultPrevented) return;
      event.preventDefault();
      window.webkit.messageHandlers.velmorLink.postMessage(url.href);
    };
    window.addEventListener("click", decide);
  }, true);
})();)JS";

// The major, minor and micro numbers of a "0.1.0" version text; a missing
// or unreadable part counts as 0.
std::array<guint64, 3> version_numbers(std::string_view version) {
  std::array<guint64, 3> parts{};
  for (guint64& part : parts) {
    const auto* end = version.data() + version.size();
    auto [next, ec] = std::from_chars(version.data(), end, part);
    if (ec != std::errc()) part = 0;
    version.remove_prefix(static_cast<size_t>(next - version.data()));
    if (!version.starts_with('.')) break;
    version.remove_prefix(1);
  }
  return parts;
}

// The token of an answer's text: the hex SHA-256 of its UTF-8 bytes, as the
// page's bridge computes it. A call that names the token of the answer it
// already holds ("same_as") gets the empty text when its answer has that
// token, so an unchanged listing is neither copied into a script value here
// nor across to the web process and parsed there.
std::string answer_token(std::string_view text) { return sha256_hex(text); }

// One page call waiting for its answer. Its WebKit objects are touched, and
// let go, on the main thread only: the answer releases them there.
struct PendingReply {
  GObjectRef<JSCContext> js;
  ReplyRef reply;  // let go before the context, as release() does
  std::atomic<bool> answered{false};

  void release() {
    reply.reset();
    js.reset();
  }
};

// Answers once. From the main thread the answer goes at once; from the
// command thread it is queued for the main thread, behind the events the
// command sent.
void answer(std::shared_ptr<PendingReply> pending, bool ok, std::string text) {
  if (pending->answered.exchange(true)) return;
  auto* job = new std::function<void()>([pending, ok, text = std::move(text)] {
    if (ok) {
      GObjectRef<JSCValue> value(jsc_value_new_string(pending->js.get(), text.c_str()));
      webkit_script_message_reply_return_value(pending->reply.get(), value.get());
    } else {
      webkit_script_message_reply_return_error_message(pending->reply.get(), text.c_str());
    }
    pending->release();
  });
  auto run = [](gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  };
  auto drop = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
  if (g_main_context_is_owner(g_main_context_default())) {
    run(job);
    drop(job);
  } else {
    g_idle_add_full(G_PRIORITY_DEFAULT, run, job, drop);
  }
}

class WebKitGtkBackend;

struct AssetJob {
  WebKitGtkBackend* backend;
  GObjectRef<WebKitURISchemeRequest> request;  // touched on the main thread only
  std::string path;
  Result<ServedAsset, std::string> served = err(std::string("pending"));
};

struct EventJob {
  WebKitGtkBackend* backend;
  std::string name;
  std::string payload;
};

class WebKitGtkBackend : public Backend {
 public:
  explicit WebKitGtkBackend(bool automation) : automation_(automation) {}

  bool deliver_event(const std::string& name, const std::string& payload_json) override {
    if (!running_) return false;
    // An idle source, never a direct call, so events keep their order
    // whatever thread sends them.
    g_idle_add_full(G_PRIORITY_DEFAULT, &WebKitGtkBackend::on_event_idle,
                    new EventJob{this, name, payload_json}, nullptr);
    return true;
  }

  Result<int, std::string> run(std::shared_ptr<ShellCore> core,
                               const AppContext& context) override {
    core_ = std::move(core);
    context_ = &context;
    const WindowConfig* main = context.window("main");
    g_set_prgname(context.identity.product_name.c_str());
    g_set_application_name(context.identity.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return err(std::string("cannot open the display"));

    GError* error = nullptr;
    pool_ =
        g_thread_pool_new(&WebKitGtkBackend::serve_on_worker, this, ASSET_WORKERS, FALSE, &error);
    GErrorRef pool_error(error);
    if (!pool_) {
      return err(std::string(pool_error ? pool_error->message : "cannot start the asset workers"));
    }

    {
      // The view takes references of its own to the context and the content manager.
      GObjectRef<WebKitWebContext> web = make_web_context();
      GObjectRef<WebKitUserContentManager> content = make_content_manager();
      view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.get(),
                                           "user-content-manager", content.get(),
                                           "is-controlled-by-automation", automation_, nullptr));
    }
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitGtkBackend::on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitGtkBackend::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&WebKitGtkBackend::on_create), this);
    g_signal_connect(view_, "close", G_CALLBACK(&WebKitGtkBackend::on_view_close), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), main->title.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), main->label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), main->width, main->height);
    gtk_window_set_resizable(GTK_WINDOW(window_), main->resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), main->decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window_), main->always_on_top);
    if (context.default_icon) {
      GObjectRef<GdkPixbuf> icon(
          gdk_pixbuf_new_from_data(context.default_icon->data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                   ICON_SIZE, ICON_SIZE, ICON_SIZE * 4, nullptr, nullptr));
      gtk_window_set_default_icon(icon.get());
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&WebKitGtkBackend::on_window_destroy), this);
    // A close request (the window's close button, or the page's own) and the stop signals
    // first let the page flush what it has not saved yet.
    g_signal_connect(window_, "delete-event", G_CALLBACK(&WebKitGtkBackend::on_close_request),
                     this);
    core_->set_page_flush(true);
    core_->set_quit_ender([] {
      g_main_context_invoke(
          nullptr,
          [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          },
          nullptr);
      return true;
    });
    watch_quit_signals(core_);

    running_ = true;
    webkit_web_view_load_uri(view_, (std::string(ORIGIN) + main->url).c_str());
    if (main->visible) gtk_widget_show_all(window_);
    if (main->maximized) gtk_window_maximize(GTK_WINDOW(window_));
    if (main->fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
    if (main->focus) gtk_widget_grab_focus(GTK_WIDGET(view_));

    // The set-up hook runs once the loop is running and the window exists.
    g_idle_add(
        [](gpointer self) -> gboolean {
          auto* backend = static_cast<WebKitGtkBackend*>(self);
          backend->core_->run_setup(ShellHandle(backend->core_));
          return G_SOURCE_REMOVE;
        },
        this);

    gtk_main();
    running_ = false;
    return 0;
  }

 private:
  // The web context serving the "app" scheme (and open to automation when asked).
  GObjectRef<WebKitWebContext> make_web_context() {
    GObjectRef<WebKitWebContext> web(webkit_web_context_new());
    webkit_web_context_register_uri_scheme(web.get(), SCHEME, &WebKitGtkBackend::on_scheme_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
    if (automation_) {
      webkit_web_context_set_automation_allowed(web.get(), TRUE);
      g_signal_connect(web.get(), "automation-started",
                       G_CALLBACK(&WebKitGtkBackend::on_automation_started), this);
    }
    return web;
  }

  // The content manager with the page's message handlers and, with the
  // link opener, its link script.
  GObjectRef<WebKitUserContentManager> make_content_manager() {
    GObjectRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "velmor",
                                                                           nullptr);
    g_signal_connect(content.get(), "script-message-with-reply-received::velmor",
                     G_CALLBACK(&WebKitGtkBackend::on_command), this);
    if (core_->link_opener()) {
      webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                             "velmorLink", nullptr);
      g_signal_connect(content.get(), "script-message-with-reply-received::velmorLink",
                       G_CALLBACK(&WebKitGtkBackend::on_link_message), this);
      UserScriptRef script(webkit_user_script_new(LINK_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                  nullptr, nullptr));
      webkit_user_content_manager_add_script(content.get(), script.get());
    }
    return content;
  }

  // --- assets ---
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* backend = static_cast<WebKitGtkBackend*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto* job = new AssetJob{
        backend,
        GObjectRef<WebKitURISchemeRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
        path ? path : "/"};
    g_thread_pool_push(backend->pool_, job, nullptr);
  }

  static void serve_on_worker(gpointer data, gpointer) {
    auto* job = static_cast<AssetJob*>(data);
    job->served = serve_asset(*job->backend->context_->assets, job->path);
    g_idle_add_full(G_PRIORITY_DEFAULT, &WebKitGtkBackend::finish_asset, job, nullptr);
  }

  static gboolean finish_asset(gpointer data) {
    std::unique_ptr<AssetJob> job(static_cast<AssetJob*>(data));
    if (!job->served) {
      GErrorRef error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s: %s", job->path.c_str(),
                                  job->served.error().c_str()));
      webkit_uri_scheme_request_finish_error(job->request.get(), error.get());
    } else {
      ServedAsset& asset = job->served.value();
      auto* body = new std::string(std::move(asset.body));
      GBytesRef bytes(g_bytes_new_with_free_func(
          body->data(), body->size(), [](gpointer s) { delete static_cast<std::string*>(s); },
          body));
      GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
      GObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
          stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
      webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
      webkit_uri_scheme_response_set_content_type(response.get(), asset.content_type.c_str());
      // fetch() reads the type from the headers only. The response takes
      // the headers over.
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
      webkit_uri_scheme_response_set_http_headers(response.get(), headers);
      webkit_uri_scheme_request_finish_with_response(job->request.get(), response.get());
    }
    return G_SOURCE_REMOVE;
  }

  // --- commands ---
  bool showing_own_content() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri && std::string_view(uri).starts_with(ORIGIN);
  }

  static gboolean on_command(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self) {
    auto* backend = static_cast<WebKitGtkBackend*>(self);
    auto pending = std::make_shared<PendingReply>();
    pending->reply.reset(webkit_script_message_reply_ref(reply));
    pending->js.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));

    // Only the application's own pages reach the commands.
    if (!backend->showing_own_content()) {
      answer(pending, false,
             dump_json("commands are only available to the application's own content"));
      return TRUE;
    }

    std::string cmd;
    InvokeArgs args = std::nullopt;
    // The token the call names ("same_as"), once its text has been read.
    auto same_as = std::make_shared<std::optional<std::string>>();
    InvokePreparer prepare;
    if (jsc_value_is_string(value)) {
      // Read on the command thread, in the calls' order: a save's text holds the whole page.
      auto text = std::make_shared<GText>(jsc_value_to_string(value));
      prepare = [pending, same_as, text](InvokeRequest& request) {
        auto message = parse_page_message(text->get());
        if (!message && message.error().kind == MessageError::Kind::TooDeep) {
          answer(pending, false, dump_json("invalid message: nested too deeply"));
          return false;
        }
        const Json* name = nullptr;
        if (message && message->value.is_object()) {
          auto it = message->value.find("cmd");
          if (it != message->value.end() && it->is_string()) name = &*it;
        }
        if (!name) {
          answer(pending, false,
                 dump_json("invalid message: expected {\"cmd\": string, \"args\": object}"));
          return false;
        }
        request.cmd = name->get<std::string>();
        if (auto held = message->value.find("same_as");
            held != message->value.end() && held->is_string())
          *same_as = held->get<std::string>();
        request.args = message->take_args();
        return true;
      };
    } else if (jsc_value_is_object(value) && jsc_value_object_has_property(value, "cmd")) {
      // A raw bytes payload: {cmd, bytes} with the bytes not as JSON.
      GObjectRef<JSCValue> name(jsc_value_object_get_property(value, "cmd"));
      cmd = GText(jsc_value_to_string(name.get())).get();
    } else {
      answer(pending, false,
             dump_json("invalid message: expected {\"cmd\": string, \"args\": object}"));
      return TRUE;
    }

    backend->core_->post(
        InvokeRequest{std::move(cmd), std::move(args), ShellHandle(backend->core_),
                      [pending, same_as](std::string result) {
                        // On the command thread, so the main thread never hashes.
                        if (*same_as && answer_token(result) == **same_as) result.clear();
                        answer(pending, true, std::move(result));
                      },
                      [pending](std::string error) { answer(pending, false, std::move(error)); }},
        std::move(prepare));
    return TRUE;
  }

  // --- events ---
  static gboolean on_event_idle(gpointer data) {
    std::unique_ptr<EventJob> job(static_cast<EventJob*>(data));
    WebKitGtkBackend* backend = job->backend;
    if (!backend->running_ || !backend->view_) return G_SOURCE_REMOVE;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // GVariant strings must be UTF-8; a stray byte becomes U+FFFD.
    g_variant_dict_insert(&args, "name", "s", sanitize_utf8(job->name).c_str());
    g_variant_dict_insert(&args, "payload", "s", sanitize_utf8(job->payload).c_str());
    webkit_web_view_call_async_javascript_function(
        backend->view_,
        "if (typeof window.__velmor_event === 'function') window.__velmor_event(name, payload);",
        -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          GObjectRef<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &error));
          GErrorRef ignored(error);
        },
        nullptr);
    return G_SOURCE_REMOVE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* backend = static_cast<WebKitGtkBackend*>(self);
    if (event == WEBKIT_LOAD_STARTED) backend->core_->page_unloaded();
    if (event == WEBKIT_LOAD_FINISHED) backend->core_->page_loaded();
  }

  // --- links ---
  void open_link(const std::string& url) {
    if (!core_->link_opener() || !context_->permits("main", OPEN_URL, url)) return;
    if (const char* log = std::getenv("VELMOR_LINK_LOG"); log && *log) {
      if (FILE* f = std::fopen(log, "a")) {
        std::fprintf(f, "%s\n", url.c_str());
        std::fclose(f);
      }
      return;
    }
    GError* error = nullptr;
    (void)g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    GErrorRef ignored(error);
  }

  // Answered at once with nothing: the page does not wait for the opener.
  static gboolean on_link_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) {
    auto* backend = static_cast<WebKitGtkBackend*>(self);
    if (backend->showing_own_content() && jsc_value_is_string(value)) {
      backend->open_link(GText(jsc_value_to_string(value)).get());
    }
    GObjectRef<JSCValue> none(jsc_value_new_null(jsc_value_get_context(value)));
    webkit_script_message_reply_return_value(reply, none.get());
    return TRUE;
  }

  // A new window is never opened: links meant for one go to the opener.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    auto* backend = static_cast<WebKitGtkBackend*>(self);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The same rule as the page side: a link clicked with the main button,
    // without Alt or Meta (a script's window.open is not handed over).
    guint button = webkit_navigation_action_get_mouse_button(action);
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    bool plain_click = webkit_navigation_action_get_navigation_type(action) ==
                           WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                       button <= 1 &&
                       !(modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK));
    if (uri && plain_click && backend->showing_own_content()) backend->open_link(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // --- automation and lifetime ---
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
    auto* backend = static_cast<WebKitGtkBackend*>(self);
    AppInfoRef info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), backend->context_->identity.product_name.c_str());
    const auto [major, minor, micro] = version_numbers(backend->context_->identity.version);
    webkit_application_info_set_version(info.get(), major, minor, micro);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       return static_cast<WebKitGtkBackend*>(self)->view_;
                     }),
                     self);
  }

  static void on_view_close(WebKitWebView*, gpointer self) {
    static_cast<WebKitGtkBackend*>(self)->core_->request_quit();
  }

  // The window stays until the quit sequence ends the loop.
  static gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<WebKitGtkBackend*>(self)->core_->request_quit();
    return TRUE;
  }

  static void on_window_destroy(GtkWidget*, gpointer self) {
    auto* backend = static_cast<WebKitGtkBackend*>(self);
    backend->running_ = false;
    backend->window_ = nullptr;
    backend->view_ = nullptr;
    gtk_main_quit();
  }

  bool automation_;
  std::shared_ptr<ShellCore> core_;
  const AppContext* context_ = nullptr;
  GThreadPool* pool_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> running_{false};
};

}  // namespace

std::unique_ptr<Backend> make_webkitgtk_backend(bool automation) {
  return std::make_unique<WebKitGtkBackend>(automation);
}

}  // namespace velmor::shell
