#pragma once

// One recorder's catalogue (the in-memory working copy, its file, its backup
// state; see Database.h), so that two recorders in one process keep theirs
// apart. The runtime owns one and hands it to whatever reads or writes the
// catalogue: every Database handle and catalogue operation names the
// catalogue it works on.
//
// Threads: a Catalogue is made and destroyed on its owner's thread, when no
// handle is open on it any more.
//
// Callers not yet handed their catalogue still reach one through
// currentCatalogue(): the catalogue a CatalogueScope bound the calling thread
// to, else the process's own. Both go once every caller is handed its
// catalogue.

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

// The catalogue bound to the calling thread, else the process's own.
Catalogue& currentCatalogue();

// Binds the calling thread to the catalogue until the scope ends (scopes
// nest; the previous binding comes back).
class CatalogueScope {
  public:
    explicit CatalogueScope(Catalogue& catalogue);
    ~CatalogueScope();
    CatalogueScope(const CatalogueScope&) = delete;
    CatalogueScope& operator=(const CatalogueScope&) = delete;

  private:
    Catalogue* previous_;
};

}  // namespace QVLib
