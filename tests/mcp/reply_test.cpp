// mcp::reply: the protocol checks in their order, the error responses, the three methods'
// results, and notifications, all as exact JSON.
#include <nlohmann/json.hpp>
#include "mcp/reply.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mcp/catalogue.hpp"
#include "support.hpp"

namespace {

using nlohmann::json;

// The _meta of a good request, spliced into the messages below as META.
const std::string kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/clientInfo":{"name":"t"}})";

std::string with_meta(std::string text) {
  for (std::size_t at; (at = text.find("META")) != std::string::npos;) text.replace(at, 4, kMeta);
  return text;
}

const std::string kServed =
    R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"tandry-console","version":"0.1.0"}},)"
    R"("resultType":"complete")";

struct Case {
  const char* message;
  std::optional<std::string> response;  // exact compact JSON; nothing: no response at all
  const char* why;
};

TEST(Reply, ProtocolChecksAndErrors) {
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"tools/list"})", std::nullopt, "a valid notification gets no answer"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt, "nor does any other"},
      {R"({"jsonrpc":"1.0","method":"tools/list"})",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})",
       "a malformed notification is answered, with id null"},
      {R"({"jsonrpc":"1.0","id":7,"method":"tools/list"})",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":7,"jsonrpc":"2.0"})",
       "a malformed request keeps its id"},
      {R"({"jsonrpc":2.0,"id":1,"method":"tools/list"})",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":1,"jsonrpc":"2.0"})",
       "jsonrpc must be the string"},
      {R"({"id":1,"method":"tools/list"})",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":1,"jsonrpc":"2.0"})", "jsonrpc missing"},
      {R"({"jsonrpc":"2.0","id":1,"method":7})",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":1,"jsonrpc":"2.0"})",
       "method not a string"},
      {R"({"jsonrpc":"2.0","id":1,"result":{}})",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":1,"jsonrpc":"2.0"})", "method missing"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"}])",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})",
       "a batch is refused"},
      {R"("tools/list")",
       R"({"error":{"code":-32600,"message":"Invalid request"},"id":null,"jsonrpc":"2.0"})",
       "a string is no message"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
       R"({"error":{"code":-32602,"message":"Missing protocol version"},"id":1,"jsonrpc":"2.0"})",
       "no params"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":[]})",
       R"({"error":{"code":-32602,"message":"Missing protocol version"},"id":1,"jsonrpc":"2.0"})",
       "params of another type counts as missing levels"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":null}})",
       R"({"error":{"code":-32602,"message":"Missing protocol version"},"id":1,"jsonrpc":"2.0"})",
       "_meta null"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{)"
       R"("io.modelcontextprotocol/protocolVersion":20260728,"io.modelcontextprotocol/clientCapabilities":{}}}})",
       R"({"error":{"code":-32602,"message":"Missing protocol version"},"id":1,"jsonrpc":"2.0"})",
       "a version that is a number is missing, not unsupported"},
      {R"({"jsonrpc":"2.0","id":"a","method":"tools/list","params":{"_meta":{)"
       R"("io.modelcontextprotocol/protocolVersion":"2025-06-18"}}})",
       R"({"error":{"code":-32022,"data":{"requested":"2025-06-18","supported":["2026-07-28"]},)"
       R"("message":"Unsupported protocol version"},"id":"a","jsonrpc":"2.0"})",
       "another date, checked before the capabilities"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"_meta":{)"
       R"("io.modelcontextprotocol/protocolVersion":""}}})",
       R"({"error":{"code":-32022,"data":{"requested":"","supported":["2026-07-28"]},)"
       R"("message":"Unsupported protocol version"},"id":1,"jsonrpc":"2.0"})",
       "the empty string is a version too"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{)"
       R"("io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       R"({"error":{"code":-32602,"message":"Missing client capabilities"},"id":1,"jsonrpc":"2.0"})",
       "capabilities absent"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{)"
       R"("io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":null}}})",
       R"({"error":{"code":-32602,"message":"Missing client capabilities"},"id":1,"jsonrpc":"2.0"})",
       "capabilities null"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{)"
       R"("io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":[]}}})",
       R"({"error":{"code":-32602,"message":"Missing client capabilities"},"id":1,"jsonrpc":"2.0"})",
       "capabilities an array"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize",  "params":{META}})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})",
       "no initialize here"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{META}})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})", "nor ping"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{META,"name":"functions.list"}})",
       R"({"error":{"code":-32602,"message":"Unknown tool"},"id":1,"jsonrpc":"2.0"})", "an unknown tool"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{META}})",
       R"({"error":{"code":-32602,"message":"Unknown tool"},"id":1,"jsonrpc":"2.0"})", "no tool name"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{META,"name":["functions.search"]}})",
       R"({"error":{"code":-32602,"message":"Unknown tool"},"id":1,"jsonrpc":"2.0"})", "a name not a string"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{META,"name":"Functions.search"}})",
       R"({"error":{"code":-32602,"message":"Unknown tool"},"id":1,"jsonrpc":"2.0"})",
       "names compare exactly"},
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{META,"name":"functions.search"}})",
       R"({"id":null,"jsonrpc":"2.0","result":{)" + kServed +
           R"(,"content":[{"text":"{\"error\":\"Expected arguments object\"}","type":"text"}],"isError":true,)"
           R"("structuredContent":{"error":"Expected arguments object"}}})",
       "a request with id null is answered; no arguments is a tool failure, not a protocol error"},
      {R"({"jsonrpc":"2.0","id":{"k":[1,2.5]},"method":"tools/call","params":{META,"name":"functions.execute",)"
       R"("arguments":{"fn_id":"nes.stop"}}})",
       R"({"id":{"k":[1,2.5]},"jsonrpc":"2.0","result":{)" + kServed +
           R"(,"content":[{"text":"{\"error\":\"Unknown fn_id\"}","type":"text"}],"isError":true,)"
           R"("structuredContent":{"error":"Unknown fn_id"}}})",
       "an object id comes back unchanged"},
      {R"({"jsonrpc":"2.0","id":"s-1","method":"server/discover","params":{META}})",
       R"({"id":"s-1","jsonrpc":"2.0","result":{)" + kServed +
           R"(,"cacheScope":"public","capabilities":{"tools":{}},)"
           R"("serverInfo":{"name":"tandry-console","version":"0.1.0"},"supportedVersions":["2026-07-28"],)"
           R"("ttlMs":60000}})",
       "discovery is checked like any request"},
  };
  for (const Case& c : cases) {
    const std::string text = with_meta(c.message);
    SCOPED_TRACE(std::string(c.why) + ": " + text);
    std::optional<json> expected;
    if (c.response) expected = json::parse(*c.response);
    const std::optional<json> got = mcp::reply(json::parse(text));
    ASSERT_EQ(got.has_value(), expected.has_value()) << (got ? got->dump() : "none");
    if (got) {
      EXPECT_EQ(got->dump(), expected->dump());
    }
  }
}

