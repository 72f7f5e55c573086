// One store per kind of a recorder's resources: it owns the requests about
// them, holds the one list of that recorder that every window reads, applies
// a change and reports a typed outcome, and tells its observers through Qt
// signals. A window calls the store and observes it; it holds no request
// and reads no reply.
//
// After a change the recorder took, the store reads the list again: the
// recorder's list is the authority (it fills in Ids, defaults and notes). A
// removal leaves the list at once. A refresh while a list request runs
// replaces it: the newest request wins.
//
// Threads: main thread only; replies arrive there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>

#include "QVLib/Container/Container.h"
#include "bridge/requests/QVMHServer.h"
#include "viewer/recorder/StoreOutcome.h"

namespace Viewer::Recorder {

// The operations of one kind; a kind without one cannot do that change.
struct StoreOperations {
    Bridge::RecorderOperation list;
    std::optional<Bridge::RecorderOperation> add;
    std::optional<Bridge::RecorderOperation> update;
    std::optional<Bridge::RecorderOperation> remove;
    // Whether a change's body carries the resource's children (a user's
    // cameras).
    Bridge::RecorderRequest::Children bodyChildren = Bridge::RecorderRequest::Children::Without;
};

class ResourceStore : public QObject {
    Q_OBJECT
  public:
    enum class Change { Listed, Added, Updated, Removed };
    // Told once per call, before the observers' signal.
    using Done = std::function<void(const StoreOutcome& outcome)>;

    ResourceStore(std::shared_ptr<Bridge::QVMIServer> server, StoreOperations operations,
                  QObject* parent = nullptr);
    ~ResourceStore() override;
    ResourceStore(const ResourceStore&) = delete;
    ResourceStore& operator=(const ResourceStore&) = delete;

    // Reads the list from the recorder. A refresh that a newer one replaced
    // tells nothing: its list would be older than the newer one's.
    void refresh(Done done = {});
    // Takes a list that the recorder sent for another request of the same
    // list (the client's login), as if this store had asked.
    void takeListed(const QVLib::Container& list);
    void remove(int id, Done done = {});

    // A list arrived since the store was made.
    bool isLoaded() const { return loaded_; }
    bool isListing() const;
    // The last list request's outcome (done before any).
    const StoreOutcome& listOutcome() const { return listOutcome_; }
    // The requests under way.
    std::size_t jobCount() const { return jobs_.size(); }

    virtual int count() const = 0;
    virtual int idAt(int row) const = 0;
    // The row of the record with the Id; -1 when none has it.
    int rowOf(int id) const;

  signals:
    // The list changed (a list arrived, or a record left it).
    void listChanged();
    // A request ended; `id` is the record's (the new one's for Added, 0 for
    // Listed or when unknown).
    void finished(Viewer::Recorder::ResourceStore::Change change, int id,
                  const Viewer::Recorder::StoreOutcome& outcome);

  protected:
    // A list this store asked for arrived, before the store reads it; the
    // list may be changed (cut) here.
    virtual void received(QVLib::Container& /*list*/) {}
    // Reads the records of a list reply, in its order.
    virtual void readList(const QVLib::Container& list) = 0;
    virtual void forget(int id) = 0;

    // Sends a change whose body is the item written by `write`: for an
    // update, over a copy of the item the recorder listed with that Id, so
    // members the records do not model go back as they came.
    void change(Change change, int id, const std::function<void(QVLib::Container& item)>& write, Done done);

    const StoreOperations& operations() const { return operations_; }

    using Completion = std::function<void(const Bridge::RecorderReply& reply)>;
    // Starts a job the store owns until it ends; gives its serial.
    std::uint64_t start(Bridge::RecorderRequest request, Completion completion);
    // Tells `done`, then the observers.
    void report(Change change, int id, const StoreOutcome& outcome, const Done& done);

  private:
    void listed(const Bridge::RecorderReply& reply, const Done& done);

    struct OwnedJob {
        std::uint64_t serial;
        std::unique_ptr<Bridge::RecorderJob> job;
    };

    std::shared_ptr<Bridge::QVMIServer> server_;
    StoreOperations operations_;
    std::vector<OwnedJob> jobs_;
    std::uint64_t lastSerial_ = 0;
    std::uint64_t listSerial_ = 0;
    bool loaded_ = false;
    StoreOutcome listOutcome_;
    // The last list as the recorder sent it.
    QVLib::AutoContainer items_;
};

// The store of one kind of record (Records.h).
template <typename Record>
class ListStore : public ResourceStore {
  public:
    using ResourceStore::ResourceStore;

    const std::vector<Record>& records() const { return records_; }
    const Record* find(int id) const {
        const int row = rowOf(id);
        return row < 0 ? nullptr : &records_[static_cast<std::size_t>(row)];
    }
    int count() const override { return static_cast<int>(records_.size()); }
    int idAt(int row) const override {
        return row >= 0 && row < count() ? records_[static_cast<std::size_t>(row)].id : 0;
    }

    // A new resource (its Id is the recorder's to give).
    void add(const Record& record, Done done = {}) {
        Record added = record;
        added.id = 0;
        change(
            Change::Added, 0, [added](QVLib::Container& item) { added.writeTo(item); }, std::move(done));
    }
    // The record's resource takes the record's values.
    void update(const Record& record, Done done = {}) {
        change(
            Change::Updated, record.id, [record](QVLib::Container& item) { record.writeTo(item); },
            std::move(done));
    }

  protected:
    void readList(const QVLib::Container& list) override {
        records_.clear();
        records_.reserve(list.getChildren().size());
        for (const QVLib::Container* item : list.getChildren())
            if (std::optional<Record> record = Record::read(*item)) records_.push_back(std::move(*record));
    }
    void forget(int id) override {
        std::erase_if(records_, [id](const Record& record) { return record.id == id; });
    }

  private:
    std::vector<Record> records_;
};

}  // namespace Viewer::Recorder
