// A log sink that records calls, installed for the life of the object.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QVLib/Util/Log.h"

namespace QVLib::Testing {

struct LoggedCall {
    std::string file;
    int line = 0;
    std::string message;  // "(null)" when absent
    std::string comment;  // "(null)" when absent
};

class CapturingSink : public ILogSink {
  public:
    void write(const char* file, int line, const char* message, const char* comment) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(
            {file ? file : "(null)", line, message ? message : "(null)", comment ? comment : "(null)"});
    }
    std::vector<LoggedCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Each call as "<message> + <comment>" (absent parts empty).
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.reserve(calls_.size());
        for (const LoggedCall& c : calls_)
            out.push_back((c.message == "(null)" ? std::string() : c.message) + " + " +
                          (c.comment == "(null)" ? std::string() : c.comment));
        return out;
    }
    // Every line, each ended by a line feed.
    std::string all() const {
        std::string text;
        for (const std::string& line : lines()) text += line + "\n";
        return text;
    }
    int countContaining(const std::string& text) const {
        int n = 0;
        for (const std::string& line : lines()) n += line.find(text) != std::string::npos;
        return n;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<LoggedCall> calls_;
};

class ScopedLogCapture {
  public:
    ScopedLogCapture() : sink_(std::make_shared<CapturingSink>()) { setLogSink(sink_); }
    ~ScopedLogCapture() { setLogSink(nullptr); }
    std::vector<LoggedCall> calls() const { return sink_->calls(); }
    // Whether a call logged exactly this message.
    bool logged(const std::string& message) const {
        for (const LoggedCall& c : sink_->calls())
            if (c.message == message) return true;
        return false;
    }

  private:
    std::shared_ptr<CapturingSink> sink_;
};

}  // namespace QVLib::Testing
