#pragma once

// One recorder's catalogue (the in-memory working copy, its file, its backup
// state; see Database.h), so that two recorders in one process keep theirs
// apart. The runtime owns one and hands it to whatever reads or writes the
// catalogue: every Database handle and catalogue operation names the
// catalogue it works on.
//
// Threads: a Catalogue is made and destroyed on its owner's thread, when no
// handle is open on it any more.

#include <memory>

namespace QVLib {

namespace detail {
struct CatalogueAccess;
}

class Catalogue {
  public:
    Catalogue();
    // Closes the working copy (nothing is written back: the owner's backup
    // thread took the last copy).
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

  private:
    friend struct detail::CatalogueAccess;
    std::shared_ptr<void> state_;
};

}  // namespace QVLib
