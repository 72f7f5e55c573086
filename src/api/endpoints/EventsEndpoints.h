// The events endpoints: the recorder's events by id across all cameras
// ("/qvnvr/events/<first id>"), the picture stored with one event
// ("/qvnvr/eventthumbnail/<event id>"), and one camera's events in a time
// window together with the user event a client raises on a camera
// ("/qvnvr/deviceevents/<camera id>").
//
// Event lists are one JSON array of indented event objects; each event
// carries "time", "id" and, when they apply, "duration", "device", "type",
// "overlay", "deviceName" and "eventName". A user restricted to some
// cameras sees only the events of those cameras, and the pictures of those
// events only. No request returns more than kMaxEventsPerRequest events.
//
// Threads: the recorder service thread only.
#pragma once

#include <string>

#include "api/BaseCrud.h"

namespace QVLib::Recorder::CRUD {
class IRecEvents;
}

namespace QVLib::HttpServer::CRUD {

// The most events one request lists, whatever its count asks for.
inline constexpr int kMaxEventsPerRequest = 10000;

// Replies of the events endpoints.
inline constexpr const char* kEventsNotFound = "could not find events";
inline constexpr const char* kEventNotCreated = "could not create event";
inline constexpr const char* kEventCreated = "event is created";

// "/qvnvr/events/<id>": id 0 or more, the events from that id on in id order
// (query "count", default 10); id -N, the N newest events, oldest first.
class RecEvents final : public BaseCrud {
  public:
    static constexpr int kDefaultCount = 10;

    // `events` is not owned; the Recorder outlives the route table.
    explicit RecEvents(Recorder::CRUD::IRecEvents* events) : events_(events) {}

    void read(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    Recorder::CRUD::IRecEvents* events_;
};

// "/qvnvr/eventthumbnail/<event id>": the event's JPEG picture, or the
// built-in "no image" picture when it has none (or the user may not see
// the event's camera).
class EventThumbnail final : public BaseCrud {
  public:
    explicit EventThumbnail(Recorder::CRUD::IRecEvents* events) : events_(events) {}

    void read(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    Recorder::CRUD::IRecEvents* events_;
};

// "/qvnvr/deviceevents/<camera id>": read lists the camera's events from
// "starttime" (RFC 3339, UTC) for "duration" seconds (default 60), "count"
// of them (default 1000; 0 all, below 0 the newest); update raises event
// "type" (default 200, a user event) on the camera.
class DeviceEvents final : public BaseCrud {
  public:
    static constexpr int kDefaultDurationSeconds = 60;
    static constexpr int kDefaultCount = 1000;
    static constexpr int kDefaultType = 200;

    explicit DeviceEvents(Recorder::CRUD::IRecEvents* events) : events_(events) {}

    void read(Request& request, ResponderPtr responder, const std::string& id) override;
    void update(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    Recorder::CRUD::IRecEvents* events_;
};

}  // namespace QVLib::HttpServer::CRUD
