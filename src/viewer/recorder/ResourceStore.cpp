#include "viewer/recorder/ResourceStore.h"

#include <algorithm>
#include <string>
#include <utility>

namespace Viewer::Recorder {

using Bridge::RecorderReply;
using Bridge::RecorderRequest;

ResourceStore::ResourceStore(std::shared_ptr<Bridge::QVMIServer> server, StoreOperations operations,
                             QObject* parent)
    : QObject(parent),
      server_(std::move(server)),
      operations_(operations),
      items_(QVLib::Container::create()) {}

// The jobs go with the store: each cancels, and no completion follows.
ResourceStore::~ResourceStore() = default;

bool ResourceStore::isListing() const {
    return std::any_of(jobs_.begin(), jobs_.end(),
                       [this](const OwnedJob& owned) { return owned.serial == listSerial_; });
}

int ResourceStore::rowOf(int id) const {
    for (int row = 0; row < count(); ++row)
        if (idAt(row) == id) return row;
    return -1;
}

std::uint64_t ResourceStore::start(RecorderRequest request, Completion completion) {
    if (!server_) return 0;
    const std::uint64_t serial = ++lastSerial_;
    jobs_.push_back({serial, server_->job(std::move(request))});
    Bridge::RecorderJob* job = jobs_.back().job.get();
    // The completion takes its job out of the list first: the job may then
    // go (its completion may destroy it) and a handler may start others.
    job->start([this, serial, completion = std::move(completion)](const RecorderReply& reply) {
        const auto found = std::find_if(jobs_.begin(), jobs_.end(),
                                        [serial](const OwnedJob& owned) { return owned.serial == serial; });
        std::unique_ptr<Bridge::RecorderJob> done;
        if (found != jobs_.end()) {
            done = std::move(found->job);
            jobs_.erase(found);
        }
        completion(reply);
    });
    return serial;
}

void ResourceStore::report(Change change, int id, const StoreOutcome& outcome, const Done& done) {
    if (done) done(outcome);
    emit finished(change, id, outcome);
}

void ResourceStore::refresh(Done done) {
    // The newest list wins: the one under way goes, unanswered.
    if (listSerial_ != 0)
        std::erase_if(jobs_, [this](const OwnedJob& owned) { return owned.serial == listSerial_; });
    listSerial_ = start(RecorderRequest(operations_.list),
                        [this, done = std::move(done)](const RecorderReply& reply) { listed(reply, done); });
}

void ResourceStore::listed(const RecorderReply& reply, const Done& done) {
    listSerial_ = 0;
    listOutcome_ = StoreOutcome::of(reply);
    if (listOutcome_.ok() && reply.list == nullptr) {
        listOutcome_.error = StoreError::InvalidReply;
        listOutcome_.text = QString::fromLatin1(Bridge::ReplyFields::kInvalidResponse);
    }
    // A failed list keeps the records the store had.
    if (listOutcome_.ok()) {
        received(*reply.list);
        takeListed(*reply.list);
    }
    report(Change::Listed, 0, listOutcome_, done);
}

void ResourceStore::takeListed(const QVLib::Container& list) {
    QVLib::AutoContainer items = QVLib::Container::create();
    for (const QVLib::Container* child : list.getChildren()) {
        QVLib::Container* copy = items->createChild();
        copy->copyParams(child);
        for (const QVLib::Container* grandchild : child->getChildren())
            copy->createChild()->copyParams(grandchild);
    }
    items_ = std::move(items);
    readList(*items_);
    loaded_ = true;
    emit listChanged();
}

void ResourceStore::remove(int id, Done done) {
    if (!operations_.remove || rowOf(id) < 0) {
        report(Change::Removed, id, {StoreError::Unknown, tr("No such resource"), std::nullopt}, done);
        return;
    }
    RecorderRequest request(*operations_.remove);
    request.resourceId = std::to_string(id);
    start(std::move(request), [this, id, done = std::move(done)](const RecorderReply& reply) {
        const StoreOutcome outcome = StoreOutcome::of(reply);
        if (outcome.ok()) {
            forget(id);
            emit listChanged();
        }
        report(Change::Removed, id, outcome, done);
        if (outcome.ok()) refresh();
    });
}

void ResourceStore::change(Change change, int id, const std::function<void(QVLib::Container& item)>& write,
                           Done done) {
    const std::optional<Bridge::RecorderOperation> operation =
        change == Change::Added ? operations_.add : operations_.update;
    QVLib::AutoContainer item = QVLib::Container::create();
    if (change == Change::Updated) {
        const QVLib::Container* listed = items_->findChild(QVLib::ParamName::Id, std::to_string(id));
        if (listed == nullptr || !operation) {
            report(change, id, {StoreError::Unknown, tr("No such resource"), std::nullopt}, done);
            return;
        }
        item->copyParams(listed);
        for (const QVLib::Container* child : listed->getChildren()) item->createChild()->copyParams(child);
    } else if (!operation) {
        report(change, id, {StoreError::Unknown, tr("No such resource"), std::nullopt}, done);
        return;
    }
    write(*item);
    RecorderRequest request(*operation, RecorderRequest::containerBody(item.get(), operations_.bodyChildren));
    if (change == Change::Updated) request.resourceId = std::to_string(id);
    start(std::move(request), [this, change, id, done = std::move(done)](const RecorderReply& reply) {
        const StoreOutcome outcome = StoreOutcome::of(reply);
        report(change, change == Change::Added ? reply.id : id, outcome, done);
        if (outcome.ok()) refresh();
    });
}

}  // namespace Viewer::Recorder
