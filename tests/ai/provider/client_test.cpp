/*
 * Drives the client's send functions over loopback and checks both the request that arrives and
 * the result or error code that comes back. A test usually sets a reply on the fake backend, sends
 * to the endpoint it hands out, then looks at the received requests or their count. That count
 * separates a refusal before sending from a failure afterwards. Time limits, authority file and
 * address travel in the endpoint, so a test changes its own copy. Header order needs a separate
 * TLS server that keeps the raw bytes.
 */
#include "ai/provider/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <chrono>
#include <future>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ai/fake_backend.h"

namespace tessarine::ai {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(BackendClient, RankSendsOneCompactSortedBodyWithItsHeaders) {
  fake::FakeBackend backend;
  backend.answer(fake::ok(R"({"ids":[2,0,2]})"));
  // Members declared out of order come out in ascending key order, nested
  // objects included.
  std::vector<json> items{json::parse(R"({"size":5,"b":{"z":1,"a":2},"a":"x"})")};

  // Only one item is sent, yet the ids 2, 0, 2 come back untouched: the client neither checks them
  // against the number of items nor drops repeats.
  auto ranked = send_rank_request(backend.endpoint("s3cret"), items);
  ASSERT_TRUE(ranked) << ranked.error();
  EXPECT_EQ(ranked->ids, (std::vector<std::uint64_t>{2, 0, 2}));

  const auto got = backend.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/v1/rank");
  // Compares the whole body byte for byte, so a space, a changed key order or a new member fails
  // here.
  EXPECT_EQ(got[0].body,
            R"({"effort":"low","lang":"en","metadata":[{"a":"x","b":{"a":2,"z":1},"size":5}],)"
            R"("profile":"openai-rado","version":12})");
  EXPECT_EQ(got[0].header("authorization"), "Bearer s3cret");
  EXPECT_EQ(got[0].header("content-type"), "application/json");
  EXPECT_EQ(got[0].header("user-agent"), "Tessarine/1.0.2");
  // An Expect header would ask the server for a go-ahead before the body is sent.
  EXPECT_EQ(got[0].headers.count("expect"), 0u);
}

TEST(BackendClient, HeadersGoInTheirOrderAndEachRequestHasAFreshVersion4Id) {
  // The user agent is not in this list, though it does reach the server.
  EXPECT_EQ(backend_request_headers("t", "id"),
            (std::vector<std::string>{"authorization: Bearer t", "content-type: application/json",
                                      "x-request-id: id"}));

  fake::FakeBackend backend;
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(send_explain_request(backend.endpoint(), json::object(), "de"));
  std::set<std::string> ids;
  for (const auto& r : backend.received()) {
    const std::string id = r.header("x-request-id");
    ASSERT_EQ(id.size(), 36u) << id;
    // A UUID has groups of 8, 4, 4, 4 and 12 digits, 36 characters with its dashes. Position 14 (8
    // + 1 + 4 + 1) starts the third group, whose first digit is the version.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    EXPECT_EQ(r.path, "/v1/explain");
    EXPECT_NE(r.body.find(R"("lang":"de")"), std::string::npos);
    ids.insert(id);
  }
  // The set drops repeats, so a size of three means that no id was used twice.
  EXPECT_EQ(ids.size(), 3u);
}

TEST(BackendClient, AnEmptyRankSendsNothingAndAReviewOfNothingSendsAnEmptyArray) {
  fake::FakeBackend backend;
  // With nothing to rank the call succeeds at once with no ids, and the backend sees no request.
  auto ranked = send_rank_request(backend.endpoint(), {});
  ASSERT_TRUE(ranked);
  EXPECT_TRUE(ranked->ids.empty());
  EXPECT_EQ(backend.requests(), 0u);

  backend.answer(fake::ok(R"({"answers":[[3,"w","cache"]]})"));
  // A review without items is still sent, because the backend may have answers to give; here it
  // returns one.
  auto review = send_review_request(backend.endpoint(), {}, "fr");
  ASSERT_TRUE(review) << review.error();
  ASSERT_EQ(review->answers.size(), 1u);
  EXPECT_EQ(review->answers[0].i, 3u);
  const auto got = backend.received();
  // The single request is the review, which confirms again that the empty rank sent none.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/v1/review");
  EXPECT_NE(got[0].body.find(R"("lang":"fr","metadata":[])"), std::string::npos);
}

TEST(BackendClient, ABodyOf256000BytesIsSentAndOneByteMoreIsNot) {
  fake::FakeBackend backend;
  // Measures the body around an empty string, quotes included. Each 'x' then adds exactly one
  // byte, so the fill brings the body to the limit.
  const std::size_t overhead = backend_request_body("en", json("")).value().size();
  const std::string fill(kMaxRequestBody - overhead, 'x');
  ASSERT_EQ(backend_request_body("en", json(fill)).value().size(), kMaxRequestBody);

  EXPECT_TRUE(send_explain_request(backend.endpoint(), json(fill), "en"));
  EXPECT_EQ(backend.requests(), 1u);
  // The size is checked before sending: the error comes back and the request count stays at one.
  EXPECT_EQ(send_explain_request(backend.endpoint(), json(fill + "x"), "en").error(),
            kAiInvalidRequest);
  EXPECT_EQ(backend.requests(), 1u);
}

TEST(BackendClient, TextThatIsNotUtf8CannotBeSent) {
  fake::FakeBackend backend;
  // The byte FF never occurs in UTF-8, so no JSON body can be made from this text.
  EXPECT_EQ(send_explain_request(backend.endpoint(), json("\xff"), "en").error(), kAiInvalidRequest);
  EXPECT_EQ(backend.requests(), 0u);
}

// A 200 answer of exactly `size` bytes.
std::string padded_answer(std::size_t size) {
  // The head ends inside the string "pad", a member the client does not know and accepts at this
  // level of the reply.
  const std::string head = R"({"profile":"openai-rado","prompt_version":12,"result":{"answers":[]},"pad":")";
  // Two bytes are kept back for the closing quote and brace. The size must be at least the head
  // plus two, or the unsigned subtraction wraps round.
  return head + std::string(size - head.size() - 2, 'p') + "\"}";
}

