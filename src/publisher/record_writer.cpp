/*
 * Streams a record's members straight into a rapidjson buffer. The constructor opens the outer
 * object and Finish closes it, so the members are added between the two, with each BeginObject
 * matched by an EndObject. A member is a key followed by exactly one value.
 */
#include "record_writer.h"

#include <cmath>

#include "json_number.h"

namespace publisher {

// Room for a record with every value there and more keys to come, so that it grows at most once.
constexpr std::size_t kRecordCapacity = 1024;

RecordWriter::RecordWriter() : buffer_(nullptr, kRecordCapacity), writer_(buffer_) {
  writer_.StartObject();
}

void RecordWriter::Add(std::string_view key, std::string_view text) {
  Key(key);
  writer_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void RecordWriter::Add(std::string_view key, bool value) {
  Key(key);
  writer_.Bool(value);
}

void RecordWriter::Add(std::string_view key, std::optional<double> value, int decimals) {
  // Null writes the key itself, so this test comes before Key; otherwise the key would appear
  // twice.
  if (!value) return Null(key);
  Key(key);
  Number(*value, decimals);
}

void RecordWriter::Add(std::string_view key, const std::optional<Vector3>& axes, int decimals) {
  if (!axes) return Null(key);
  Key(key);
  writer_.StartArray();
  for (const double value : {axes->x, axes->y, axes->z}) Number(value, decimals);
  writer_.EndArray();
}

void RecordWriter::Null(std::string_view key) {
  Key(key);
  writer_.Null();
}

void RecordWriter::BeginObject(std::string_view key) {
  Key(key);
  writer_.StartObject();
}

std::string RecordWriter::Finish() {
  writer_.EndObject();
  return std::string(buffer_.GetString(), buffer_.GetSize());
}

void RecordWriter::Number(double value, int decimals) {
  JsonNumberBuffer text;
  const std::string_view number = JsonDecimal(value, decimals, text);
  // RawValue copies the text as it stands, which keeps the decimals JsonDecimal wrote; the
  // writer's own Double would format the number anew.
  writer_.RawValue(number.data(), number.size(),
                   std::isfinite(value) ? rapidjson::kNumberType : rapidjson::kNullType);
}

}  // namespace publisher
