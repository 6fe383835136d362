// A reading as one record: a JSON object with SI units and nulls for what was not measured.
#ifndef ENVMON_PUBLISHER_RECORD_H_
#define ENVMON_PUBLISHER_RECORD_H_

#include <string>

#include <nlohmann/json.hpp>

#include "reading.h"

namespace publisher {

// Keys in the order a reader looks for them: time first.
using Record = nlohmann::ordered_json;

// The record as one line of JSON text, without its line end, written straight from the reading.
// Every key is always present; a value the reading lacks is null. Numbers carry the console's
// precision (two decimals) or, for the motion axes, enough decimals to tell one count from the
// next, in the shortest text that reads back as the same double. "warming_up" is true while any
// value is still settling. The MQTT queue may add "dropped". A key is one line of the writer.
std::string SerialiseRecord(const Reading& reading);

// The same record as a document, for what reads its values back (the interval's average).
Record MakeRecord(const Reading& reading);

// The decimals a reading's values carry in a record (0 for whole counts).
int RecordDecimals(DEV_Reading reading);

// `value` rounded to `decimals` as printf rounds it, as the nearest double (whose shortest form
// has those decimals and no more).
double Rounded(double value, int decimals);

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_RECORD_H_
