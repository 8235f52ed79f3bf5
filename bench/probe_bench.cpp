// How long the probe of a ready drive takes: libblkid over a disk image through a read-only loop
// device (as the emulated drives show their disks), and over the image file itself.
//
//   bench/probe [IMAGE]     (default: an 8 MiB ext4 image made by scripts/make-disk-image)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/media.h"
#include "identity/probe.h"

using Clock = std::chrono::steady_clock;

namespace {

void Measure(const char* what, const std::string& device) {
  std::vector<double> ms;
  for (int i = 0; i < 200; ++i) {
    const auto started = Clock::now();
    const auto probed = vintrel::identity::ProbeDisk(device);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    if (!probed.Found()) {
      std::fprintf(stderr, "probe_bench: %s: %s\n", device.c_str(), probed.Summary().c_str());
      return;
    }
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-28s median %6.3f ms   p99 %6.3f ms   max %6.3f ms\n", what, ms[ms.size() / 2],
              ms[ms.size() * 99 / 100], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: probe_bench IMAGE\n");
    return 2;
  }
  const std::string image = argv[1];
  Measure("probe of the image file", image);
  vintrel::emulator::LoopDevice loop;
  std::string error;
  if (loop.Attach(image, error))
    Measure("probe of a loop device", loop.device());
  else
    std::printf("no loop device: %s\n", error.c_str());
  return 0;
}
