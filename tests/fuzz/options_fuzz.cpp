// The command line on any arguments: NUL bytes split the input into arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "library/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back().push_back(static_cast<char>(data[i]));
  }
  std::string error;
  vintrel::library::ParseOptions(args, error);
  return 0;
}
