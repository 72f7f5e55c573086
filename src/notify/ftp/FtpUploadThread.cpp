#include "notify/ftp/FtpUploadThread.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <vector>

#include "QVLib/Util/File.h"
#include "QVLib/Util/Log.h"
#include "notify/dialog/ServerDialog.h"
#include "QVLib/Util/ThreadName.h"

namespace QVLib::Network {

namespace {

// A control-connection argument with a line break would end the command and
// start another (RFC 959 section 4.1.3).
void refuseLineBreaks(const std::string& value, const char* what) {
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw Poco::InvalidArgumentException(std::string(what) + " holds a line break");
}

// The base folder as single folder names: no empty, "." or ".." steps, so
// that it cannot climb out of where the account's user said.
std::vector<std::string> baseFolderSteps(const std::string& base) {
    refuseLineBreaks(base, "the base folder");
    std::vector<std::string> steps;
    size_t start = 0;
    while (start < base.size()) {
        size_t slash = base.find('/', start);
        if (slash == std::string::npos) slash = base.size();
        const std::string step = base.substr(start, slash - start);
        if (step == "." || step == "..") throw Poco::InvalidArgumentException("the base folder climbs up");
        if (!step.empty()) steps.push_back(step);
        start = slash + 1;
    }
    return steps;
}

// The control connection of one upload (RFC 959), each reply read under the
// step time limit and the reply budgets of ReplyReader. Data connections are
// passive (RFC 959 PASV, RFC 2428 EPSV) and always go to the address of the
// control connection, whatever address a PASV reply names, so a server
// cannot send the recorder's data elsewhere.
class FtpDialog {
  public:
    FtpDialog(const Poco::Net::SocketAddress& address, std::chrono::milliseconds connectTimeout,
              std::chrono::milliseconds stepTimeout, SocketAborter& aborter)
        : address_(address),
          connectTimeout_(connectTimeout),
          stepTimeout_(stepTimeout),
          aborter_(aborter),
          control_(connectWithin(address, connectTimeout, aborter, tracking_)) {
        try {
            const ServerReply greeting = control_.read(step());
            expect(greeting, greeting.code / 100 == 2, "The server is not ready");
        } catch (...) {
            tracking_.reset();
            throw;
        }
    }
    ~FtpDialog() {
        closeData();
        tracking_.reset();
    }
    FtpDialog(const FtpDialog&) = delete;
    FtpDialog& operator=(const FtpDialog&) = delete;

    void login(const std::string& user, const std::string& password) {
        ServerReply reply = control_.command("USER " + user, step());
        if (reply.code == 331) reply = control_.command("PASS " + password, step());
        expect(reply, reply.code / 100 == 2, "Login failed");
    }
    void changeFolder(const std::string& name) {
        const ServerReply reply = control_.command("CWD " + name, step());
        expect(reply, reply.code / 100 == 2, "Could not enter a folder");
    }
    void makeFolder(const std::string& name) {
        const ServerReply reply = control_.command("MKD " + name, step());
        expect(reply, reply.code / 100 == 2, "Could not make a folder");
    }
    void binary() {
        const ServerReply reply = control_.command("TYPE I", step());
        expect(reply, reply.code / 100 == 2, "The server refused binary transfers");
    }

    // STOR over a data connection of our own; the file's bytes go through
    // sendData, then endStore reads the server's verdict.
    void beginStore(const std::string& name) {
        ServerReply reply = control_.command("EPSV", step());
        int port = reply.code == 229 ? extendedPort(reply.text) : -1;
        if (port <= 0) {
            reply = control_.command("PASV", step());
            expect(reply, reply.code == 227, "The server refused a passive data connection");
            port = passivePort(reply.text);
        }
        if (port <= 0 || port > 65535) throw DialogError("The server named no usable data port", reply.code);
        data_ = std::make_unique<ReplyReader>(
            connectWithin(Poco::Net::SocketAddress(address_.host(), static_cast<Poco::UInt16>(port)),
                          connectTimeout_, aborter_, dataTracking_));
        reply = control_.command("STOR " + name, step());
        expect(reply, reply.code / 100 == 1, "The server refused the file");
    }
    void sendData(const std::vector<uint8_t>& bytes) {
        data_->sendAll(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), step());
    }
    void endStore() {
        closeData();
        const ServerReply reply = control_.read(step());
        expect(reply, reply.code / 100 == 2, "Data transfer failed");
    }
    // After a failure of our own side: the transfer is given up.
    void abandonStore() {
        closeData();
        try {
            control_.command("ABOR", step());
        } catch (const DialogError&) {
            // The upload has failed already; nothing more is asked.
        }
    }
    void quit() {
        try {
            control_.command("QUIT", step());
        } catch (const DialogError&) {
            // The file is stored; how the server says goodbye does not matter.
        }
    }

  private:
    DialogClock::time_point step() const { return DialogClock::now() + stepTimeout_; }

    static void expect(const ServerReply& reply, bool good, const char* failure) {
        if (!good) throw DialogError(failure, reply.code, reply.text);
    }

