// The rules of the agent's tool calls, through the real function server and this process's own
// live bridge: what is relayed, what is refused, and how live.apply and live.reset become the
// turn's proposal without reaching the window.
#include "director/tools.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "base/os.hpp"
#include "mcp/catalogue.hpp"
#include "window.hpp"

namespace {

using director::TurnState;
using nlohmann::json;

json call(std::string_view tool, json arguments) {
  return json{{"namespace", nullptr}, {"tool", tool}, {"arguments", std::move(arguments)}};
}
json execute(std::string_view fn_id, json inputs) {
  return call("execute", json{{"fn_id", fn_id}, {"inputs", std::move(inputs)}});
}

std::string error_of(const base::Result<json>& outcome) {
  return outcome ? "(a value: " + outcome->dump() + ")" : outcome.error();
}

class ToolCalls : public ::testing::Test {
 protected:
  TurnState turn() const { return {.window = base::os::process_id(), .generation = window_.generation()}; }
  // The remix the window runs, read through the bridge as another client would.
  json remix() {
    auto report = director::relay_tool(
        "functions.execute",
        json{{"fn_id", "live.inspect"}, {"inputs", {{"window", base::os::process_id()}}}});
    EXPECT_TRUE(report) << error_of(report);
    return report ? (*report)["remix"] : json();
  }

  director_test::Window window_;
};

TEST_F(ToolCalls, SearchShowsOnlyLiveFunctionsWithoutScopeInputs) {
  TurnState t = turn();
  auto found = director::tool_outcome(call("search", {{"query", "live play"}}), t);
  ASSERT_TRUE(found) << found.error();
  std::vector<std::string> ids;
  for (const json& entry : (*found)["results"]) {
    ids.push_back(entry["fn_id"]);
    const std::string text = entry["description"];
    EXPECT_EQ(text.find("{window"), std::string::npos) << text;
    EXPECT_EQ(text.find("generation"), std::string::npos) << text;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"live.inspect", "live.apply", "live.reset", "live.probe"}))
      << "play functions and live.list are dropped, the search's order kept";
  std::map<std::string, std::string> text;
  for (const json& entry : (*found)["results"]) text[entry["fn_id"]] = entry["description"];
  EXPECT_NE(text["live.inspect"].find("Inputs {}."), std::string::npos) << text["live.inspect"];
  EXPECT_NE(text["live.apply"].find("Inputs {patch:{target,"), std::string::npos) << text["live.apply"];
  EXPECT_NE(text["live.probe"].find("Inputs {} from live.inspect."), std::string::npos) << text["live.probe"];
  EXPECT_EQ((*found)["rule"], mcp::legend()["rule"]) << "the legend is untouched";
  EXPECT_EQ((*found)["tile"], mcp::legend()["tile"]);
  EXPECT_FALSE(t.inspected);

  auto refused = director::tool_outcome(json{{"tool", "search"}}, t);
  EXPECT_EQ(error_of(refused), "Expected arguments object") << "absent arguments are relayed as null";
}

