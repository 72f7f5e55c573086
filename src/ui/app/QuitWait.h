// Quitting while background work still writes: the program waits for the
// clips, exports, merges and pictures being written, with its event loop
// running and a small window that names what is still being written, until
// they end, the bound passes or the user chooses to quit at once. The
// writers put a file under its final name only once it is complete, so a
// write cut off here leaves no broken file under that name.
//
// Threads: main thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace Viewer {
class BackgroundWork;
}

namespace Ui {

// How long quitting waits for the writers.
inline constexpr std::chrono::milliseconds kQuitWaitLimit{60000};
// How often the waiting window looks at what is still running.
inline constexpr std::chrono::milliseconds kQuitWaitPoll{100};

// Waits as above (returns at once when nothing is being written); the
// descriptions of the writes left unfinished, which are logged and asked to
// stop.
std::vector<std::string> finishBackgroundWork(Viewer::BackgroundWork& background,
                                              std::chrono::milliseconds bound = kQuitWaitLimit,
                                              std::chrono::milliseconds poll = kQuitWaitPoll);

}  // namespace Ui
