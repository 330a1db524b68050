// The capture backend on PulseAudio (also served by pipewire-pulse): the
// threaded-mainloop asynchronous API. Device queries share one connection;
// each stream has a connection and mainloop thread of its own, so the two
// sources never wait on each other and closing a stream joins its thread.
#include <fmt/core.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <mutex>

#include "audio/private/capture_backend.h"

namespace velmor::audio {

namespace {

// Name the client connections give the server; every connection opened here, for queries and for
// each stream, uses it.
constexpr const char* CLIENT_NAME = "velmor-local";
constexpr pa_usec_t FRAGMENT_USEC = 20 * PA_USEC_PER_MSEC;

// Sink is an output device, recorded through its monitor source; Source is an input device,
// recorded directly.
enum class Kind { Sink, Source };

// A snapshot of one device taken from a single introspection reply; lookups make a fresh one on
// each call instead of caching it.
struct DeviceInfo {
  std::string description;
  pa_sample_spec spec{};
  pa_channel_map map{};
  std::string monitor_source;  // sinks: the source that records what it plays
  bool is_monitor = false;     // sources: the monitor of a sink
};

// What the stream delivers for a device format: our name for it, and the
// native-endian Pulse format the stream asks for. Byte order and the
// companded 8-bit formats are converted losslessly by the server.
Result<SampleFormat, std::string> format_of(pa_sample_format_t f) {
  // ALAW and ULAW map to I16 because build_input_stream asks for native 16-bit samples and the
  // server converts; the 24-bit layouts map to I24.
  switch (f) {
    case PA_SAMPLE_U8:
      return SampleFormat::U8;
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return SampleFormat::I16;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return SampleFormat::F32;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return SampleFormat::I24;
    default:
      return err(fmt::format("formato de amostra desconhecido ({})", static_cast<int>(f)));
  }
}

// Only I16, I32 and F32 have a stream format here, so a device reported as U8 or I24 by format_of
// is refused when its stream is built.
Result<pa_sample_format_t, std::string> pulse_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::I16:
      return PA_SAMPLE_S16NE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32NE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    default:
      return err(fmt::format("formato sem equivalente no PulseAudio: {}", sample_format_name(f)));
  }
}

// The device's own rate, channel count and format, reported as the default config for either
// direction.
Result<StreamConfig, std::string> config_of(const DeviceInfo& info) {
  VELMOR_TRY(SampleFormat format, format_of(info.spec.format));
  return StreamConfig{info.spec.rate, info.spec.channels, format};
}

