// The numbered requests to a recorder's REST API: get one resource, list
// resources as Containers, add, update and remove one.
//
// Each request object serves one operation. Started, it looks its number up
// in the recorder API description, fills the URL template from a context
// Container, sends it through a loader of the QVUrlLoaderFactory and reports
// the outcome once: to the completion callback given to the start, or
// without one to its delegate. Then it closes itself; a closed request
// answers a start with -2. While a request is in flight its loader holds it,
// so the caller may drop its own reference at once.
//
// Start results: 0 sent; -1 already in flight; -2 no recorder Container or
// device API ("missing api"); -3 the number is not in the description
// ("missing request"); -4 no loader made ("loader is not created"); -10 a
// dictionary that cannot be written as JSON.
//
// Threads: main thread only; the loaders report on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "bridge/loaders/UrlLoader.h"

class QVariant;

namespace QVLib {
struct Request;
}

namespace Bridge {

class QVUrlLoaderFactory;
using LoaderFactoryPtr = std::shared_ptr<const QVUrlLoaderFactory>;

// An error or message text; none for success or when nobody gave one.
using OptionalText = std::optional<std::string>;

// Reply members as the recorder writes them, every scalar a text.
struct ReplyFields {
    // True when, after leading blanks, an optional sign and leading zeros,
    // the first character is t, T, y, Y or a digit 1 to 9.
    static bool readBool(const std::string& text);
    // Leading decimal digits with an optional sign; 0 when there are none
    // (clamped to the int range).
    static int readInt(const std::string& text);
    // The text of a JSON reader error code.
    static std::string parserErrorText(int code);
    // A loader failure as one text.
    static std::string loaderErrorText(const LoaderError& error);
};

// What every request shares: the recorder Container, its number, the loader
// in flight. Subclasses report; this class sends and closes.
class RecorderRequestBase : public QVUrlLoaderCallback,
                            public std::enable_shared_from_this<RecorderRequestBase> {
  public:
    RecorderRequestBase(const RecorderRequestBase&) = delete;
    RecorderRequestBase& operator=(const RecorderRequestBase&) = delete;
    ~RecorderRequestBase() override;

    int requestName() const { return requestName_; }
    bool isInFlight() const { return loader_ != nullptr; }
    bool isClosed() const { return !server_; }
    // The loader in flight (for tests and diagnostics); none otherwise.
    const UrlLoaderPtr& loader() const { return loader_; }

    void urlLoaderComplete(QVIObjCUrlLoader& loader) final;
    void urlLoaderDidFailWithError(QVIObjCUrlLoader& loader, const LoaderError& error) final;

  protected:
    RecorderRequestBase(QVLib::Container* server, LoaderFactoryPtr loaders, int requestName);

    // Steps 1 to 3 of a start: 0 with the template in `request`, or the
    // negative result with the text for the caller in `failure`.
    int prepare(const char* reentryLogged, const char* reentryGiven, bool logNumber, const char* missingText,
                QVLib::Request& request, std::string& failure) const;
    // Makes the loader for the filled template and starts it. The body text
    // (or, without one, the raw bytes) is sent as given, never searched for
    // placeholders. 0, or -4 when no loader was made.
    int send(const QVLib::Request& request, const QVLib::Container* context, const std::string& body = {},
             const std::vector<uint8_t>& rawBody = {});
    // The delegate goes, a pending callback hears the cancel text, the
    // loader is detached and cancelled, the recorder Container released.
    void closeRequest();

    virtual void replied(QVIObjCUrlLoader& loader) = 0;
    virtual void failed(const LoaderError& error, QVIObjCUrlLoader& loader) = 0;
    virtual void dropDelegate() = 0;
    virtual void cancelPending() = 0;

    QVLib::AutoContainer server_;
    LoaderFactoryPtr loaders_;
    int requestName_;
    UrlLoaderPtr loader_;
};

class QVMIGetRequest;
class QVMIListRequest;
class QVMIAddRequest;
class QVMIUpdateRequest;
class QVMIRemoveRequest;

// Completion callbacks. The JSON value (a QVariantMap or QVariantList of
// texts, see JsonParser) and the bytes live for the call only. A reply of
// another form than the request expects (a bare value or null where an object
// or a list is due, an object where a list is due) is a failure with a text.
using GetBlock = std::function<void(QVMIGetRequest& request, const OptionalText& text, const QVariant* value,
                                    const std::vector<uint8_t>* bytes)>;
using ListBlock =
    std::function<void(QVMIListRequest& request, const OptionalText& text, QVLib::Container* list)>;
using AddBlock = std::function<void(QVMIAddRequest& request, int id, const OptionalText& text)>;
using UpdateBlock = std::function<void(QVMIUpdateRequest& request, const OptionalText& text)>;
using RemoveBlock = std::function<void(QVMIRemoveRequest& request, const OptionalText& text)>;

class QVMIListRequestDelegate {
  public:
    virtual ~QVMIListRequestDelegate() = default;
    // The list lives for the call; a receiver that keeps it takes a reference.
    virtual void OnListRequestDone(QVMIListRequest& request, QVLib::Container* list) = 0;
    virtual void OnListRequestFailed(QVMIListRequest& request, const OptionalText& text) = 0;
};

class QVMIAddRequestDelegate {
  public:
    virtual ~QVMIAddRequestDelegate() = default;
    virtual void OnAddRequestDone(QVMIAddRequest& request, int id) = 0;
    virtual void OnAddRequestFailed(QVMIAddRequest& request, const OptionalText& text) = 0;
};

class QVMIUpdateRequestDelegate {
  public:
    virtual ~QVMIUpdateRequestDelegate() = default;
    virtual void OnUpdateRequestDone(QVMIUpdateRequest& request) = 0;
    virtual void OnUpdateRequestFailed(QVMIUpdateRequest& request, const OptionalText& text) = 0;
};

class QVMIRemoveRequestDelegate {
  public:
    virtual ~QVMIRemoveRequestDelegate() = default;
    // The removed id is not kept: `id` is always -1.
    virtual void OnRemoveRequestDone(QVMIRemoveRequest& request, int id) = 0;
    virtual void OnRemoveRequestFailed(QVMIRemoveRequest& request, const OptionalText& text) = 0;
};

class QVMIGetRequest {
  public:
    virtual ~QVMIGetRequest() = default;
    // The recorder Container is the context.
    virtual int getResourceWithBlock(GetBlock block) = 0;
    // The given Container (built below the recorder Container) is the context.
    virtual int getResourceWithContainer(QVLib::Container* context, GetBlock block) = 0;
    virtual void close() = 0;
};

class QVMIListRequest {
  public:
    virtual ~QVMIListRequest() = default;
    virtual int listResources() = 0;
    virtual int listResourcesWithBlock(ListBlock block) = 0;
    virtual void close() = 0;
};

class QVMIAddRequest {
  public:
    virtual ~QVMIAddRequest() = default;
    virtual int addResource(const QVLib::Container* resource) = 0;
    virtual int addResourceWithBlock(const QVLib::Container* resource, AddBlock block) = 0;
    // The body is the Container's JSON form, with its children when asked.
    enum class Children { Without, With };
    virtual int addResourceWithBlock(const QVLib::Container* resource, AddBlock block, Children children) = 0;
    // The body is the object (a QVariantMap) written as compact JSON.
    virtual int addDictionaryWithBlock(const QVariant& dictionary, AddBlock block) = 0;
    virtual int addBodyWithBlock(const std::string& body, AddBlock block) = 0;
    virtual void close() = 0;
};

class QVMIUpdateRequest {
  public:
    virtual ~QVMIUpdateRequest() = default;
    enum class Children { Without, With };
    // The resource gives only its Id, for "{1}"; the body is its JSON form.
    virtual int updateResource(const QVLib::Container* resource) = 0;
    virtual int updateResourceWithBlock(const QVLib::Container* resource, UpdateBlock block) = 0;
    virtual int updateResourceWithBlock(const QVLib::Container* resource, UpdateBlock block,
                                        Children children) = 0;
    virtual int updateResourceWithBody(const QVLib::Container* resource, const std::string& body) = 0;
    virtual int updateResourceWithBody(const QVLib::Container* resource, const std::string& body,
                                       UpdateBlock block) = 0;
    // The text is sent when not empty, else the raw bytes.
    virtual int updateResourceWithBody(const QVLib::Container* resource, const std::string& body,
                                       const std::vector<uint8_t>& rawBody, UpdateBlock block) = 0;
    virtual void close() = 0;
};

class QVMIRemoveRequest {
  public:
    virtual ~QVMIRemoveRequest() = default;
    virtual int removeResource(int id) = 0;
    virtual int removeResourceWithBlock(int id, RemoveBlock block) = 0;
    virtual void close() = 0;
};

class QVMHGetRequest final : public RecorderRequestBase, public QVMIGetRequest {
  public:
    static std::shared_ptr<QVMHGetRequest> initWithServer(QVLib::Container* server, LoaderFactoryPtr loaders,
                                                          int requestName);
    QVMHGetRequest(QVLib::Container* server, LoaderFactoryPtr loaders, int requestName);
    ~QVMHGetRequest() override;

