// Plugs the QuickTime reader and writer into the sample code, which reads
// movie files (VideoSample::createFromFileData) and writes single H.264
// pictures as movies (VideoSample::getFileSize, VideoSample::writeFile)
// through the interfaces of QVLib/Container/MovieFile.h.
#pragma once

namespace QVLib::QuickTime {

// Registers the QuickTime reader and writer. Call once at start-up, before
// samples are read from or written as movie files; calling it again is
// harmless.
void registerMovieFileFormat();

}  // namespace QVLib::QuickTime
