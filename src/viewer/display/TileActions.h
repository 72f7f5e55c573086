// What the viewer manager does to the display's tiles when a tile calls it
// back or a client reports a change: dragging tiles over each other, dropping
// a camera on a tile, full screen, audio, alarm marks and restarting or
// clearing the tiles of a recorder. The manager sends its own subscriber
// messages around these.
//
// Points and rectangles are in the grid's coordinates, origin bottom-left.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/display/Display.h"

namespace Viewer::TileActions {

// Dropping a camera moves it from the tile that shows it; with Shift or
// Control held it is copied and both tiles show it.
enum class DropMode { Move, Copy };

// The index that no tile has.
inline constexpr std::uint64_t kNotFound = UINT64_MAX;

// The tile's view follows the pointer by (dx, dy); once `point` (in the
// view's own coordinates) leaves the tile's home rectangle over another
// visible tile, the two swap places in the list and the other tile moves to
// the dragged one's former home. Nothing while a tile is in full screen.
void dragTile(QVDisplay& display, const TilePtr& tile, GridPoint point, float dx, float dy);
// Lays the grid out again.
void draggingEnded(QVDisplay& display);
// Swaps two tiles by index and moves each to the other's home rectangle;
// nothing for equal indexes or kNotFound.
void swapTiles(QVDisplay& display, std::uint64_t first, std::uint64_t second);

// Binds the camera whose CurrentUUID is `uuid` (the first such Container
// under `root`, depth first through children and named children) to the
// tile and restarts it. Returns the camera, or null when no Container or no
// client matched, in which case nothing changed.
QVLib::Container* dropCamera(QVDisplay& display, QVDisplayClients& clients, QVLib::Container* root,
                             const TilePtr& tile, const std::string& uuid, DropMode mode);

bool isFullScreen(const QVDisplay& display, const TilePtr& tile);
// The tile, or none, becomes the full-screen tile.
void makeFullScreen(QVDisplay& display, const TilePtr& tile);

// Mutes every other tile, so only one tile plays sound.
void startedAudio(QVDisplay& display, const TilePtr& tile);

// Marks one live tile of the camera as alarmed: the full-screen tile when it
// shows the camera live, else the first such tile in the list. Returns it,
// or null when no live tile shows the camera.
TilePtr alarmCamera(QVDisplay& display, const QVLib::Container* camera);
// Clears the mark on every tile of the camera.
void disAlarmCamera(QVDisplay& display, const QVLib::Container* camera);

// Restarts every tile whose camera's parent is the recorder.
void recorderChanged(QVDisplay& display, const QVLib::Container* recorder);
// Clears every tile whose camera is the recorder or lies below it through
// children.
void removeRecorderFromDisplay(QVDisplay& display, const QVLib::Container* recorder);
// Clears every tile whose camera is the client's Container or has it among
// its ancestors (named children included).
void removeClientFromDisplay(QVDisplay& display, const QVLib::Container* clientContainer);

}  // namespace Viewer::TileActions
