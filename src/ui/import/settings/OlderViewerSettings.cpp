#include "ui/import/settings/OlderViewerSettings.h"

#include <plist/plist.h>

#include <memory>
#include <optional>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/ParamName.h"
#include "ui/import/settings/PropertyListCheck.h"

namespace Ui::Import {

namespace {

using Outcome = OlderSettingsRead::Outcome;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// The recorder's default recording schedule.
constexpr const char* kDefaultSchedule = "2";

// The saved keys copied into an imported camera, in this order.
const QVLib::ParamName kCopied[] = {QVLib::ParamName::Name,     QVLib::ParamName::Address,
                                    QVLib::ParamName::Port,     QVLib::ParamName::UserName,
                                    QVLib::ParamName::Password, QVLib::ParamName::DeviceType};

// The parsed root, or null. The bytes pass the bounded check before libplist
// sees them; a refusal of the check leaves its reason in `why`.
PlistPtr parse(std::span<const uint8_t> bytes, std::string& why) {
    if (std::optional<std::string> refused =
            PropertyListCheck::check(bytes, OlderViewerSettings::kMaxFileBytes)) {
        why = std::move(*refused);
        return nullptr;
    }
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                      &root);
    return PlistPtr(root);
}

std::optional<std::string> text(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    // Read with its length: plist_get_string_val asserts that the text holds
    // no NUL character, which the check has refused already.
    uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    if (!value || length > OlderViewerSettings::kMaxTextBytes) return std::nullopt;
    std::string out(value, static_cast<size_t>(length));
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

// A keyed archive (NSKeyedArchiver): "$objects" holds every object, and
// references between them are UIDs, indexes into it.
class Archive {
  public:
    explicit Archive(plist_t root) : root_(root) {
        if (plist_get_node_type(root) != PLIST_DICT) return;
        objects_ = plist_dict_get_item(root, "$objects");
        top_ = plist_dict_get_item(root, "$top");
        if (!objects_ || plist_get_node_type(objects_) != PLIST_ARRAY) objects_ = nullptr;
        if (!top_ || plist_get_node_type(top_) != PLIST_DICT) top_ = nullptr;
    }
    bool valid() const { return objects_ && top_; }
    plist_t top(const char* key) const { return resolve(plist_dict_get_item(top_, key)); }

    // The object a reference names; a node that is no reference stands for
    // itself. Null for a reference past the objects.
    plist_t resolve(plist_t node) const {
        if (!node || plist_get_node_type(node) != PLIST_UID) return node;
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        if (uid >= plist_array_get_size(objects_)) return nullptr;
        return plist_array_get_item(objects_, static_cast<uint32_t>(uid));
    }

    // An archived dictionary: its "NS.keys" and "NS.objects" arrays, of the
    // same length. Null when the node is no such dictionary.
    bool dictionary(plist_t node, plist_t& keys, plist_t& values) const {
        if (!node || plist_get_node_type(node) != PLIST_DICT) return false;
        keys = plist_dict_get_item(node, "NS.keys");
        values = plist_dict_get_item(node, "NS.objects");
        return keys && values && plist_get_node_type(keys) == PLIST_ARRAY &&
               plist_get_node_type(values) == PLIST_ARRAY &&
               plist_array_get_size(keys) == plist_array_get_size(values);
    }
    // The value under a text key of an archived dictionary; null when absent.
    plist_t lookup(plist_t node, const std::string& key) const {
        plist_t keys = nullptr;
        plist_t values = nullptr;
        if (!dictionary(node, keys, values)) return nullptr;
        for (uint32_t i = 0; i < plist_array_get_size(keys); ++i)
            if (text(resolve(plist_array_get_item(keys, i))) == key)
                return resolve(plist_array_get_item(values, i));
        return nullptr;
    }
    // An archived array's elements ("NS.objects"); null when it is none.
    plist_t array(plist_t node) const {
        if (!node || plist_get_node_type(node) != PLIST_DICT) return nullptr;
        plist_t items = plist_dict_get_item(node, "NS.objects");
        if (!items || plist_get_node_type(items) != PLIST_ARRAY || plist_dict_get_item(node, "NS.keys"))
            return nullptr;
        return items;
    }

  private:
    plist_t root_;
    plist_t objects_ = nullptr;
    plist_t top_ = nullptr;
};

OlderSettingsRead damaged(std::string why) {
    OlderSettingsRead out;
    out.outcome = Outcome::kDamaged;
    out.error = std::move(why);
    return out;
}

}  // namespace

OlderSettingsRead OlderViewerSettings::readPreferences(std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxFileBytes) return damaged("the file is too large for a preferences file");
    std::string why;
    PlistPtr root = parse(bytes, why);
    if (!root) return damaged(why.empty() ? "the file is not a property list" : why);
    if (plist_get_node_type(root.get()) != PLIST_DICT)
        return damaged("the property list holds no dictionary");
    plist_t model = plist_dict_get_item(root.get(), kModelKey);
    if (!model) {
        OlderSettingsRead out;
        out.outcome = Outcome::kNotSettings;
        out.error = "the file holds no viewer settings";
        return out;
    }
    if (plist_get_node_type(model) != PLIST_DATA) return damaged("the viewer settings are not an archive");
    char* data = nullptr;
    uint64_t length = 0;
    plist_get_data_val(model, &data, &length);
    std::unique_ptr<char, decltype(&free)> owned(data, &free);
    if (!data) return damaged("the viewer settings are empty");
    return readArchive({reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length)});
}

