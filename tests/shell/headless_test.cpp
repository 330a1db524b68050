// The headless runner's line protocol, with a dispatcher of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "shell/app_context.h"
#include "shell/page_message.h"
#include "shell/shell.h"

namespace velmor::shell {
namespace {

using Json = nlohmann::ordered_json;

// `lines` holds the output split at newlines, without the newlines. `status` stays -1 when the run
// returns no status.
struct Transcript {
  std::vector<std::string> lines;
  int status = -1;
};

// Runs the headless backend over `input` with a dispatcher that knows
// "echo" (answers its arguments, or "raw" without), "fail" (rejects with
// {"kind": "x"}) and "burst" (emits events from another thread).
Transcript run_headless(const std::string& input, std::thread* burst = nullptr,
                        bool setup_emits = false) {
  std::istringstream in(input);
  // Output goes to a temporary file and is read back only after the run ends.
  std::FILE* out = std::tmpfile();
  auto backend = make_headless_backend(in, out);
  Builder builder;
  if (setup_emits) builder.setup([](ShellHandle h) { h.emit("ready", "{\"n\":1}"); });
  // Returning false marks a command as unknown. The runner answers it with "Command <name> not
  // found".
  builder.invoke_handler([burst](InvokeRequest& request) {
    if (request.cmd == "echo") {
      request.resolve(request.args.is_bytes() ? "\"raw\"" : request.args.parsed()->value.dump());
    } else if (request.cmd == "fail") {
      request.reject(R"({"kind":"x"})");
    } else if (request.cmd == "burst" && burst) {
      // The handle is copied into the thread, so the emitting thread never touches the request
      // after it is resolved.
      ShellHandle handle = request.handle;
      *burst = std::thread([handle] {
        for (int i = 0; i < 200; ++i)
          handle.emit("tick", Json{{"i", i}, {"pad", std::string(300, 'x')}}.dump());
      });
      // This resolves at once while the ticks go on, so events interleave with later replies.
      request.resolve("null");
    } else if (request.cmd == "join" && burst) {
      // The reply to "join" comes only after all 200 ticks are emitted.
      burst->join();
      request.resolve("null");
    } else {
      return false;
    }
    return true;
  });
  Transcript run;
  AppContext ctx = generated_context();
  auto status = builder.run(ctx, *backend);
  run.status = status ? *status : -1;
  // Joins a burst thread that "join" never reached. Destroying a joinable std::thread would
  // terminate the process.
  if (burst && burst->joinable()) burst->join();
  std::rewind(out);
  char buf[4096];
  std::string line;
  // fgets returns at most 4095 characters per call, so pieces are joined until a newline ends the
  // line.
  while (std::fgets(buf, sizeof buf, out)) {
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      run.lines.push_back(line);
      line.clear();
    }
  }
  // A last piece without a newline means the runner left a line unfinished.
  EXPECT_TRUE(line.empty()) << "unterminated last line: " << line;
  std::fclose(out);
  return run;
}

TEST(HeadlessProtocol, OneReplyPerRequestInOrder) {
  const std::string input =
      R"({"id": 1, "cmd": "echo", "args": {"relPath": "pages/a.md", "b": [1, 2]}})"
      "\n"
      R"({"id": "two", "cmd": "echo"})"
      "\n"
      R"({"id": {"k": [3]}, "cmd": "echo", "bytes": [1, 2, 3]})"
      "\n"
      "   \n"
      R"({"id": 4, "cmd": "fail", "args": {}})"
      "\n"
      R"({"id": 5, "cmd": "nope"})"
      "\r\n"
      "not json\n"
      "[1, 2]\n"
      R"({"id": 8, "cmd": 3})"
      "\n"
      R"({"cmd": "echo", "args": null})"
      "\n";
  Transcript run = run_headless(input);
  // Ten input lines give nine replies, because the blank line gets none. "not json" and "[1, 2]"
  // reply with a null id and a string error. A non-string cmd keeps its id 8. A request without an
  // id replies with id null. The "\r\n" ending is accepted. Missing args echo as {}, but "args":
  // null echoes null.
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> expected = {
      R"({"id":1,"ok":{"relPath":"pages/a.md","b":[1,2]}})",
      R"({"id":"two","ok":{}})",
      R"({"id":{"k":[3]},"ok":"raw"})",
      R"({"id":4,"err":{"kind":"x"}})",
      R"({"id":5,"err":"Command nope not found"})",
  };
  ASSERT_EQ(run.lines.size(), 9u);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(run.lines[i], expected[i]);
  for (size_t i : {5u, 6u}) {
    Json line = Json::parse(run.lines[i]);
    EXPECT_TRUE(line["id"].is_null()) << run.lines[i];
    EXPECT_TRUE(line["err"].is_string()) << run.lines[i];
  }
  EXPECT_EQ(Json::parse(run.lines[7])["id"], 8);
  EXPECT_TRUE(Json::parse(run.lines[7])["err"].is_string());
  EXPECT_EQ(run.lines[8], R"({"id":null,"ok":null})");
}

// A line nested past any sensible depth is refused before it is walked
// (re-serialising it recursively would exhaust the stack).
TEST(HeadlessProtocol, OverDeepLinesAreRefused) {
  // nested(3) gives "[[[]]]". A depth of 100000 is refused with id null, while a depth of 50
  // passes, so the limit lies between the two.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string input = R"({"id": )" + nested(100000) + R"(, "cmd": "echo"})" + "\n" +
                            R"({"id": 2, "cmd": "echo", "args": )" + nested(50) + "}\n";
  Transcript run = run_headless(input);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], R"({"id":null,"err":"invalid request: nested too deeply"})");
  EXPECT_EQ(Json::parse(run.lines[1])["id"], 2);
}

