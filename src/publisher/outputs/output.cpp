/*
 * Finds a record's text by its sequence number and serialises only when that number is new.
 */
#include "outputs/output.h"

#include "record.h"

namespace publisher {

const std::string& RecordTexts::For(const Reading& reading) {
  for (const auto& [seq, text] : texts_)
    if (seq == reading.seq) return text;
  return texts_.emplace_back(reading.seq, SerialiseRecord(reading)).second;
}

}  // namespace publisher