// A threaded mainloop with a connected context. Callers hold the loop's
// lock around every call into the context.
class PulseClient {
 public:
  // Starts the loop thread, then waits under the lock until the context is READY or fails;
  // on_state signals the loop on each state change to wake that wait.
  static Result<std::unique_ptr<PulseClient>, std::string> connect(
      const std::optional<std::string>& server) {
    // On every early return this unique_ptr runs the destructor, which uses started_ to skip
    // locking and stopping a loop that never ran.
    auto c = std::unique_ptr<PulseClient>(new PulseClient());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return err(std::string("PulseAudio: mainloop"));
    c->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), CLIENT_NAME);
    if (!c->ctx_) return err(std::string("PulseAudio: context"));
    pa_context_set_state_callback(c->ctx_, &PulseClient::on_state, c.get());
    if (pa_context_connect(c->ctx_, server ? server->c_str() : nullptr, PA_CONTEXT_NOFLAGS,
                           nullptr) < 0)
      return err(c->error_text());
    if (pa_threaded_mainloop_start(c->loop_) < 0)
      return err(std::string("PulseAudio: mainloop thread"));
    c->started_ = true;
    // Declared after c, so on a failed return the lock is released before c's destructor, which
    // takes the lock again itself.
    Lock lock(*c);
    for (;;) {
      auto st = pa_context_get_state(c->ctx_);
      if (st == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(st)) return err(c->error_text());
      pa_threaded_mainloop_wait(c->loop_);
    }
    return c;
  }

  // The state callback is cleared before disconnecting so the loop thread no longer signals
  // through this object; the loop is stopped after unlocking, because stopping joins the thread
  // that needs the lock.
  ~PulseClient() {
    if (ctx_) {
      if (started_) pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      if (started_) pa_threaded_mainloop_unlock(loop_);
    }
    if (loop_) {
      if (started_) pa_threaded_mainloop_stop(loop_);  // joins the loop's thread
      pa_threaded_mainloop_free(loop_);
    }
  }

  // RAII guard for the mainloop lock; every context or stream call and every wait in this file
  // runs inside one.
  class Lock {
   public:
    explicit Lock(PulseClient& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* ctx() const { return ctx_; }
  pa_threaded_mainloop* loop() const { return loop_; }
  std::string error_text() const { return pa_strerror(pa_context_errno(ctx_)); }
  // Wakes a thread blocked in pa_threaded_mainloop_wait; callbacks call it once their reply is
  // stored.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // Waits, lock held, until the operation has completed.
  bool wait(pa_operation* op) {
    // A null operation means the request never started, so there is nothing to wait for; callers
    // treat false as failure.
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
    return true;
  }

 private:
  PulseClient() = default;
  static void on_state(pa_context*, void* self) { static_cast<PulseClient*>(self)->signal(); }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool started_ = false;
};

// ---- Introspection helpers (loop locked)

struct ServerDefaults {
  std::string sink, source;
};

// nullopt when the request could not be sent or the server gave no info; a missing default name
// becomes an empty string.
std::optional<ServerDefaults> server_defaults(PulseClient& c) {
  // The query state lives on this stack frame; this is sound only because wait blocks until the
  // callback has run.
  struct Q {
    PulseClient* c;
    std::optional<ServerDefaults> out;
  } q{&c, std::nullopt};
  auto cb = [](pa_context*, const pa_server_info* i, void* ud) {
    auto* q = static_cast<Q*>(ud);
    if (i)
      q->out = ServerDefaults{i->default_sink_name ? i->default_sink_name : "",
                              i->default_source_name ? i->default_source_name : ""};
    q->c->signal();
  };
  if (!c.wait(pa_context_get_server_info(c.ctx(), cb, &q))) return std::nullopt;
  return q.out;
}

DeviceInfo info_of(const pa_sink_info* i) {
  DeviceInfo d;
  d.description = i->description ? i->description : "";
  d.spec = i->sample_spec;
  d.map = i->channel_map;
  d.monitor_source = i->monitor_source_name ? i->monitor_source_name : "";
  return d;
}

DeviceInfo info_of(const pa_source_info* i) {
  DeviceInfo d;
  d.description = i->description ? i->description : "";
  d.spec = i->sample_spec;
  d.map = i->channel_map;
  d.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
  return d;
}

// Every sink or source, or only the one named.
template <class Info>
struct ListQuery {
  PulseClient* c;
  std::vector<std::pair<std::string, DeviceInfo>> out;
  bool failed = false;
  // eol > 0 marks the end of the list and eol < 0 an error; both wake the waiter, and only the
  // error sets failed.
  static void cb(pa_context*, const Info* i, int eol, void* ud) {
    auto* q = static_cast<ListQuery*>(ud);
    if (eol < 0) q->failed = true;
    if (eol != 0) {
      q->c->signal();
      return;
    }
    q->out.emplace_back(i->name ? i->name : "", info_of(i));
  }
};

// With only set, the server is asked for that one device; an unknown name ends in eol < 0 and so
// in an error rather than an empty list.
Result<std::vector<std::pair<std::string, DeviceInfo>>, std::string> list_devices(
    PulseClient& c, Kind kind, const char* only = nullptr) {
  if (kind == Kind::Sink) {
    ListQuery<pa_sink_info> q{&c, {}};
    auto* op = only ? pa_context_get_sink_info_by_name(c.ctx(), only, &decltype(q)::cb, &q)
                    : pa_context_get_sink_info_list(c.ctx(), &decltype(q)::cb, &q);
    if (!c.wait(op) || q.failed) return err(c.error_text());
    return std::move(q.out);
  }
  ListQuery<pa_source_info> q{&c, {}};
  auto* op = only ? pa_context_get_source_info_by_name(c.ctx(), only, &decltype(q)::cb, &q)
                  : pa_context_get_source_info_list(c.ctx(), &decltype(q)::cb, &q);
  if (!c.wait(op) || q.failed) return err(c.error_text());
  return std::move(q.out);
}

// ---- Streams

class PulseStream final : public CaptureStream {
 public:
  // Each stream gets its own connection and loop, so closing one stream stops only its own thread.
  static Result<std::unique_ptr<CaptureStream>, std::string> open(
      const std::optional<std::string>& server, const std::string& source, pa_sample_spec spec,
      pa_channel_map map, DataCallback on_data, ErrorCallback on_error) {
    VELMOR_TRY(auto client, PulseClient::connect(server));
    auto s = std::unique_ptr<PulseStream>(
        new PulseStream(std::move(client), spec, std::move(on_data), std::move(on_error)));
    // Held until return; on a failure s is destroyed after this lock is released, and its close()
    // then takes the lock again.
    PulseClient::Lock lock(*s->client_);
    s->stream_ = pa_stream_new(s->client_->ctx(), "captura", &spec, &map);
    if (!s->stream_) return err(s->client_->error_text());
    pa_stream_set_state_callback(s->stream_, &PulseStream::on_state, s.get());
    pa_stream_set_read_callback(s->stream_, &PulseStream::on_read, s.get());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // The value -1 leaves these to the server; only fragsize is set, so reads arrive about every
    // 20 ms.
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(FRAGMENT_USEC, &spec));
    // The stream starts corked, so no data flows until play() uncorks it.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(s->stream_, source.c_str(), &attr, flags) < 0)
      return err(s->client_->error_text());
    for (;;) {
      auto st = pa_stream_get_state(s->stream_);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) return err(s->client_->error_text());
      pa_threaded_mainloop_wait(s->client_->loop());
    }
    // Set only after READY, so failures during open come back as the returned error, and on_state
    // reports to on_error_ only later ones.
    s->ready_ = true;
    return std::unique_ptr<CaptureStream>(std::move(s));
  }

  ~PulseStream() override { close(); }

  // Corking with 0 resumes the stream and with 1 pauses it; both wait for the server's reply and
  // fail if it reports no success.
  Result<Ok, std::string> play() override { return cork(0); }
  Result<Ok, std::string> pause() override { return cork(1); }

  // Safe to call twice: after the first call client_ is null. The callbacks are unhooked under the
  // lock before the loop thread is joined, so none of them runs once close returns.
  void close() override {
    if (!client_) return;
    {
      PulseClient::Lock lock(*client_);
      if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
    }
    client_.reset();  // stops and joins the loop's thread
    // Released only after the loop thread is joined, since before that a read callback could still
    // be running them.
    on_data_ = nullptr;
    on_error_ = nullptr;
  }

 private:
  PulseStream(std::unique_ptr<PulseClient> client, pa_sample_spec spec, DataCallback on_data,
              ErrorCallback on_error)
      : client_(std::move(client)),
        sample_bytes_(pa_sample_size(&spec)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  Result<Ok, std::string> cork(int b) {
    if (!client_ || !stream_) return err(std::string("stream fechado"));
    PulseClient::Lock lock(*client_);
    struct Q {
      PulseClient* c;
      int success = 0;
    } q{client_.get()};
    auto cb = [](pa_stream*, int success, void* ud) {
      auto* q = static_cast<Q*>(ud);
      q->success = success;
      q->c->signal();
    };
    if (!client_->wait(pa_stream_cork(stream_, b, cb, &q)) || !q.success)
      return err(client_->error_text());
    return Ok{};
  }

  // Every state change signals, which wakes the wait loop in open.
  static void on_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    if (pa_stream_get_state(s) == PA_STREAM_FAILED && me->ready_ && me->on_error_)
      me->on_error_(me->client_->error_text());
    me->client_->signal();
  }

  // Empties everything readable in one call; each successful peek that returns data must be
  // followed by a drop before the next peek.
  static void on_read(pa_stream* s, size_t, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0) {
        if (me->on_error_) me->on_error_(me->client_->error_text());
        return;
      }
      // Zero bytes means nothing is buffered; there is nothing to drop.
      if (n == 0) return;
      // A hole (no data) is dropped like a fragment.
      if (data && me->on_data_) me->on_data_(data, n / me->sample_bytes_);
      pa_stream_drop(s);
    }
  }

  std::unique_ptr<PulseClient> client_;
  pa_stream* stream_ = nullptr;
  size_t sample_bytes_;
  bool ready_ = false;
  DataCallback on_data_;
  ErrorCallback on_error_;
};