// The reader's other refusal, a number too large for a double, is a reply
// like a syntax error; it does not end the runner.
TEST(HeadlessProtocol, NumbersOutOfRangeAreRefusedLikeSyntaxErrors) {
  const std::string input = R"({"id": 1, "cmd": "echo", "args": {"n": 1e400}})"
                            "\n"
                            R"({"id": 2, "cmd": "echo", "args": {"n": 1e300}})"
                            "\n";
  // 1e400 overflows a double, so the reply carries the JSON library's exception text and id null.
  // 1e300 fits and is echoed as 1e+300.
  Transcript run = run_headless(input);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0],
            R"({"id":null,"err":"invalid request: [json.exception.out_of_range.406] number )"
            R"(overflow parsing '1e400'"})");
  EXPECT_EQ(run.lines[1], R"({"id":2,"ok":{"n":1e+300}})");
}

TEST(HeadlessProtocol, EventsFromOtherThreadsAreWholeLines) {
  std::thread burst;
  std::string input;
  input += R"({"id":0,"cmd":"burst"})"
           "\n";
  // The 48 echo requests give the runner replies to write while the burst thread emits 300-byte
  // padded ticks. A torn write would then show up as a line that fails to parse.
  for (int i = 0; i < 48; ++i)
    input += R"({"id":1,"cmd":"echo"})"
             "\n";
  input += R"({"id":2,"cmd":"join"})"
           "\n";
  Transcript run = run_headless(input, &burst, /*setup_emits=*/true);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines[0], R"({"event":"ready","payload":{"n":1}})")
      << "set-up hook runs before the first request";
  int events = 0, replies = 0, last_tick = -1;
  for (const std::string& text : run.lines) {
    Json line = Json::parse(text, nullptr, false);
    ASSERT_FALSE(line.is_discarded()) << text;
    if (line.contains("event")) {
      ++events;
      if (line["event"] == "tick") {
        EXPECT_EQ(line["payload"]["i"].get<int>(), last_tick + 1);
        last_tick = line["payload"]["i"].get<int>();
      }
    } else {
      ++replies;
    }
  }
  // Replies count 1 burst, 48 echo and 1 join, for 50. Events count 200 ticks plus "ready", for
  // 201.
  EXPECT_EQ(replies, 50);
  EXPECT_EQ(events, 201);
}

}  // namespace
}  // namespace velmor::shell
