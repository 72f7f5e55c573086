#pragma once

// The process-wide recursive mutex that guards the catalogue's SQLite
// connection, the event cache and the event id counter. Internal to the
// catalogue: other code holds it through a QVLib::Database handle.

#include <mutex>

namespace QVLib::detail {

std::recursive_mutex& catalogueMutex();

}  // namespace QVLib::detail
