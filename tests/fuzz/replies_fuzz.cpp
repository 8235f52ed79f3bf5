// The readers of device replies on any answers (answers.h gives the input's format): they never
// read past a reply, whatever its length, bytes, sense or error.
#include <cstddef>
#include <cstdint>

#include "answers.h"
#include "readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vintrel::fuzz::AnsweringLibrary library(data, size);
  vintrel::fuzz::RunReaders(library);
  return 0;
}
