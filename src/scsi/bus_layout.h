#pragma once
// What the bus reads answer, for a backend that keeps its adapters in a map by number, each with
// a map of its targets by id: counts from the highest numbers, so that sparse numbers leave empty
// adapters and ids rather than hiding the last ones.

#include <map>

namespace vintrel::scsi {

// One more than the highest adapter number, 0 with none.
template <typename Adapter>
int AdapterCountOf(const std::map<int, Adapter>& adapters) {
  return adapters.empty() ? 0 : adapters.rbegin()->first + 1;
}

// One more than the highest target id of the adapter `number`, 0 where it has none or there is
// no such adapter. `targets` picks the adapter's targets.
template <typename Adapter, typename Targets>
int TargetCountOf(const std::map<int, Adapter>& adapters, int number, Targets targets) {
  const auto it = adapters.find(number);
  if (it == adapters.end() || targets(it->second).empty()) return 0;
  return targets(it->second).rbegin()->first + 1;
}

// The adapter's own id where it tells one that none of its targets uses, else -1: the scan
// passes the own id over, and a target there must not be passed over with it.
template <typename Targets>
int OwnIdOf(int ownId, const Targets& targets) {
  return ownId >= 0 && !targets.count(ownId) ? ownId : -1;
}

}  // namespace vintrel::scsi
