// A typo in an environment file is named, in any letter case; the options' variables, other
// programs' variables and the simulated board's settings pass.
#include "unknown_variable.h"

#include <gtest/gtest.h>

namespace publisher {
namespace {

const std::vector<std::string> kKnown = {"ENVMON_MQTT", "ENVMON_INTERVAL"};
const std::string kListed = ": no such option; the options' variables are ENVMON_MQTT, ENVMON_INTERVAL";

TEST(UnknownVariable, KnownOnesAndOthersPass) {
  EXPECT_EQ(UnknownVariable({"PATH", "HOME", "ENVMON_MQTT", "ENVMON_INTERVAL", "MY_ENVMON_X",
                             "ENVMON_SIM_CLOCK", "ENVMON_SIMCLOCK", "envmon_sim_clock"},
                            kKnown),
            std::nullopt);
}

TEST(UnknownVariable, TheFirstTypoIsNamed) {
  for (const char* typo : {"ENVMON_INTERVALL", "envmon_interval", "Envmon_Mqtt", "ENVMON_"})
    EXPECT_EQ(UnknownVariable({"PATH", typo, "ENVMON_X"}, kKnown), typo + kListed) << typo;
}

TEST(UnknownVariable, ANameThatIsNotPlainIsQuotedOnOneLine) {
  EXPECT_EQ(UnknownVariable({"ENVMON_A\nB"}, kKnown), "'ENVMON_A\\x0aB'" + kListed);
}

}  // namespace
}  // namespace publisher