TEST(BackendClient, AnAnswerOf128000BytesIsReadAndOneByteMoreIsRefused) {
  fake::FakeBackend backend;
  backend.answer(fake::Reply{200, padded_answer(kMaxAnswerBody)});
  EXPECT_TRUE(send_explain_request(backend.endpoint(), json::object(), "en"));
  backend.answer(fake::Reply{200, padded_answer(kMaxAnswerBody + 1)});
  EXPECT_EQ(send_explain_request(backend.endpoint(), json::object(), "en").error(),
            kAiInvalidResponse);
  // An answer far over the limit gets the same code as one that is a single byte over.
  backend.answer(fake::Reply{200, padded_answer(4 * kMaxAnswerBody)});
  EXPECT_EQ(send_explain_request(backend.endpoint(), json::object(), "en").error(),
            kAiInvalidResponse);
}

TEST(BackendClient, AnswersMapToTheirCodes) {
  struct Case {
    std::string_view name;
    int status;
    std::string body;
    std::string_view code;  // empty: success
  };
  // Has no braces of its own, so that a row can put another member in front of it.
  const std::string good = R"("profile":"openai-rado","prompt_version":12,"result":{"answers":[]})";
  // With status 200 the profile, version and result decide, and an "error" member is ignored. With
  // the error statuses, a body that is not JSON is an invalid response, while JSON without a known
  // code is a provider failure. Codes match by exact case, and an expired session is reported as
  // unavailable. The version must be the integer 12: 12.0 and "12" are both refused.
  const Case cases[] = {
      {"ok", 200, "{" + good + "}", ""},
      {"ok with an error member", 200, R"({"error":"ai_busy",)" + good + "}", ""},
      {"204 with a good body", 204, "{" + good + "}", kAiInvalidResponse},  // no body arrives
      {"500 html", 500, "<html>oops</html>", kAiInvalidResponse},
      {"429 rate limited", 429, R"({"error":"ai_rate_limited"})", kAiRateLimited},
      {"503 busy", 503, R"({"error":"ai_busy"})", kAiBusy},
      {"busy in capitals", 503, R"({"error":"AI_BUSY"})", kAiProviderFailed},
      {"504 timeout", 504, R"({"error":"ai_timeout"})", kAiTimeout},
      {"503 unavailable", 503, R"({"error":"ai_unavailable"})", kAiUnavailable},
      {"502 invalid response", 502, R"({"error":"ai_invalid_response"})", kAiInvalidResponse},
      {"401 session expired", 401, R"({"error":"session_expired"})", kAiUnavailable},
      {"error a number", 400, R"({"error":7})", kAiProviderFailed},
      {"empty object", 400, "{}", kAiProviderFailed},
      {"other text", 400, R"({"error":"nope"})", kAiProviderFailed},
      {"array", 400, "[]", kAiProviderFailed},
      {"200 array", 200, "[]", kAiInvalidResponse},
      {"200 not json", 200, "nope", kAiInvalidResponse},
      {"version 12.0", 200, R"({"profile":"openai-rado","prompt_version":12.0,"result":{"answers":[]}})", kAiInvalidResponse},
      {"version string", 200, R"({"profile":"openai-rado","prompt_version":"12","result":{"answers":[]}})", kAiInvalidResponse},
      {"version 11", 200, R"({"profile":"openai-rado","prompt_version":11,"result":{"answers":[]}})", kAiInvalidResponse},
      {"no profile", 200, R"({"prompt_version":12,"result":{"answers":[]}})", kAiInvalidResponse},
      {"profile case", 200, R"({"profile":"OpenAI-rado","prompt_version":12,"result":{"answers":[]}})", kAiInvalidResponse},
      {"no result", 200, R"({"profile":"openai-rado","prompt_version":12})", kAiInvalidResponse},
      {"result does not decode", 200, R"({"profile":"openai-rado","prompt_version":12,"result":[]})", kAiInvalidResponse},
  };
  fake::FakeBackend backend;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.answer(fake::Reply{c.status, c.body});
    auto result = send_explain_request(backend.endpoint(), json::object(), "en");
    if (c.code.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      // Must stop here on an unexpected success, since the next line reads the error.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.code);
    }
  }
}

