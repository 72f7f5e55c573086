#include "QVLib/Container/MovieFile.h"

#include <mutex>
#include <utility>

namespace QVLib {

namespace {

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<IMovieFileReader>& readerSlot() {
    static std::shared_ptr<IMovieFileReader> reader;
    return reader;
}

std::shared_ptr<IMovieFileWriter>& writerSlot() {
    static std::shared_ptr<IMovieFileWriter> writer;
    return writer;
}

}  // namespace

void setMovieFileReader(std::shared_ptr<IMovieFileReader> reader) {
    std::lock_guard lock(registryMutex());
    readerSlot() = std::move(reader);
}

std::shared_ptr<IMovieFileReader> getMovieFileReader() {
    std::lock_guard lock(registryMutex());
    return readerSlot();
}

void setMovieFileWriter(std::shared_ptr<IMovieFileWriter> writer) {
    std::lock_guard lock(registryMutex());
    writerSlot() = std::move(writer);
}

std::shared_ptr<IMovieFileWriter> getMovieFileWriter() {
    std::lock_guard lock(registryMutex());
    return writerSlot();
}

}  // namespace QVLib
