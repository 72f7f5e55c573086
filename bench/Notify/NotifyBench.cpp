// Sends N mails with a 1080p JPEG snapshot through the mail thread and
// uploads N movie files through the FTP thread, then does the same with one
// curl process per mail (--mail-rcpt) and per file (-T), and prints wall
// time, throughput, CPU time and the ratios ours / curl.
//
//   qv_notify_bench SMTP_PORT FTP_PORT CA_FILE WORK_DIR COUNT FILE_MB
//
// The servers (tests/peers/smtp_peer.py in starttls mode, ftp_peer.py) are
// started by run.sh; both sides use STARTTLS with a verified certificate and
// AUTH LOGIN, and passive FTP with a new connection per file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QVLib/Container/VideoSample.h"
#include "media/Codecs/VideoCodecFactory.h"
#include "notify/ftp/FtpUploadThread.h"
#include "notify/mail/MailSendingThread.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Result {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    int failures = 0;
};

void print(const char* what, const Result& r, int count, double megabytes) {
    std::printf("%-22s %7.2f s wall  %7.2f s CPU  %8.1f items/s  %8.1f MB/s  failures %d\n", what,
                r.wallSeconds, r.cpuSeconds, count / r.wallSeconds, megabytes / r.wallSeconds, r.failures);
}

