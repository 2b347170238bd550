#pragma once
// One field table per record drives both its JSON writer and its strict reader, so a record
// names each key once. Beside the record, in the record's own namespace:
//
//   struct PendingReviewState { std::string hash; std::optional<std::string> note; std::uint64_t at; };
//   constexpr auto json_fields(jsonrecord::Of<PendingReviewState> r) {
//     using R = PendingReviewState;
//     return r.table("PendingReviewState",  // the name in the reader's errors
//                    r.field("hash", &R::hash), r.field("note", &R::note), r.field("timestamp", &R::at));
//   }
//
//   jsonrecord::write(state)           ordered_json, keys in table order
//   jsonrecord::read<R>(value)         the RecordReader rules: by name or by position, first error wins
//   jsonrecord::parse<R>(text)         parse_json_strict first: a key named twice is refused
//
// Fields:
//   r.field(key, &R::m)      written always; read as required. An empty std::optional member
//                            writes no key and reads absent or null as empty.
//   r.nullable(key, &R::m)   an std::optional member whose empty value is written as null.
//   r.defaulted(key, &R::m)  read: absent or null keeps the member's initial value.
//   r.given(key, &R::m)      read: absent keeps the member's initial value, but a value that is
//                            there must read as its type (a list or a record refuses null).
//   r.positional(key, &R::m) an std::optional member: by name, absent or null reads empty; in
//                            the array form its position must be there (null for empty).
//   r.computed(key, fn)      written as fn(record), no key when that is an empty optional;
//                            not read (write-only records).
// A member whose type has a table of its own (or is a vector or optional of one) is written
// and read through that table; one with its own `ordered_json to_json(const T&)` is written
// through that.
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"

namespace torvanel::jsonrecord {

enum class Empty { Omit, Null };

// How a field reads when its key is absent: `plain` (an optional member reads empty, any
// other is required), `defaulted` (absent or null keep the initial value), `given` (absent
// keeps it, null is read as the type reads it), `positional` (an optional member that the
// array form must still reach).
enum class Absent { Plain, Defaulted, Given, Positional };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Empty empty = Empty::Omit;
  Absent absent = Absent::Plain;
};

template <class Fn>
struct Computed {
  std::string_view key;
  Fn get;
};

template <class T>
inline constexpr bool is_field_v = false;
template <class R, class M>
inline constexpr bool is_field_v<Field<R, M>> = true;

template <class... Fs>
struct Table {
  std::string_view name;
  std::tuple<Fs...> fields;
  // What the reader counts: the computed keys are not read.
  static constexpr std::size_t kReadCount = (std::size_t{0} + ... + (is_field_v<Fs> ? 1 : 0));
};

// The tag that finds a record's table by argument-dependent lookup, json_fields(Of<R>{}), and
// declares its fields: a member of another record does not compile.
template <class R>
struct Of {
  // The record is deduced from the member (and must be R), so that Of<T> of any type can be
  // named, as the lookup of json_fields does.
  template <class M, std::same_as<R> C>
  constexpr Field<C, M> field(std::string_view key, M C::*member) const {
    return {key, member};
  }
  template <class T, std::same_as<R> C>
  constexpr Field<C, std::optional<T>> nullable(std::string_view key, std::optional<T> C::*member) const {
    return {key, member, Empty::Null};
  }
  template <class M, std::same_as<R> C>
  constexpr Field<C, M> defaulted(std::string_view key, M C::*member) const {
    return {key, member, Empty::Omit, Absent::Defaulted};
  }
  template <class M, std::same_as<R> C>
  constexpr Field<C, M> given(std::string_view key, M C::*member) const {
    return {key, member, Empty::Omit, Absent::Given};
  }
  template <class T, std::same_as<R> C>
  constexpr Field<C, std::optional<T>> positional(std::string_view key, std::optional<T> C::*member) const {
    return {key, member, Empty::Omit, Absent::Positional};
  }
  template <class Fn>
  constexpr Computed<Fn> computed(std::string_view key, Fn get) const {
    return {key, get};
  }
  template <class... Fs>
  constexpr Table<Fs...> table(std::string_view name, Fs... fields) const {
    return {name, std::tuple<Fs...>(fields...)};
  }
};

