// Peak memory of writing the one-minute movie, against the file's size.
//
//   qv_quicktime_movie_memory ours|libavformat [folder]
//
// Prints the resident memory the samples take, the peak resident memory
// while the movie is written (both above what the process held before the
// samples were made) and each as a multiple of the file size. One writer per
// run, so that neither sees the other's high-water mark.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "MovieBench.h"
#include "recorder/MovieFiles/QTFileWriter.h"

namespace {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
long long statusBytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1) * 1024;
    }
    return -1;
}

// Starts a new resident high-water mark (Linux: "5" to clear_refs).
bool resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

int write(const std::string& which, const std::vector<QVLib::AutoVideoSample>& samples,
          const QVLib::MediaTypePtr& mediaType, const std::string& path) {
    if (which == "libavformat") return QVBench::writeWithLibavformat(samples, mediaType, path);
    QVLib::Recorder::QTFileWriter writer;
    for (const auto& s : samples) writer.addSample(s);
    return writer.write(path);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "";
    if (which != "ours" && which != "libavformat") {
        std::fprintf(stderr, "usage: %s ours|libavformat [folder]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
    const std::string path = (dir / ("qv_movie_memory_" + which + ".mov")).string();

    // One short movie first, so that the code the writer runs is resident
    // before anything is counted.
    QVLib::MediaTypePtr mediaType;
    int rc = write(which,
                   QVTest::h264Samples(QVBench::kFixture, QVBench::kFramesPerSecond, QVBench::kStart,
                                       1.0 / QVBench::kFramesPerSecond, &mediaType),
                   mediaType, path);
    if (rc != 0) {
        std::fprintf(stderr, "write failed: %d\n", rc);
        return 1;
    }

    const long long before = statusBytes("VmRSS");
    long long samplesBytes = 0;
    {
        const auto samples = QVBench::oneMinute(mediaType);
        samplesBytes = statusBytes("VmRSS") - before;
        if (!resetPeak()) {
            std::fprintf(stderr, "cannot reset the peak resident size\n");
            return 1;
        }
        rc = write(which, samples, mediaType, path);
    }
    const long long peak = statusBytes("VmHWM") - before;
    if (rc != 0) {
        std::fprintf(stderr, "write failed: %d\n", rc);
        return 1;
    }
    const auto fileSize = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
    std::printf("%s: file %.2f MB; samples %.2f MB = %.2f x file; peak while writing %.2f MB = %.2f x file\n",
                which.c_str(), fileSize / 1e6, samplesBytes / 1e6, samplesBytes / fileSize, peak / 1e6,
                peak / fileSize);
    return 0;
}
