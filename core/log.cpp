#include "core/log.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace core {

spdlog::logger& log(std::string_view target) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::lock_guard guard(mutex);
  auto found = loggers.find(target);
  if (found != loggers.end()) return *found->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), spdlog::default_logger()->sinks().begin(),
                                                 spdlog::default_logger()->sinks().end());
  logger->set_level(spdlog::default_logger()->level());
  return *loggers.emplace(std::string(target), std::move(logger)).first->second;
}

}  // namespace core
