/*
 * Checks the fake drive server over TLS, once with a usable certificate and once with PEM paths
 * that don't exist. The first test generates a key and certificate in a temporary folder, starts
 * the server on them and signs in through an HTTPS client. The second expects start to return an
 * error instead of a server.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

#include "tirva/fakedrive/server.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::fakedrive {
namespace {

// Writes a self-signed certificate for 127.0.0.1 and its key as PEM files.
TlsFiles write_self_signed(const std::filesystem::path& folder) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) throw std::runtime_error("cannot make a key or certificate");
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // Offsets are in seconds from now, so the certificate is valid for one hour.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject, which makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    // The signature covers the fields set above, so signing has to come last.
    X509_sign(cert.get(), key.get(), EVP_sha256());

    TlsFiles files{folder / "cert.pem", folder / "key.pem"};
    // The file closes when the lambda returns, so its contents are flushed before a server reads
    // them.
    auto write = [](const std::filesystem::path& path, auto&& writer) {
        std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "w"), fclose);
        if (!file || !writer(file.get())) throw std::runtime_error("cannot write " + path.string());
    };
    write(files.certificate, [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
    write(files.private_key, [&](FILE* f) {
        // A null cipher writes the key unencrypted, so no passphrase is needed to load it.
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    return files;
}

TEST(FakeDriveTls, ServesHttpsAndMarksTheSessionCookieSecure) {
    // Declared before the server, so the folder is removed only after the server is destroyed.
    tirva::testing::TempDir dir;
    ServerOptions options;
    options.data_dir = dir.path() / "data";
    options.tls = write_self_signed(dir.path());
    auto server = FakeDriveServer::start(options);
    ASSERT_TRUE(server) << server.error();
    (*server)->drive().add_user("ann@example.com", "secret");
    EXPECT_TRUE((*server)->base_url().starts_with("https://127.0.0.1:"));

    httplib::SSLClient client("127.0.0.1", (*server)->port());
    // No trusted authority vouches for a self-signed certificate, so verification would fail the
    // handshake.
    client.enable_server_certificate_verification(false);
    auto signed_in =
        client.Post("/api/auth/sign-in/email", R"({"email":"ann@example.com","password":"secret"})",
                    "application/json");
    ASSERT_TRUE(signed_in) << httplib::to_string(signed_in.error());
    EXPECT_EQ(signed_in->status, 200);
    EXPECT_TRUE(signed_in->get_header_value("Set-Cookie").ends_with("; Secure"));
}

TEST(FakeDriveTls, RefusesToStartWithoutAUsableCertificate) {
    tirva::testing::TempDir dir;
    ServerOptions options;
    options.data_dir = dir.path();
    options.tls = TlsFiles{dir.path() / "missing.pem", dir.path() / "missing.key"};
    auto server = FakeDriveServer::start(options);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error(), "cannot load the TLS certificate or key");
}

}  // namespace
}  // namespace tirva::fakedrive
