#pragma once
// The system's trusted roots, read once per process.
//
// Where they are looked for: the file named by SSL_CERT_FILE, else the first
// readable one of the usual bundle locations; then every file in the
// directories of SSL_CERT_DIR (a colon-separated list), else in the usual
// certificate directories, leaving out links to files of the same directory
// (the hashed names). Decoding a bundle of a hundred and more certificates
// costs tens of milliseconds, so it happens once; each thread then gets a
// store of its own over the same decoded certificates, so that verifying on
// one loop never waits for another's lock on the store.
#include <openssl/x509.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform::client {

struct RootLocations {
    std::vector<std::string> files;  // the first readable one is used
    std::vector<std::string> dirs;   // all are read
    // From SSL_CERT_FILE and SSL_CERT_DIR, with the usual places where unset.
    static RootLocations fromEnvironment();
};

// Every certificate found at `where`, decoded (the caller owns the references).
std::vector<X509*> loadRoots(const RootLocations& where);

// This thread's store over the process's roots (read from the environment's
// locations on first use); owned by the thread, never null.
X509_STORE* threadTrustStore();

// How many roots the process trusts (reads them if not yet read).
std::size_t trustedRootCount();

}  // namespace platform::client