TEST_F(ToolCalls, RefusalsNeverReachTheWindow) {
  struct Case {
    json params;
    std::string_view error;
  };
  const Case cases[] = {
      {json{{"namespace", "x"}, {"tool", "search"}, {"arguments", {{"query", "live"}}}},
       "Unexpected namespace"},
      {json{{"namespace", "functions"}, {"tool", "execute"}}, "Unexpected namespace"},
      {call("shell", {{"command", "ls"}}), "Only search and execute are available"},
      {json{{"tool", 5}}, "Only search and execute are available"},
      {json::object(), "Only search and execute are available"},
      {call("execute", json::object()), "Missing fn_id"},
      {call("execute", {{"fn_id", 3}}), "Missing fn_id"},
      {call("execute", nullptr), "Missing fn_id"},
      {call("execute", {{"fn_id", "live.inspect"}, {"inputs", 3}}), "Expected inputs"},
      {call("execute", {{"fn_id", "live.inspect"}, {"inputs", nullptr}}), "Expected inputs"},
      {execute("live.inspect", {{"window", 3}}), "Window and generation are assigned locally. Omit them."},
      {execute("live.probe", {{"patch", json::object()}}),
       "Window and generation are assigned locally. Omit them."},
      {execute("live.apply", {{"generation", 1}, {"patch", json::object()}}),
       "Window and generation are assigned locally. Omit them."},
      {execute("live.apply", {{"patch", json::object()}}),
       "Inspect before proposing live.apply or live.reset"},
      {execute("live.reset", json::object()), "Inspect before proposing live.apply or live.reset"},
      {call("execute", {{"fn_id", "live.reset"}}), "Inspect before proposing live.apply or live.reset"},
      {execute("nes.play", json::object()), "Inspect before proposing live.apply or live.reset"},
      {execute("live.list", json::object()), "Inspect before proposing live.apply or live.reset"},
      {execute("nes.prove", json::object()), "Inspect before proposing live.apply or live.reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    TurnState t = turn();
    EXPECT_EQ(error_of(director::tool_outcome(c.params, t)), c.error);
    EXPECT_FALSE(t.inspected);
    EXPECT_FALSE(t.proposal);
  }
  EXPECT_EQ(window_.changes(), 0);
}

TEST_F(ToolCalls, InspectIsRelayedWithThisWindowAndTheTurnsGeneration) {
  TurnState t = turn();
  auto report = director::tool_outcome(execute("live.inspect", json::object()), t);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(t.inspected);
  EXPECT_FALSE(report->contains("window"));
  EXPECT_FALSE(report->contains("generation"));
  EXPECT_FALSE(report->contains("probe_error"));
  EXPECT_TRUE(report->contains("entities")) << report->dump();

  TurnState probing = turn();
  auto probed = director::tool_outcome(call("execute", {{"fn_id", "live.probe"}}), probing);
  ASSERT_TRUE(probed) << probed.error() << " (absent inputs are an empty object)";
  EXPECT_TRUE(probing.inspected);
  EXPECT_FALSE(probed->contains("generation"));
}

TEST_F(ToolCalls, AFailedInspectionLeavesProposalsRefused) {
  TurnState stale = turn();
  stale.generation += 1;  // the cartridge the turn was asked about is gone
  EXPECT_EQ(error_of(director::tool_outcome(execute("live.inspect", json::object()), stale)),
            "Cartridge changed. Inspect again");
  EXPECT_FALSE(stale.inspected);
  EXPECT_EQ(error_of(director::tool_outcome(execute("live.apply", {{"patch", json::object()}}), stale)),
            "Inspect before proposing live.apply or live.reset");

  window_.set_agent(false);
  TurnState off = turn();
  EXPECT_EQ(error_of(director::tool_outcome(execute("live.probe", json::object()), off)),
            "Agent disabled. Press L in the player");
  EXPECT_FALSE(off.inspected);
}

TEST_F(ToolCalls, ApplyAndResetOnlyBecomeTheTurnsProposal) {
  const json before = remix();
  TurnState t = turn();
  ASSERT_TRUE(director::tool_outcome(execute("live.inspect", json::object()), t));

  struct Case {
    json inputs;
    std::string_view error;
  };
  const Case refused[] = {
      {json::object(), "Missing patch"},
      {{{"patch", {{"bogus", 1}}}}, "Invalid patch fields"},
      {{{"patch", {{"target", "nobody"}}}}, "Invalid patch fields"},
      {{{"patch", nullptr}}, "Invalid patch fields"},
      {{{"patch", {{"art", 4}}}}, "Invalid art or rule"},
      {{{"patch", {{"rule", 8}}}}, "Invalid art or rule"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.inputs.dump());
    EXPECT_EQ(error_of(director::tool_outcome(execute("live.apply", c.inputs), t)), c.error);
    EXPECT_FALSE(t.proposal);
  }

  auto proposed = director::tool_outcome(execute("live.apply", {{"patch", json::object()}}), t);
  ASSERT_TRUE(proposed) << proposed.error();
  EXPECT_EQ(proposed->dump(), R"({"requiresPlayerApply":true,"status":"proposed"})");
  ASSERT_TRUE(t.proposal);
  EXPECT_EQ(*t.proposal, director::Proposal::apply(remix::Patch{}, window_.generation()))
      << "an empty patch takes every default";

  EXPECT_EQ(error_of(director::tool_outcome(execute("live.apply", {{"patch", {{"art", 2}}}}), t)),
            "One proposal per message");
  EXPECT_EQ(error_of(director::tool_outcome(execute("live.reset", json::object()), t)),
            "One proposal per message");
  EXPECT_EQ(*t.proposal, director::Proposal::apply(remix::Patch{}, window_.generation()))
      << "the first stays";

  TurnState resetting = turn();
  resetting.inspected = true;
  ASSERT_TRUE(director::tool_outcome(execute("live.reset", json::object()), resetting));
  EXPECT_EQ(resetting.proposal, director::Proposal::reset(window_.generation()));

  EXPECT_EQ(window_.changes(), 0) << "the window was never asked to change";
  EXPECT_EQ(remix(), before);
}

TEST(ToolReplies, ProgressTextAndReplyShape) {
  struct Case {
    json params;
    std::string_view progress;
  };
  const Case cases[] = {
      {call("search", {{"query", "live"}}), "Searching NES tools"},
      {execute("live.inspect", json::object()), "MCP  live.inspect"},
      {call("execute", json::object()), "MCP  ?"},
      {call("execute", {{"fn_id", 7}}), "MCP  ?"},
      {call("shell", {{"fn_id", "live.apply"}}), "MCP  live.apply"},
      {json::object(), "MCP  ?"},
  };
  for (const Case& c : cases) EXPECT_EQ(director::progress_text(c.params), c.progress) << c.params.dump();

  EXPECT_EQ(
      director::tool_reply(7, json{{"b", 1}, {"a", "x"}}).dump(),
      R"({"id":7,"result":{"contentItems":[{"text":"{\"a\":\"x\",\"b\":1}","type":"inputText"}],"success":true}})");
  EXPECT_EQ(
      director::tool_reply("call-7", std::unexpected(std::string("Missing fn_id"))).dump(),
      R"({"id":"call-7","result":{"contentItems":[{"text":"Missing fn_id","type":"inputText"}],"success":false}})");
}

