// The user's MQTT settings: broker URLs, node names, topic prefixes, credentials and the CA file,
// each accepted or refused with the message the user sees.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "fixture_files.h"
#include "mqtt_credentials.h"
#include "mqtt_topics.h"
#include "mqtt_url.h"

namespace publisher {
namespace {

std::string ReadableName(std::string text) {
  for (char& c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return text.empty() ? "empty" : text;
}

struct GoodUrl {
  const char* text;
  const char* host;
  int port;
  bool tls;
};

void PrintTo(const GoodUrl& c, std::ostream* os) { *os << ReadableName(c.text); }

class GoodBrokerUrl : public testing::TestWithParam<GoodUrl> {};

TEST_P(GoodBrokerUrl, Parses) {
  std::string error;
  const std::optional<BrokerUrl> url = ParseBrokerUrl(GetParam().text, &error);
  ASSERT_TRUE(url) << error;
  EXPECT_EQ(url->host, GetParam().host);
  EXPECT_EQ(url->port, GetParam().port);
  EXPECT_EQ(url->tls, GetParam().tls);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, GoodBrokerUrl,
    testing::Values(GoodUrl{"mqtt://broker.lan", "broker.lan", 1883, false},
                    GoodUrl{"mqtts://broker.lan", "broker.lan", 8883, true},
                    GoodUrl{"mqtt://10.0.0.2:1884", "10.0.0.2", 1884, false},
                    GoodUrl{"MQTTS://broker:65535/", "broker", 65535, true},
                    GoodUrl{"mqtt://[::1]:1883", "::1", 1883, false},
                    GoodUrl{"mqtts://[fd00::5]", "fd00::5", 8883, true}),
    [](const testing::TestParamInfo<GoodUrl>& info) { return ReadableName(info.param.text); });

struct Refusal {
  const char* text;
  const char* message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << ReadableName(c.text); }

class BadBrokerUrl : public testing::TestWithParam<Refusal> {};

TEST_P(BadBrokerUrl, IsRefusedWithItsMessage) {
  std::string error;
  EXPECT_FALSE(ParseBrokerUrl(GetParam().text, &error));
  EXPECT_EQ(error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, BadBrokerUrl,
    testing::Values(
        Refusal{"", "'': not a broker URL; use mqtt://host[:port] or mqtts://host[:port]"},
        Refusal{"broker.lan", "'broker.lan': not a broker URL; use mqtt://host[:port] or mqtts://host[:port]"},
        Refusal{"http://broker", "'http://broker': unsupported scheme 'http'; use mqtt://host[:port] or "
                                 "mqtts://host[:port]"},
        Refusal{"mqtt://", "'mqtt://': no host; use mqtt://host[:port] or mqtts://host[:port]"},
        Refusal{"mqtt://:1883", "'mqtt://:1883': no host; use mqtt://host[:port] or mqtts://host[:port]"},
        Refusal{"mqtt://broker:", "'mqtt://broker:': port '' is not a number from 1 to 65535"},
        Refusal{"mqtt://broker:0", "'mqtt://broker:0': port '0' is not a number from 1 to 65535"},
        Refusal{"mqtt://broker:65536", "'mqtt://broker:65536': port '65536' is not a number from 1 to 65535"},
        Refusal{"mqtt://broker:18x3", "'mqtt://broker:18x3': port '18x3' is not a number from 1 to 65535"},
        Refusal{"mqtt://broker/envmon", "'mqtt://broker/envmon': a broker URL has no path; use "
                                        "mqtt://host[:port] or mqtts://host[:port]"},
        Refusal{"mqtt://me:secret@broker", "credentials do not belong in the URL; use --username and --password-file"},
        Refusal{"http://me:secret@broker", "credentials do not belong in the URL; use --username and --password-file"},
        Refusal{"mqtt://my broker", "'mqtt://my broker': 'my broker' is not a host name or an address"},
        Refusal{"mqtt://[fe80::1%eth0]", "'mqtt://[fe80::1%eth0]': 'fe80::1%eth0' is not an IPv6 address"},
        Refusal{"mqtt://::1", "'mqtt://::1': an IPv6 address needs brackets, as in mqtt://[::1]:1883"},
        Refusal{"mqtt://[::1", "'mqtt://[::1': unclosed '[' around an IPv6 address"},
        Refusal{"mqtt://[::1]1883", "'mqtt://[::1]1883': unexpected text after ']'"}),
    [](const testing::TestParamInfo<Refusal>& info) { return ReadableName(info.param.text); });

TEST(BrokerUrl, DisplayNameBracketsIpv6) {
  EXPECT_EQ(DisplayName({.host = "broker", .port = 1883, .tls = false}), "broker:1883");
  EXPECT_EQ(DisplayName({.host = "::1", .port = 8883, .tls = true}), "[::1]:8883");
}

TEST(BrokerUrl, LoopbackHostsAreKnownByTheirText) {
  for (const char* host : {"localhost", "127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1", "ip6-localhost"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"broker.lan", "128.0.0.1", "10.0.0.1", "::2", "localhost.example.org", "fe80::1"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST(CaFile, OnlyForTlsAndReadable) {
  const BrokerUrl plain{.host = "broker", .port = 1883, .tls = false};
  const BrokerUrl tls{.host = "broker", .port = 8883, .tls = true};
  const test::FixtureFile ca("-----BEGIN CERTIFICATE-----\n");
  EXPECT_EQ(CheckCaFile(tls, ""), std::nullopt);
  EXPECT_EQ(CheckCaFile(tls, ca.path()), std::nullopt);
  EXPECT_EQ(CheckCaFile(plain, ca.path()), "a CA file is only used with an mqtts:// broker");
  EXPECT_EQ(CheckCaFile(tls, "/nonexistent/ca.pem"),
            "cannot read CA file '/nonexistent/ca.pem': No such file or directory");
}

TEST(Node, HostNameMadeTopicSafe) {
  EXPECT_EQ(TopicSafeNode("raspberrypi"), "raspberrypi");
  EXPECT_EQ(TopicSafeNode("Pi-4_lab"), "Pi-4_lab");
  EXPECT_EQ(TopicSafeNode("pi.lab.example"), "pi_lab_example");
  EXPECT_EQ(TopicSafeNode("a/b+c#d e"), "a_b_c_d_e");
  EXPECT_EQ(TopicSafeNode(""), "envmon");
  EXPECT_EQ(CheckNode(LocalNode()), std::nullopt);
}

// Host names that differ can give one node; the start-up line says which node is used and warns
// when the host name had to be changed for it.
TEST(Node, TheStartUpLineSaysWhichNodeAndWarnsWhenTheHostNameWasChanged) {
  EXPECT_EQ(TopicSafeNode("a+b#c/d e"), TopicSafeNode("a_b_c_d_e"));
  EXPECT_EQ(HostNodeLine("a_b_c_d_e"), "node a_b_c_d_e (the host name)");
  EXPECT_EQ(HostNodeLine("a+b#c/d e"),
            "warning: node a_b_c_d_e: the host name 'a+b#c/d e' with each character other than "
            "A-Z, a-z, 0-9, '-' and '_' made '_', which other host names can give too; give each "
            "board its own with --node");
  EXPECT_EQ(HostNodeLine(""),
            "warning: node envmon: the host name is empty; give each board its own with --node");
}

TEST(Node, NamesTheClientAndTheTopics) {
  EXPECT_EQ(ClientId("kitchen"), "envmon-kitchen");
  const Topics topics = MakeTopics("home/sensors", "kitchen");
  EXPECT_EQ(topics.state, "home/sensors/kitchen/state");
  EXPECT_EQ(topics.status, "home/sensors/kitchen/status");
}

class BadName : public testing::TestWithParam<Refusal> {};

TEST_P(BadName, IsRefusedWithItsMessage) {
  const std::string text = GetParam().text;
  // The table says which check applies by the message's wording.
  const std::optional<std::string> error =
      std::string(GetParam().message).find("node") != std::string::npos ? CheckNode(text) : CheckTopicPrefix(text);
  EXPECT_EQ(error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Names, BadName,
    testing::Values(
        Refusal{"", "a node name cannot be empty"},
        Refusal{"kitchen/left", "'kitchen/left': a node name takes only letters, digits, '-' and '_'"},
        Refusal{"pi.lan", "'pi.lan': a node name takes only letters, digits, '-' and '_'"},
        Refusal{"home/#", "'home/#': '+' and '#' are wildcards, not allowed in a topic"},
        Refusal{"+", "'+': '+' and '#' are wildcards, not allowed in a topic"},
        Refusal{"/envmon", "'/envmon': a topic prefix has no empty level (no leading, trailing or double '/')"},
        Refusal{"envmon/", "'envmon/': a topic prefix has no empty level (no leading, trailing or double '/')"},
        Refusal{"home//envmon",
                "'home//envmon': a topic prefix has no empty level (no leading, trailing or double '/')"},
        Refusal{"$SYS", "'$SYS': topics beginning with '$' are the broker's own ($SYS), which it does not let "
                        "clients publish to"},
        Refusal{"env\xffmon", "'env\\xffmon' is not valid UTF-8 (or holds a control character)"},
        Refusal{"home/\x7f", "'home/\\x7f' is not valid UTF-8 (or holds a control character)"}),
    [](const testing::TestParamInfo<Refusal>& info) { return ReadableName(info.param.text) + "_" + std::to_string(info.index); });

TEST(Names, GoodPrefixesPass) {
  for (const char* prefix : {"envmon", "homeassistant", "home/sensors", "a-b_c"}) {
    EXPECT_EQ(CheckTopicPrefix(prefix), std::nullopt) << prefix;
  }
}

// A folder standing in for $CREDENTIALS_DIRECTORY.
class CredentialsFixture : public testing::Test {
 protected:
  CredentialsFixture() {
    char folder[] = "/tmp/envmon-credentials-XXXXXX";
    directory_ = mkdtemp(folder);
  }
  ~CredentialsFixture() override { std::filesystem::remove_all(directory_); }
  void WriteCredential(const std::string& contents) {
    std::ofstream(directory_ + "/mqtt-password") << contents;
  }
  std::optional<Credentials> Load(const std::string& username, const std::string& file, std::string* error) {
    return LoadCredentials(username, file, directory_.c_str(), error);
  }
  std::string directory_;
};

TEST_F(CredentialsFixture, PasswordFileLosesItsLineEnd) {
  const test::FixtureFile file("s3cret pass\r\n");
  std::string error;
  const std::optional<Credentials> credentials = Load("board", file.path(), &error);
  ASSERT_TRUE(credentials) << error;
  EXPECT_EQ(credentials->username, "board");
  EXPECT_EQ(credentials->password, "s3cret pass");
}

TEST_F(CredentialsFixture, ServiceCredentialWhenNoFileIsGiven) {
  WriteCredential("from-systemd\n");
  std::string error;
  EXPECT_EQ(Load("board", "", &error)->password, "from-systemd");
  const test::FixtureFile file("from-file");
  EXPECT_EQ(Load("board", file.path(), &error)->password, "from-file");
}

TEST_F(CredentialsFixture, NoPasswordAnywhereIsAnonymousOrUserOnly) {
  std::string error;
  EXPECT_EQ(Load("", "", &error)->password, std::nullopt);
  EXPECT_EQ(Load("board", "", &error)->password, std::nullopt);
  EXPECT_EQ(LoadCredentials("board", "", nullptr, &error)->password, std::nullopt);
}

TEST_F(CredentialsFixture, APasswordFileOfFourKibibytesIsRead) {
  const test::FixtureFile file(std::string(4095, 'p') + "\n");
  std::string error;
  const std::optional<Credentials> credentials = Load("board", file.path(), &error);
  ASSERT_TRUE(credentials) << error;
  EXPECT_EQ(credentials->password, std::string(4095, 'p'));
}

// Where the password comes from: a file with these contents, or a path of another kind.
enum class Source { kContents, kMissing, kDevZero, kFifo };

struct BadCredentials {
  const char* name;
  std::string username;
  Source source;
  std::string file_contents;
  std::string message;  // %s: the file's path
};

void PrintTo(const BadCredentials& c, std::ostream* os) { *os << c.name; }

class BadCredentialsTable : public CredentialsFixture, public testing::WithParamInterface<BadCredentials> {};

// Each is refused at the start, with its reason, before anything reaches a broker. A FIFO does not
// hold the start up, nor /dev/zero exhaust memory.
TEST_P(BadCredentialsTable, IsRefusedWithItsMessage) {
  std::optional<test::FixtureFile> file;
  std::string path;
  switch (GetParam().source) {
    case Source::kContents:
      file.emplace(GetParam().file_contents);
      path = file->path();
      break;
    case Source::kMissing:
      path = "/nonexistent/password";
      break;
    case Source::kDevZero:
      path = "/dev/zero";
      break;
    case Source::kFifo:
      path = directory_ + "/fifo";
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      break;
  }
  std::string error;
  EXPECT_FALSE(Load(GetParam().username, path, &error));
  std::string expected = GetParam().message;
  if (const size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
  EXPECT_EQ(error, expected);
  if (GetParam().file_contents.size() > 1) {
    EXPECT_EQ(error.find(GetParam().file_contents), std::string::npos) << "the password is in the message";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, BadCredentialsTable,
    testing::Values(
        BadCredentials{"missing_file", "board", Source::kMissing, "",
                       "cannot read password file '%s': No such file or directory"},
        BadCredentials{"empty_file", "board", Source::kContents, "", "password file '%s' is empty"},
        BadCredentials{"only_a_line_end", "board", Source::kContents, "\n", "password file '%s' is empty"},
        BadCredentials{"two_lines", "board", Source::kContents, "one\ntwo\n",
                       "password file '%s' has more than one line"},
        BadCredentials{"no_user_name", "", Source::kContents, "s3cret", "a password needs a user name (--username)"},
        BadCredentials{"dev_zero", "board", Source::kDevZero, "", "password file '%s' is not a regular file"},
        BadCredentials{"fifo", "board", Source::kFifo, "", "password file '%s' is not a regular file"},
        BadCredentials{"more_than_four_kibibytes", "board", Source::kContents, std::string(4097, 'p'),
                       "password file '%s' is larger than 4096 bytes"},
        BadCredentials{"longer_than_mqtt_takes", "board", Source::kContents, std::string(70'000, 'p'),
                       "password file '%s' is larger than 4096 bytes"},
        BadCredentials{"nul_byte", "board", Source::kContents, std::string("s3c\0ret\n", 8),
                       "password file '%s' has a NUL byte"},
        BadCredentials{"user_name_not_utf8", "kitch\xff" "en", Source::kContents, "s3cret",
                       "the user name 'kitch\\xffen' is not valid UTF-8 (or holds a control character)"},
        BadCredentials{"user_name_with_a_control_character", "kitch\ten", Source::kMissing, "",
                       "the user name 'kitch\\x09en' is not valid UTF-8 (or holds a control character)"},
        BadCredentials{"user_name_longer_than_mqtt_takes", std::string(65'536, 'u'), Source::kMissing, "",
                       "the user name '" + std::string(60, 'u') +
                           "...' (65536 bytes) is 65536 bytes long, more than MQTT's 65535"}),
    [](const testing::TestParamInfo<BadCredentials>& info) { return info.param.name; });

TEST(PlainPassword, WarnedOnlyOffLoopbackWithoutTls) {
  const Credentials with_password{.username = "board", .password = "s3cret"};
  const Credentials without_password{.username = "board", .password = std::nullopt};
  const BrokerUrl remote{.host = "broker.lan", .port = 1883, .tls = false};
  const std::optional<std::string> warning = PlainPasswordWarning(remote, with_password);
  ASSERT_TRUE(warning);
  EXPECT_EQ(*warning,
            "mqtt: warning: the password goes to broker.lan:1883 unencrypted over mqtt://; use mqtts:// for a "
            "broker on another machine");
  EXPECT_EQ(PlainPasswordWarning(remote, without_password), std::nullopt);
  EXPECT_EQ(PlainPasswordWarning({.host = "broker.lan", .port = 8883, .tls = true}, with_password), std::nullopt);
  EXPECT_EQ(PlainPasswordWarning({.host = "127.0.0.1", .port = 1883, .tls = false}, with_password), std::nullopt);
}

}  // namespace
}  // namespace publisher
