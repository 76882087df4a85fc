/*
 * Writes a small speech model with random weights in the ggml file layout, so that a loader can be
 * exercised without a trained model. write_test_model emits the header, the mel filters, the token
 * texts and then the tensors through one Writer. Nothing in the file marks where a section begins,
 * so the order and width of every write are part of the format.
 */
#include "voice/testing/test_model.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace voice::testing {
namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;
constexpr int kVocab = 51864;       // the English-only vocabulary size, which fixes the special tokens
constexpr int kTextTokens = 50256;  // ordinary tokens; the loader names the special ones itself
constexpr int kAudioCtx = 1500;
constexpr int kTextCtx = 448;
constexpr int kMels = 80;
constexpr int kFft = 201;
constexpr std::int32_t kF32 = 0;
constexpr std::int32_t kF16 = 1;

// Rebiases the exponent from 127 to 15 and keeps the top 10 of 23 mantissa bits, cutting off the
// rest without rounding. For 1.0 the exponent becomes 15 and the mantissa 0, which gives 0x3c00.
std::uint16_t to_half(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  std::uint32_t sign = (bits >> 16) & 0x8000;
  std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xff) - 127 + 15;
  std::uint32_t mantissa = bits & 0x7fffff;
  if (exponent <= 0) return static_cast<std::uint16_t>(sign);  // tiny values flush to zero
  // Too large for a half: 65536 has exponent 16 + 15 = 31 and becomes infinity with its sign kept.
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7c00);
  return static_cast<std::uint16_t>(sign | (exponent << 10) | (mantissa >> 13));
}

// Holds a reference to the stream, which must outlive it, and writes values in the host's byte
// order. One random engine serves all tensors, so adding or moving a random tensor changes the
// weights of those after it, even with the same seed.
class Writer {
 public:
  Writer(std::ofstream& out, std::uint32_t seed) : out_(out), random_(seed) {}

  void i32(std::int32_t value) { out_.write(reinterpret_cast<const char*>(&value), 4); }
  void bytes(const void* data, std::size_t size) { out_.write(static_cast<const char*>(data), std::streamsize(size)); }

  // A tensor: random weights in f16 (matrices, convolutions) or f32 (positional embeddings), or an f32
  // vector at a fixed value (norms, biases).
  void tensor(const std::string& name, std::vector<int> dims, bool random_weights, float fill = 0.0f,
              bool half_precision = true) {
    std::int64_t count = 1;
    for (int dim : dims) count *= dim;
    const bool half = random_weights && half_precision;
    // The tensor header is the number of dimensions, the name length, the type and the dimensions,
    // then the name without a terminator; the data follows directly.
    i32(static_cast<std::int32_t>(dims.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(half ? kF16 : kF32);
    for (int dim : dims) i32(dim);
    bytes(name.data(), name.size());
    // Shrinks the weights as the first dimension grows, so sums over it stay moderate: 64 gives a
    // range of ±0.125.
    const float scale = random_weights ? 1.0f / std::sqrt(static_cast<float>(dims[0])) : 0.0f;
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    if (half) {
      std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
      for (auto& value : values) value = to_half(uniform(random_) * scale);
      bytes(values.data(), values.size() * 2);
    } else {
      std::vector<float> values(static_cast<std::size_t>(count), fill);
      if (random_weights) {
        for (auto& value : values) value = uniform(random_) * scale;
      }
      bytes(values.data(), values.size() * 4);
    }
  }

 private:
  std::ofstream& out_;
  std::mt19937 random_;
};

// One transformer block. Decoder blocks pass `cross` to get a second attention over the encoder's
// output. The key projection has no bias tensor, unlike query, value and out.
void write_block(Writer& w, const std::string& prefix, int n, bool cross) {
  auto attention = [&](const std::string& name) {
    w.tensor(prefix + name + "_ln.weight", {n}, false, 1.0f);
    w.tensor(prefix + name + "_ln.bias", {n}, false);
    w.tensor(prefix + name + ".query.weight", {n, n}, true);
    w.tensor(prefix + name + ".query.bias", {n}, false);
    w.tensor(prefix + name + ".key.weight", {n, n}, true);
    w.tensor(prefix + name + ".value.weight", {n, n}, true);
    w.tensor(prefix + name + ".value.bias", {n}, false);
    w.tensor(prefix + name + ".out.weight", {n, n}, true);
    w.tensor(prefix + name + ".out.bias", {n}, false);
  };
  attention("attn");
  if (cross) attention("cross_attn");
  w.tensor(prefix + "mlp_ln.weight", {n}, false, 1.0f);
  w.tensor(prefix + "mlp_ln.bias", {n}, false);
  // The feed-forward pair widens the state to four times its size and back: 64 to 256 to 64.
  w.tensor(prefix + "mlp.0.weight", {n, 4 * n}, true);
  w.tensor(prefix + "mlp.0.bias", {4 * n}, false);
  w.tensor(prefix + "mlp.2.weight", {4 * n, n}, true);
  w.tensor(prefix + "mlp.2.bias", {n}, false);
}

// Pronounceable fake words, so garbage text still reads as words. The first tokens are the ones the
// decoder looks up by text when it suppresses blanks.
std::string token_text(int index) {
  if (index == 0) return " ";
  if (index == 1) return " -";
  if (index == 2) return " '";
  static const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "so", "ta", "vi", "de", "po", "xu", "ba"};
  // Every third token has no leading space and so continues the previous word.
  std::string word = index % 3 == 0 ? "" : " ";
  // Spells index + 1 in base 12, lowest digit first: index 11 gives 12, whose digits 0 and 1 make
  // " kalo".
  int rest = index + 1;
  while (rest > 0) {
    word += kSyllables[rest % 12];
    rest /= 12;
  }
  return word;
}

}  // namespace

