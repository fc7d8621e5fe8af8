#include "config/file_faults.h"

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
    std::filesystem::create_directories("/run/faults/folder");
    const std::string path = "/run/faults/" + name;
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

TEST(FileFaults, AreNoneWhereEveryFileIsWhatItShouldBe)
{
    const std::string certificate = file_with("good.pem", std::string("text\n") + kCertificate);
    const std::string key = file_with("good.key", kKey);

    EXPECT_THAT(file_faults(with_tls(certificate, certificate, key)), IsEmpty());
    EXPECT_EQ(state_file_fault("/run/faults/state"), "");
    EXPECT_EQ(state_file_fault(""), "");
    EXPECT_EQ(state_file_fault("/var/lib/kp-mqtt/state"), "");
}

TEST(FileFaults, NameFilesThatHoldNothingOfTheRightKind)
{
    const std::string certificate = file_with("some.pem", kCertificate);
    const std::string key = file_with("some.key", kKey);

    EXPECT_THAT(file_faults(with_tls(key, file_with("text", "hello\n"), certificate)),
                ElementsAre("/run/faults/some.key: holds no PEM block of a certificate",
                            "/run/faults/text: holds no PEM block of a certificate",
                            "/run/faults/some.pem: holds no PEM block of a private key"));
}

TEST(FileFaults, NameDirectoriesAndFilesThatAreMissing)
{
    (void)file_with("any", "");

    EXPECT_THAT(
        file_faults(with_tls("/run/faults/folder", "/run/faults/none", "/run/faults/folder")),
        ElementsAre("/run/faults/folder: is no file", "/run/faults/none: No such file or directory",
                    "/run/faults/folder: is no file"));
}

TEST(FileFaults, NameAKeyThatNeedsAPassword)
{
    const std::string key = file_with("secret.key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n");

    EXPECT_THAT(
        file_faults(with_tls("", "", key)),
        ElementsAre("/run/faults/secret.key: is encrypted, and nobody could be asked for its "
                    "password"));
}

TEST(FileFaults, NameAStateFileThatCannotBeWritten)
{
    (void)file_with("plain", "");

    EXPECT_EQ(state_file_fault("/run/faults/none/state"),
              "state-file: /run/faults/none: No such file or directory");
    EXPECT_EQ(state_file_fault("/run/faults/plain/state"),
              "state-file: /run/faults/plain: is no directory");
    EXPECT_EQ(state_file_fault("/run/faults/folder"), "state-file: /run/faults/folder: is no file");
}
