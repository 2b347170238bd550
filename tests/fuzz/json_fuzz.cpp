// The JSON readers: the strict document reader (duplicate keys, nesting limit), the typed
// value readers and the record reader, and the invocation layer's argument reader.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "fuzz_support.hpp"
#include "host/invocation.hpp"

using namespace torvanel;

namespace {

template <class T>
void check_integer(const json& value) {
  auto read = jsonread::read<T>(value);
  if (!read) return;
  // A value that reads as an integer type is an integer of JSON that fits it exactly.
  FUZZ_CHECK(value.is_number_integer());
  if (value.is_number_unsigned()) FUZZ_CHECK(static_cast<std::uint64_t>(*read) == value.get<std::uint64_t>());
  else FUZZ_CHECK(static_cast<std::int64_t>(*read) == value.get<std::int64_t>());
}

void read_every_type(const json& value) {
  check_integer<std::uint8_t>(value);
  check_integer<std::uint16_t>(value);
  check_integer<std::uint32_t>(value);
  check_integer<std::uint64_t>(value);
  check_integer<std::int8_t>(value);
  check_integer<std::int16_t>(value);
  check_integer<std::int32_t>(value);
  check_integer<std::int64_t>(value);
  FUZZ_CHECK(jsonread::read<bool>(value).has_value() == value.is_boolean());
  FUZZ_CHECK(jsonread::read<std::string>(value).has_value() == value.is_string());
  FUZZ_CHECK(jsonread::read<double>(value).has_value() == value.is_number());
  (void)jsonread::read<std::optional<std::string>>(value);
  (void)jsonread::read<std::vector<std::uint32_t>>(value);
  (void)jsonread::read<std::map<std::string, std::string>>(value);
  (void)jsonread::describe_value(value);
  static constexpr std::string_view kVariants[] = {"fast", "slow", ""};
  (void)jsonread::read_variant(value, kVariants, "Speed");

  // A record with every kind of field, by name or (for an array) by position.
  jsonread::RecordReader record(value, "Probe", 5);
  (void)record.required<std::string>("name");
  (void)record.optional<std::uint16_t>("port", 80);
  (void)record.given<std::optional<bool>>("flag");
  (void)record.positional<std::optional<std::string>>("path");
  (void)record.raw("extra");
  auto finished = record.finish();
  if (record.failed()) FUZZ_CHECK(!finished.has_value());
}

void read_arguments(const json& args) {
  host::Invocation call("probe", args, nullptr, nullptr);
  static constexpr std::string_view kEys[] = {"path", "paths", "root", "filePath", "limit", "options", "name"};
  for (auto key : kEys) {
    auto text = call.arg<std::string>(key);
    // A path argument holding a NUL byte never reaches a command.
    if (text && host::names_path(key)) FUZZ_CHECK(text->find('\0') == std::string::npos);
    (void)call.arg<std::optional<std::uint32_t>>(key);
    (void)call.arg<std::vector<std::string>>(key);
    (void)call.arg<std::optional<bool>>(key);
    if (args.is_object() && args.contains("options"))
      (void)call.member<std::string>(args["options"], "options", key, std::string{});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = parse_json_strict(text);
  auto lenient = parse_json(text);
  // The strict reader accepts a subset of what the plain one does, and reads it the same.
  if (strict) {
    FUZZ_CHECK(lenient.has_value());
    FUZZ_CHECK(*strict == *lenient);
  }
  if (!lenient) return 0;
  // What is written reads back as the same value, and again without duplicate keys.
  auto written = dump_json(*lenient);
  auto again = parse_json_strict(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *lenient);
  FUZZ_CHECK(dump_json(*again) == written);
  (void)dump_json_pretty(*lenient);

  read_every_type(*lenient);
  read_arguments(*lenient);
  if (lenient->is_structured())
    for (const auto& member : *lenient) read_every_type(member);
  return 0;
}
