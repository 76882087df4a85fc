// Where the desktop program keeps its own files: desktop.log, the store quorvane.db and queue-images.
// Every other file of the program lives under ~/.quorvane and does not follow the override.
#pragma once

#include <filesystem>

namespace desktop {

// QUORVANE_DATA_DIR when it is valid UTF-8 and not blank after trimming (used untrimmed); otherwise
// ".quorvane" in HOME ("/tmp" when HOME is unset or not UTF-8). Reads the environment only: creates
// and checks nothing, never fails, callable from any thread.
std::filesystem::path data_dir();

}  // namespace desktop
