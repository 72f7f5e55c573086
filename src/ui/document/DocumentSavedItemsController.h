// The main window's saved items: the pictures and movies saved under a
// camera. It opens a saved item's file and deletes the files under an item
// that goes, only inside the viewer's own folders, and names new entries.
//
// Threads: main thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace QVLib {
class Container;
}

namespace Ui {

class DocumentHost;
struct DocumentParts;

class DocumentSavedItemsController {
  public:
    // Takes the saved-file folders and the opener from the parts.
    DocumentSavedItemsController(DocumentHost& host, const DocumentParts& parts);

    // The folders whose saved pictures and movies the window opens and
    // deletes: the parts' folders, or the pictures folder.
    QStringList savedFileFolders() const;
    // Opens a file or folder with the desktop's default application.
    void openPath(const QString& path) const;
    // A snapshot or movie entry: opens its file when it lies inside the
    // folders, else says so; true. Any other Container: false, nothing done.
    bool openSavedItem(QVLib::Container* container);
    // Deletes every saved file under the Container (inside the folders) and
    // drops the entries below it.
    void removeSavedFiles(QVLib::Container* container) const;
    // Deletes a file (never a folder); errors are ignored.
    static void removeFile(const std::string& path);
    // An entry's name: the time (seconds since 2001-01-01) in the user's
    // locale, short date and long time.
    static QString entryName(double referenceSeconds);

  private:
    DocumentHost& host_;
    QStringList folders_;
    QString picturesPath_;
    std::function<void(const QString& path)> openPath_;
};

}  // namespace Ui
