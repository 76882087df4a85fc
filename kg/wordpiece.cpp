#include "kg/wordpiece.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <nlohmann/json.hpp>

#include "core/utf8_lossy.h"

namespace kg {
namespace {

// UTF-8 to code points; a malformed byte reads as U+FFFD, which the cleaning step then drops.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    char32_t code = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
    if (!valid) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(code);
    i += length;
  }
  return out;
}

bool is_whitespace(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The model's own tokenizer takes control characters, punctuation and nonspacing marks from Unicode 8.0's
// general categories: a character assigned later belongs to none of them, and a character whose category
// changed since keeps its old one.
UCharCategory category(char32_t c) {
  struct Changed {
    char32_t code;
    UCharCategory then;
  };
  static constexpr Changed kChangedSince8[] = {
      {0x166D, U_OTHER_PUNCTUATION}, {0x1734, U_NON_SPACING_MARK},       {0x1885, U_OTHER_LETTER},
      {0x1886, U_OTHER_LETTER},      {0xA9BD, U_COMBINING_SPACING_MARK}, {0x111C9, U_OTHER_PUNCTUATION},
  };
  if (c < 0x80) return static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
  for (const auto& changed : kChangedSince8) {
    if (changed.code == c) return changed.then;
  }
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(c), age);
  if (age[0] > 8) return U_UNASSIGNED;
  return static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
}

// Tab, line feed and carriage return count as white space, not as control characters; an unassigned
// character is kept.
bool is_control(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  switch (category(c)) {
    case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_PRIVATE_USE_CHAR: case U_SURROGATE:
      return true;
    default:
      return false;
  }
}

// ASCII symbols such as "$" and "`" are split off like punctuation, as BERT does.
bool is_punctuation(char32_t c) {
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) return true;
  switch (category(c)) {
    case U_DASH_PUNCTUATION: case U_START_PUNCTUATION: case U_END_PUNCTUATION: case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION: case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// BERT's ideograph blocks as the model's tokenizer has them: its fifth range starts at U+2B920.
bool is_chinese_char(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

std::u16string to_utf16(const std::u32string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::u32string to_utf32(const std::u16string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

// NFD, then every nonspacing mark removed.
std::u32string strip_accents(const std::u32string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) return text;
  std::u16string source = to_utf16(text);
  std::u16string decomposed(source.size() * 4 + 16, u'\0');
  int32_t length = unorm2_normalize(nfd, reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()),
                                    reinterpret_cast<UChar*>(decomposed.data()), static_cast<int32_t>(decomposed.size()),
                                    &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    decomposed.resize(static_cast<std::size_t>(length));
    length = unorm2_normalize(nfd, reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()),
                              reinterpret_cast<UChar*>(decomposed.data()), length, &status);
  }
  if (U_FAILURE(status)) return text;
  decomposed.resize(static_cast<std::size_t>(length));
  std::u32string out;
  for (char32_t c : to_utf32(decomposed)) {
    if (category(c) != U_NON_SPACING_MARK) out.push_back(c);
  }
  return out;
}

// Full case mapping of each character on its own (one may become several, as "İ" does); no context, so a
// final capital sigma becomes "σ" like every other.
std::u32string lowercase(const std::u32string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
      continue;
    }
    std::u16string source = to_utf16(std::u32string(1, c));
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToLower(lowered, 8, reinterpret_cast<const UChar*>(source.data()),
                                  static_cast<int32_t>(source.size()), "", &status);
    if (U_FAILURE(status)) {
      out.push_back(c);
      continue;
    }
    out += to_utf32(std::u16string(reinterpret_cast<const char16_t*>(lowered), static_cast<std::size_t>(length)));
  }
  return out;
}

}  // namespace

