// The simulator's settings: every variable's good values, and a bad value named in its message.
#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <map>

#include "settings.h"
#include "test_names.h"

namespace {

using Variables = std::map<std::string, std::string>;

// Feeds the parser from a map in place of the process environment, so a test is independent of the
// shell it runs in. A name missing from the map gives nullptr, meaning unset, while a name mapped
// to "" gives an empty string, which is a value and can be refused. The returned pointers belong
// to the map's strings and stay valid because the map outlives the call. The result holds either
// the settings or the message that explains the refusal.
std::variant<sim::Settings, std::string> parse(const Variables& variables) {
  return sim::parse_settings([&](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
}

// Unwraps a parse that is expected to succeed. A refusal is recorded as a failure together with
// its message, but does not stop the test: the caller gets default settings and carries on, so
// later expectations may fail as a consequence. Look at the first failure.
sim::Settings good(const Variables& variables) {
  auto parsed = parse(variables);
  if (auto* message = std::get_if<std::string>(&parsed)) ADD_FAILURE() << *message;
  return std::get_if<sim::Settings>(&parsed) ? std::get<sim::Settings>(parsed) : sim::Settings{};
}

// The two optional values, stop time and start time, must be empty and not zero, because a stop at
// 0 seconds is itself a valid setting. The numbers here are the contract for a simulator started
// with no variables, so a changed default has to be changed here too.
TEST(SimSettings, DefaultsWhenNothingIsSet) {
  const auto s = good({});
  EXPECT_EQ(s.clock, sim::Clock::Kind::Real);
  EXPECT_FALSE(s.stop_after_seconds);
  EXPECT_EQ(s.scene, "room");
  EXPECT_EQ(s.seed, 1u);
  EXPECT_TRUE(s.trace_path.empty());
  EXPECT_TRUE(s.device_faults.empty());
  EXPECT_FALSE(s.bus_absent);
  EXPECT_EQ(s.gpiochips, std::set<int>{0});  // chip 0 present, chip 4 absent
  EXPECT_EQ(s.descriptor_limit, 1024);
  EXPECT_EQ(s.bus_hz, 100000u);
  EXPECT_FALSE(s.start_unix_ns);
  EXPECT_EQ(s.mag_offset_ut, (std::array<double, 3>{24.0, -38.5, 17.0}));
  EXPECT_EQ(s.mag_soft_iron, (std::array<double, 6>{1.07, 0.94, 1.0, 0.05, -0.03, 0.04}));
}

// Sets the variables together, so it also shows that they don't disturb one another. Several
// values sit on the edge of what is accepted: 4912 for the magnetic offset, 0.5 and 2 for the soft
// iron gains, and -0.5 and 0.5 for its cross terms.
TEST(SimSettings, ReadsEveryVariable) {
  const auto s = good({{"ENVMON_SIM_CLOCK", "virtual"},
                       {"ENVMON_SIM_STOP_AFTER", "12.5"},
                       {"ENVMON_SIM_SCENE", "still"},
                       {"ENVMON_SIM_SEED", "42"},
                       {"ENVMON_SIM_TRACE", "-"},
                       {"ENVMON_SIM_BUS_HZ", "400000"},
                       {"ENVMON_SIM_START", "2025-06-30T23:59:59.25+02:00"},
                       {"ENVMON_SIM_MAG_OFFSET", "-60,0.5,4912"},
                       {"ENVMON_SIM_MAG_SOFT", "0.5,2,1,-0.5,0.5,0"},
                       {"ENVMON_SIM_FAULTS",
                        "0x29:absent,0x59:fail/7,0x76:stuck=0xff,bus:absent,gpiochip0:absent,"
                        "fds:limit=16"}});
  EXPECT_EQ(s.clock, sim::Clock::Kind::Virtual);
  EXPECT_EQ(s.stop_after_seconds, 12.5);
  EXPECT_EQ(s.scene, "still");
  EXPECT_EQ(s.seed, 42u);
  EXPECT_EQ(s.trace_path, "-");
  EXPECT_EQ(s.bus_hz, 400000u);
  EXPECT_EQ(s.start_unix_ns, 1'751'320'799'250'000'000);  // 2025-06-30T21:59:59.25Z
  // The list has six entries, but only three name a device. The bus, gpiochip and fds entries go
  // into bus_absent, gpiochips and descriptor_limit instead. This is an ASSERT because the lines
  // below index the vector, which keeps the order of the text.
  ASSERT_EQ(s.device_faults.size(), 3u);
  EXPECT_EQ(s.device_faults[0].address, 0x29);
  EXPECT_EQ(s.device_faults[0].kind, sim::DeviceFault::Kind::Absent);
  EXPECT_EQ(s.device_faults[1].kind, sim::DeviceFault::Kind::FailEvery);
  EXPECT_EQ(s.device_faults[1].value, 7u);
  EXPECT_EQ(s.device_faults[2].kind, sim::DeviceFault::Kind::Stuck);
  EXPECT_EQ(s.device_faults[2].value, 0xFFu);
  EXPECT_TRUE(s.bus_absent);
  // The default set is {0}, so taking chip 0 away leaves nothing.
  EXPECT_TRUE(s.gpiochips.empty());
  EXPECT_EQ(s.descriptor_limit, 16);
  EXPECT_EQ(s.mag_offset_ut, (std::array<double, 3>{-60.0, 0.5, 4912.0}));
  // The order is XX, YY, ZZ, XY, XZ, YZ: three gains first, then the three cross terms.
  EXPECT_EQ(s.mag_soft_iron, (std::array<double, 6>{0.5, 2.0, 1.0, -0.5, 0.5, 0.0}));
}

// A fault on one register and a fault on the whole device may stand side by side at 0x76, unlike
// two faults on the same register. Without an @ part, reg stays nullopt, which means the whole
// device; it must not become 0, since 0 is a register number.
TEST(SimSettings, ReadsARegisterFault) {
  const auto s = good({{"ENVMON_SIM_FAULTS", "0x76@0xf7:fail/1,0x29@0x14:stuck=0x00,0x76:fail/3"}});
  ASSERT_EQ(s.device_faults.size(), 3u);
  EXPECT_EQ(s.device_faults[0].address, 0x76);
  EXPECT_EQ(s.device_faults[0].reg, 0xF7);
  EXPECT_EQ(s.device_faults[0].kind, sim::DeviceFault::Kind::FailEvery);
  EXPECT_EQ(s.device_faults[0].value, 1u);
  EXPECT_EQ(s.device_faults[1].reg, 0x14);
  EXPECT_EQ(s.device_faults[1].kind, sim::DeviceFault::Kind::Stuck);
  EXPECT_EQ(s.device_faults[2].reg, std::nullopt);
}

// Covers the kinds that take no number, a byte, a word or a count, and the /until=S ending. In
// "fail/2/until=12" the first slash introduces the count and the second the end time, so the
// parser must yield 2 and 12.0 separately. A fault with no ending has until_seconds nullopt and
// not 0.
TEST(SimSettings, ReadsThePartsOwnFaultsAndFaultsThatEnd) {
  using Kind = sim::DeviceFault::Kind;
  const auto s = good({{"ENVMON_SIM_FAULTS",
                        "0x76:identity=0x58,0x59:crc/4,0x68:frozen/until=90.5,"
                        "0x29@0x14:stuck=0x00/until=30,0x0c:fail/2/until=12,0x53:frozen"}});
  ASSERT_EQ(s.device_faults.size(), 6u);
  const auto& f = s.device_faults;
  EXPECT_EQ(f[0].kind, Kind::Identity);
  EXPECT_EQ(f[0].value, 0x58u);
  EXPECT_EQ(f[1].kind, Kind::BadCrc);
  EXPECT_EQ(f[1].value, 4u);
  EXPECT_EQ(f[2].kind, Kind::Frozen);
  EXPECT_EQ(f[2].until_seconds, 90.5);
  EXPECT_EQ(f[3].kind, Kind::Stuck);
  EXPECT_EQ(f[3].reg, 0x14);
  EXPECT_EQ(f[3].until_seconds, 30.0);
  EXPECT_EQ(f[4].kind, Kind::FailEvery);
  EXPECT_EQ(f[4].value, 2u);
  EXPECT_EQ(f[4].until_seconds, 12.0);
  EXPECT_EQ(f[5].until_seconds, std::nullopt);
  // A bare crc means the same as crc/1.
  EXPECT_EQ(good({{"ENVMON_SIM_FAULTS", "0x59:crc"}}).device_faults[0].value, 1u);
  // The identity at 0x59 is a whole word, so 0x3240 is accepted there, while at 0x29 anything
  // wider than a byte is refused.
  EXPECT_EQ(good({{"ENVMON_SIM_FAULTS", "0x59:identity=0x3240"}}).device_faults[0].value, 0x3240u);
}

// One variable set to one value that must be refused, with the others left unset.
struct BadCase {
  const char* variable;
  const char* value;
};

// Makes a failing case print as the assignment itself, such as ENVMON_SIM_SEED=1x.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.variable << "=" << c.value; }

class BadSetting : public testing::TestWithParam<BadCase> {};

// Asks only that the message contains the variable's name, so that a user who set several knows
// which one to correct. The reasons are checked by MisreadableSetting further down.
TEST_P(BadSetting, IsRefusedWithAMessageNamingTheVariable) {
  const auto parsed = parse({{GetParam().variable, GetParam().value}});
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
  EXPECT_NE(std::get<std::string>(parsed).find(GetParam().variable), std::string::npos)
      << std::get<std::string>(parsed);
}

// Some of these sit right at a boundary: bus clocks 999 and 3400001, address 0x80, stuck byte
// 0x100 and a fail count of 0. Others are broken in form, such as the trailing comma in
// "0x29:absent,", which leaves an empty entry behind it. An empty value is refused too and does
// not count as unset.
INSTANTIATE_TEST_SUITE_P(
    Values, BadSetting,
    testing::Values(BadCase{"ENVMON_SIM_CLOCK", "fast"}, BadCase{"ENVMON_SIM_CLOCK", ""},
                    BadCase{"ENVMON_SIM_STOP_AFTER", "-1"}, BadCase{"ENVMON_SIM_STOP_AFTER", "soon"},
                    BadCase{"ENVMON_SIM_STOP_AFTER", "nan"}, BadCase{"ENVMON_SIM_SCENE", "moon"},
                    BadCase{"ENVMON_SIM_SEED", "-3"}, BadCase{"ENVMON_SIM_SEED", "1x"},
                    BadCase{"ENVMON_SIM_TRACE", ""}, BadCase{"ENVMON_SIM_BUS_HZ", "999"},
                    BadCase{"ENVMON_SIM_BUS_HZ", "3400001"}, BadCase{"ENVMON_SIM_BUS_HZ", "fast"},
                    BadCase{"ENVMON_SIM_BUS_HZ", "-100000"}, BadCase{"ENVMON_SIM_FAULTS", "0x29"},
                    BadCase{"ENVMON_SIM_FAULTS", "0x29:absent,"},
                    BadCase{"ENVMON_SIM_FAULTS", "0x80:absent"},
                    BadCase{"ENVMON_SIM_FAULTS", "0x29:broken"},
                    BadCase{"ENVMON_SIM_FAULTS", "0x29:fail/0"},
                    BadCase{"ENVMON_SIM_FAULTS", "0x29:stuck=0x100"},
                    BadCase{"ENVMON_SIM_FAULTS", "bus:slow"},
                    BadCase{"ENVMON_SIM_FAULTS", "gpiochipX:absent"},
                    BadCase{"ENVMON_SIM_FAULTS", "fds:limit=2"},
                    BadCase{"ENVMON_SIM_FAULTS", "0x76@0x100:fail/1"},
                    BadCase{"ENVMON_SIM_FAULTS", "0x76@:fail/1"},
                    BadCase{"ENVMON_SIM_FAULTS", "0x76@0xf7:absent"},
                    BadCase{"ENVMON_SIM_FAULTS", "0x76@0xf7:defective"}),
    [](const auto& info) {
      // The variable without its common prefix, then the value: "FAULTS_0x29_fail_0".
      const std::string_view variable(info.param.variable);
      // Takes what follows the last underscore, so ENVMON_SIM_BUS_HZ becomes HZ. The index is
      // appended because test names have to be unique within a suite, and two values can become
      // the same text once characters that a test name may not contain are gone.
      return test::readable_name(std::string(variable.substr(variable.rfind('_') + 1)) + "_" +
                                 info.param.value) +
             "_" + std::to_string(info.index);
    });

}  // namespace

namespace {

// Has a name of its own, unlike BadCase, because these values differ in ways that a name made from
// the value would not explain.
struct MisreadCase {
  const char* name;
  const char* variable;
  const char* value;
  const char* message;  // a part of the message that says what is wrong
};

class MisreadableSetting : public testing::TestWithParam<MisreadCase> {};

// Values that a reader could take for something they are not, each refused with its reason.
TEST_P(MisreadableSetting, IsRefusedWithItsReason) {
  // Only the one variable is set, so the refusal can come from nothing else.
  const auto parsed = parse({{GetParam().variable, GetParam().value}});
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << GetParam().value;
  // Looks for a fragment and not the whole message, so the wording around it can change without
  // touching the table.
  EXPECT_NE(std::get<std::string>(parsed).find(GetParam().message), std::string::npos)
      << std::get<std::string>(parsed);
}

// The near misses show why the spelling is strict. "29:absent" could mean 0x29 or decimal 29,
// which is 0x1d. The bus clock 0x61a80 would be 400000, but only decimal is taken. The seed
// 18446744073709551616 is 2^64, one more than 64 bits hold. Midnight at +00:01 on 1970-01-01 is
// 23:59 UTC the day before, so it lies before the epoch. Ten fraction digits are finer than a
// nanosecond. A new case needs a unique name made of letters and digits, since it becomes the
// test's name.
INSTANTIATE_TEST_SUITE_P(
    Values, MisreadableSetting,
    testing::Values(
        MisreadCase{"DecimalAddress", "ENVMON_SIM_FAULTS", "29:absent", "written 0xNN"},
        MisreadCase{"ShortHexAddress", "ENVMON_SIM_FAULTS", "0xc:absent", "written 0xNN"},
        MisreadCase{"NoDeviceThere", "ENVMON_SIM_FAULTS", "0x1d:absent",
                    "no device at that address; the board's are 0x0c (AK09916), 0x29 (TSL2591)"},
        MisreadCase{"DefectNothingImplements", "ENVMON_SIM_FAULTS", "0x76:defective",
                    "only the SGP40 (0x59) and the AK09916 (0x0c) can be defective"},
        MisreadCase{"TwoFaultsOnOneDevice", "ENVMON_SIM_FAULTS", "0x29:absent,0x29:stuck=0x00",
                    "contradicts an earlier fault"},
        MisreadCase{"RegisterOfAnAbsentDevice", "ENVMON_SIM_FAULTS", "0x76:absent,0x76@0xf7:fail/1",
                    "contradicts an earlier fault"},
        MisreadCase{"SameRegisterTwice", "ENVMON_SIM_FAULTS", "0x76@0xf7:fail/1,0x76@0xf7:fail/2",
                    "contradicts an earlier fault"},
        MisreadCase{"MissingChipThatIsNotThere", "ENVMON_SIM_FAULTS", "gpiochip4:absent",
                    "offers no such GPIO chip"},
        MisreadCase{"CrcOfAChipWithout", "ENVMON_SIM_FAULTS", "0x76:crc/3", "only the SGP40"},
        MisreadCase{"CrcEveryZeroth", "ENVMON_SIM_FAULTS", "0x59:crc/0", "crc/N with N in decimal"},
        MisreadCase{"IdentityWiderThanAByte", "ENVMON_SIM_FAULTS", "0x29:identity=0x150", "identity=0xVV, a byte"},
        MisreadCase{"IdentityWiderThanAWord", "ENVMON_SIM_FAULTS", "0x59:identity=0x10000",
                    "feature set word"},
        MisreadCase{"PartFaultThatEnds", "ENVMON_SIM_FAULTS", "0x76:identity=0x58/until=3",
                    "can end"},
        MisreadCase{"EndThatIsNoTime", "ENVMON_SIM_FAULTS", "0x76:frozen/until=soon", "/until=S"},
        MisreadCase{"StopBeyondAYear", "ENVMON_SIM_STOP_AFTER", "1e10", "from 0 to 31536000"},
        MisreadCase{"StopJustBeyondAYear", "ENVMON_SIM_STOP_AFTER", "31536000.5",
                    "from 0 to 31536000"},
        MisreadCase{"EmptyIssuePath", "ENVMON_SIM_ETC_ISSUE", "", "a file path"},
        MisreadCase{"EmptyCpuinfoPath", "ENVMON_SIM_CPUINFO", "", "a file path"},
        MisreadCase{"EmptyThermalZonePath", "ENVMON_SIM_THERMAL_ZONE", "", "a file path"},
        MisreadCase{"LoadInCapitals", "ENVMON_SIM_CPU", "Busy", "'idle', 'busy' or 'steps'"},
        MisreadCase{"HeatOfOne", "ENVMON_SIM_HEAT", "1.0", "from 0 to below 1"},
        MisreadCase{"HeatAsAPercentage", "ENVMON_SIM_HEAT", "25%", "from 0 to below 1"},
        MisreadCase{"NoLag", "ENVMON_SIM_LAG", "0", "from 1 to 3600"},
        MisreadCase{"LagInMinutes", "ENVMON_SIM_LAG", "3m", "from 1 to 3600"},
        // One spelling per value: each of these would be read as something it does not say (the
        // start-up test has more, as the programs report them).
        MisreadCase{"UpperCaseRegister", "ENVMON_SIM_FAULTS", "0x76@0xF7:fail/1",
                    "expected a register written 0xRR (two lower-case hex digits)"},
        MisreadCase{"UpperCaseAddress", "ENVMON_SIM_FAULTS", "0x0C:absent",
                    "expected a device address written 0xNN (two lower-case hex digits): 0xNN:FAULT,"
                    " 0xNN@0xRR:FAULT, bus:absent, bus:denied, gpiochipN:absent or fds:limit=N"},
        MisreadCase{"FailCountWithALeadingZero", "ENVMON_SIM_FAULTS", "0x29:fail/07",
                    "expected fail/N with N in decimal from 1 to 1000000"},
        MisreadCase{"UnknownFault", "ENVMON_SIM_FAULTS", "0x29:broken",
                    "expected absent, fail/N, stuck=0xVV, frozen, defective, identity=0xVV, crc or "
                    "crc/N"},
        MisreadCase{"WholeDeviceFaultOnARegister", "ENVMON_SIM_FAULTS", "0x76@0xf7:absent",
                    "a register takes fail/N or stuck=0xVV"},
        MisreadCase{"StopWithoutFractionDigits", "ENVMON_SIM_STOP_AFTER", "2.", "seconds in decimal"},
        MisreadCase{"SeedInHex", "ENVMON_SIM_SEED", "0x2", "a whole number in decimal"},
        MisreadCase{"SeedWithALeadingZero", "ENVMON_SIM_SEED", "010", "a whole number in decimal"},
        MisreadCase{"SeedBeyond64Bits", "ENVMON_SIM_SEED", "18446744073709551616",
                    "a whole number in decimal"},
        MisreadCase{"BusClockInHex", "ENVMON_SIM_BUS_HZ", "0x61a80", "in decimal from 1000"},
        MisreadCase{"ChipNumberWithALeadingZero", "ENVMON_SIM_FAULTS", "gpiochip00:absent",
                    "expected gpiochipN:absent, N a GPIO chip number in decimal"},
        MisreadCase{"AControlCharacterShownEscaped", "ENVMON_SIM_SCENE", "room\n",
                    "ENVMON_SIM_SCENE='room\\x0a'"},
        MisreadCase{"StartWithoutItsZone", "ENVMON_SIM_START", "2024-01-01T00:00:00", "RFC 3339"},
        MisreadCase{"StartWithALowerCaseT", "ENVMON_SIM_START", "2024-01-01t00:00:00Z", "RFC 3339"},
        MisreadCase{"StartOnADayThatIsNone", "ENVMON_SIM_START", "2023-02-29T00:00:00Z", "RFC 3339"},
        MisreadCase{"StartOnALeapSecond", "ENVMON_SIM_START", "2016-12-31T23:59:60Z", "RFC 3339"},
        MisreadCase{"StartBeforeTheEpoch", "ENVMON_SIM_START", "1970-01-01T00:00:00+00:01",
                    "RFC 3339"},
        MisreadCase{"StartTooLate", "ENVMON_SIM_START", "2201-01-01T00:00:00Z", "RFC 3339"},
        MisreadCase{"StartWithTenFractionDigits", "ENVMON_SIM_START",
                    "2024-01-01T00:00:00.0000000001Z", "RFC 3339"},
        MisreadCase{"StartAsSeconds", "ENVMON_SIM_START", "1704067200", "RFC 3339"},
        MisreadCase{"MagOffsetOfTwoAxes", "ENVMON_SIM_MAG_OFFSET", "1,2", "X,Y,Z in microtesla"},
        MisreadCase{"MagOffsetOfFourAxes", "ENVMON_SIM_MAG_OFFSET", "1,2,3,4", "X,Y,Z"},
        MisreadCase{"MagOffsetWithAnEmptyAxis", "ENVMON_SIM_MAG_OFFSET", "1,,3", "X,Y,Z"},
        MisreadCase{"MagOffsetBeyondTheRange", "ENVMON_SIM_MAG_OFFSET", "0,4912.5,0", "±4912"},
        MisreadCase{"MagOffsetNotANumber", "ENVMON_SIM_MAG_OFFSET", "0,nan,0", "X,Y,Z"},
        MisreadCase{"MagOffsetWithAUnit", "ENVMON_SIM_MAG_OFFSET", "0,0,3uT", "X,Y,Z"},
        MisreadCase{"SoftIronOfThreeTerms", "ENVMON_SIM_MAG_SOFT", "1,1,1", "XX,YY,ZZ,XY,XZ,YZ"},
        MisreadCase{"SoftIronGainTooSmall", "ENVMON_SIM_MAG_SOFT", "1,0.4,1,0,0,0",
                    "gains from 0.5 to 2"},
        MisreadCase{"SoftIronCrossTermTooLarge", "ENVMON_SIM_MAG_SOFT", "1,1,1,0,0.6,0",
                    "cross terms within ±0.5"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first and last rows are the ends of the accepted range: the epoch itself, and the last
// nanosecond of 2200, which still fits a signed 64-bit count. In the third row 12:00 at -01:30 is
// 13:30 UTC, so a negative zone offset is added to reach UTC, and the date is a leap day that does
// exist.
TEST(SimSettings, ReadsTheBoardStartTime) {
  const struct {
    const char* text;
    int64_t unix_ns;
  } starts[] = {{"1970-01-01T00:00:00Z", 0},
                {"2024-01-01T00:00:00Z", 1'704'067'200'000'000'000},
                {"2024-02-29T12:00:00-01:30", 1'709'213'400'000'000'000},
                {"2200-12-31T23:59:59.999999999Z", 7'289'654'399'999'999'999}};
  for (const auto& start : starts)
    EXPECT_EQ(good({{"ENVMON_SIM_START", start.text}}).start_unix_ns, start.unix_ns) << start.text;

  // The value of "now" can't be known beforehand, so the real clock is read before and after the
  // parse and the result has to lie between the two readings, ends included.
  timespec before{}, after{};
  clock_gettime(CLOCK_REALTIME, &before);
  const auto now = good({{"ENVMON_SIM_START", "now"}}).start_unix_ns;
  clock_gettime(CLOCK_REALTIME, &after);
  // Must be an ASSERT, since the next lines dereference the optional.
  ASSERT_TRUE(now);
  EXPECT_GE(*now, before.tv_sec * 1'000'000'000LL + before.tv_nsec);
  EXPECT_LE(*now, after.tv_sec * 1'000'000'000LL + after.tv_nsec);
}

// 365 days of 86400 seconds make 31536000. The limit itself is accepted, while half a second more
// is refused in the table above.
TEST(SimSettings, AYearOfBoardTimeIsTheLongestStop) {
  EXPECT_EQ(good({{"ENVMON_SIM_STOP_AFTER", "31536000"}}).stop_after_seconds, 31536000.0);
}

// Checks the defaults first and then one value different from each default, so a variable that was
// ignored would show. Idle is parsed separately because one parse can hold only one load. Together
// with Steps and Busy this covers the three words the setting accepts.
TEST(SimSettings, TheProcessorsLoadAndHeat) {
  const auto defaults = good({});
  EXPECT_EQ(defaults.heating.load, sim::CpuLoad::Steps);
  EXPECT_EQ(defaults.heating.k, 0.25);
  EXPECT_EQ(defaults.heating.lag_seconds, 180.0);
  const auto s = good({{"ENVMON_SIM_CPU", "busy"}, {"ENVMON_SIM_HEAT", "0.4"},
                       {"ENVMON_SIM_LAG", "300"}, {"ENVMON_SIM_THERMAL_ZONE", "/tmp/zone"}});
  EXPECT_EQ(s.heating.load, sim::CpuLoad::Busy);
  EXPECT_EQ(s.heating.k, 0.4);
  EXPECT_EQ(s.heating.lag_seconds, 300.0);
  EXPECT_EQ(s.thermal_zone_path, "/tmp/zone");
  EXPECT_EQ(good({{"ENVMON_SIM_CPU", "idle"}}).heating.load, sim::CpuLoad::Idle);
}

// The paths are kept exactly as given. Even a device such as /dev/zero is accepted as a path here;
// only the empty string is refused, in the table above.
TEST(SimSettings, ServesTheGivenHostFiles) {
  const auto s = good({{"ENVMON_SIM_ETC_ISSUE", "/tmp/issue"}, {"ENVMON_SIM_CPUINFO", "/dev/zero"}});
  EXPECT_EQ(s.issue_path, "/tmp/issue");
  EXPECT_EQ(s.cpuinfo_path, "/dev/zero");
}

// Works on names alone, without values. It guards against a misspelt variable being silently
// ignored, which would leave the simulator running with a default the user thinks was changed.
TEST(SimSettings, AnUnknownNameIsRefusedWithTheKnownOnes) {
  // An empty result means that nothing is wrong. PATH belongs to others and passes, and so does
  // ENVMON_NODE, which shares only the ENVMON_ part of the prefix.
  EXPECT_EQ(sim::unknown_setting({"PATH", "ENVMON_SIM_CLOCK", "ENVMON_SIM_FAULTS", "ENVMON_NODE"}),
            "");
  // A typo in the prefix or in the letters' case is a typo too.
  for (const char* typo : {"ENVMON_SIMCLOCK", "envmon_sim_clock", "Envmon_Sim_Faults"})
    EXPECT_TRUE(sim::unknown_setting({typo}).starts_with(std::string(typo) + ": no such setting"))
        << typo;
  // HOME comes first in the list but is skipped; the message begins with the offending name.
  // ENVMON_SIM_FAULT lacks just the final S, so beginning like a known name is not enough.
  const std::string message = sim::unknown_setting({"HOME", "ENVMON_SIM_FAULT"});
  EXPECT_TRUE(message.starts_with("ENVMON_SIM_FAULT: no such setting; the settings are "))
      << message;
  // The message has to list the known names so that the user can find the right spelling in it. A
  // setting added to this list must also appear in that message.
  for (const char* known : {"ENVMON_SIM_CLOCK", "ENVMON_SIM_STOP_AFTER", "ENVMON_SIM_SCENE",
                            "ENVMON_SIM_SEED", "ENVMON_SIM_TRACE", "ENVMON_SIM_FAULTS",
                            "ENVMON_SIM_ETC_ISSUE", "ENVMON_SIM_CPUINFO", "ENVMON_SIM_BUS_HZ",
                            "ENVMON_SIM_START", "ENVMON_SIM_THERMAL_ZONE", "ENVMON_SIM_CPU",
                            "ENVMON_SIM_HEAT", "ENVMON_SIM_LAG"})
    EXPECT_NE(message.find(known), std::string::npos) << known;
}

}  // namespace
