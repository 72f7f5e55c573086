#pragma once

// One recorder's catalogue (the in-memory working copy, its file, its backup
// state; see Database.h), so that two recorders in one process keep theirs
// apart. The runtime owns one; its service thread and its backup thread bind
// themselves to it with a CatalogueScope, and every Database call made on
// such a thread works on that catalogue. A thread bound to none works on the
// process's own catalogue (programs and tests that run just one).
//
// Threads: a Catalogue is made and destroyed on its owner's thread, with no
// thread bound to it any more; a CatalogueScope lives on one thread.

#include <memory>

namespace QVLib {

class Catalogue {
  public:
    Catalogue();
    // Closes the working copy (nothing is written back: the owner's backup
    // thread took the last copy).
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

  private:
    friend class CatalogueScope;
    std::shared_ptr<void> state_;
};

// Binds the calling thread to the catalogue until the scope ends (scopes
// nest; the previous binding comes back).
class CatalogueScope {
  public:
    explicit CatalogueScope(Catalogue& catalogue);
    ~CatalogueScope();
    CatalogueScope(const CatalogueScope&) = delete;
    CatalogueScope& operator=(const CatalogueScope&) = delete;

  private:
    void* previous_;
};

}  // namespace QVLib
