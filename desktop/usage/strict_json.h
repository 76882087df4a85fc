// Reading a hosted service's answer member by member: a member may be missing (the default applies), but
// one that is present with another JSON type makes the whole body unreadable, with a message that names it.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/result.h"
#include "desktop/usage/usage_records.h"

namespace desktop::usage::strict {

// The member `key` of `object` when present; for `nullable` members, null counts as missing.
inline core::Result<const Json*> member(const Json& object, const char* key, Json::value_t type, bool nullable) {
  auto found = object.find(key);
  if (found == object.end()) return nullptr;
  if (found->is_null() && nullable) return nullptr;
  bool matches = found->type() == type ||
                 (type == Json::value_t::number_float && found->is_number()) ||
                 (type == Json::value_t::number_integer && found->is_number_integer());
  if (!matches) return core::fail(std::string("invalid type: ") + found->type_name() + " for `" + key + "`");
  return &*found;
}

inline core::Result<const Json*> object(const Json& parent, const char* key, bool nullable = true) {
  return member(parent, key, Json::value_t::object, nullable);
}

inline core::Result<std::optional<std::string>> text(const Json& parent, const char* key, bool nullable) {
  QV_TRY(const Json* value, member(parent, key, Json::value_t::string, nullable));
  if (!value) return std::optional<std::string>();
  return std::optional<std::string>(value->get<std::string>());
}

inline core::Result<double> number(const Json& parent, const char* key) {
  QV_TRY(const Json* value, member(parent, key, Json::value_t::number_float, false));
  return value ? value->get<double>() : 0.0;
}

inline core::Result<bool> boolean(const Json& parent, const char* key) {
  QV_TRY(const Json* value, member(parent, key, Json::value_t::boolean, false));
  return value ? value->get<bool>() : false;
}

// An integer within [min, max]; a fraction or a value out of range is refused.
inline core::Result<std::optional<std::int64_t>> integer(const Json& parent, const char* key, bool nullable,
                                                         std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                                                         std::int64_t max = std::numeric_limits<std::int64_t>::max()) {
  QV_TRY(const Json* value, member(parent, key, Json::value_t::number_integer, nullable));
  if (!value) return std::optional<std::int64_t>();
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
    return core::fail(std::string("invalid value: integer out of range for `") + key + "`");
  }
  std::int64_t read = value->is_number_unsigned() ? static_cast<std::int64_t>(value->get<std::uint64_t>())
                                                  : value->get<std::int64_t>();
  if (read < min || read > max) return core::fail(std::string("invalid value: integer out of range for `") + key + "`");
  return std::optional<std::int64_t>(read);
}

// Parses `body` as JSON whose top level must be an object.
inline core::Result<Json> parse_object(const std::string& body) {
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return core::fail("expected a JSON value");
  if (!parsed.is_object()) return core::fail(std::string("invalid type: ") + parsed.type_name() + ", expected an object");
  return parsed;
}

}  // namespace desktop::usage::strict