core::Result<WordPieceTokenizer> WordPieceTokenizer::from_json(std::string_view tokenizer_json) {
  auto json = nlohmann::json::parse(tokenizer_json, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return core::fail("tokenizer.json is not a JSON object");
  const auto& model = json.value("model", nlohmann::json::object());
  if (model.value("type", "") != "WordPiece" || !model.contains("vocab") || !model["vocab"].is_object()) {
    return core::fail("tokenizer.json has no WordPiece model");
  }
  WordPieceConfig config;
  if (model.contains("unk_token") && model["unk_token"].is_string()) config.unk_token = model["unk_token"];
  if (model.contains("continuing_subword_prefix") && model["continuing_subword_prefix"].is_string()) {
    config.continuing_prefix = model["continuing_subword_prefix"];
  }
  if (model.contains("max_input_chars_per_word") && model["max_input_chars_per_word"].is_number_unsigned()) {
    config.max_input_chars_per_word = model["max_input_chars_per_word"];
  }
  const auto& normalizer = json.value("normalizer", nlohmann::json::object());
  if (normalizer.is_object() && normalizer.value("type", "") == "BertNormalizer") {
    config.clean_text = normalizer.value("clean_text", true);
    config.handle_chinese_chars = normalizer.value("handle_chinese_chars", true);
    config.lowercase = normalizer.value("lowercase", true);
    const auto& strip = normalizer.contains("strip_accents") ? normalizer["strip_accents"] : nlohmann::json();
    config.strip_accents = strip.is_boolean() ? strip.get<bool>() : config.lowercase;
  } else if (!normalizer.is_null()) {
    return core::fail("tokenizer.json has a normalizer other than BertNormalizer");
  }
  const auto& added = json.value("added_tokens", nlohmann::json::array());
  if (!added.is_array()) return core::fail("tokenizer.json's added_tokens is not a list");
  for (const auto& token : added) {
    if (!token.is_object() || !token.value("content", nlohmann::json()).is_string() ||
        !token.value("id", nlohmann::json()).is_number_integer() || token.value("content", "").empty()) {
      return core::fail("tokenizer.json has an added token without content or id");
    }
    // Only added tokens matched exactly in the raw text, as BERT's special tokens are.
    for (const char* flag : {"normalized", "single_word", "lstrip", "rstrip"}) {
      if (token.contains(flag) && token[flag] != false) {
        return core::fail(std::string("tokenizer.json has an added token with ") + flag);
      }
    }
    config.added_tokens.emplace_back(token["content"].get<std::string>(), token["id"].get<std::int64_t>());
  }
  std::unordered_map<std::string, std::int64_t> vocab;
  for (const auto& [token, id] : model["vocab"].items()) {
    if (!id.is_number_integer()) return core::fail("tokenizer.json has a vocabulary entry without an id");
    vocab.emplace(token, id.get<std::int64_t>());
  }
  for (const char* special : {"[CLS]", "[SEP]", "[PAD]"}) {
    if (!vocab.contains(special)) return core::fail(std::string("tokenizer.json has no ") + special + " token");
  }
  if (!vocab.contains(config.unk_token)) return core::fail("tokenizer.json has no " + config.unk_token + " token");
  return WordPieceTokenizer(std::move(config), std::move(vocab));
}

WordPieceTokenizer::WordPieceTokenizer(WordPieceConfig config, std::unordered_map<std::string, std::int64_t> vocab)
    : config_(std::move(config)) {
  auto id_of = [&vocab](const std::string& token) {
    auto found = vocab.find(token);
    return found == vocab.end() ? 0 : found->second;
  };
  unk_id_ = id_of(config_.unk_token);
  cls_id_ = id_of("[CLS]");
  sep_id_ = id_of("[SEP]");
  pad_id_ = id_of("[PAD]");
  node_ids_.push_back(-1);
  for (const auto& [token, id] : vocab) {
    // A piece that is not UTF-8 could never equal a word's text.
    if (!core::is_utf8(token)) continue;
    std::uint32_t node = 0;
    for (char32_t c : decode_utf8(token)) node = child(node, c);
    node_ids_[node] = id;
  }
  continuation_root_ = 0;
  for (char32_t c : decode_utf8(config_.continuing_prefix)) continuation_root_ = child(continuation_root_, c);
}

// The node under `node` for `c`, made when there is none yet.
std::uint32_t WordPieceTokenizer::child(std::uint32_t node, char32_t c) {
  std::uint64_t key = (std::uint64_t{node} << 21) | c;
  if (auto found = edges_.find(key); found != edges_.end()) return found->second;
  auto fresh = static_cast<std::uint32_t>(node_ids_.size());
  node_ids_.push_back(-1);
  edges_.emplace(key, fresh);
  return fresh;
}

// The added tokens' own text stands for them wherever it appears, the longest at the leftmost place; the
// text between them is tokenized on its own.
std::vector<std::int64_t> WordPieceTokenizer::pieces(std::string_view text) const {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::pair<std::string, std::int64_t>* found = nullptr;
    for (const auto& token : config_.added_tokens) {
      if (token.first[0] != text[at]) continue;
      if (text.substr(at).starts_with(token.first) && (!found || token.first.size() > found->first.size())) found = &token;
    }
    if (!found) {
      ++at;
      continue;
    }
    text_pieces(text.substr(start, at - start), out);
    out.push_back(found->second);
    at += found->first.size();
    start = at;
  }
  text_pieces(text.substr(start), out);
  return out;
}

