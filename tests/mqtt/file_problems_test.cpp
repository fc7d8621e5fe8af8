#include "config/file_problems.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kp::mqtt;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

constexpr const char *kCertificate = "-----BEGIN CERTIFICATE-----\nx\n-----END CERTIFICATE-----\n";
constexpr const char *kKey = "-----BEGIN PRIVATE KEY-----\nx\n-----END PRIVATE KEY-----\n";

std::string file_with(const std::string &name, const std::string &text)
{
    std::filesystem::create_directories("/run/problems/folder");
    const std::string path = "/run/problems/" + name;
    std::ofstream(path) << text;
    (void)chmod(path.c_str(), 0600);
    return path;
}

BrokerSettings with_tls(const std::string &ca_file, const std::string &cert_file,
                        const std::string &key_file)
{
    BrokerSettings broker;
    broker.tls = TlsSettings{ca_file, "", cert_file, key_file};
    return broker;
}

} // namespace

TEST(FileProblems, AreNoneWhereEveryFileIsWhatItShouldBe)
{
    const std::string certificate = file_with("good.pem", std::string("text\n") + kCertificate);
    const std::string key = file_with("good.key", kKey);

    EXPECT_THAT(file_problems(with_tls(certificate, certificate, key)), IsEmpty());
    EXPECT_EQ(state_file_problem("/run/problems/state"), "");
    EXPECT_EQ(state_file_problem(""), "");
    EXPECT_EQ(state_file_problem("/var/lib/kp-mqtt/state"), "");
}

TEST(FileProblems, NameFilesThatHoldNothingOfTheRightKind)
{
    const std::string certificate = file_with("some.pem", kCertificate);
    const std::string key = file_with("some.key", kKey);

    EXPECT_THAT(file_problems(with_tls(key, file_with("text", "hello\n"), certificate)),
                ElementsAre("/run/problems/some.key: holds no PEM block of a certificate",
                            "/run/problems/text: holds no PEM block of a certificate",
                            "/run/problems/some.pem: holds no PEM block of a private key"));
}

TEST(FileProblems, NameDirectoriesAndFilesThatAreMissing)
{
    (void)file_with("any", "");

    EXPECT_THAT(file_problems(
                    with_tls("/run/problems/folder", "/run/problems/none", "/run/problems/folder")),
                ElementsAre("/run/problems/folder: is no file",
                            "/run/problems/none: No such file or directory",
                            "/run/problems/folder: is no file"));
}

TEST(FileProblems, NameAKeyThatNeedsAPassword)
{
    const std::string key = file_with("secret.key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n");

    EXPECT_THAT(
        file_problems(with_tls("", "", key)),
        ElementsAre("/run/problems/secret.key: is encrypted, and nobody could be asked for its "
                    "password"));
}

TEST(FileProblems, NameAStateFileThatCannotBeWritten)
{
    (void)file_with("plain", "");

    EXPECT_EQ(state_file_problem("/run/problems/none/state"),
              "state-file: /run/problems/none: No such file or directory");
    EXPECT_EQ(state_file_problem("/run/problems/plain/state"),
              "state-file: /run/problems/plain: is no directory");
    EXPECT_EQ(state_file_problem("/run/problems/folder"),
              "state-file: /run/problems/folder: is no file");
}
