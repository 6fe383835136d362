// A number as a record writes it: rounded to a count of decimals as printf rounds, then the
// shortest text that reads back as the nearest double, laid out as the JSON library the records
// were first written with lays it out ("48.0", "1006.53", "6e-05", "1.5e+20", "-0.0").
#ifndef ENVMON_PUBLISHER_JSON_NUMBER_H_
#define ENVMON_PUBLISHER_JSON_NUMBER_H_

#include <string_view>

namespace publisher {

// Room for any double with its fixed decimals, as printf writes DBL_MAX (309 digits), and more.
struct JsonNumberBuffer {
  char text[400];
};

// `value` rounded to `decimals` (0 to 17) as JSON: null when it is not finite. The view points
// into `buffer`.
std::string_view JsonDecimal(double value, int decimals, JsonNumberBuffer& buffer);

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_JSON_NUMBER_H_
