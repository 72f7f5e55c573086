// The audio output of camera audio on Qt Multimedia's default output device.
// Qt's headers stay out of this header.
//
// Threads: made, used and destroyed on a thread that runs a Qt event loop
// (the viewer's main thread); played buffers are handed back there, through
// that loop.
#pragma once

#include <memory>

#include "media/Graphs/AudioSink.h"

namespace QVLib::Platform {

// Whether the system has an audio output device.
bool haveAudioOutput();

// The output for the format on the default device; null without one.
std::unique_ptr<IAudioSink> makeQtAudioSink(const Codecs::Audio::PcmFormat& format,
                                            IAudioSink::BufferDone done);

// makeQtAudioSink as the factory the playback graphs take.
AudioSinkFactory qtAudioSinkFactory();

}  // namespace QVLib::Platform