OlderSettingsRead OlderViewerSettings::readArchive(std::span<const uint8_t> bytes) {
    std::string why;
    PlistPtr root = parse(bytes, why);
    if (!root)
        return damaged(why.empty() ? "the viewer settings archive is not a property list"
                                   : "the viewer settings archive: " + why);
    const Archive archive(root.get());
    if (!archive.valid()) return damaged("the viewer settings are not a keyed archive");
    plist_t manager = archive.top("Manager");
    if (!manager) return damaged("the archive holds no viewer model");
    plist_t clients = archive.array(archive.lookup(manager, "clients"));
    if (!clients) return damaged("the viewer model holds no client list");
    const uint32_t count = plist_array_get_size(clients);
    if (count > kMaxClients) return damaged("the client list is too long");

    OlderSettingsRead out;
    out.outcome = Outcome::kRead;
    for (uint32_t i = 0; i < count; ++i) {
        plist_t entry = archive.resolve(plist_array_get_item(clients, i));
        plist_t keys = nullptr;
        plist_t values = nullptr;
        if (!archive.dictionary(entry, keys, values)) return damaged("a client is not a dictionary");
        if (plist_array_get_size(keys) > kMaxKeysPerClient) return damaged("a client has too many values");
        SavedClient client;
        for (uint32_t k = 0; k < plist_array_get_size(keys); ++k) {
            const auto key = text(archive.resolve(plist_array_get_item(keys, k)));
            if (!key) return damaged("a client's key is not a text");
            // Values that are not texts (numbers, nested objects) carry
            // nothing the import copies.
            if (const auto value = text(archive.resolve(plist_array_get_item(values, k))))
                client[*key] = *value;
        }
        out.clients.push_back(std::move(client));
    }
    return out;
}

bool OlderViewerSettings::importCamera(const SavedClient& client, const QVLib::DriverRegistry& drivers,
                                       QVLib::Container& cameras) {
    const auto type = client.find(std::to_string(static_cast<int>(QVLib::ParamName::DeviceType)));
    if (type == client.end()) return false;
    QVLib::IHttpApi* driver = drivers.findApi(type->second);
    if (!driver) return false;
    QVLib::Container* camera = cameras.createChild();
    camera->setApi(driver);
    camera->resetResolutionAndDefaults();
    camera->setParam(QVLib::ParamName::Schedule, kDefaultSchedule);
    for (const QVLib::ParamName id : kCopied) {
        const auto found = client.find(std::to_string(static_cast<int>(id)));
        if (found != client.end()) camera->setParam(id, found->second);
    }
    return true;
}

}  // namespace Ui::Import
