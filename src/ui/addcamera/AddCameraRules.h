// The text and address rules of the add-camera wizard, as pure functions.
//
// Threads: any; no state.
#pragma once

#include <optional>

#include <QString>
#include <QUrl>
#include <QVariant>

namespace QVLib {
class Container;
}

namespace Ui::AddCamera {

// A value of a recorder's reply as text ("%@"): numbers and booleans as
// their text, a missing value as an empty text.
QString text(const QVariant& value);

// A detected camera's display name: its "values"/"Name"; when that is
// missing or blank, its first address ("host:port", else the friendly
// address); "Unknown Device" only when it has neither.
QString cameraDisplayName(const QVariantMap& camera);

// The part of a detected camera the wizard reads ("Address" entries and
// the like); an empty map or list when the camera lacks it.
QVariantList addressEntries(const QVariantMap& camera);

// Splits an address as typed (a host, optionally with scheme, user
// information, port and path) and stores Address, Port and Protocol in the
// camera; only Address for a scheme other than http or https (a stream's
// URL); false, with nothing stored, when the address does not split.
bool applyTypedAddress(QVLib::Container& camera, const QString& address);

// The stream URL of a camera whose type reads one whole URL (StreamUri),
// from the address typed on the credentials page: a typed URL as it is, its
// path and query kept ("rtsp://host:8554/h264_audio"); a bare host and port
// with the scheme of the type's own example (`exampleUri`, "http" when it
// has none). None when nothing was typed.
std::optional<std::string> typedStreamUri(const QString& typed, const std::string& exampleUri);

// The URL a browser opens for an address typed on the credentials page:
// scheme, host and port, the path dropped. None when it does not split or
// the scheme is neither http nor https: a browser is never handed another
// kind of address (a file or a program's own scheme) that a camera or a
// user typed.
std::optional<QUrl> typedAddressUrl(const QString& address);

// The URL a browser opens for a detected camera's "friendlyAddress": only an
// absolute http or https URL with a host.
std::optional<QUrl> friendlyAddressUrl(const QString& friendlyAddress);

// The address a driver detector tests: Protocol "://" Address ":" Port, each
// read with inheritance (a missing one stays empty).
std::string detectorAddress(const QVLib::Container& camera);

// A driver name as the detection list shows it: codec words and a trailing
// bar cut off the end, pass after pass, until nothing more comes off.
QString simplifyDriverName(const QString& name);

// The position in the camera's capability list of the first capability that
// is not optional and whose value (with inheritance) is empty; none when
// every required value is there.
std::optional<int> firstMissingRequired(const QVLib::Container& camera);

}  // namespace Ui::AddCamera
