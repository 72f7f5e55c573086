#include "api/endpoints/RecInfoCRUD.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include <boost/lexical_cast.hpp>

#include "api/endpoints/RecQueryValues.h"

namespace QVLib::HttpServer {

void RecInfoCRUD::read(Request& request, ResponderPtr responder, const std::string& id) {
    const int cameraId = boost::lexical_cast<int>(id);
    if (!canAccessCamera(cameraId, request)) {
        responder->sendError(kUnexpectedDevice);
        return;
    }

    if (request.query.count("oldest") != 0 && request.getQueryValue<bool>("oldest")) {
        Recorder::CRUD::RecordedInterval oldest{};
        if (recInfo_.getOldestRecording(cameraId, oldest) != 0) {
            responder->sendError(kNoVideo);
            return;
        }
        responder->sendJson("{\"start\":\"" + Time(oldest.first).to3339Z() + "\"}");
        return;
    }

    // Only the whole seconds of the duration count.
    const double duration = RecQuery::durationSeconds(request, "duration");
    const Time start = RecQuery::queryTime(request, "start");
    const Time end(start.getTicks() + static_cast<uint64_t>(std::trunc(duration)) * Time::kTicksPerSecond);

    std::vector<Recorder::CRUD::RecordedInterval> stretches;
    if (recInfo_.getRecordedSegments(cameraId, start, end, stretches) != 0 || stretches.empty()) {
        responder->sendError(kNoVideo);
        return;
    }
    responder->sendJson(stretchesJson(stretches));
}

std::string RecInfoCRUD::stretchesJson(const std::vector<Recorder::CRUD::RecordedInterval>& stretches) {
    std::string out = "{\n\t\"ver\": \"1\",\n\t\"segments\": \r\n\t[\r\n";
    for (std::size_t k = 0; k < stretches.size(); ++k) {
        if (k != 0) out += ",\r\n";
        out += "\t\t{\r\n\t\t\t\"start\": \"" + Time(stretches[k].first).to3339Z() +
               "\",\r\n\t\t\t\"end\": \"" + Time(stretches[k].second).to3339Z() + "\"\r\n\t\t}";
    }
    out += "\r\n\t]\r\n}";
    return out;
}

}  // namespace QVLib::HttpServer