TEST(BackendClient, ARedirectIsNotFollowed) {
  fake::FakeBackend backend;
  // The target is the backend itself, so a client that followed the redirect would raise the count
  // to two.
  backend.answer(fake::Reply{302, "", "text/plain", {{"Location", backend.origin() + "/v1/rank"}}});
  EXPECT_EQ(send_explain_request(backend.endpoint(), json::object(), "en").error(),
            kAiInvalidResponse);
  EXPECT_EQ(backend.requests(), 1u);
}

TEST(BackendClient, NoStatusWithinTheInjectedLimitIsATimeOut) {
  fake::FakeBackend backend;
  backend.hold();
  auto endpoint = backend.endpoint();
  // Only the wait for the status is shortened. The request does arrive, as the count shows, so the
  // time runs out while waiting for a reply and not while connecting.
  endpoint.limits.headers = 300ms;
  EXPECT_EQ(send_explain_request(endpoint, json::object(), "en").error(), kAiTimeout);
  EXPECT_EQ(backend.requests(), 1u);
  backend.release();
}

TEST(BackendClient, ABodyThatStallsOrDripsPastTheDeadlineIsAFailedRead) {
  struct Case {
    std::string_view name;
    fake::Reply::Body mode;
  };
  // The status 200 has already come in both cases, so running out of time counts as a failed read
  // and not as kAiTimeout.
  const Case cases[] = {{"stalls", fake::Reply::Body::Stall}, {"drips", fake::Reply::Body::Drip}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeBackend backend;
    fake::Reply reply(200, "");
    reply.body_mode = c.mode;
    backend.answer(reply);
    auto endpoint = backend.endpoint();
    // The read limit is the shorter one. A body that kept trickling in often enough to satisfy it
    // would still meet the total limit of 1500 ms.
    endpoint.limits.read = 300ms;
    endpoint.limits.total = 1500ms;
    EXPECT_EQ(send_explain_request(endpoint, json::object(), "en").error(), kAiProviderFailed);
  }
}

// A loopback port that was bound and closed again: nothing listens there.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the system pick a free one; getsockname then tells which. The
  // socket is bound but never listens.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), size), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(BackendClient, RefusesWhatItCannotSendSafely) {
  fake::FakeBackend backend;
  // The backend's certificate does not come from this authority, so the TLS handshake fails and no
  // request gets through.
  testing::TestAuthority other("Another authority");
  auto foreign = backend.endpoint();
  foreign.ca_file = other.ca_file();
  EXPECT_EQ(send_explain_request(foreign, json::object(), "en").error(), kAiProviderFailed);

  // Control characters could end or split the authorization header. The explicit length 5 keeps
  // the NUL and the 'x' after it in the token.
  const std::string tokens[] = {"a\nb", "a\rb", "tab\tbed", std::string("nul\0x", 5), "del\x7f"};
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token);
    EXPECT_EQ(send_explain_request(backend.endpoint(token), json::object(), "en").error(),
              kAiProviderFailed);
  }
  // Covers the foreign authority and all the tokens: none of them led to a request.
  EXPECT_EQ(backend.requests(), 0u);

  // Nothing listens on a port that was just given back.
  const int port = closed_port();
  auto refused = backend.endpoint();
  refused.base_url = "https://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(send_explain_request(refused, json::object(), "en").error(), kAiProviderFailed);

  // Uses the port the backend really listens on, with only the scheme changed. Plain http gets
  // kAiUnavailable, unlike the failed connection above.
  auto plain = backend.endpoint();
  plain.base_url = "http://127.0.0.1:" + std::to_string(backend.port());
  EXPECT_EQ(send_explain_request(plain, json::object(), "en").error(), kAiUnavailable);
  EXPECT_EQ(backend.requests(), 0u);
}