    void closeData() {
        if (!data_) return;
        try {
            data_->socket().shutdownSend();
        } catch (const Poco::Exception&) {
            // Closed below in any case.
        }
        dataTracking_.reset();
        data_.reset();
    }

    // "229 Entering Extended Passive Mode (|||6446|)"
    static int extendedPort(const std::string& reply) {
        const size_t at = reply.find("|||");
        if (at == std::string::npos) return -1;
        int port = 0;
        size_t i = at + 3;
        for (; i < reply.size() && std::isdigit(static_cast<unsigned char>(reply[i])) && port < 65536; ++i)
            port = port * 10 + (reply[i] - '0');
        return i < reply.size() && reply[i] == '|' ? port : -1;
    }
    // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": only the port is used.
    static int passivePort(const std::string& reply) {
        const size_t open = reply.find('(');
        size_t i = open == std::string::npos ? reply.find_first_of("0123456789", 4) : open + 1;
        int numbers[6];
        for (int n = 0; n < 6; ++n) {
            if (i == std::string::npos || i >= reply.size() ||
                !std::isdigit(static_cast<unsigned char>(reply[i])))
                return -1;
            int value = 0;
            for (; i < reply.size() && std::isdigit(static_cast<unsigned char>(reply[i])) && value < 256; ++i)
                value = value * 10 + (reply[i] - '0');
            if (value > 255) return -1;
            numbers[n] = value;
            if (n < 5) {
                if (i >= reply.size() || reply[i] != ',') return -1;
                ++i;
            }
        }
        return numbers[4] * 256 + numbers[5];
    }

    Poco::Net::SocketAddress address_;
    std::chrono::milliseconds connectTimeout_;
    std::chrono::milliseconds stepTimeout_;
    SocketAborter& aborter_;
    // Each tracking ends before its socket closes (members are destroyed
    // in reverse order; the destructor and closeData end them first).
    std::unique_ptr<SocketAborter::Tracking> tracking_;
    ReplyReader control_;
    std::unique_ptr<SocketAborter::Tracking> dataTracking_;
    std::unique_ptr<ReplyReader> data_;
};

// Changes into the folder, making it first when the server refuses.
void enter(FtpDialog& session, const std::string& name) {
    try {
        session.changeFolder(name);
    } catch (const DialogError& e) {
        if (e.replyCode() == 0) throw;
        session.makeFolder(name);
        session.changeFolder(name);
    }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

FtpUploadThread::FtpUploadThread() : FtpUploadThread(Options{}) {}

FtpUploadThread::FtpUploadThread(Options options)
    : options_(options), aborter_(std::make_unique<SocketAborter>()) {
    thread_ = std::thread([this] {
        QVLib::nameThisThread("qv-ftp-upload");
        run();
    });
}

FtpUploadThread::~FtpUploadThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    // A server that does not answer must not hold the owner up.
    aborter_->abort();
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void FtpUploadThread::setAccount(const Account& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    account_ = account;
}

FtpUploadThread::Account FtpUploadThread::getAccount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return account_;
}

int FtpUploadThread::addFile(FileRecord record) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (account_.server.empty()) return 0;
        record.id = nextId_++;
        record.bytes = 0;
        if (queue_.size() >= kMaxQueued) {
            if (history_.size() >= kMaxHistory) history_.pop_front();
            history_.push_back(HistoryEntry{std::move(record), kFailed, kQueueFullMessage, 0});
            logError(__FILE__, __LINE__, "FTP upload queue is full", static_cast<int>(kMaxQueued));
            return -1;
        }
        queue_.push_back(std::move(record));
    }
    wake_.notify_one();
    return 0;
}

void FtpUploadThread::addFile(const Recorder::UploadFile& file) {
    FileRecord record;
    record.path = file.path;
    record.start = file.start;
    record.end = file.end;
    record.cameraId = file.cameraId;
    addFile(std::move(record));
}

std::vector<FtpUploadThread::HistoryEntry> FtpUploadThread::getHistory() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<HistoryEntry> out;
    out.reserve(queue_.size() + 1 + history_.size());
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it)
        out.push_back(HistoryEntry{*it, kQueued, {}, 0});
    if (!current_.path.empty()) out.push_back(HistoryEntry{current_, kUploading, {}, 0});
    for (auto it = history_.rbegin(); it != history_.rend(); ++it) out.push_back(*it);
    return out;
}

size_t FtpUploadThread::queuedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

std::string FtpUploadThread::recorderFolderFor(const std::string& recorderName) {
    std::string folder = "rec__";
    for (const char c : recorderName)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) folder.push_back(c);
    return folder;
}

std::vector<std::string> FtpUploadThread::remotePath(const Account& account, const FileRecord& record) {
    // "2019-03-04T05:06:07.089Z": the date names the day folder, the time
    // (UTC) the file.
    const std::string text = record.start.to3339Z();
    const size_t t = text.find('T');
    if (t == std::string::npos || text.size() - t - 1 <= 7) return {};
    const std::string date = text.substr(0, t);
    const std::string time = text.substr(t + 1);
    // Only letters and digits of the recorder folder reach the server.
    std::string recorderFolder = account.recorderFolder.rfind("rec__", 0) == 0
                                     ? recorderFolderFor(account.recorderFolder.substr(5))
                                     : recorderFolderFor(account.recorderFolder);
    return {recorderFolder, "cam__" + std::to_string(record.cameraId), "day__" + date,
            "time__" + time.substr(0, 2) + "_" + time.substr(3, 2) + "_" + time.substr(6, 2) + ".mov"};
}

