// Reading command arguments out of the page's JSON argument object, by declared key and type.
//
// Each argument type has one reading rule. Errors are described the way the page expects to see them
// ("invalid type: string \"x\", expected u16"), and the dispatcher wraps them with the key and command.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/ipc/ipc.h"

namespace desktop {

using Json = nlohmann::ordered_json;  // keys keep the order the records give them
using Bytes = std::vector<std::uint8_t>;
using TextMap = std::map<std::string, std::string>;
using Channel = std::shared_ptr<platform::ByteChannel>;

// One image as the page sends it: [list of bytes, extension].
struct ImagePair {
  Bytes data;
  std::string ext;
};

// A JSON object handed to the command as it is (records read by their own rules).
struct Record {
  Json value;
};

// What a reader may consult besides the value itself.
struct ArgSource {
  const Json& args;
  const std::function<std::shared_ptr<platform::ByteChannel>(const Json&)>* resolve_channel = nullptr;
};

// Reads one value; `present` is false when the key is missing. A missing required key is reported by the
// caller, so readers of required types only see present values.
template <class T>
struct ArgReader;

// Describes a JSON value as the reason texts do: `string "abc"`, `integer \`-1\``, `null`, `map` ...
std::string describe_json(const Json& value);
core::Error invalid_type(const Json& value, std::string_view expected);

template <>
struct ArgReader<std::string> {
  static constexpr bool optional = false;
  static core::Result<std::string> read(const Json& v, const ArgSource&);
};
template <>
struct ArgReader<bool> {
  static constexpr bool optional = false;
  static core::Result<bool> read(const Json& v, const ArgSource&);
};
template <>
struct ArgReader<std::uint64_t> {
  static constexpr bool optional = false;
  static core::Result<std::uint64_t> read(const Json& v, const ArgSource&);
};
template <>
struct ArgReader<std::uint32_t> {
  static constexpr bool optional = false;
  static core::Result<std::uint32_t> read(const Json& v, const ArgSource&);
};
template <>
struct ArgReader<std::uint16_t> {
  static constexpr bool optional = false;
  static core::Result<std::uint16_t> read(const Json& v, const ArgSource&);
};
template <>
struct ArgReader<std::int64_t> {
  static constexpr bool optional = false;
  static core::Result<std::int64_t> read(const Json& v, const ArgSource&);
};
template <>
struct ArgReader<std::vector<std::string>> {
  static constexpr bool optional = false;
  static core::Result<std::vector<std::string>> read(const Json& v, const ArgSource&);
};
template <>
struct ArgReader<Bytes> {
  static constexpr bool optional = false;
  static core::Result<Bytes> read(const Json& v, const ArgSource&);
};
template <>
struct ArgReader<std::vector<ImagePair>> {
  static constexpr bool optional = false;
  static core::Result<std::vector<ImagePair>> read(const Json& v, const ArgSource&);
};
template <>
struct ArgReader<TextMap> {
  static constexpr bool optional = false;
  static core::Result<TextMap> read(const Json& v, const ArgSource&);
};
template <>
struct ArgReader<Channel> {
  static constexpr bool optional = false;
  static core::Result<Channel> read(const Json& v, const ArgSource&);
};
template <>
struct ArgReader<Record> {
  static constexpr bool optional = false;
  static core::Result<Record> read(const Json& v, const ArgSource&);
};

// Optional forms: null or a missing key read as none; anything else by the inner type's rule.
template <class T>
struct ArgReader<std::optional<T>> {
  static constexpr bool optional = true;
  static core::Result<std::optional<T>> read(const Json& v, const ArgSource& source) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = ArgReader<T>::read(v, source);
    if (!inner) return std::unexpected(std::move(inner).error());
    return std::optional<T>(std::move(inner).value());
  }
};

// Reads `key` of the argument object into T; the error is the reason text alone (no key or command).
template <class T>
core::Result<T> read_arg(const ArgSource& source, std::string_view command, std::string_view key) {
  const Json* value = nullptr;
  if (source.args.is_object()) {
    auto found = source.args.find(key);
    if (found != source.args.end()) value = &*found;
  }
  if (value == nullptr) {
    if constexpr (ArgReader<T>::optional) {
      return T{};
    } else {
      return core::fail("command " + std::string(command) + " missing required key " + std::string(key));
    }
  }
  return ArgReader<T>::read(*value, source);
}

}  // namespace desktop