    int getResourceWithBlock(GetBlock block) override;
    int getResourceWithContainer(QVLib::Container* context, GetBlock block) override;
    void close() override { closeRequest(); }

    // Whether an object without members ("{}") is an answer: only for the
    // resources the recorder reports that way when they are empty (a
    // camera's motion areas). Otherwise it fails as an invalid response.
    enum class EmptyObject { Invalid, Answer };
    void setEmptyObject(EmptyObject rule) { emptyObject_ = rule; }

  private:
    void replied(QVIObjCUrlLoader& loader) override;
    void failed(const LoaderError& error, QVIObjCUrlLoader& loader) override;
    void dropDelegate() override {}
    void cancelPending() override;

    GetBlock block_;
    EmptyObject emptyObject_ = EmptyObject::Invalid;
};

class QVMHListRequest final : public RecorderRequestBase, public QVMIListRequest {
  public:
    static std::shared_ptr<QVMHListRequest> initWithServer(QVLib::Container* server, LoaderFactoryPtr loaders,
                                                           std::shared_ptr<QVMIListRequestDelegate> delegate,
                                                           int requestName);
    QVMHListRequest(QVLib::Container* server, LoaderFactoryPtr loaders,
                    std::shared_ptr<QVMIListRequestDelegate> delegate, int requestName);
    ~QVMHListRequest() override;

