/*
 * Writes a small test model by running a Python script as a child process, with the requested
 * shape passed as command-line options.
 */
#include "kg/test_support/tiny_model.h"

#include "core/child_process.h"

namespace kg::testing {

core::Result<void> make_tiny_model(const std::filesystem::path& folder, const TinyModelShape& shape) {
  QV_TRY(core::ChildOutcome outcome,
         core::run_child({"/usr/bin/python3", QUORVANE_MAKE_BERT_MODEL, QUORVANE_BERT_VOCAB, folder.string(), "--hidden",
                          std::to_string(shape.hidden), "--heads", std::to_string(shape.heads), "--layers",
                          std::to_string(shape.layers), "--width", std::to_string(shape.width), "--seed",
                          std::to_string(shape.seed)},
                         {.deadline = std::chrono::minutes(5)}));
  // A script that does not succeed becomes an error carrying the child's err text, so the calling
  // test can show the cause.
  if (!outcome.succeeded()) return core::fail("make_bert_model.py failed: " + outcome.err);
  return {};
}

}  // namespace kg::testing
