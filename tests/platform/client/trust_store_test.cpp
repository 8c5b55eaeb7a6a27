// Where the trusted roots are read from: the first readable bundle of the
// list, then every file of the directories, less links to files of the same
// directory (the hashed names that point at the certificates beside them).
#include "platform/client/trust_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using platform::client::loadRoots;
using platform::client::RootLocations;

class Roots : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lv-roots-XXXXXX";
        dir = ::mkdtemp(tmpl);
        for (const char* name : {"a", "b", "c"}) {
            const std::string cmd = "cd " + dir +
                                    " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                                    "-nodes -keyout " +
                                    name + ".key -out " + name + ".pem -days 1 -subj /CN=" + name + " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl is needed";
        }
        std::system(("cd " + dir +
                     " && cat a.pem b.pem > bundle.pem && mkdir certs other && cp c.pem certs/c.pem && "
                     "ln -s c.pem certs/1a2b3c4d.0 && cp b.pem other/b.crt && ln -s ../other/b.crt certs/b.pem && "
                     "echo 'not a certificate' > certs/README")
                        .c_str());
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    std::size_t count(const RootLocations& where) {
        auto certs = loadRoots(where);
        for (X509* c : certs) X509_free(c);
        return certs.size();
    }
    std::string dir;
};

TEST_F(Roots, ReadsTheFirstReadableBundleAndEveryFileOfTheDirectories) {
    struct Case {
        std::vector<std::string> files, dirs;
        std::size_t expected;
    };
    const std::string d = dir;
    for (const Case& c : {
             Case{{d + "/bundle.pem"}, {}, 2},
             Case{{d + "/missing.pem", d + "/bundle.pem", d + "/a.pem"}, {}, 2},  // the first readable only
             Case{{d + "/missing.pem"}, {}, 0},
             Case{{}, {d + "/certs"}, 2},  // c.pem and the link out to b.crt; not the hashed link, not the README
             Case{{d + "/a.pem"}, {d + "/certs", d + "/other"}, 4},
             Case{{}, {d + "/no-such-dir"}, 0},
         })
        EXPECT_EQ(count({c.files, c.dirs}), c.expected)
            << ::testing::PrintToString(c.files) << " " << ::testing::PrintToString(c.dirs);
}

TEST(RootEnvironment, NamesReplaceTheUsualPlaces) {
    ::setenv("SSL_CERT_FILE", "/x/roots.pem", 1);
    ::setenv("SSL_CERT_DIR", "/d1::/d2", 1);
    auto where = RootLocations::fromEnvironment();
    EXPECT_EQ(where.files, std::vector<std::string>{"/x/roots.pem"});
    EXPECT_EQ(where.dirs, (std::vector<std::string>{"/d1", "/d2"}));
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    where = RootLocations::fromEnvironment();
    ASSERT_FALSE(where.files.empty());
    EXPECT_EQ(where.files.front(), "/etc/ssl/certs/ca-certificates.crt");
    EXPECT_EQ(where.dirs.front(), "/etc/ssl/certs");
}

}  // namespace