// The bytes of one request's head as they arrive: a TLS server of its own
// (httplib keeps headers in a map, which loses their order) that reads one
// request, answers `answer` and closes.
std::string raw_request_head(const testing::TestAuthority& authority, BackendEndpoint endpoint,
                             const std::string& answer) {
  const auto identity = authority.issue_server_identity();
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()),
                                                         SSL_CTX_free);
  EXPECT_EQ(SSL_CTX_use_certificate(ctx.get(), identity.cert.get()), 1);
  EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx.get(), identity.key.get()), 1);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), size), 0);
  // Listening starts before the client runs, so its connection waits in the queue even if the
  // server thread has not reached accept yet.
  EXPECT_EQ(::listen(listener, 1), 0);
  EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size), 0);

  // The lambda refers to locals of this function, so the thread has to finish before they go;
  // server.get() below waits for it.
  auto server = std::async(std::launch::async, [&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return std::string();
    SSL* ssl = SSL_new(ctx.get());
    SSL_set_fd(ssl, fd);
    std::string head;
    if (SSL_accept(ssl) == 1) {
      char buffer[4096];
      // The head, then the body that its content-length announces.
      std::size_t want = std::string::npos;
      std::string all;
      // The wanted size is unknown until the blank line has arrived. If the head ends at offset
      // 200 and announces 90 bytes, reading goes on to 200 + 4 + 90 = 294.
      while (want == std::string::npos || all.size() < want) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        all.append(buffer, static_cast<std::size_t>(n));
        const auto end = all.find("\r\n\r\n");
        if (want == std::string::npos && end != std::string::npos) {
          // Keeps the line end of the last header, so a search for a whole line between two line
          // ends finds that one too.
          head = all.substr(0, end + 2);
          // Only this copy is lowered, to find the length whatever its case. The head that is
          // returned keeps its case, which the test looks at.
          std::string lower = head;
          for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          const auto at = lower.find("content-length: ");
          // 16 is the length of "content-length: ", and stoul stops at the line end after the
          // digits.
          want = end + 4 + (at == std::string::npos ? 0 : std::stoul(lower.substr(at + 16)));
        }
      }
      const std::string reply = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
                                std::to_string(answer.size()) + "\r\nconnection: close\r\n\r\n" + answer;
      // Sent only after the request body has been read, since closing a socket with unread data
      // can reset the connection and lose the reply.
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
    return head;
  });
  // The port is known only now. The certificate comes from the given authority, so the endpoint's
  // authority file has to belong to it as well.
  endpoint.base_url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // A failure here must not leave the function, because the server thread still has to be woken
  // and joined.
  EXPECT_TRUE(send_explain_request(endpoint, json::object(), "en"));
  // Wakes an accept that no request reached, should the client have failed.
  ::shutdown(listener, SHUT_RDWR);
  // The listener is closed only after the thread has finished with it.
  std::string head = server.get();
  ::close(listener);
  return head;
}

TEST(BackendClient, TheHeadersGoOnTheWireInTheirOrder) {
  fake::FakeBackend backend;
  // The fake backend lends its authority and endpoint settings; the request itself goes to the raw
  // server.
  const std::string head = raw_request_head(backend.authority(), backend.endpoint("s3cret"),
                                            fake::ok(R"({"answers":[]})").body);
  ASSERT_TRUE(head.starts_with("POST /v1/explain HTTP/1.1\r\n")) << head;
  // The line end in front ties the match to the start of a header line.
  const auto authorization = head.find("\r\nauthorization: Bearer s3cret\r\n");
  const auto content_type = head.find("\r\ncontent-type: application/json\r\n");
  const auto request_id = head.find("\r\nx-request-id: ");
  // This name goes out in mixed case, while the client's own headers are in lower case. Its place
  // among them is not checked.
  const auto agent = head.find("\r\nUser-Agent: Tessarine/1.0.2\r\n");
  ASSERT_NE(authorization, std::string::npos) << head;
  ASSERT_NE(agent, std::string::npos) << head;
  EXPECT_LT(authorization, content_type) << head;
  EXPECT_LT(content_type, request_id) << head;
  EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
}

}  // namespace
}  // namespace tessarine::ai
