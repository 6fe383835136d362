// envmon-publish-sim refusing, before the board is touched, what it could not use: one line naming
// the option and why, and status 2. Each of these used to abort (status 134), read without limit,
// connect and deliver nothing, connect anonymously, or pass in silence.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "run_publisher.h"

namespace {

// Port 1 on the loopback address, where no broker is expected: the refusal has to come without
// one.
constexpr const char* kNoBroker = "mqtt://127.0.0.1:1";
const std::string kNotUtf8 = " is not valid UTF-8 (or holds a control character)";

// One refusal: what the publisher is given and the one line it must answer with. The words
// PASSWORD_FILE and FIFO among the arguments, and PATH in the message, are placeholders, since the
// real path is known only once the test has its folder.
struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;  // PASSWORD_FILE: a file holding `password`; FIFO: a FIFO
  std::map<std::string, std::string> environment;
  std::string password;
  std::string message;  // after "envmon-publish-sim: "; PATH: the file's path
};

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// RefusalCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Gives each case a new folder of its own for its password file or FIFO, and removes it with its
// contents afterwards.
class PublishRefusal : public testing::TestWithParam<RefusalCase> {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "publish_refusal_XXXXXX";
    // mkdtemp writes the folder's real name over the XXXXXX in place, so pattern must be writable
    // and is copied to folder_ only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

// Fills in the placeholders, runs the publisher once, and compares status, stderr and stdout
// exactly.
TEST_P(PublishRefusal, IsOneLineAndStatusTwoBeforeTheBoardIsTouched) {
  std::string path;
  // A copy, because the parameter is const and the loop below writes real paths over the
  // placeholders.
  std::vector<std::string> arguments = GetParam().arguments;
  for (std::string& argument : arguments) {
    if (argument == "PASSWORD_FILE") {
      path = (folder_ / "password").string();
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before the publisher starts. Writing a std::string goes by its length, so a NUL byte in
      // the password reaches the file too.
      std::ofstream(path, std::ios::binary) << GetParam().password;
      argument = path;
    } else if (argument == "FIFO") {
      path = (folder_ / "fifo").string();
      // Nothing opens this FIFO for writing, so a program that opened it for reading in the usual
      // blocking way would wait until the wall limit.
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      argument = path;
    }
  }
  std::map<std::string, std::string> environment = GetParam().environment;
  // insert leaves keys that are already there, so a case that set one of these variables would
  // keep its own value.
  environment.insert({{"ENVMON_SIM_CLOCK", "virtual"}, {"ENVMON_SIM_STOP_AFTER", "2"}});
  test::PublishOptions options;
  options.arguments = arguments;
  options.wall_limit_seconds = 30.0;  // only a hang reaches it
  const test::Run run = test::run_publisher(environment, options);
  std::string message = GetParam().message;
  // Only the first PATH is replaced, and a message without one stays as it is. path is empty
  // unless an argument was a placeholder, so a message with PATH needs a case with PASSWORD_FILE
  // or FIFO.
  if (const size_t at = message.find("PATH"); at != std::string::npos) message.replace(at, 4, path);
  EXPECT_EQ(run.exit_status, 2) << "signal " << run.signal;
  // Equality, not a search: a second line on stderr, or any other output before the refusal, fails
  // the case.
  EXPECT_EQ(run.err, "envmon-publish-sim: " + message + "\n");
  EXPECT_EQ(run.out, "");
}

// 65,530 and 65,528 letters: with "envmon/" and "/state" around it the state topic is longer than
// an MQTT string can be.
const std::string kLongNode(65'530, 'n');
// The topic adds 7 bytes before the node and 6 after it: 65,528 letters make 65,541 bytes and
// 65,530 make 65,543, both above 65,535. The longest node that fits with this prefix has 65,522
// letters.
const std::string kLongestAborted(65'528, 'n');

// The expected message quotes only the first 60 bytes of the topic, here "envmon/" and 53 letters
// of the node, but gives the size of the whole: 65543 for kLongNode. The prefix is written out
// here, so this holds only for cases that leave --topic-prefix alone.
std::string TopicTooLong(const std::string& node) {
  const std::string topic = "envmon/" + node + "/state";
  return "the topic '" + topic.substr(0, 60) + "...' (" + std::to_string(topic.size()) +
         " bytes) is longer than MQTT's 65535 bytes: shorten --node, --topic-prefix or "
         "--discovery-prefix";
}

// A hex escape takes in every hex digit after it, so "kitch\xff" "en" is split to keep the e out
// of it. The messages expect such a byte as the four characters \xff. The password with a NUL byte
// is built with its length, 8, since a plain literal would end at "s3c". The list of variables in
// the last case is compared word for word, so a new option has to be added there in the program's
// order. Case names become test names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishRefusal,
    testing::Values(
        RefusalCase{"TopicPrefixNotUtf8",
                    {"--mqtt", kNoBroker, "--node", "hall", "--topic-prefix", "env\xff" "mon"},
                    {},
                    "",
                    "--topic-prefix: 'env\\xffmon'" + kNotUtf8},
        RefusalCase{"DiscoveryPrefixNotUtf8",
                    {"--mqtt", kNoBroker, "--node", "hall", "--discovery-prefix", "home\xc3"},
                    {},
                    "",
                    "--discovery-prefix: 'home\\xc3'" + kNotUtf8},
        RefusalCase{"TopicPrefixOfTheBroker",
                    {"--mqtt", kNoBroker, "--node", "hall", "--topic-prefix", "$SYS"},
                    {},
                    "",
                    "--topic-prefix: '$SYS': topics beginning with '$' are the broker's own ($SYS), "
                    "which it does not let clients publish to"},
        RefusalCase{"ANodeTheLibraryRefused", {"--mqtt", kNoBroker, "--node", kLongNode}, {}, "",
                    TopicTooLong(kLongNode)},
        RefusalCase{"ANodeThatConnectedAndDeliveredNothing",
                    {"--mqtt", kNoBroker, "--node", kLongestAborted},
                    {},
                    "",
                    TopicTooLong(kLongestAborted)},
        RefusalCase{"UsernameNotUtf8",
                    {"--mqtt", kNoBroker, "--node", "hall", "--username", "kitch\xff" "en"},
                    {},
                    "",
                    "--username: 'kitch\\xffen'" + kNotUtf8},
        RefusalCase{"PasswordFileThatIsADevice",
                    {"--mqtt", kNoBroker, "--node", "hall", "--username", "u", "--password-file",
                     "/dev/zero"},
                    {},
                    "",
                    "password file '/dev/zero' is not a regular file"},
        RefusalCase{"PasswordFileThatIsAFifo",
                    {"--mqtt", kNoBroker, "--node", "hall", "--username", "u", "--password-file",
                     "FIFO"},
                    {},
                    "",
                    "password file 'PATH' is not a regular file"},
        RefusalCase{"PasswordWithANulByte",
                    {"--mqtt", kNoBroker, "--node", "hall", "--username", "u", "--password-file",
                     "PASSWORD_FILE"},
                    {},
                    std::string("s3c\0ret\n", 8),
                    "password file 'PATH' has a NUL byte"},
        RefusalCase{"PasswordLongerThanMqttTakes",
                    {"--mqtt", kNoBroker, "--node", "hall", "--username", "u", "--password-file",
                     "PASSWORD_FILE"},
                    {},
                    std::string(70'000, 'p'),
                    "password file 'PATH' is larger than 4096 bytes"},
        RefusalCase{"MissingPasswordFile",
                    {"--mqtt", kNoBroker, "--node", "hall", "--username", "u", "--password-file",
                     "/nonexistent/mqtt-password"},
                    {},
                    "",
                    "cannot read password file '/nonexistent/mqtt-password': No such file or "
                    "directory"},
        RefusalCase{"EmptyPasswordFile",
                    {"--mqtt", kNoBroker, "--node", "hall", "--username", "u", "--password-file",
                     "PASSWORD_FILE"},
                    {},
                    "",
                    "password file 'PATH' is empty"},
        RefusalCase{"PasswordFileOfTwoLines",
                    {"--mqtt", kNoBroker, "--node", "hall", "--username", "u", "--password-file",
                     "PASSWORD_FILE"},
                    {},
                    "one\ntwo\n",
                    "password file 'PATH' has more than one line"},
        RefusalCase{"CaFileWithoutABroker",
                    {"--ca-file", "/etc/ssl/certs/ca-certificates.crt"},
                    {},
                    "",
                    "--ca-file: needs a broker (--mqtt URL)"},
        RefusalCase{"ATypoInTheEnvironment",
                    {},
                    {{"ENVMON_INTERVALL", "60"}},
                    "",
                    "ENVMON_INTERVALL: no such option; the options' variables are ENVMON_JSON, "
                    "ENVMON_INTERVAL, ENVMON_MQTT, ENVMON_CA_FILE, ENVMON_NODE, ENVMON_TOPIC_PREFIX, "
                    "ENVMON_DISCOVERY_PREFIX, ENVMON_NO_DISCOVERY, ENVMON_QUEUE, ENVMON_USERNAME, "
                    "ENVMON_PASSWORD_FILE, ENVMON_VOC_STATE, ENVMON_HISTORY, "
                    "ENVMON_HISTORY_INTERVAL, ENVMON_HISTORY_DAYS, ENVMON_HTTP, "
                    "ENVMON_CALIBRATION, ENVMON_DECLINATION, ENVMON_ALTITUDE, ENVMON_REFERENCE_TOPIC, "
                    "ENVMON_REFERENCE_TEMPLATE"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
