// Containers as dictionaries of plain values, the form in which the viewer
// saves its servers and cameras.
//
// A Container dictionary (QVariantMap) holds each parameter of ParamName 9999
// or less under its decimal number, its ordered children under
// "__children__", its named children under "__named_children__" (keyed by
// ContainerType number), its resolutions under "__resolutions__" and its
// capabilities under "__caps__". Parameters of 10000 and more are run-time
// values and are never written. "__image__" (picture bytes) is only read.
//
// A camera's picture is not kept in the dictionary: saving with a picture
// folder (the viewer context's) writes it to picture folder + UUID + ".jpg"
// and records that path in the Container as SavedImagePath.
//
// A Container file is a keyed archive: the dictionary stored under a
// caller's key in a small binary file of our own layout (see the .cpp).
//
// Threads: main thread only.
#pragma once

#include <optional>

#include <QString>
#include <QVariant>

namespace QVLib {
class Container;
}

namespace Viewer {

class QVContainerDict {
  public:
    // Dictionaries nested deeper than this (children of children ...) are
    // not loaded below it: a file from elsewhere must not exhaust the stack.
    static constexpr int kMaxLoadDepth = 64;

    // Without pictures, with everything.
    static QVariantMap saveToDictionary(QVLib::Container* container);
    // With a picture folder (a path that ends in a separator), each
    // Container's picture is written to its file there first; without one,
    // no picture is written.
    static QVariantMap saveToDictionary2(QVLib::Container* container,
                                         const std::optional<QString>& pictureFolder);
    // With parameters-only on, only the parameter keys are written.
    static QVariantMap saveToDictionary3(QVLib::Container* container,
                                         const std::optional<QString>& pictureFolder, bool paramsOnly);

    // Writes the Container's picture to picture folder + UUID + ".jpg" and sets
    // SavedImagePath to it; removes SavedImagePath when the file cannot be
    // written. Nothing for a Container with a SavedMoviePath of its own,
    // without a picture, or whose UUID is not a plain file name, nor when the
    // folder is empty (the application has not made it).
    static void saveCameraImage(QVLib::Container* container, const QString& pictureFolder);

    // Adds what the dictionary holds to the Container: replaces the parameters
    // and named children it names, appends children and resolutions, and
    // replaces the whole capability list when "__caps__" is present.
    static void loadFromDict(const QVariantMap& dict, QVLib::Container* container);
    static void loadChildren(const QVariantList& children, QVLib::Container* container);
    static void loadNamedChildren(const QVariantMap& namedChildren, QVLib::Container* container);
    static void loadResolutions(const QVariantList& resolutions, QVLib::Container* container);
    static void loadCaps(const QVariantList& caps, QVLib::Container* container);

    // Results of the file operations.
    static constexpr int kSaved = 0;
    static constexpr int kCannotWrite = 1;
    static constexpr int kLoaded = 0;
    static constexpr int kCannotRead = -1;
    static constexpr int kNothingUnderKey = -2;

    // Saves the Container (no pictures) under `key` into the file, written
    // atomically with mode 0600 since it may hold a camera's password.
    static int saveContainer(QVLib::Container* container, const QString& path, const QString& key);
    // Loads the dictionary under `key` of the file into the Container; the
    // Container is unchanged on failure.
    static int loadFromFile(const QString& path, QVLib::Container* container, const QString& key);

    // The integer value of a dictionary number: a number, or the leading
    // decimal digits (with an optional sign) of a text; 0 otherwise.
    static int intValue(const QVariant& value);
};

}  // namespace Viewer
