/*
 * Chooses the pass-through from the options and the build, and hands it out as a factory. The
 * emulator comes first, then an iSCSI address, then the system's own SCSI pass-through. Instances
 * from one factory share a single bus or session, which the factory's captures keep alive. A
 * trace, when asked for, is wrapped around that base factory last, so it works the same over each
 * backend.
 */
#include "library/backend.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/identity.h"
#include "emulator/library.h"
#include "emulator/profile.h"
#include "scsi/trace.h"

#ifdef VINTREL_HAVE_SG
#include "scsi/sg_passthrough.h"
#endif
#ifdef VINTREL_HAVE_ISCSI
#include "scsi/iscsi_passthrough.h"
#endif
#ifdef VINTREL_HAVE_SPTI
#include <memory>

#include "scsi/spti_passthrough.h"
#endif

namespace vintrel::library {
namespace {

using scsi::PassThroughFactory;

// An empty result means no backend, with the reason left in `error`. `backend` is filled on the
// way, even when no factory comes out, so that the caller can tell a failed state file from a
// refused option.
PassThroughFactory MakeBaseFactory(const Options& options, std::string& error, Backend& backend) {
  volumes::DriveDevices& driveDevices = backend.driveDevices;
  if (options.simulate) {
    // The drives' block devices are the disks' images (or the profile's); a state file keeps
    // the library's contents.
    std::shared_ptr<emulator::EmulatedBus> bus;
    PassThroughFactory factory;
    if (!options.statePath.empty()) {
      emulator::StatefulEmulator made =
          emulator::MakeStatefulEmulator(options.profile, options.statePath, error);
      // Copied before the check for an empty factory below, so a write failure still reaches the
      // caller. `unsavedState` is replaced only by a callable one, which keeps the default that
      // answers "".
      backend.failed = made.writeFailed;
      if (made.unsaved) backend.unsavedState = made.unsaved;
      bus = made.bus;
      factory = made.factory;
    } else {
      auto profile = emulator::LoadProfile(options.profile, error);
      if (!profile) return {};
      bus = std::make_shared<emulator::EmulatedBus>(std::move(*profile));
      factory = emulator::MakeEmulatorFactory(bus);
    }
    if (!factory || !bus) return {};
    for (const std::string& warning : bus->profile().warnings)
      std::fprintf(stderr, "%s\n", warning.c_str());
    // Holds the bus by shared pointer, so the lookup works on the same emulated library as the
    // factory and stays valid after this method returns.
    driveDevices = [bus](int drive) { return bus->DriveDevice(drive); };
    return factory;
  }
  // `driveDevices` is not set on this path, so no block devices are named for drives reached over
  // iSCSI.
  if (!options.iscsiUrl.empty()) {
#ifdef VINTREL_HAVE_ISCSI
    const auto address = scsi::ParseIscsiUrl(options.iscsiUrl, error);
    if (!address) return {};
    // One session for every instance, opened at the first command.
    auto session = std::make_shared<scsi::IscsiSession>(*address, scsi::IscsiSystem());
    return [session]() -> std::unique_ptr<scsi::PassThrough> {
      return std::make_unique<scsi::IscsiPassThrough>(session);
    };
#else
    error = "this build has no iSCSI backend";
    return {};
#endif
  }
#ifdef VINTREL_HAVE_SG
  // Every instance reaches the same devices: one open node per target, one message per node.
  scsi::SgSystem system;
  system.groupName = scsi::GroupDatabaseName;
  auto bus = std::make_shared<scsi::SgBus>(std::move(system));
  // The drives sit beside the library on its adapter, at the IDs its INQUIRY names.
  driveDevices = [](int drive) -> std::string {
    // LibraryIdentity is read at each call, not when the lambda is made, because the library is
    // identified through the factory this method returns. An ID of -1, as drive 2 has unless the
    // library has exactly two drives, gives an empty name.
    const int16_t id = drive == 1   ? LibraryIdentity.drive1ScsiId
                       : drive == 2 ? LibraryIdentity.drive2ScsiId
                                    : -1;
    if (drive > LibraryIdentity.driveCount || id < 0) return {};
    return volumes::ScsiBlockDevice({}, LibraryIdentity.hostAdapter, id);
  };
  return [bus]() -> std::unique_ptr<scsi::PassThrough> {
    return std::make_unique<scsi::SgPassThrough>(bus);
  };
#elif defined(VINTREL_HAVE_SPTI)
  auto bus = std::make_shared<scsi::SptiBus>(scsi::WindowsSptiSystem());
  return [bus]() -> std::unique_ptr<scsi::PassThrough> {
    return std::make_unique<scsi::SptiPassThrough>(bus);
  };
#else
  error = "there is no SCSI pass-through on this system; use --simulate";
  return {};
#endif
}

}  // namespace

PassThroughFactory MakePassThroughFactory(const Options& options, std::string& error) {
  return MakeBackend(options, error).factory;
}

Backend MakeBackend(const Options& options, std::string& error) {
  if (!FilesApart(options, error)) return {};
  Backend backend;
  PassThroughFactory base = MakeBaseFactory(options, error, backend);
  // Returns `backend` rather than an empty one, since its `failed` flag separates a state that
  // cannot be written from a refused option.
  if (!base) return backend;
  backend.factory = base;
  if (options.tracePath.empty()) return backend;
  scsi::TracePassThrough::Stream stream =
      scsi::TracePassThrough::OpenStream(options.tracePath, error);
  // A trace that cannot be opened gives up the finished backend as well; `failed` is then false,
  // which counts as a refusal.
  if (!stream) return {};
  // Each call makes a new base instance inside its own tracer, while all the tracers write to the
  // one stream opened above.
  backend.factory = [base, stream]() -> std::unique_ptr<scsi::PassThrough> {
    return std::make_unique<scsi::TracePassThrough>(stream, base());
  };
  return backend;
}

// The address without anything after the user's name in its user part: a password never
// leaves with a report, whatever the address held.
std::string WithoutPassword(const std::string& url) {
  const std::size_t start = url.find("://") == std::string::npos ? 0 : url.find("://") + 3;
  const std::size_t at = url.find('@', start);
  if (at == std::string::npos) return url;
  const std::size_t secret = url.find_first_of("%:", start);
  if (secret == std::string::npos || secret > at) return url;
  return url.substr(0, secret) + url.substr(at);
}

std::string BackendDescription(const Options& options) {
  std::string text =
      options.simulate ? "the emulated library, profile " +
                             (options.profile.empty() ? std::string("two-drive") : options.profile)
      : !options.iscsiUrl.empty() ? "iSCSI, " + WithoutPassword(options.iscsiUrl)
                                  : std::string("the Linux SCSI-generic driver");
  if (!options.statePath.empty()) text += ", state file " + options.statePath;
  if (!options.tracePath.empty()) text += ", trace " + options.tracePath;
  return text;
}

}  // namespace vintrel::library
