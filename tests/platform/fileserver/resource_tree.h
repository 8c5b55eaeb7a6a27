#pragma once
// A small resource tree in a temporary directory, shared by the file server
// tests:
//   R/css/app.css            "body{}\n", modified at kModTime
//   R/hundred.txt            100 bytes "0123456789..." , modified at kModTime
//   R/withindex/index.html   "<h1>idx</h1>\n"
//   R/empty/                 no entries
//   R/list/                  names that need escaping, a link to a directory
//   R/etc/passwd             "inside\n" (what "/../../etc/passwd" must find)
//   R/.hidden, R/a:b, R/what?.txt, R/dir:colon/, R/README, R/image (PNG bytes)
//   R/epoch.txt              modified at the start of the epoch
//   R/link_in.css -> css/app.css, R/link_out.txt -> ../outside.txt, R/loop -> loop
//   R/locked.txt             mode 000
//   R/fifo                   a named pipe
//   R/../outside.txt         "out\n"
//   R/../secret.txt          "SECRET\n", never to be reached by a request path
//   R/../favicon.ico         a tiny icon
#include <ctime>
#include <string>

namespace fstest {

constexpr std::time_t kModTime = 1714979289;  // Mon, 06 May 2024 07:08:09 GMT
constexpr const char* kModDate = "Mon, 06 May 2024 07:08:09 GMT";

struct ResourceTree {
    ResourceTree();
    ~ResourceTree();
    ResourceTree(const ResourceTree&) = delete;
    ResourceTree& operator=(const ResourceTree&) = delete;

    std::string base;  // temporary directory
    std::string root;  // base + "/R"
};

}  // namespace fstest
