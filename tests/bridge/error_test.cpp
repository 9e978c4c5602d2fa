/*
 * Checks how bridge errors are built and what they say: a short text for the log and a fuller one
 * for the user, compared in full for the fixed cases. A second test covers errors taken from the
 * operating system, where just the two ends of the text are known beforehand. The last test turns
 * error replies of the protocol into bridge errors, where one code is singled out as failed
 * authentication and a neighbouring one stays an ordinary RPC error.
 */
#include "bridge/error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "bridge/protocol.hpp"

namespace korvane::bridge {
namespace {

TEST(BridgeError, LogAndUserTexts) {
  // An empty message is no special case here: code 7 with "" still ends in "(code 7): ", colon and
  // space included.
  struct Case {
    BridgeError error;
    std::string log;
    std::string user;
  };
  const Case cases[] = {
      {BridgeError::not_running(), "Korvane is not running",
       "Korvane is not running. Please start Korvane first."},
      {BridgeError::auth_failed(), "authentication with Korvane failed",
       "Authentication with Korvane failed (token rotated?). Please restart Korvane."},
      {BridgeError::timeout(), "Korvane did not respond in time",
       "Korvane did not respond in time."},
      {BridgeError::rpc(-32601, "no such method", std::nullopt),
       "bridge method failed (code -32601): no such method",
       "Korvane returned an error (code -32601): no such method"},
      // The data reaches the user text only, compact with sorted keys; a string keeps its
      // quotes, the message is inserted as it is.
      {BridgeError::rpc(-32601, "M \"q\"", json::Object{{"b", 2}, {"a", "x"}}),
       "bridge method failed (code -32601): M \"q\"",
       "Korvane returned an error (code -32601): M \"q\" ({\"a\":\"x\",\"b\":2})"},
      {BridgeError::rpc(3, "M", json::Value("details")), "bridge method failed (code 3): M",
       "Korvane returned an error (code 3): M (\"details\")"},
      {BridgeError::rpc(7, "", std::nullopt),
       "bridge method failed (code 7): ", "Korvane returned an error (code 7): "},
      {BridgeError::protocol(
           "failed to parse JSON-RPC response: EOF while parsing a value at line 1 column 0"),
       "bridge protocol error: failed to parse JSON-RPC response: EOF while parsing a value at "
       "line 1 column 0",
       "Unexpected response from Korvane: failed to parse JSON-RPC response: EOF while parsing "
       "a value at line 1 column 0"},
      {BridgeError::io(IoError::write_zero()), "bridge I/O error: write zero",
       "I/O error while talking to Korvane: write zero"},
      {BridgeError::io(IoError::invalid_utf8()),
       "bridge I/O error: stream did not contain valid UTF-8",
       "I/O error while talking to Korvane: stream did not contain valid UTF-8"},
      {BridgeError::io(IoError{IoError::Kind::Os, 109, "The pipe has been ended. (os error 109)"}),
       "bridge I/O error: The pipe has been ended. (os error 109)",
       "I/O error while talking to Korvane: The pipe has been ended. (os error 109)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.log_text(), c.log);
    EXPECT_EQ(c.error.user_message(), c.user);
  }
}

TEST(BridgeError, OsErrorsCarryTheirCode) {
  // The system's wording for code 2 depends on platform and locale, so the checks pin the start
  // and the " (os error 2)" suffix and leave the middle open.
  const std::string text = BridgeError::io(IoError::from_os(2)).user_message();
  EXPECT_TRUE(text.starts_with("I/O error while talking to Korvane: ")) << text;
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
}

TEST(BridgeError, ErrorRepliesBecomeAuthFailedOnlyForTheTokenCode) {
  // For -32001 the reply's own "denied" and its data are given up: the result equals a plain
  // `auth_failed()`, so the user reads the restart advice and nothing the server sent.
  const BridgeError refused =
      BridgeError::from_rpc(RpcError{-32001, "denied", json::Object{{"x", 1}}});
  EXPECT_EQ(refused, BridgeError::auth_failed());
  EXPECT_EQ(refused.user_message(),
            "Authentication with Korvane failed (token rotated?). Please restart Korvane.");

  // -32000 is the direct neighbour of the token code and keeps its code, message and data, so the
  // match must not widen to nearby codes.
  const BridgeError other = BridgeError::from_rpc(RpcError{-32000, "busy", json::Value(1)});
  EXPECT_EQ(other.kind(), BridgeError::Kind::Rpc);
  EXPECT_EQ(other.code(), -32000);
  EXPECT_EQ(other.message(), "busy");
  EXPECT_EQ(other.data(), json::Value(1));
}

}  // namespace
}  // namespace korvane::bridge
