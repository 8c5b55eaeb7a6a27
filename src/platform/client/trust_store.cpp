/*
 * Gathers the root certificates from bundle files and directories, decodes them once per process,
 * and gives each thread its own OpenSSL store over those shared objects. Locations come from the
 * environment or a built-in list; the first request for a store or a count triggers the loading,
 * and later ones reuse the result.
 */
#include "platform/client/trust_store.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform::client {

namespace {

// Empty pieces are dropped, and the terminator ends a piece as a colon does: "/a::/b" gives "/a"
// and "/b". `s` must not be null.
std::vector<std::string> splitColons(const char* s) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = s;; ++p) {
        if (*p == ':' || *p == '\0') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
            if (*p == '\0') break;
        } else {
            cur += *p;
        }
    }
    return out;
}

// Appends every PEM certificate of `path`; false when it cannot be read.
bool readPem(const std::string& path, std::vector<X509*>& out) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (!bio) return false;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.push_back(cert);
    BIO_free(bio);
    ERR_clear_error();  // the end of the file reads as an error
    return true;
}

// Empty when the path does not resolve, as with a dangling link.
std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string dirOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// The files of `dir`, less links that point to a file of `dir` itself.
std::vector<std::string> uniqueEntries(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    // Resolved, because link targets are compared in resolved form; a `dir` that is itself a link
    // would otherwise never match.
    const std::string self = realPath(dir);
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            std::string target = realPath(path);
            if (target.empty() || dirOf(target) == self) continue;
        }
        out.push_back(path);
    }
    ::closedir(d);
    return out;
}

struct Roots {
    std::vector<X509*> certs;
};

// The static's initialisation runs once even when threads race here, so later changes to the
// environment have no effect.
const Roots& processRoots() {
    // Never freed: loops may verify until the process ends.
    static const Roots* roots = [] {
        auto* r = new Roots;
        r->certs = loadRoots(RootLocations::fromEnvironment());
        return r;
    }();
    return *roots;
}

}  // namespace

RootLocations RootLocations::fromEnvironment() {
    RootLocations where;
    const char* file = std::getenv("SSL_CERT_FILE");
    if (file && *file) {
        where.files = {file};
    } else {
        where.files = {"/etc/ssl/certs/ca-certificates.crt",
                       "/etc/pki/tls/certs/ca-bundle.crt",
                       "/etc/ssl/ca-bundle.pem",
                       "/etc/pki/tls/cacert.pem",
                       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
                       "/etc/ssl/cert.pem"};
    }
    const char* dirs = std::getenv("SSL_CERT_DIR");
    // An empty variable counts as unset, but ":" does not: it splits into nothing and leaves no
    // directories.
    if (dirs && *dirs)
        where.dirs = splitColons(dirs);
    else
        where.dirs = {"/etc/ssl/certs", "/etc/pki/tls/certs"};
    return where;
}

std::vector<X509*> loadRoots(const RootLocations& where) {
    std::vector<X509*> certs;
    // The first file that opens ends this search, even if it yields no certificate; the
    // directories below are all read regardless.
    for (const auto& f : where.files)
        if (readPem(f, certs)) break;
    for (const auto& d : where.dirs)
        for (const auto& f : uniqueEntries(d)) readPem(f, certs);
    return certs;
}

// The pointer is borrowed: the store is freed when the calling thread exits, so a longer-lived
// user needs its own reference.
X509_STORE* threadTrustStore() {
    struct Owned {
        X509_STORE* store = nullptr;
        ~Owned() {
            if (store) X509_STORE_free(store);
        }
    };
    thread_local Owned mine;
    if (!mine.store) {
        mine.store = X509_STORE_new();
        // A root listed twice (in the bundle and in the directory) is added
        // once; the store takes its own reference to each.
        for (X509* c : processRoots().certs) X509_STORE_add_cert(mine.store, c);
        // Errors left by a refused add could be mistaken for a later TLS call's failure on this
        // thread.
        ERR_clear_error();
    }
    return mine.store;
}

// Counts decoded entries, so a root found in both bundle and directory counts twice.
std::size_t trustedRootCount() { return processRoots().certs.size(); }

}  // namespace platform::client
