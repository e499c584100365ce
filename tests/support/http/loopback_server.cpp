#include "support/http/loopback_server.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace tessarine::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test authority: ") + what);
}

std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> new_key() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  check(key != nullptr, "key generation");
  return key;
}

// A certificate for `subject_key` named `common_name`, issued by `issuer`
// (itself when null), valid from a day ago to a day ahead, with a random
// serial number and the extensions given as (nid, value) in OpenSSL's
// configuration syntax.
std::unique_ptr<X509, decltype(&X509_free)> new_certificate(
    EVP_PKEY* subject_key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
    std::initializer_list<std::pair<int, const char*>> extensions) {
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  check(cert != nullptr, "certificate");
  check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");

  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
  check(serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
  check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr, "not after");

  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1,
        "subject");
  X509* signer = issuer != nullptr ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
  check(X509_set_pubkey(cert.get(), subject_key) == 1, "public key");

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    const int added = X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
    check(added == 1, "extension");
  }
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : subject_key, EVP_sha256()) > 0,
        "signature");
  return cert;
}

}  // namespace

TestAuthority::TestAuthority(const std::string& common_name) : key_(new_key()) {
  cert_ = new_certificate(key_.get(), common_name, nullptr, nullptr,
                          {{NID_basic_constraints, "critical,CA:TRUE"},
                           {NID_key_usage, "critical,keyCertSign,cRLSign"},
                           {NID_subject_key_identifier, "hash"}});
  ca_file_ = folder_.root() / "authority.pem";
  std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), BIO_free);
  check(pem && PEM_write_bio_X509(pem.get(), cert_.get()) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(pem.get(), &data);
  std::ofstream out(ca_file_, std::ios::binary);
  out.write(data, size);
  out.close();
  check(out.good(), "writing the certificate file");
}

TestAuthority::~TestAuthority() = default;

TestAuthority::Identity TestAuthority::issue_server_identity() const {
  Identity identity;
  identity.key = new_key();
  identity.cert = new_certificate(identity.key.get(), "127.0.0.1", cert_.get(), key_.get(),
                                  {{NID_basic_constraints, "critical,CA:FALSE"},
                                   {NID_key_usage, "critical,digitalSignature"},
                                   {NID_ext_key_usage, "serverAuth"},
                                   {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                   {NID_authority_key_identifier, "keyid:always"}});
  return identity;
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {
  bind();
}

LoopbackServer::LoopbackServer(const TestAuthority& authority) : scheme_("https") {
  // The server's context takes its own references to the certificate and
  // the key; ours go at the end of this block.
  const auto identity = authority.issue_server_identity();
  auto tls = std::make_unique<httplib::SSLServer>(identity.cert.get(), identity.key.get());
  if (!tls->is_valid()) throw std::runtime_error("couldn't make the TLS server context");
  server_ = std::move(tls);
  bind();
}

void LoopbackServer::bind() {
  // Bound and listening from here: connections wait for the accept loop.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("couldn't bind a loopback port");
}

void LoopbackServer::start() {
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is lost on a server whose loop has not begun, and the join in the
  // destructor would wait for ever: let the loop begin (it marks itself
  // running before its first accept).
  while (!server_->is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::origin() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackServer::url(const std::string& path) const { return origin() + path; }

}  // namespace tessarine::testing
