#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "support/temp_tree.h"

// HTTP and HTTPS on the loopback interface for the tests of the clients:
// the updater, the analytics delivery, the AI backend's client.
//
// A TestAuthority is a certificate authority made by the test (a fresh key
// and a self-signed certificate, in memory); it issues the server certificate
// for 127.0.0.1 and localhost, and writes its own certificate (public,
// nothing secret) to a PEM file in a private temporary folder for the client
// under test to trust. A second authority stands for "a certificate from
// another authority". Keys never leave memory.
namespace tessarine::testing {

class TestAuthority {
 public:
  // A new authority whose certificate names `common_name`, valid from a day
  // ago to a day ahead. Throws std::runtime_error when OpenSSL fails.
  explicit TestAuthority(const std::string& common_name = "Tessarine test authority");
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // The PEM file of the authority's certificate: what a client trusts
  // (CURLOPT_CAINFO, httplib's set_ca_cert_path). Removed with the object.
  [[nodiscard]] const std::filesystem::path& ca_file() const { return ca_file_; }

  // A server certificate for IP 127.0.0.1 and DNS localhost, signed by this
  // authority, with its private key. The caller owns both.
  struct Identity {
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  };
  [[nodiscard]] Identity issue_server_identity() const;

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert_{nullptr, X509_free};
  TempTree folder_;
  std::filesystem::path ca_file_;
};

// A server on 127.0.0.1 at a free port, serving from its own thread from
// start() until destroyed: plain HTTP (for clients that reach loopback
// through a test-only seam, or a server a redirect must not reach), or HTTPS
// with a certificate of a TestAuthority (for clients that keep certificate
// verification on). Add routes through server() before start(). A handler
// that blocks must be released by the test before the server is destroyed:
// the destructor stops the loop and waits for the handlers that are running.
// Throws std::runtime_error when no port can be bound or no TLS context made.
class LoopbackServer {
 public:
  // Plain HTTP.
  LoopbackServer();
  // HTTPS with a server certificate that `authority` issues.
  explicit LoopbackServer(const TestAuthority& authority);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] httplib::Server& server() { return *server_; }
  // Starts the loop; returns once it has begun, so that stop (in the
  // destructor) cannot be lost.
  void start();
  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", no trailing
  // slash.
  [[nodiscard]] std::string origin() const;
  // origin() + `path`.
  [[nodiscard]] std::string url(const std::string& path) const;

 private:
  void bind();

  // An httplib::SSLServer for HTTPS.
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tessarine::testing
