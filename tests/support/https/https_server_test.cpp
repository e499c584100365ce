#include "support/https/https_server.h"

#include <gtest/gtest.h>

namespace tessarine::testing {
namespace {

httplib::Result get(const HttpsLoopbackServer& server, const TestAuthority& trusted,
                    const std::string& host = "127.0.0.1") {
  httplib::SSLClient client(host, server.port());
  client.set_ca_cert_path(trusted.ca_file().c_str());
  client.enable_server_certificate_verification(true);
  return client.Get("/hello");
}

TEST(HttpsLoopbackServer, ServesTheTestsRoutesToAClientThatTrustsItsAuthority) {
  TestAuthority authority;
  HttpsLoopbackServer server(authority);
  server.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hi", "text/plain");
  });
  server.start();

  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto res = get(server, authority, host);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "hi");
  }
  EXPECT_EQ(server.url("/x"), "https://127.0.0.1:" + std::to_string(server.port()) + "/x");
}

TEST(HttpsLoopbackServer, AClientThatTrustsAnotherAuthorityRefusesTheCertificate) {
  TestAuthority authority;
  TestAuthority other("Another test authority");
  HttpsLoopbackServer server(authority);
  server.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hi", "text/plain");
  });
  server.start();

  auto res = get(server, other);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::SSLServerVerification);
}

TEST(HttpsLoopbackServer, StopsWhenDestroyedRightAfterStart) {
  TestAuthority authority;
  for (int i = 0; i < 20; ++i) {
    HttpsLoopbackServer server(authority);
    server.start();
  }
}

}  // namespace
}  // namespace tessarine::testing
