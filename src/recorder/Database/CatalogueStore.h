#pragma once

// The storage side of one recorder's catalogue: the in-memory working copy,
// its file, its journal and backup state (see Database.h), and the locks that
// guard them. Catalogue (Catalogue.h) is this store together with the parts
// kept in memory beside it (the events); the Database handle and the
// operations below it work on the store alone, so they never depend on the
// parts built on top of them.
//
// Threads: a store is made and destroyed on its owner's thread, when no
// handle is open on it any more.

#include <memory>
#include <mutex>

namespace QVLib {

namespace detail {
struct CatalogueAccess;
}

class CatalogueStore {
  public:
    CatalogueStore();
    // Closes the working copy (nothing is written back: the owner's backup
    // thread took the last copy).
    virtual ~CatalogueStore();
    CatalogueStore(const CatalogueStore&) = delete;
    CatalogueStore& operator=(const CatalogueStore&) = delete;

  protected:
    // Database::create calls this once the file's schema is built, with the
    // catalogue lock held and before the working copy is made, so the parts
    // kept in memory read the catalogue that replaces the previous one.
    virtual void catalogueLoaded();

  private:
    friend struct detail::CatalogueAccess;
    // Guards the SQLite connections and everything the catalogue keeps in
    // memory: each handle holds it for its whole life.
    std::recursive_mutex mutex_;
    // Serialises journal writes and their removal; taken before mutex_.
    std::mutex journalMutex_;
    // One backup of this catalogue at a time; taken before the other two.
    std::mutex backupMutex_;
    std::shared_ptr<void> state_;
};

}  // namespace QVLib
