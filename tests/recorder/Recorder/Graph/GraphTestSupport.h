// Doubles of the graph tests: an events table in memory, and senders that
// record what they were given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QVLib/Event/EventManager.h"
#include "recorder/Recorder/Senders/Senders.h"

namespace QVLib::Testing {

class MemoryEventStore : public IEventStore {
  public:
    struct Row {
        int32_t device;
        uint64_t startTicks;
        int32_t type;
        std::optional<std::string> overlay;
        int32_t id;
    };
    int insert(int32_t device, uint64_t startTicks, int32_t type, const std::optional<std::string>& overlay,
               int32_t& outId) override {
        if (failInserts) return 1;
        outId = ++lastId;
        rows.push_back({device, startTicks, type, overlay, outId});
        return 0;
    }
    int saveImage(int32_t, const VideoSample*) override { return 0; }
    std::vector<int32_t> types() const {
        std::vector<int32_t> out;
        for (const auto& r : rows) out.push_back(r.type);
        return out;
    }
    std::vector<Row> rows;
    int32_t lastId = 0;
    bool failInserts = false;
};

class RecordingNotifiers : public Recorder::IPushNotifier, public Recorder::IMailSender {
  public:
    struct Push {
        int32_t type;
        int32_t eventId;
        Time time;
    };
    int sendNotification(const AutoContainer&, int32_t type, int32_t eventId, Time time) override {
        pushes.push_back({type, eventId, time});
        return 0;
    }
    void addMail(Network::MailMessage message) override { mails.push_back(std::move(message)); }
    std::vector<Push> pushes;
    std::vector<Network::MailMessage> mails;
};

}  // namespace QVLib::Testing
