// Fetching the embedding model from the model hub into the local cache, once.
//
// The hub's model-information answer for the pinned revision gives every file's size and digest; each
// file streams into a staging folder, never past its declared size, and is checked before it counts. Only
// a complete, checked set of files is moved into place (one folder rename), so a cut connection or a bad
// file leaves nothing behind that a later start could load.
//
// Thread-safe: calls are independent; two processes fetching at once each stage their own copy and the
// first rename wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace kg {

struct ModelSource {
  std::string hub_url;   // "https://huggingface.co"
  std::string repo;      // "BAAI/bge-small-en-v1.5"
  std::string revision;  // a commit of the repository, so the files never change under us
  std::vector<std::string> files;
};

// No file of a text-embedding model this program runs comes near this; a larger declared size is refused.
inline constexpr std::uint64_t kMaxModelFileBytes = 256ull << 20;

// The folder the source's files live in once fetched: cache/models--<owner>--<name>/<revision>.
std::filesystem::path model_folder(const std::filesystem::path& cache, const ModelSource& source);

// Checks a staged copy before it is moved into place (for instance that the model loads and answers
// vectors of the right width); an error leaves nothing in place.
using StagedCheck = std::function<core::Result<void>(const std::filesystem::path& staged_folder)>;

// The model's folder: at once when it is in the cache, else after fetching it. Fails with the reason
// (the hub unreachable, a file missing from the answer, a size or digest that does not match, a cut
// transfer, the check refusing the files); nothing is left in the cache then.
core::Result<std::filesystem::path> fetch_model(const ModelSource& source, const std::filesystem::path& cache,
                                                const StagedCheck& check = {});

}  // namespace kg