// ---- Backend and devices

class PulseBackend;

// A device is held by name and kind only; every query looks it up again through the shared
// backend, which this shared_ptr keeps alive.
class PulseDevice final : public CaptureDevice {
 public:
  PulseDevice(std::shared_ptr<PulseBackend> backend, Kind kind, std::string name)
      : backend_(std::move(backend)), kind_(kind), name_(std::move(name)) {}

  Result<std::string, std::string> name() const override {
    VELMOR_TRY(DeviceInfo info, lookup());
    return info.description;
  }
  Result<StreamConfig, std::string> default_input_config() const override {
    if (kind_ != Kind::Source) return err(std::string("o dispositivo não é de entrada"));
    VELMOR_TRY(DeviceInfo info, lookup());
    return config_of(info);
  }
  Result<StreamConfig, std::string> default_output_config() const override {
    if (kind_ != Kind::Sink) return err(std::string("o dispositivo não é de saída"));
    VELMOR_TRY(DeviceInfo info, lookup());
    return config_of(info);
  }
  Result<std::unique_ptr<CaptureStream>, std::string> build_input_stream(
      const StreamConfig& config, DataCallback on_data, ErrorCallback on_error) override;

 private:
  Result<DeviceInfo, std::string> lookup() const;

  std::shared_ptr<PulseBackend> backend_;
  Kind kind_;
  std::string name_;
};

