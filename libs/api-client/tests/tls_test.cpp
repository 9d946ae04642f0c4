// The client against a TLS server whose certificate is self-signed: verification stays on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/fake_credential.hpp"
#include "tirva/api/api_client.hpp"

namespace tirva::api {
namespace {

// Accepts one connection and tries a TLS handshake with a fresh self-signed certificate.
class SelfSignedTlsServer {
  public:
    explicit SelfSignedTlsServer(std::atomic<bool>& handshake_succeeded)
        : handshake_succeeded_(handshake_succeeded) {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* certificate = X509_new();
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        // Valid from now for 3600 seconds, so the dates give the client no reason to refuse it.
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // The issuer is the certificate's own subject and the signature below uses its own key,
        // which makes it self-signed. X509_sign comes last because it covers the fields set before
        // it.
        X509_set_issuer_name(certificate, name);
        X509_set_pubkey(certificate, key);
        X509_sign(certificate, key, EVP_sha256());
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context_, certificate);
        SSL_CTX_use_PrivateKey(context_, key);
        // The context holds its own references to the certificate and key, so the local ones can
        // be released.
        X509_free(certificate);
        EVP_PKEY_free(key);

        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because the thread uses context_ and listener_.
        thread_ = std::thread([this] {
            const int socket = ::accept(listener_, nullptr, nullptr);
            if (socket < 0) return;
            SSL* ssl = SSL_new(context_);
            SSL_set_fd(ssl, socket);
            // SSL_accept returns 1 only for a completed handshake; a client that breaks off leaves
            // the flag false.
            handshake_succeeded_ = SSL_accept(ssl) == 1;
            SSL_free(ssl);
            ::close(socket);
        });
    }

    ~SelfSignedTlsServer() {
        // accept has no timeout, so this waits until a client has connected: a test must make at
        // least one connection. The listener and context are released only after the thread is
        // done with them.
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(context_);
    }

    int port() const { return port_; }

  private:
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    // Belongs to the test and must outlive the server, which lets the test read it after the
    // server is gone.
    std::atomic<bool>& handshake_succeeded_;
    std::thread thread_;
};

TEST(Tls, SelfSignedCertificateIsRefusedAsTransient) {
    auto keychain = std::make_shared<testing::FakeKeychain>();
    keychain->store("tok");
    // Declared outside the block below so that the outcome can be checked after client and server
    // are destroyed.
    std::optional<ApiResult<void>> result;
    std::atomic<bool> handshake_succeeded{false};
    {
        SelfSignedTlsServer server(handshake_succeeded);
        // Declared after the server, so the client is destroyed first, before the server's
        // destructor waits for its thread.
        ApiClient client("https://127.0.0.1:" + std::to_string(server.port()),
                         std::make_unique<testing::FakeCredential>(keychain));
        result = client.delete_node("1");
    }  // joins the server's thread
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind(), ApiError::Kind::Transient);
    EXPECT_TRUE(result->error().message().starts_with("error sending request for url (https://"))
        << result->error().message();
    // Read after the join, so the server's side of the handshake has finished and the value is
    // final.
    EXPECT_FALSE(handshake_succeeded.load());
}

}  // namespace
}  // namespace tirva::api