// The parent folder must exist, since opening the stream does not create it.
core::Result<void> write_test_model(const std::filesystem::path& path, const TestModelShape& shape) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return core::fail("cannot write " + path.string());
  Writer w(out, shape.seed);
  const int n = shape.n_state;
  w.i32(static_cast<std::int32_t>(kGgmlMagic));
  // The state size and head count appear twice, once for the encoder and once for the decoder, so
  // both have the same width.
  for (int value : {kVocab, kAudioCtx, n, shape.n_head, shape.n_audio_layer, kTextCtx, n, shape.n_head,
                    shape.n_text_layer, kMels, int(kF16)}) {
    w.i32(value);
  }
  // Mel filters: a plain triangular bank is enough for the model to see the audio's energy.
  w.i32(kMels);
  w.i32(kFft);
  std::vector<float> filters(std::size_t(kMels) * kFft, 0.0f);
  for (int m = 0; m < kMels; ++m) {
    // Spreads the centres over the bins, from 1 for the first band to 197 for the last. The
    // weights fall from 1 at the centre to 0.25 three bins away, and the loop bounds clip the
    // triangle at the edges.
    int centre = 1 + m * (kFft - 2) / kMels;
    for (int k = std::max(0, centre - 3); k <= std::min(kFft - 1, centre + 3); ++k) {
      filters[std::size_t(m) * kFft + k] = 1.0f - std::abs(k - centre) / 4.0f;
    }
  }
  w.bytes(filters.data(), filters.size() * 4);
  w.i32(kTextTokens);
  for (int i = 0; i < kTextTokens; ++i) {
    std::string text = token_text(i);
    // Each text is preceded by its length in bytes and has no terminator.
    w.i32(static_cast<std::int32_t>(text.size()));
    w.bytes(text.data(), text.size());
  }

  // The final false keeps this embedding in f32, although its values are random.
  w.tensor("encoder.positional_embedding", {n, kAudioCtx}, true, 0.0f, false);
  w.tensor("encoder.conv1.weight", {3, kMels, n}, true);
  w.tensor("encoder.conv1.bias", {1, n}, false);
  w.tensor("encoder.conv2.weight", {3, n, n}, true);
  w.tensor("encoder.conv2.bias", {1, n}, false);
  w.tensor("encoder.ln_post.weight", {n}, false, 1.0f);
  w.tensor("encoder.ln_post.bias", {n}, false);
  for (int layer = 0; layer < shape.n_audio_layer; ++layer) {
    write_block(w, "encoder.blocks." + std::to_string(layer) + ".", n, false);
  }
  w.tensor("decoder.positional_embedding", {n, kTextCtx}, true, 0.0f, false);
  w.tensor("decoder.token_embedding.weight", {n, kVocab}, true);
  w.tensor("decoder.ln.weight", {n}, false, 1.0f);
  w.tensor("decoder.ln.bias", {n}, false);
  for (int layer = 0; layer < shape.n_text_layer; ++layer) {
    write_block(w, "decoder.blocks." + std::to_string(layer) + ".", n, true);
  }
  // Stream errors stick, so one check after the closing flush covers every write above.
  out.close();
  if (!out) return core::fail("cannot write " + path.string());
  return {};
}

}  // namespace voice::testing
