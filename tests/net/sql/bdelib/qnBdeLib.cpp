// The outside library of the tests: answers "<path>|<bias>|<count>" as a
// length-prefixed text, cut at 255 characters like its input.
#include <cstring>
#include <string>

extern "C" void qnBdeSql(unsigned char* Result, const unsigned char* Path, int Bias, int Count) {
  std::string text(reinterpret_cast<const char*>(Path) + 1, Path[0]);
  text += "|" + std::to_string(Bias) + "|" + std::to_string(Count);
  if (text.size() > 255) text.resize(255);
  Result[0] = static_cast<unsigned char>(text.size());
  std::memcpy(Result + 1, text.data(), text.size());
}
