// Starting other programs: the one way the viewer starts a child process
// (the desktop's opener for a picture, a folder or a web page, the viewer
// itself after a reset).
//
// A child gets the viewer's standard input, output and error and nothing
// else: every other descriptor is closed in it before the program runs,
// whether or not it was opened close-on-exec. Qt 6.4's QProcess and the
// desktop services hand a child every descriptor not so marked, and a
// listening socket of the embedded recorder kept by a picture viewer that
// outlives the viewer would hold the recorder's port after a restart.
//
// Threads: any.
#pragma once

#include <QString>
#include <QStringList>

class QUrl;

namespace Platform {

// Starts `program` (a path, or a name looked up in PATH) with `arguments`,
// detached: the child belongs to no process of ours, needs no reaping and
// lives on after the viewer quits. It runs in a session of its own with the
// default signal mask and SIGPIPE handling. Returns once the program has
// started (or failed to) with its process id, or -1 with the reason in
// `error` when given (not found, not executable, no process left).
qint64 startDetached(const QString& program, const QStringList& arguments, QString* error = nullptr);

// Hands `url` to the desktop's opener (xdg-open) through startDetached: a
// web page to the browser, a local file or folder to the application the
// user chose for it. False (and logged) when the URL is empty or invalid or
// the opener cannot be started.
bool openUrl(const QUrl& url);

// "<scheme>://<host>:<port><path>" when it names a web page: scheme http or
// https (any case), a host that is a plain host name or address, a port from
// 1 to 65535. An empty URL otherwise: the opener opens whatever a URL
// names, and these parts come from what was typed or discovered.
QUrl webPageUrl(const QString& scheme, const QString& host, int port, const QString& path = {});

// Marks every descriptor from 3 upwards close-on-exec. Async-signal-safe,
// for a child between fork and exec.
void closeInheritedDescriptorsOnExec();

}  // namespace Platform