template <class T>
concept Described = requires {
  json_fields(Of<T>{});
};

template <Described R>
ordered_json write(const R& record);

// A type with a writer of its own, `ordered_json to_json(const T&)` beside it.
template <class T>
concept Writable = requires(const T& value) {
  { to_json(value) } -> std::same_as<ordered_json>;
};

// A list whose items the JSON library cannot write by itself.
template <class T>
inline constexpr bool is_record_list_v = false;
template <class T, class A>
inline constexpr bool is_record_list_v<std::vector<T, A>> = Described<T> || Writable<T> || jsonread::is_optional_v<T>;

// A member's value as JSON: through its own table or writer when it has one; an empty
// optional is null.
template <class T>
ordered_json value_of(const T& value) {
  if constexpr (Described<T>) {
    return write(value);
  } else if constexpr (jsonread::is_optional_v<T>) {
    return value ? value_of(*value) : ordered_json(nullptr);
  } else if constexpr (is_record_list_v<T>) {
    ordered_json list = ordered_json::array();
    list.get_ref<ordered_json::array_t&>().reserve(value.size());
    for (const auto& item : value) list.push_back(value_of(item));
    return list;
  } else if constexpr (Writable<T>) {
    return to_json(value);
  } else {
    return ordered_json(value);
  }
}

template <class R, class M>
void put(ordered_json& out, const R& record, const Field<R, M>& f) {
  const M& value = record.*(f.member);
  if constexpr (jsonread::is_optional_v<M>) {
    if (!value && f.empty == Empty::Omit) return;
  }
  out[std::string(f.key)] = value_of(value);
}

template <class R, class Fn>
void put(ordered_json& out, const R& record, const Computed<Fn>& f) {
  auto value = f.get(record);
  if constexpr (jsonread::is_optional_v<decltype(value)>) {
    if (!value) return;
  }
  out[std::string(f.key)] = value_of(value);
}

// The record as an object, keys in the order of its table.
template <Described R>
ordered_json write(const R& record) {
  static constexpr auto kT = json_fields(Of<R>{});
  ordered_json out = ordered_json::object();
  std::apply([&](const auto&... f) { (put(out, record, f), ...); }, kT.fields);
  return out;
}

// A list of records as an array.
template <Described R>
ordered_json write(const std::vector<R>& records) {
  return value_of(records);
}

template <class R, class M>
void take(jsonread::RecordReader& reader, R& record, const Field<R, M>& f) {
  // An absent optional or defaulted member keeps the value the record starts with.
  M& member = record.*(f.member);
  if (f.absent == Absent::Given) member = reader.given<M>(f.key, std::move(member));
  else if (f.absent == Absent::Positional) member = reader.positional<M>(f.key);
  else if (jsonread::is_optional_v<M> || f.absent == Absent::Defaulted)
    member = reader.optional<M>(f.key, std::move(member));
  else member = reader.required<M>(f.key);
}

template <class R, class Fn>
void take(jsonread::RecordReader&, R&, const Computed<Fn>&) {}

// Reads the record from an object (keys by name, unknown keys skipped) or an array (by
// position, in table order), with the RecordReader's error texts.
template <Described R>
Result<R> read(const json& value) {
  static constexpr auto kT = json_fields(Of<R>{});
  jsonread::RecordReader reader(value, kT.name, kT.kReadCount);
  R record{};
  std::apply([&](const auto&... f) { (take(reader, record, f), ...); }, kT.fields);
  TRY_STATUS(reader.finish());
  return record;
}

// Parses strictly (a key named twice is refused) and reads the record.
template <Described R>
Result<R> parse(std::string_view text) {
  json value = TRY(parse_json_strict(text));
  return read<R>(value);
}

}  // namespace torvanel::jsonrecord

namespace torvanel::jsonread {
// A record with a table reads wherever a typed value does: a member, a vector, an argument.
template <class T>
requires jsonrecord::Described<T>
struct Reader<T> {
  static Result<T> read(const json& value) { return jsonrecord::read<T>(value); }
};
}  // namespace torvanel::jsonread
