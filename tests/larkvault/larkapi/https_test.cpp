// HTTPS answers are verified: a back-end whose certificate no trusted root
// signed gets no request through.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "larkvault/larkapi/request.h"

namespace {

// A self-signed certificate for 127.0.0.1, made for this test only.
const char* kCert = R"(-----BEGIN CERTIFICATE-----
MIIBkDCCATagAwIBAgIUXUD5ZqDuh149xRdkc6Ml0r0JlfswCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIyMzA4MzAxOFoYDzIxMjYxMTI5
MDgzMDE4WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAATAbL1AbeyT9ItXWDrLkwOb9mMXdIDxox5wtPhlQXT0BQUHukMjl72L
U+xiM4fbZIF1a5I/bzZ+Zy29+yGwugiVo2QwYjAdBgNVHQ4EFgQUHJ2FQS9jXVKI
AcvBOrcleqqf1HswHwYDVR0jBBgwFoAUHJ2FQS9jXVKIAcvBOrcleqqf1HswDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC
IQCylKI0ZifqDJfi3QWJqu2/0Xap+VVUCKrJ/vZRH21lPwIgB5OJZBd/Os9BJoj3
fWDoRRqf9rBjBrzA7YwffW0xJJs=
-----END CERTIFICATE-----)";
const char* kKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg1sLwr0KivDxY5JVm
0uK7t0YQzW0gYkyDu7z5lXEctxShRANCAATAbL1AbeyT9ItXWDrLkwOb9mMXdIDx
ox5wtPhlQXT0BQUHukMjl72LU+xiM4fbZIF1a5I/bzZ+Zy29+yGwugiV
-----END PRIVATE KEY-----)";

// Accepts one connection and completes the TLS handshake if the client goes
// along; answers any request with a JSON body.
class TlsBackend {
public:
    TlsBackend() {
        ctx_ = SSL_CTX_new(TLS_server_method());
        BIO* cb = BIO_new_mem_buf(kCert, -1);
        BIO* kb = BIO_new_mem_buf(kKey, -1);
        X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
        SSL_CTX_use_certificate(ctx_, cert);
        SSL_CTX_use_PrivateKey(ctx_, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(cb);
        BIO_free(kb);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serveOne(); });
    }
    ~TlsBackend() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    int port() const { return port_; }
    bool served() const { return served_; }

private:
    void serveOne() {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
            char buf[4096];
            if (SSL_read(ssl, buf, sizeof buf) > 0) {
                const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
                SSL_write(ssl, answer, sizeof answer - 1);
                served_ = true;
            }
        }
        SSL_free(ssl);
        ::close(c);
    }

    SSL_CTX* ctx_;
    int fd_;
    int port_ = 0;
    std::atomic<bool> served_{false};
    std::thread thread_;
};

TEST(Https, RefusesACertificateNoTrustedRootSigned) {
    TlsBackend backend;
    auto r = larkvault::larkapi::get("https://127.0.0.1:" + std::to_string(backend.port()) + "/file/x/info");
    EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(backend.served());
}

}  // namespace