TEST(Reply, ToolsListAndCall) {
  const auto listed = mcp::reply(json::parse(with_meta(R"({"jsonrpc":"2.0","id":0,"method":"tools/list",)"
                                                       R"("params":{META}})")));
  ASSERT_TRUE(listed);
  const json& result = (*listed)["result"];
  EXPECT_EQ(result["tools"], mcp::tool_list());
  EXPECT_EQ(result["ttlMs"], 60000);
  EXPECT_EQ(result["cacheScope"], "public");
  EXPECT_EQ(result["resultType"], "complete");
  EXPECT_EQ(result["_meta"].dump(),
            R"({"io.modelcontextprotocol/serverInfo":{"name":"tandry-console","version":"0.1.0"}})");
  EXPECT_EQ(result.size(), 5u) << result.dump();

  // A successful call: the tool's value as structuredContent and as the text.
  const auto found =
      mcp::reply(json::parse(with_meta(R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{META,)"
                                       R"("name":"functions.search","arguments":{"query":"prove"}}})")));
  ASSERT_TRUE(found);
  const json& call = (*found)["result"];
  EXPECT_EQ(call["isError"], false);
  ASSERT_EQ(call["structuredContent"]["results"].size(), 1u) << call.dump();
  EXPECT_EQ(call["structuredContent"]["results"][0]["fn_id"], "nes.prove");
  ASSERT_EQ(call["content"].size(), 1u);
  EXPECT_EQ(call["content"][0]["type"], "text");
  EXPECT_EQ(call["content"][0]["text"], call["structuredContent"].dump());
  EXPECT_EQ(call["resultType"], "complete");
  EXPECT_TRUE(call["_meta"].contains("io.modelcontextprotocol/serverInfo"));
}

}  // namespace
