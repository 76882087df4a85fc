/*
 * Converts the JSON arguments of a page call into C++ values, with one reader for each argument
 * type. The readers are strict: a value of the wrong JSON type is refused, not converted, and the
 * error text says what came and what was expected. Integers and bytes go through shared helpers,
 * so the range checks and wording are the same wherever they occur. Lists stop at their first bad
 * item and return its error, never a partial result.
 */
#include "desktop/dispatch/command_args.h"

#include <limits>

#include "core/base64.h"

namespace desktop {
namespace {

// Whole numbers as the JSON reader holds them; a fractional or non-finite number is not whole.
std::optional<long double> whole_number(const Json& v) {
  // Unsigned has to be tested first, because is_number_integer is also true for unsigned values;
  // 18446744073709551615 read as a signed number would come out as -1.
  if (v.is_number_unsigned()) return static_cast<long double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<long double>(v.get<std::int64_t>());
  return std::nullopt;
}

template <class Int>
core::Result<Int> read_integer(const Json& v, std::string_view type_name) {
  // A floating-point number is refused even without a fraction: 3.0 for a u8 gives "invalid type:
  // floating point `3.0`, expected u8".
  if (v.is_number_float()) return std::unexpected(invalid_type(v, type_name));
  auto number = whole_number(v);
  if (!number) return std::unexpected(invalid_type(v, type_name));
  // Both limits and the value are compared as long double, which avoids mixing signed and unsigned
  // operands: -1 stays below a minimum of 0 instead of wrapping to a huge number. For a u8, 256
  // gives "invalid value: integer `256`, expected u8".
  if (*number < static_cast<long double>(std::numeric_limits<Int>::min()) ||
      *number > static_cast<long double>(std::numeric_limits<Int>::max())) {
    return core::fail("invalid value: " + describe_json(v) + ", expected " + std::string(type_name));
  }
  // Read back in the signedness the JSON value holds; the range check above has already shown that
  // it fits the target type.
  if (v.is_number_unsigned()) return static_cast<Int>(v.get<std::uint64_t>());
  return static_cast<Int>(v.get<std::int64_t>());
}

// Bytes come as Base64 text (what the page sends: a third over the bytes, one string to parse) or as a
// sequence of numbers, four bytes of text and one parsed value per byte.
core::Result<Bytes> read_byte_array(const Json& v) {
  if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    auto decoded = core::decode_base64_bytes(text);
    if (!decoded) return core::fail("invalid value: a string that is not Base64, expected a sequence of bytes");
    return std::move(*decoded);
  }
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  Bytes bytes;
  bytes.reserve(v.size());
  // Each number must fit 0 to 255. The error describes the offending item but not its position.
  for (const Json& item : v) {
    auto byte = read_integer<std::uint8_t>(item, "u8");
    if (!byte) return std::unexpected(std::move(byte).error());
    bytes.push_back(*byte);
  }
  return bytes;
}

}  // namespace

// Words a value for error messages. Scalars are shown with their content, while arrays and objects
// are named by kind only, which keeps the message short however large the argument is.
std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // dump() adds the quotes and escapes, so the text a"b appears as "a\"b".
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Reached by the library's remaining kinds, binary and discarded.
    default: return "value";
  }
}

core::Error invalid_type(const Json& value, std::string_view expected) {
  return core::Error("invalid type: " + describe_json(value) + ", expected " + std::string(expected));
}

core::Result<std::string> ArgReader<std::string>::read(const Json& v, const ArgSource&) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Only true and false are accepted; 0, 1 and "true" are type errors.
core::Result<bool> ArgReader<bool>::read(const Json& v, const ArgSource&) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

core::Result<std::uint64_t> ArgReader<std::uint64_t>::read(const Json& v, const ArgSource&) {
  return read_integer<std::uint64_t>(v, "u64");
}

core::Result<std::uint32_t> ArgReader<std::uint32_t>::read(const Json& v, const ArgSource&) {
  return read_integer<std::uint32_t>(v, "u32");
}

core::Result<std::uint16_t> ArgReader<std::uint16_t>::read(const Json& v, const ArgSource&) {
  return read_integer<std::uint16_t>(v, "u16");
}

core::Result<std::int64_t> ArgReader<std::int64_t>::read(const Json& v, const ArgSource&) {
  return read_integer<std::int64_t>(v, "i64");
}

core::Result<std::vector<std::string>> ArgReader<std::vector<std::string>>::read(const Json& v,
                                                                                   const ArgSource&) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> items;
  items.reserve(v.size());
  for (const Json& item : v) {
    // The error describes the item, not the list: ["a", 1] gives "invalid type: integer `1`,
    // expected a string".
    if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
    items.push_back(item.get<std::string>());
  }
  return items;
}

core::Result<Bytes> ArgReader<Bytes>::read(const Json& v, const ArgSource&) { return read_byte_array(v); }

// Each element is a two-item array, bytes first and text second: [["AQI=", "x"]] gives one pair
// with the bytes 1 and 2 and the text "x". The bytes may take either form that read_byte_array
// accepts.
core::Result<std::vector<ImagePair>> ArgReader<std::vector<ImagePair>>::read(const Json& v, const ArgSource&) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<ImagePair> images;
  images.reserve(v.size());
  for (const Json& pair : v) {
    // The size is checked before pair[0] and pair[1] are read, as indexing a const JSON array past
    // its end is undefined.
    if (!pair.is_array() || pair.size() != 2) return std::unexpected(invalid_type(pair, "a tuple of size 2"));
    auto data = read_byte_array(pair[0]);
    if (!data) return std::unexpected(std::move(data).error());
    if (!pair[1].is_string()) return std::unexpected(invalid_type(pair[1], "a string"));
    images.push_back(ImagePair{std::move(data).value(), pair[1].get<std::string>()});
  }
  return images;
}

// The map is flat: a number, null or nested object as a value fails the whole argument.
core::Result<TextMap> ArgReader<TextMap>::read(const Json& v, const ArgSource&) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  TextMap map;
  for (const auto& [key, value] : v.items()) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    map.emplace(key, value.get<std::string>());
  }
  return map;
}

core::Result<Channel> ArgReader<Channel>::read(const Json& v, const ArgSource& source) {
  Channel channel;
  // The resolver may be absent in two ways, as a null pointer or as an empty function. Both leave
  // the channel empty and end in the same error as a value the resolver does not know.
  if (source.resolve_channel != nullptr && *source.resolve_channel) channel = (*source.resolve_channel)(v);
  if (!channel) return core::fail("invalid value: " + describe_json(v) + ", expected a channel of this page");
  return channel;
}

// Checks only that the argument is an object and copies it whole; its fields are not examined
// here.
core::Result<Record> ArgReader<Record>::read(const Json& v, const ArgSource&) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  return Record{v};
}

}  // namespace desktop
