#pragma once
// What every TLS connection of the client shares.
//
// libcurl, left to itself on this platform, reads the whole trust bundle
// again for each new connection (its own store cache is off whenever a
// certificate directory is configured, which the distribution does), and
// keeps TLS sessions per easy handle. Here no file is named to libcurl at
// all: the connection's context gets this thread's store over the roots
// decoded once (trust_store.h), and sessions live in one process-wide share,
// so a connection opened on any loop resumes a session any other got.
// Certificates are verified on every full handshake as before.
#include <curl/curl.h>

namespace platform::client {

// Sets the trust, session and key-exchange options on a new handle.
void applyTls(CURL* easy);

}  // namespace platform::client
