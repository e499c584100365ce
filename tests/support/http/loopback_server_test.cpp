#include "support/http/loopback_server.h"

#include <gtest/gtest.h>

namespace tessarine::testing {
namespace {

void serve_hello(LoopbackServer& server) {
  server.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hi", "text/plain");
  });
  server.start();
}

httplib::Result get(const LoopbackServer& server, const TestAuthority& trusted,
                    const std::string& host = "127.0.0.1") {
  httplib::SSLClient client(host, server.port());
  client.set_ca_cert_path(trusted.ca_file().c_str());
  client.enable_server_certificate_verification(true);
  return client.Get("/hello");
}

TEST(LoopbackServer, ServesPlainHttp) {
  LoopbackServer server;
  serve_hello(server);
  httplib::Client client("127.0.0.1", server.port());
  auto res = client.Get("/hello");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "hi");
  EXPECT_EQ(server.url("/x"), "http://127.0.0.1:" + std::to_string(server.port()) + "/x");
}

TEST(LoopbackServer, ServesHttpsToAClientThatTrustsItsAuthority) {
  TestAuthority authority;
  LoopbackServer server(authority);
  serve_hello(server);

  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto res = get(server, authority, host);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "hi");
  }
  EXPECT_EQ(server.url("/x"), "https://127.0.0.1:" + std::to_string(server.port()) + "/x");
}

TEST(LoopbackServer, AClientThatTrustsAnotherAuthorityRefusesTheCertificate) {
  TestAuthority authority;
  TestAuthority other("Another test authority");
  LoopbackServer server(authority);
  serve_hello(server);

  auto res = get(server, other);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::SSLServerVerification);
}

TEST(LoopbackServer, StopsWhenDestroyedRightAfterStart) {
  TestAuthority authority;
  for (int i = 0; i < 20; ++i) {
    LoopbackServer plain;
    plain.start();
    LoopbackServer tls(authority);
    tls.start();
  }
}

}  // namespace
}  // namespace tessarine::testing