void FtpUploadThread::run() {
    // A server that closes a connection must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The queue itself is the condition, so no wake-up is lost.
            wake_.wait(lock, [this] { return !running_ || !queue_.empty(); });
            if (!running_) return;
        }
        uploadNext();
    }
}

void FtpUploadThread::uploadNext() {
    FileRecord record;
    Account account;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) {
            current_ = FileRecord{};
            return;
        }
        record = std::move(queue_.front());
        queue_.pop_front();
        current_ = record;
        account = account_;
    }
    this->record(upload(account, std::move(record)));
}

FtpUploadThread::HistoryEntry FtpUploadThread::upload(const Account& account, FileRecord record) {
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> path = remotePath(account, record);
    if (path.empty()) {
        logError(__FILE__, __LINE__, "FTP upload: bad start time", record.path);
        return HistoryEntry{std::move(record), kFailed, kInternalErrorMessage, 0};
    }

    // The local file is checked before the server is asked for anything, so
    // a missing file leaves nothing behind on the server. The read codes are
    // those of readFile.
    File::FileDescriptor file;
    struct stat info {};
    int readError = 0;
    if (File::openRegularFile(record.path, file) != 0)
        readError = -1;
    else if (::fstat(file.get(), &info) != 0)
        readError = -2;
    else if (info.st_size <= 0)
        readError = -3;
    if (readError != 0) {
        logError(__FILE__, __LINE__, "FTP upload: could not open the source file " + record.path, readError);
        return HistoryEntry{std::move(record), readError, kSourceFileMessage, 0};
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_.bytes = size;
    }

    try {
        refuseLineBreaks(account.userName, "the user name");
        refuseLineBreaks(account.password, "the password");
        const std::vector<std::string> base = baseFolderSteps(account.baseFolder);

        const Poco::Net::SocketAddress address(account.server,
                                               static_cast<Poco::UInt16>(account.port & 0xFFFF));
        FtpDialog session(address, options_.connectTimeout, options_.stepTimeout, *aborter_);
        session.login(account.userName, account.password);

        if (base.empty() || account.baseFolder.front() == '/') session.changeFolder("/");
        try {
            for (const std::string& step : base) enter(session, step);
        } catch (const DialogError& e) {
            if (e.replyCode() == 0) throw;
            // As before: the upload goes on where the server left us.
            logError(__FILE__, __LINE__, std::string("FTP upload: base folder not entered: ") + e.what(),
                     account.baseFolder);
        }
        for (size_t i = 0; i + 1 < path.size(); ++i) enter(session, path[i]);

        session.binary();
        session.beginStore(path.back());
        std::vector<uint8_t> chunk;
        uint64_t sent = 0;
        while (sent < size) {
            const uint64_t count = std::min<uint64_t>(kChunkBytes, size - sent);
            const int read = File::readFile(file, record.path, chunk, sent, count);
            if (read != 0) {
                logError(__FILE__, __LINE__, "FTP upload: could not read the source file " + record.path,
                         read);
                session.abandonStore();
                return HistoryEntry{std::move(record), read, kSourceFileMessage, 0};
            }
            // Each piece must be taken by the server within the step limit.
            session.sendData(chunk);
            sent += chunk.size();
        }
        session.endStore();
        session.quit();
        record.bytes = size;
        return HistoryEntry{std::move(record), kUploaded, {}, secondsSince(started)};
    } catch (const DialogError& e) {
        // The history shows our own words and the reply code; what the
        // server said goes to the log only, cut short.
        std::string message = e.what();
        if (e.replyCode() != 0) message += " (reply " + std::to_string(e.replyCode()) + ")";
        logError(__FILE__, __LINE__, "FTP upload failed: " + message,
                 account.server + (e.replyText().empty() ? "" : ": " + replyForLog(e.replyText())));
        return HistoryEntry{std::move(record), kFailed, kServerErrorPrefix + message, 0};
    } catch (const Poco::Exception& e) {
        logError(__FILE__, __LINE__, "FTP upload failed: " + e.displayText(), account.server);
        return HistoryEntry{std::move(record), kFailed, kServerErrorPrefix + e.displayText(), 0};
    } catch (const std::exception& e) {
        logError(__FILE__, __LINE__, std::string("FTP upload failed: ") + e.what(), account.server);
        return HistoryEntry{std::move(record), kFailed, kInternalErrorMessage, 0};
    }
}

void FtpUploadThread::record(HistoryEntry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (history_.size() >= kMaxHistory) history_.pop_front();
    history_.push_back(std::move(entry));
    current_ = FileRecord{};
}

}  // namespace QVLib::Network
