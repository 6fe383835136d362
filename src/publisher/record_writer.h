// A record's JSON text written member by member as the values come, with no document in between:
// keys in the order they are added, an absent value as null, numbers as JsonDecimal writes them.
#ifndef ENVMON_PUBLISHER_RECORD_WRITER_H_
#define ENVMON_PUBLISHER_RECORD_WRITER_H_

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "reading.h"

namespace publisher {

class RecordWriter {
 public:
  RecordWriter();

  void Add(std::string_view key, std::string_view text);
  // Not a bool, as a pointer would otherwise become.
  void Add(std::string_view key, const char* text) { Add(key, std::string_view(text)); }
  void Add(std::string_view key, bool value);
  template <std::integral Integer>
  void Add(std::string_view key, Integer value) {
    Key(key);
    if constexpr (std::is_signed_v<Integer>) {
      writer_.Int64(value);
    } else {
      writer_.Uint64(value);
    }
  }
  template <typename Value>
  void Add(std::string_view key, const std::optional<Value>& value) {
    if (value) {
      Add(key, *value);
    } else {
      Null(key);
    }
  }
  // A number rounded to `decimals`, or null.
  void Add(std::string_view key, std::optional<double> value, int decimals);
  // The three axes rounded to `decimals` as an array, or null.
  void Add(std::string_view key, const std::optional<Vector3>& axes, int decimals);
  void Null(std::string_view key);

  // A member whose value is an object; its own members follow until EndObject().
  void BeginObject(std::string_view key);
  void EndObject() { writer_.EndObject(); }

  // The whole object's text. The writer takes nothing more.
  std::string Finish();

 private:
  void Key(std::string_view key) { writer_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size())); }
  void Number(double value, int decimals);

  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_;
};

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_RECORD_WRITER_H_