// The progress line goes out before the reply is written: with the child's pipe full, the
// reply's write waits, and the progress is there to be read meanwhile.
TEST(ToolReplies, TheProgressEventComesBeforeTheReply) {
  auto pipe = base::os::wake_pipe();  // both ends non-blocking
  ASSERT_TRUE(pipe);
  const std::string block(4096, 'x');
  while (::write(pipe->write.fd(), block.data(), block.size()) > 0) {
  }
  ::fcntl(pipe->write.fd(), F_SETFL, ::fcntl(pipe->write.fd(), F_GETFL) & ~O_NONBLOCK);
  auto [events_tx, events_rx] = base::make_unbounded_channel<director::JobEvent>();
  TurnState turn{.window = 1, .generation = 2};
  const json request = {{"id", 3}, {"method", "item/tool/call"}, {"params", call("search", {{"query", "live"}})}};
  const director::ToolRelay relay = [](std::string_view, json) -> base::Result<json> {
    return json{{"results", json::array()}};
  };
  base::Status served;
  std::thread serving([&] { served = director::serve_tool_call(request, turn, events_tx, pipe->write, relay); });
  auto event = events_rx.receive_for(std::chrono::seconds(5));
  ASSERT_TRUE(event) << "no progress while the reply waited to be written";
  const auto* progress = std::get_if<director::Progress>(&*event);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->text, "Searching NES tools");
  std::string tail;
  std::atomic<bool> done{false};
  std::thread drain([&] {
    char buffer[8192];
    while (!done) {
      const ssize_t n = ::read(pipe->read.fd(), buffer, sizeof buffer);
      if (n > 0) tail.append(buffer, static_cast<std::size_t>(n));
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  serving.join();
  done = true;
  drain.join();
  char buffer[8192];
  for (ssize_t n; (n = ::read(pipe->read.fd(), buffer, sizeof buffer)) > 0;) tail.append(buffer, static_cast<std::size_t>(n));
  EXPECT_TRUE(served);
  EXPECT_TRUE(tail.ends_with(
      R"({"id":3,"result":{"contentItems":[{"text":"{\"results\":[]}","type":"inputText"}],"success":true}})"
      "\n"));
}

TEST(DynamicTools, TheFunctionServersToolsNarrowedToTheLiveFunctions) {
  const json catalogue = mcp::tool_list();
  const json tools = director::dynamic_tools();
  ASSERT_EQ(tools.size(), 2u);

  json search = catalogue[0];
  search["name"] = "search";
  search["type"] = "function";
  search["deferLoading"] = false;
  EXPECT_EQ(tools[0], search) << "search keeps its description and schema";

  const json& execute = tools[1];
  EXPECT_EQ(execute["name"], "execute");
  EXPECT_EQ(execute["type"], "function");
  EXPECT_EQ(execute["deferLoading"], false);
  EXPECT_EQ(execute["description"],
            "Inspect live scene or propose a reversible change for player approval. Scope is automatic.");
  const json& properties = execute["inputSchema"]["properties"];
  EXPECT_EQ(properties["fn_id"],
            (json{{"type", "string"}, {"enum", {"live.inspect", "live.probe", "live.apply", "live.reset"}}}));
  EXPECT_EQ(properties["inputs"]["properties"],
            (json{{"patch", catalogue[1]["inputSchema"]["properties"]["inputs"]["properties"]["patch"]}}));
  EXPECT_EQ(properties["inputs"]["additionalProperties"], false);
  EXPECT_EQ(execute["inputSchema"]["required"], catalogue[1]["inputSchema"]["required"]);
}

TEST(RelayTool, ToolErrorsAndProtocolRefusals) {
  EXPECT_EQ(error_of(director::relay_tool("functions.search", json::array())), "Expected arguments object")
      << "a tool's own failure carries its message";
  EXPECT_EQ(error_of(director::relay_tool("functions.list", json::object())), "MCP request rejected")
      << "a JSON-RPC error has no result";
  auto found = director::relay_tool("functions.search", {{"query", "voxel"}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["results"].size(), 3u);
}

}  // namespace