// Owns the single query connection; shared_from_this requires that it is always held by a
// shared_ptr, as make_pulse_backend does.
class PulseBackend final : public CaptureBackend,
                           public std::enable_shared_from_this<PulseBackend> {
 public:
  PulseBackend(std::unique_ptr<PulseClient> client, std::optional<std::string> server)
      : client_(std::move(client)), server_(std::move(server)) {}

  template <class F>
  auto with_lock(F f) -> decltype(f()) {
    PulseClient::Lock lock(*client_);
    return f();
  }

  std::shared_ptr<CaptureDevice> default_input_device() override {
    auto defaults = with_lock([&] { return server_defaults(*client_); });
    if (!defaults || defaults->source.empty()) return nullptr;
    auto found = find(Kind::Source, defaults->source);
    // The server falls back to a monitor when there is no input: that is
    // the system sound, not a microphone.
    if (!found || found->is_monitor) return nullptr;
    // nullptr covers every failure: no server info, no default source name, the source not found,
    // or a monitor.
    return std::make_shared<PulseDevice>(shared_from_this(), Kind::Source, defaults->source);
  }

  std::shared_ptr<CaptureDevice> default_output_device() override {
    auto defaults = with_lock([&] { return server_defaults(*client_); });
    if (!defaults || defaults->sink.empty() || !find(Kind::Sink, defaults->sink)) return nullptr;
    return std::make_shared<PulseDevice>(shared_from_this(), Kind::Sink, defaults->sink);
  }

  // Monitor sources are left out; a sink already stands for recording what it plays.
  Result<std::vector<std::shared_ptr<CaptureDevice>>, std::string> devices() override {
    std::vector<std::shared_ptr<CaptureDevice>> out;
    for (Kind kind : {Kind::Sink, Kind::Source}) {
      auto list = with_lock([&] { return list_devices(*client_, kind); });
      if (!list) return err(std::move(list).error());
      for (auto& [name, info] : *list)
        if (!info.is_monitor)
          out.push_back(std::make_shared<PulseDevice>(shared_from_this(), kind, name));
    }
    return out;
  }

  // nullopt on a query error as well as on no match, so callers cannot tell the two apart.
  std::optional<DeviceInfo> find(Kind kind, const std::string& name) {
    auto list = with_lock([&] { return list_devices(*client_, kind, name.c_str()); });
    if (!list || list->empty()) return std::nullopt;
    return std::move(list->front().second);
  }

  const std::optional<std::string>& server() const { return server_; }

 private:
  std::unique_ptr<PulseClient> client_;
  std::optional<std::string> server_;
};

// Reports a device removed since it was listed as not found.
Result<DeviceInfo, std::string> PulseDevice::lookup() const {
  auto info = backend_->find(kind_, name_);
  if (!info) return err(fmt::format("dispositivo não encontrado: {}", name_));
  return std::move(*info);
}

Result<std::unique_ptr<CaptureStream>, std::string> PulseDevice::build_input_stream(
    const StreamConfig& config, DataCallback on_data, ErrorCallback on_error) {
  VELMOR_TRY(DeviceInfo info, lookup());
  VELMOR_TRY(pa_sample_format_t format, pulse_format(config.sample_format));
  pa_sample_spec spec{format, config.sample_rate, static_cast<uint8_t>(config.channels)};
  if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
    return err(
        fmt::format("formato inválido: {} Hz, {} canais", config.sample_rate, config.channels));
  // The device's own channel layout, so the server does not remix.
  pa_channel_map map = info.map;
  // When the requested count differs from the device's layout, the server's default map for that
  // many channels is used instead.
  if (map.channels != spec.channels)
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  // A sink is recorded through its monitor source, which is the sound it plays; a source is
  // recorded under its own name.
  const std::string source = kind_ == Kind::Sink ? info.monitor_source : name_;
  return PulseStream::open(backend_->server(), source, spec, map, std::move(on_data),
                           std::move(on_error));
}

}  // namespace

// This connection serves device queries only; each stream later opens a connection of its own to
// the same server.
Result<std::shared_ptr<CaptureBackend>, std::string> make_pulse_backend(
    std::optional<std::string> server) {
  VELMOR_TRY(auto client, PulseClient::connect(server));
  return std::shared_ptr<CaptureBackend>(
      std::make_shared<PulseBackend>(std::move(client), std::move(server)));
}

}  // namespace velmor::audio
