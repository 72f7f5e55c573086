#pragma once

// A JPEG file replayed as a live camera: the whole file is read at start, the
// same picture is delivered one second later and then at a fixed period, each
// time as a new sample with the current time. Only files inside the allowed
// folders (FileStreamFolders) are read.
//
// Threads: start, stop and close are called on the shared I/O thread, where
// the pacing timer and every delegate call run too; no lock.

#include "QVLib/Container/Container.h"
#include "QVLib/Network/InputStreams/File/BaseFileInputStream.h"
#include "QVLib/Network/InputStreams/IInputStream.h"

namespace QVLib::Network::InputStreams {

class JpegFileInputStream : public BaseFileInputStream {
  public:
    // The path is the camera's StreamUri (inherited), read once here.
    JpegFileInputStream(IInputStreamDelegatePtr delegate, QVLib::Container* camera,
                        FileStreamDelays delays = FileStreamDelays());

    // Makes and delivers one sample.
    void requestNextSample() override;
};

}  // namespace QVLib::Network::InputStreams
