#pragma once
// The disk catalogue a program opens from its options, and the library as the catalogue knows it.

#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "library/options.h"

namespace vintrel::library {

// --catalog FILE; else with --simulate a catalogue of this run alone, so that a demonstration
// never mixes with a real library; else the user's (catalog::DefaultLocation). Nothing, with
// `problem` one line naming the file and the reason, when it cannot serve.
std::unique_ptr<catalog::Catalog> OpenCatalogFor(const Options& options, std::string& problem);

// The library found at start-up (LibraryIdentity): its vendor, product and unit serial number,
// and the address the options reach it at: "emulated", "sg H:ID", or the iSCSI target without
// its user. The catalogue knows a library with a serial number by it wherever it is reached.
catalog::LibraryKey LibraryKeyFor(const Options& options);

}  // namespace vintrel::library