void WordPieceTokenizer::text_pieces(std::string_view text, std::vector<std::int64_t>& out) const {
  std::u32string normal;
  std::u32string decoded = decode_utf8(text);
  normal.reserve(decoded.size());
  for (char32_t c : decoded) {
    if (config_.clean_text) {
      if (c == 0 || c == 0xFFFD || is_control(c)) continue;
      if (is_whitespace(c)) c = ' ';
    }
    if (config_.handle_chinese_chars && is_chinese_char(c)) {
      normal.push_back(' ');
      normal.push_back(c);
      normal.push_back(' ');
    } else {
      normal.push_back(c);
    }
  }
  if (config_.strip_accents) normal = strip_accents(normal);
  if (config_.lowercase) normal = lowercase(normal);

  // Split on white space (dropped) and around every punctuation character (kept, alone). BERT's word
  // split is by character class, not a pattern; a regular-expression library's \p{P} would follow its own
  // Unicode version instead of the 8.0 classes above.
  std::u32string word;
  for (char32_t c : normal) {
    if (is_whitespace(c) || is_punctuation(c)) {
      if (!word.empty()) word_pieces(word, out);
      word.clear();
      if (!is_whitespace(c)) word_pieces(std::u32string(1, c), out);
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) word_pieces(word, out);
}

// Longest match first (the deepest piece on the word's path through the vocabulary); a word with a part
// no piece covers, or longer than the limit, is one [UNK].
void WordPieceTokenizer::word_pieces(const std::u32string& word, std::vector<std::int64_t>& out) const {
  if (word.size() > config_.max_input_chars_per_word) {
    out.push_back(unk_id_);
    return;
  }
  std::vector<std::int64_t> found;
  std::size_t start = 0;
  while (start < word.size()) {
    std::uint32_t node = start > 0 ? continuation_root_ : 0;
    std::int64_t piece = -1;
    std::size_t end = start;
    for (std::size_t k = start; k < word.size(); ++k) {
      auto edge = edges_.find((std::uint64_t{node} << 21) | word[k]);
      if (edge == edges_.end()) break;
      node = edge->second;
      if (node_ids_[node] >= 0) {
        piece = node_ids_[node];
        end = k + 1;
      }
    }
    if (piece < 0) {
      out.push_back(unk_id_);
      return;
    }
    found.push_back(piece);
    start = end;
  }
  out.insert(out.end(), found.begin(), found.end());
}

std::vector<std::int64_t> WordPieceTokenizer::encode(std::string_view text, std::size_t max_tokens) const {
  std::vector<std::int64_t> body = pieces(text);
  std::size_t room = max_tokens > 2 ? max_tokens - 2 : 0;
  if (body.size() > room) body.resize(room);
  std::vector<std::int64_t> ids;
  ids.reserve(body.size() + 2);
  ids.push_back(cls_id_);
  ids.insert(ids.end(), body.begin(), body.end());
  ids.push_back(sep_id_);
  return ids;
}

}  // namespace kg
