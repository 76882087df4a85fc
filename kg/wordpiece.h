// The embedding model's tokenizer: the added tokens' own text, BERT's normaliser and word split, then
// WordPiece over the model's vocabulary, configured from the model's tokenizer.json. It gives the ids the
// common tokenizer library gives (bench/bench_tokenizer.cpp compares them). Only the shape BERT models use
// is understood (BertNormalizer, BertPreTokenizer, WordPiece, added tokens matched exactly in the raw
// text); any other tokenizer.json is refused when it is read.
//
// Thread-safe after construction: `encode` only reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"

namespace kg {

struct WordPieceConfig {
  bool clean_text = true;
  bool handle_chinese_chars = true;
  bool lowercase = true;
  bool strip_accents = true;  // BERT strips accents whenever it lower-cases, unless told otherwise
  std::string unk_token = "[UNK]";
  std::string continuing_prefix = "##";
  std::size_t max_input_chars_per_word = 100;
  std::vector<std::pair<std::string, std::int64_t>> added_tokens;  // matched in the raw text: "[SEP]" and the like
};

class WordPieceTokenizer {
 public:
  // Reads the normaliser flags, the vocabulary and the special tokens from tokenizer.json's text.
  static core::Result<WordPieceTokenizer> from_json(std::string_view tokenizer_json);

  WordPieceTokenizer(WordPieceConfig config, std::unordered_map<std::string, std::int64_t> vocab);

  // [CLS] + the text's pieces + [SEP], at most `max_tokens` ids (pieces past the limit are dropped).
  std::vector<std::int64_t> encode(std::string_view text, std::size_t max_tokens) const;
  // The text's pieces alone, no [CLS] or [SEP] around them, no limit.
  std::vector<std::int64_t> pieces(std::string_view text) const;

  std::int64_t pad_id() const { return pad_id_; }

 private:
  std::uint32_t child(std::uint32_t node, char32_t c);
  void text_pieces(std::string_view text, std::vector<std::int64_t>& out) const;
  void word_pieces(const std::u32string& word, std::vector<std::int64_t>& out) const;

  WordPieceConfig config_;
  // The vocabulary as a tree of code points: node 0 is the root, an edge's key is (node << 21) | code
  // point, and a node ending a piece has that piece's id (-1 otherwise).
  std::unordered_map<std::uint64_t, std::uint32_t> edges_;
  std::vector<std::int64_t> node_ids_;
  std::uint32_t continuation_root_ = 0;  // the node the continuation prefix leads to
  std::int64_t unk_id_ = 0;
  std::int64_t cls_id_ = 0;
  std::int64_t sep_id_ = 0;
  std::int64_t pad_id_ = 0;
};

}  // namespace kg
