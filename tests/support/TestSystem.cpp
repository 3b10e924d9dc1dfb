/*
 * Makes a temporary folder by trying random names until one is new.
 */
#include "tests/support/TestSystem.h"

#include <filesystem>
#include <random>
#include <stdexcept>

#include "uses/VX.Paths.h"

namespace vxtest {

std::string MakeTempFolder(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path folder =
        fs::temp_directory_path() / (prefix + std::to_string(random() % 1000000000));
    // False means that the folder already exists, so another name is tried; other failures throw
    // at once.
    if (fs::create_directory(folder)) return vx::UTF8FromPath(folder);
  }
  throw std::runtime_error("cannot make a temporary folder");
}

}  // namespace vxtest