    int listResources() override { return listResourcesWithBlock(nullptr); }
    int listResourcesWithBlock(ListBlock block) override;
    void close() override { closeRequest(); }

    // Appends to `list` one child per element of the array (a QVariantList),
    // each filled by containerFromDict; elements that are not objects are
    // skipped.
    static void childrenFromArray(QVLib::Container* list, const QVariant& array);
    // Stores every member whose name is a parameter key (exact match) as its
    // text; a "children" array fills the Container's children the same way.
    // Other members, and values that are objects or arrays, are dropped.
    static void containerFromDict(QVLib::Container* container, const QVariant& object);

    static constexpr const char* kServerError = "The Server reported an error. Please try again later.";
    static constexpr const char* kInvalidResponse = "Invalid response";
    static constexpr const char* kJsonContentType = "application/json";

  private:
    void replied(QVIObjCUrlLoader& loader) override;
    void failed(const LoaderError& error, QVIObjCUrlLoader& loader) override;
    void dropDelegate() override { delegate_.reset(); }
    void cancelPending() override;
    void report(const OptionalText& blockText, const OptionalText& delegateText, QVLib::Container* list);

    std::shared_ptr<QVMIListRequestDelegate> delegate_;
    ListBlock block_;
};

class QVMHAddRequest final : public RecorderRequestBase, public QVMIAddRequest {
  public:
    static std::shared_ptr<QVMHAddRequest> initWithServer(QVLib::Container* server, LoaderFactoryPtr loaders,
                                                          std::shared_ptr<QVMIAddRequestDelegate> delegate,
                                                          int requestName);
    QVMHAddRequest(QVLib::Container* server, LoaderFactoryPtr loaders,
                   std::shared_ptr<QVMIAddRequestDelegate> delegate, int requestName);
    ~QVMHAddRequest() override;

    int addResource(const QVLib::Container* resource) override {
        return addResourceWithBlock(resource, nullptr);
    }
    int addResourceWithBlock(const QVLib::Container* resource, AddBlock block) override {
        return addResourceWithBlock(resource, std::move(block), Children::Without);
    }
    int addResourceWithBlock(const QVLib::Container* resource, AddBlock block, Children children) override;
    int addDictionaryWithBlock(const QVariant& dictionary, AddBlock block) override;
    int addBodyWithBlock(const std::string& body, AddBlock block) override;
    void close() override { closeRequest(); }