class Counter final : public QVLib::Network::MailSendingThread::ICallback {
  public:
    void onMailResult(const QVLib::Network::MailSendingThread::Item& item) override {
        if (item.result != 0) ++failed;
        ++done;
    }
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s SMTP_PORT FTP_PORT CA_FILE WORK_DIR COUNT FILE_MB\n", argv[0]);
        return 2;
    }
    const int smtpPort = std::atoi(argv[1]);
    const int ftpPort = std::atoi(argv[2]);
    const std::string caFile = argv[3];
    const fs::path work = argv[4];
    const int count = std::atoi(argv[5]);
    const int fileMb = std::atoi(argv[6]);

    // A 1080p snapshot as the camera would hand it: a JPEG.
    std::vector<uint8_t> pixels(1920 * 1080 * 3);
    std::mt19937 random(7);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>((i / 3 % 1920) ^ (random() & 15));
    QVLib::AutoVideoSample raw = QVLib::VideoSample::createRgb24Sample(1920, 1080, pixels.data());
    QVLib::AutoVideoSample jpeg;
    QVLib::Codecs::Video::VideoCodecFactory::createJpegEncoder(0)->encode(raw.get(), &jpeg, 0.8);
    const double jpegMb = static_cast<double>(jpeg->getSize()) / 1e6;
    std::printf("snapshot %.0f KB, %d mails; %d files of %d MB\n", jpegMb * 1000, count, count, fileMb);

    QVLib::Network::MailMessage message;
    message.server = "localhost";
    message.port = smtpPort;
    message.userName = "user";
    message.password = "secret";
    message.recipient = "owner@example.org";
    message.subject = "Motion on Box";
    message.body = "Hello,\r\n\r\nmotion on Box.\r\n";
    message.attachment = jpeg;

    // Mail: ours.
    Result oursMail;
    {
        QVLib::Network::MailSendingThread::Options options;
        options.extraCaFile = caFile;
        QVLib::Network::MailSendingThread mail(options);
        auto counter = std::make_shared<Counter>();
        const double cpu0 = cpuSeconds(RUSAGE_SELF);
        const auto t0 = Clock::now();
        for (int i = 0; i < count; ++i) {
            QVLib::Network::MailSendingThread::Item item;
            item.message = message;
            item.callback = counter;
            mail.addMail(item);
        }
        while (counter->done < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        oursMail.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        oursMail.cpuSeconds = cpuSeconds(RUSAGE_SELF) - cpu0;
        oursMail.failures = counter->failed;
    }

    // Mail: curl, one process per mail, the same message bytes.
    Result curlMail;
    {
        const fs::path eml = work / "message.eml";
        std::ofstream(eml, std::ios::binary) << QVLib::Network::MailSendingThread::composeForTest(message);
        const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
        const auto t0 = Clock::now();
        for (int i = 0; i < count; ++i) {
            curlMail.failures +=
                run({"/usr/bin/curl", "-s", "--url", "smtp://localhost:" + std::to_string(smtpPort),
                     "--ssl-reqd", "--cacert", caFile, "--login-options", "AUTH=LOGIN", "--user",
                     "user:secret", "--mail-from", "user", "--mail-rcpt", "owner@example.org", "-T",
                     eml.string()}) != 0;
        }
        curlMail.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        curlMail.cpuSeconds = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
    }

    // The movie files.
    std::vector<std::string> files;
    {
        std::string bytes(static_cast<size_t>(fileMb) << 20, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        for (int i = 0; i < count; ++i) {
            const fs::path path = work / "movies" / ("m" + std::to_string(i) + ".mov");
            fs::create_directories(path.parent_path());
            bytes[0] = static_cast<char>(i);
            std::ofstream(path, std::ios::binary) << bytes;
            files.push_back(path.string());
        }
    }
    const double totalMb = static_cast<double>(count) * fileMb * 1.048576;

    // FTP: ours. The queue holds 20; the bench refills it as it drains.
    Result oursFtp;
    {
        QVLib::Network::FtpUploadThread ftp;
        ftp.setAccount({"127.0.0.1", ftpPort, "user", "secret", "ours", "rec__Bench"});
        const double cpu0 = cpuSeconds(RUSAGE_SELF);
        const auto t0 = Clock::now();
        const QVLib::Time start = QVLib::Time::now();
        int next = 0;
        for (;;) {
            while (next < count && ftp.queuedCount() < QVLib::Network::FtpUploadThread::kMaxQueued) {
                QVLib::Network::FtpUploadThread::FileRecord record;
                record.path = files[static_cast<size_t>(next)];
                // One second apart, so that each file has a name of its own.
                record.start = QVLib::Time(start.getTicks() + static_cast<uint64_t>(next) * 10'000'000ull);
                record.end = record.start;
                record.cameraId = 1;
                ftp.addFile(record);
                ++next;
            }
            // Done when the newest entry is the last file's outcome: nothing
            // waits or runs any more.
            const auto history = ftp.getHistory();
            if (next == count && !history.empty() && history.front().status <= 0 &&
                history.front().record.id == count) {
                // The history keeps the last 21 outcomes; a failure before
                // them shows in the server's tree instead.
                for (const auto& e : history) oursFtp.failures += e.status < 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        oursFtp.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        oursFtp.cpuSeconds = cpuSeconds(RUSAGE_SELF) - cpu0;
    }

    // FTP: curl, one process per file.
    Result curlFtp;
    {
        const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
        const auto t0 = Clock::now();
        for (int i = 0; i < count; ++i) {
            curlFtp.failures += run({"/usr/bin/curl", "-s", "--ftp-pasv", "--ftp-create-dirs", "--user",
                                     "user:secret", "-T", files[static_cast<size_t>(i)],
                                     "ftp://127.0.0.1:" + std::to_string(ftpPort) + "/curl/m" +
                                         std::to_string(i) + ".mov"}) != 0;
        }
        curlFtp.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        curlFtp.cpuSeconds = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
    }

    std::printf("\n");
    print("mail thread", oursMail, count, count * jpegMb);
    print("curl --mail-rcpt", curlMail, count, count * jpegMb);
    print("FTP thread", oursFtp, count, totalMb);
    print("curl -T", curlFtp, count, totalMb);
    std::printf("\nratios ours / curl (goal <= 1.0)\n");
    std::printf("  mail: wall %.2f  CPU %.2f\n", oursMail.wallSeconds / curlMail.wallSeconds,
                oursMail.cpuSeconds / curlMail.cpuSeconds);
    std::printf("  FTP:  wall %.2f  CPU %.2f\n", oursFtp.wallSeconds / curlFtp.wallSeconds,
                oursFtp.cpuSeconds / curlFtp.cpuSeconds);
    return oursMail.failures + curlMail.failures + oursFtp.failures + curlFtp.failures == 0 ? 0 : 1;
}
