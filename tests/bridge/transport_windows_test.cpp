// Named pipes proper: instances that are all taken.
#include <gtest/gtest.h>

#include <optional>

#include <asio/io_context.hpp>

#include "bridge/transport.hpp"
#include "support/fake_korvane.hpp"

namespace korvane::bridge {
namespace {

TEST(NamedPipe, OpeningWhileEveryInstanceIsTakenFailsAtOnce) {
  test::FakeOptions options;
  options.endpoint = test::unique_endpoint();
  options.instances = 1;
  test::FakeKorvane fake(options);
  asio::io_context io(1);
  const auto open = [&] { return PipeTransport::open(io.get_executor(), options.endpoint); };
  std::optional<PipeTransport> first = open();
  ASSERT_TRUE(first);
  EXPECT_FALSE(open());  // ERROR_PIPE_BUSY, with no wait
  first.reset();
  ASSERT_TRUE(fake.wait_until_closed(1, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace korvane::bridge
