// A history query's rows as the web server sends them: JSON in columns (one array per reading,
// what a graph takes) and CSV in rows (what a spreadsheet takes). Numbers keep the record's
// decimals; a null is JSON's null and CSV's empty field.
#ifndef ENVMON_PUBLISHER_HISTORY_FORMAT_H_
#define ENVMON_PUBLISHER_HISTORY_FORMAT_H_

#include <string>

#include "history_store.h"

namespace publisher {

// {"step": s, "minutes": bool, "time": [Unix ms...], "cycles": [...], "values": {"<column>":
// [...]},
//  "chips_not_ok": {"<chip>": [...]}}
std::string HistoryJson(const HistoryReader::Result& result);

// A header line, then one line per row: time (RFC 3339), cycles, the columns, the chips'
// not-ok cycles; lines end in CRLF as RFC 4180 has them.
std::string HistoryCsv(const HistoryReader::Result& result);

// `value` with `decimals` decimals, as the record writes it.
void AppendFixed(std::string* out, double value, int decimals);

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_HISTORY_FORMAT_H_