    static constexpr const char* kCannotConvert = "cound not convert dict to string";
    // Given to a callback when the recorder refuses without a message.
    static constexpr const char* kNotAdded = "Could not add the resource";

  private:
    void replied(QVIObjCUrlLoader& loader) override;
    void failed(const LoaderError& error, QVIObjCUrlLoader& loader) override;
    void dropDelegate() override { delegate_.reset(); }
    void cancelPending() override;
    void report(int id, const OptionalText& blockText, const OptionalText& delegateText);

    std::shared_ptr<QVMIAddRequestDelegate> delegate_;
    AddBlock block_;
};

class QVMHUpdateRequest final : public RecorderRequestBase, public QVMIUpdateRequest {
  public:
    static std::shared_ptr<QVMHUpdateRequest> initWithServer(
        QVLib::Container* server, LoaderFactoryPtr loaders,
        std::shared_ptr<QVMIUpdateRequestDelegate> delegate, int requestName);
    QVMHUpdateRequest(QVLib::Container* server, LoaderFactoryPtr loaders,
                      std::shared_ptr<QVMIUpdateRequestDelegate> delegate, int requestName);
    ~QVMHUpdateRequest() override;

    int updateResource(const QVLib::Container* resource) override {
        return updateResourceWithBlock(resource, nullptr, Children::Without);
    }
    int updateResourceWithBlock(const QVLib::Container* resource, UpdateBlock block) override {
        return updateResourceWithBlock(resource, std::move(block), Children::Without);
    }
    int updateResourceWithBlock(const QVLib::Container* resource, UpdateBlock block,
                                Children children) override;
    int updateResourceWithBody(const QVLib::Container* resource, const std::string& body) override {
        return updateResourceWithBody(resource, body, {}, nullptr);
    }
    int updateResourceWithBody(const QVLib::Container* resource, const std::string& body,
                               UpdateBlock block) override {
        return updateResourceWithBody(resource, body, {}, std::move(block));
    }
    int updateResourceWithBody(const QVLib::Container* resource, const std::string& body,
                               const std::vector<uint8_t>& rawBody, UpdateBlock block) override;
    void close() override { closeRequest(); }

    static constexpr const char* kNotUpdated = "Could not update resource";

  private:
    void replied(QVIObjCUrlLoader& loader) override;
    void failed(const LoaderError& error, QVIObjCUrlLoader& loader) override;
    void dropDelegate() override { delegate_.reset(); }
    void cancelPending() override;
    void report(const OptionalText& blockText, const OptionalText& delegateText, bool success);

    std::shared_ptr<QVMIUpdateRequestDelegate> delegate_;
    UpdateBlock block_;
};

class QVMHRemoveRequest final : public RecorderRequestBase, public QVMIRemoveRequest {
  public:
    // Throws std::logic_error("nil in QVMHRemoveRequest") for a Container
    // without a device API.
    static std::shared_ptr<QVMHRemoveRequest> initWithServer(
        QVLib::Container* server, LoaderFactoryPtr loaders,
        std::shared_ptr<QVMIRemoveRequestDelegate> delegate, int requestName);
    QVMHRemoveRequest(QVLib::Container* server, LoaderFactoryPtr loaders,
                      std::shared_ptr<QVMIRemoveRequestDelegate> delegate, int requestName);
    ~QVMHRemoveRequest() override;

    int removeResource(int id) override { return removeResourceWithBlock(id, nullptr); }
    int removeResourceWithBlock(int id, RemoveBlock block) override;
    void close() override { closeRequest(); }

    static constexpr const char* kNotRemoved = "Could not remove the resource";

  private:
    void replied(QVIObjCUrlLoader& loader) override;
    void failed(const LoaderError& error, QVIObjCUrlLoader& loader) override;
    void dropDelegate() override { delegate_.reset(); }
    void cancelPending() override;
    void report(const OptionalText& blockText, const OptionalText& delegateText, bool success);

    std::shared_ptr<QVMIRemoveRequestDelegate> delegate_;
    RemoveBlock block_;
};

}  // namespace Bridge
