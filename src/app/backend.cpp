/*
 * Picks a base factory by the simulate option and, when a trace path is given, wraps it so that
 * each pass-through it makes is handed to a tracer. An empty factory, its reason in `error`, is
 * returned before any trace file is opened.
 */
#include "app/backend.h"

#include "scsi/trace.h"

namespace vintrel::app {
namespace {

PassThroughFactory MakeBaseFactory(const Options& options, std::string& error) {
  if (options.simulate) {
    error = "the emulated library is not built yet";
    return {};
  }
  error = "the SCSI-generic backend is not built yet";
  return {};
}

}  // namespace

PassThroughFactory MakePassThroughFactory(const Options& options, std::string& error) {
  PassThroughFactory base = MakeBaseFactory(options, error);
  if (!base || options.tracePath.empty()) return base;
  scsi::TracePassThrough::Stream stream =
      scsi::TracePassThrough::OpenStream(options.tracePath, error);
  if (!stream) return {};
  // The stream is opened once, above, and captured, so calling the factory again does not reopen
  // the file.
  return [base, stream]() -> std::unique_ptr<scsi::PassThrough> {
    return std::make_unique<scsi::TracePassThrough>(stream, base());
  };
}

}  // namespace vintrel::app
