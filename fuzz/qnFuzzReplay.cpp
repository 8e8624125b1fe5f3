// Runs the files of a fuzz target's corpus through it once, without the
// fuzzer: "qn_fuzz_replay TARGET PATH...", a path being a file or a folder
// of files. A fault aborts the process (a sanitizer report, an escaping
// exception, a failed check); a clean replay answers 0. The targets' entries
// are compiled under names of their own (see fuzz/CMakeLists.txt) and listed
// in the generated table QnFuzzTargets.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/qnFuzzTargets.h"

namespace {

std::vector<std::filesystem::path> Files(const std::filesystem::path& Path) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(Path)) {
    for (const auto& entry : std::filesystem::directory_iterator(Path))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(Path);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TARGET PATH...\n", argv[0]);
    return 2;
  }
  const TQnFuzzTarget* target = nullptr;
  for (const TQnFuzzTarget& t : QnFuzzTargets)
    if (std::strcmp(t.Name, argv[1]) == 0) target = &t;
  if (!target) {
    std::fprintf(stderr, "no fuzz target %s\n", argv[1]);
    return 2;
  }
  // Targets may change the working folder as they start.
  std::vector<std::filesystem::path> paths;
  for (int i = 2; i < argc; ++i) paths.push_back(std::filesystem::absolute(argv[i]));
  if (target->Initialize(&argc, &argv) != 0) return 1;
  std::size_t count = 0;
  for (const std::filesystem::path& path : paths) {
    for (const std::filesystem::path& file : Files(path)) {
      std::ifstream in(file, std::ios::binary);
      const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::fprintf(stderr, "%s\n", file.c_str());
      target->TestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
      ++count;
    }
  }
  std::fprintf(stderr, "%zu inputs of %s replayed\n", count, target->Name);
  return count > 0 ? 0 : 1;
}
