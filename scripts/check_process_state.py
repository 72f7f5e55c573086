#!/usr/bin/python3
"""Fails when runtime state is reached through a process-wide place again.

The recorder: the I/O context, the URL loaders and their settings, the TLS
context, the backup thread, the re-encoding queue, the discovery manager and
the service publisher, the driver registry, the URL loaders' cache of
resolved endpoints and the folders file cameras may read belong to one
runtime (RecorderRuntime), made by the composition root and handed down; two
recorders in one process must not share them. Stateless driver objects and
constant tables may stay static, and so may three things that are the
process's by nature: the code hooks registered once (the movie format, the
overlay parser), the counter of automatic UDP ports (the ports are the
machine's: one counter keeps two runtimes from trying the same port) and the
decoders' enable flags (the application's preferences, for the whole
program).

The core library and the recorder (src/QVLib, src/recorder) keep no
mutable static, mutable global, thread-local or accessor of a shared
instance either: the catalogue's locks, for one, are its own. The places
that must stay are listed in CORE_ALLOWED, each with its reason.

The viewer (src/viewer, src/ui, src/bridge, src/platform): its preferences,
tile display switches, folders, notification centre, audio output, thumbnail
loader, log (its alerts, its sink and error report), clock and application
record live in one context (Viewer::ViewerContext) that the program builds
and hands down; the program's main alone points the core's process-wide log
at the context's log. No viewer code keeps a mutable static, a
mutable global, a thread-local or an accessor of a shared instance; the few
places that are the process's by nature are listed in VIEWER_ALLOWED with
the reason.

Usage: check_process_state.py <source root>
"""
import pathlib
import re
import sys

FORBIDDEN = [
    (r"AsioUrlLoaderFactory::instance\b", "the URL loader factory belongs to the runtime"),
    (r"\bsetService\s*\(", "the I/O context is given to the loader factory when it is made"),
    (r"DBBackupThread::instance\b", "the backup thread belongs to the runtime"),
    (r"X264FileTranscoderQueue::getInstance\b", "the re-encoding queue belongs to the runtime"),
    (r"CameraDiscoveryManager::(get|create|reset)Instance\b", "the discovery manager belongs to the runtime"),
    (r"SSDPCameraDiscovery::getInstance\b", "each discovery manager makes its own SSDP discoverer"),
    (r"TlsServerContext::shared\b", "the TLS context belongs to the runtime"),
    (r"Publisher::instance\b", "the service publisher belongs to its owner"),
    (r"static\s+(IInputStreamPtr|std::shared_ptr<IInputStream>)\s+createInputStream\b",
     "input streams come from the runtime's factory object"),
    (r"UrlLoader::(findCachedEndpoint|cacheEndpoint|clearEndpointCache)\b|static\s+EndpointCache\b",
     "resolved endpoints are cached by each loader factory"),
    (r"FileStreamFolders::(setAllowedFolders|getAllowedFolders)\b",
     "the folders of file cameras are the stream factory's"),
]

# The viewer's folders, and what its context holds in place of the
# process-wide places it had.
VIEWER_FOLDERS = ("src/viewer", "src/ui", "src/bridge", "src/platform")
VIEWER_FORBIDDEN = [
    (r"ViewerSettings::instance\b", "the preferences are the viewer context's"),
    (r"NotificationCenter::defaultCenter\b", "the notification centre is the viewer context's"),
    (r"\bsharedApp\s*\(", "the application object is handed down, not looked up"),
    (r"\btheLoader\s*\(", "the thumbnail loader is the viewer context's"),
    (r"QVContainerDict::(setPicturePath|picturePath)\b", "the picture folder is the viewer context's"),
    (r"\b(set|get)CellularLimit\b", "the cellular tile limit was a dead flag"),
    (r"\b(setDefaultAudioSinks|defaultAudioSinks)\b", "the audio output is the viewer context's"),
    (r"QVTileRecorder::setMoviesPath\b", "the movies folder is the viewer context's"),
    (r"QVPreferencesSheet::restoreSwitches\b", "the tile display switches are the viewer context's"),
    (r"\bdefaultClock\s*\(", "the clock is the viewer context's: pass it"),
    (r"\b(setLogSink|getLogSink|recentLogLines)\s*\(",
     "the log's sink is the viewer context's: only the program's main points the core's log at it"),
    (r"\bgetApplicationInfo\s*\(|\bAppInfo::get\w+\s*\(|\bAppInformation\s*(\(\s*\)|\w+\s*(;|\{\s*\}))",
     "the application record is the viewer context's"),
]

# Process-wide by nature: (path, pattern, reason).
VIEWER_ALLOWED = [
    ("src/bridge/loaders/QVUdpSocket.cpp", r"evenPortCounter",
     "the ports are the machine's: one counter keeps two viewers from trying the same port"),
    ("src/ui/app/program/main.cpp", r"g_signalPipe",
     "signals are delivered to the process: the handler reaches the event loop through this pipe"),
    ("src/ui/app/program/main.cpp", r"QVLib::setLogSink\(context\.log->sink\(\)\)",
     "every thread's log calls, the core's included, end in one sink: the program makes it its context's"),
]

# The core library's and the recorder's folders, and the places in them that
# are the process's: (path, pattern, reason). The viewer's rules about its
# context are not theirs (the core defines the log and the application
# record the viewer's context points at).
CORE_FOLDERS = ("src/QVLib", "src/recorder")
CORE_ALLOWED = [
    ("src/QVLib/Container/MovieFile.cpp", r"static std::mutex mutex;|static std::shared_ptr<IMovieFile(Reader|Writer)>",
     "the movie format is a code hook registered once at start, so the core reads movies without the media layer"),
    ("src/QVLib/Container/Overlay.cpp", r"\bg(Reader|Writer)\{",
     "the overlay conversion is a code hook registered once at start"),
    ("src/QVLib/Network/InputStreams/UrlLoaderInputStream.cpp",
     r"static std::mutex mutex;|static \S*OverlaysParser parser;",
     "the overlay parser is a code hook registered once at start"),
    ("src/QVLib/Network/RTP/UdpSocket.h", r"\blastAutoPort_\b",
     "the ports are the machine's: one counter keeps two runtimes from trying the same port"),
    ("src/QVLib/Container/TemplateExpansion.cpp", r"\bg_counter\{",
     "the {10100} placeholder counts for the whole program: no two requests, whichever runtime sends them, get "
     "the same value"),
    ("src/QVLib/Network/Discovery/SSDPCameraDiscovery.cpp", r"\bgRequestCounter\{",
     "request ids only tie a reply to its request: one counter keeps them distinct across discoverers"),
    ("src/QVLib/Network/Client/UrlLoader/HttpLoaderParser.cpp", r"\btNodePoolGone\b|thread_local NodePool pool;",
     "a thread's spare parser nodes: memory kept for reuse, no state any caller sees"),
    ("src/QVLib/Network/Client/UrlLoader/HttpRequestWriter.cpp",
     r"static std::mutex mutex;|static std::set<std::string> warned;",
     "the warning about Basic over plain HTTP goes to the process's one log once per server"),
    ("src/QVLib/Network/InputStreams/Ffmpeg/FfmpegRtspInputStream.cpp", r"static std::once_flag once;",
     "FFmpeg's network layer and the SIGPIPE disposition are the process's: set up once"),
    ("src/QVLib/Services/AppInfo.cpp", r"static BuilderState state;|static Container\* const info\b",
     "the application record (name, identifier, version) is the program's, built once by its main"),
    ("src/QVLib/Util/Log.cpp", r"static auto\* sink\b",
     "every thread's log calls end in the process's one sink, which the program's main sets"),
    ("src/QVLib/Util/LogSink.cpp", r"static DefaultLogSink\* sink\b",
     "the sink that serves the process's log until the program's main sets its own"),
    ("src/QVLib/Util/InputLog.cpp", r"static InputLogLimiter\* limiter\b",
     "the limit on repeated input errors guards the process's one log"),
    ("src/QVLib/Util/Redact.cpp", r"static auto\* (m|list) = new",
     "the log is the process's: a secret any runtime registers is masked in every line"),
    ("src/QVLib/Util/OpenFileLimit.cpp", r"static Reserve\* const instance\b",
     "descriptors are the process's: one reserve below the process's limit"),
    ("src/QVLib/Util/ThreadChecker.cpp", r"\bgFatal\{",
     "whether a failed thread check ends the process is the process's setting"),
    ("src/recorder/Database/Database.cpp", r"static std::once_flag once;",
     "SQLite's file system is the process's: its open call is pointed at the descriptor reserve once"),
    ("src/recorder/MovieFiles/QTFileWriter.cpp", r"thread_local std::unique_ptr<uint8_t, FreeDeleter> buffer\b",
     "a writing thread's staging buffer: memory kept for reuse, no state any caller sees"),
    ("src/recorder/Recorder/Config/ConfigurationStore.cpp",
     r"static std::mutex mutex;|static std::optional<std::mt19937> generator;",
     "one random generator for the program, seeded once: it holds no recorder's state"),
]

# A static or global that is neither const nor constexpr: a function-local
# static variable, a static data member, or a variable at namespace scope.
STATIC_VARIABLE = re.compile(r"^\s*(static|inline\s+static|static\s+inline)\s+(?!const\b|constexpr\b)(?P<rest>.*)$")
GLOBAL_VARIABLE = re.compile(
    r"^(?:static\s+|inline\s+)?(?!const\b|constexpr\b|using\b|namespace\b|class\b|struct\b|enum\b|template\b|"
    r"typedef\b|return\b|extern\b|friend\b|static_assert\b|Q_[A-Z_]+\b)"
    r"(?P<type>[A-Za-z_][\w:]*(?:<[^;]*>)?[\s*&]+)(?P<name>[A-Za-z_]\w*)(?:\[[^\]]*\])?\s*(?:=[^=].*|\{.*\})?;")
# The accessor of a shared instance: a static function without parameters
# that returns a reference to something that is not const.
SHARED_ACCESSOR = re.compile(r"^\s*static\s+(?!const\b)[\w:<>]+\s*&\s*\w+\s*\(\s*\)")


def strip_templates(text: str) -> str:
    previous = None
    while previous != text:
        previous = text
        text = re.sub(r"<[^<>]*>", "", text)
    return text


def declares_variable(rest: str) -> bool:
    """Whether the text after "static" declares a variable, not a function."""
    head = re.split(r"=|\{", rest, maxsplit=1)[0]
    head = strip_templates(head)
    return "(" not in head and (rest.rstrip().endswith(";") or "=" in rest or "{" in rest)


def code_lines(text: str):
    """The lines with comments and string literals blanked, numbered from 1."""
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    for number, line in enumerate(text.splitlines(), 1):
        line = re.sub(r'"(?:\\.|[^"\\])*"', '""', line)
        line = line.split("//", 1)[0]
        yield number, line


def findings(relative: str, text: str, forbidden, allowed):
    """The process-wide places in one file of the viewer, the core library or
    the recorder: the given forbidden patterns, and every mutable static,
    mutable global, thread-local and shared-instance accessor that the
    allowed list does not name."""
    depth = 0  # braces open before the line: 0 at namespace scope outside any namespace
    namespace_depth = 0
    for number, line in code_lines(text):
        stripped = line.strip()
        found = []
        for pattern, reason in forbidden:
            if re.search(pattern, line):
                found.append(reason)
        static = STATIC_VARIABLE.match(line)
        if static and declares_variable(static.group("rest")):
            found.append("a mutable static is a process-wide place: hand the object down")
        elif SHARED_ACCESSOR.match(line):
            found.append("an accessor of a shared instance is a process-wide place: hand the object down")
        elif depth == namespace_depth and not line.startswith((" ", "\t")) and GLOBAL_VARIABLE.match(stripped):
            found.append("a mutable global is a process-wide place: hand the object down")
        if re.search(r"\bthread_local\b", line):
            found.append("per-thread state is a process-wide place: pass the object")
        for reason in found:
            if any(relative == path and re.search(pattern, line) for path, pattern, _ in allowed):
                continue
            yield number, reason, stripped
        opened = line.count("{")
        closed = line.count("}")
        if re.match(r"^\s*(inline\s+)?namespace\b[^;]*\{", line) or re.match(r'^\s*extern\s+"C"\s*\{', line):
            namespace_depth += 1
        depth += opened - closed
        namespace_depth = min(namespace_depth, max(depth, 0))


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    failures = []
    for folder in ("src", "tests", "bench", "fuzz"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                for pattern, reason in FORBIDDEN:
                    if re.search(pattern, line):
                        failures.append(f"{path.relative_to(root)}:{number}: {reason}: {line.strip()}")
    checked = [(folder, VIEWER_FORBIDDEN, VIEWER_ALLOWED) for folder in VIEWER_FOLDERS]
    checked += [(folder, [], CORE_ALLOWED) for folder in CORE_FOLDERS]
    for folder, forbidden, allowed in checked:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            relative = path.relative_to(root).as_posix()
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, reason, line in findings(relative, text, forbidden, allowed):
                failures.append(f"{relative}:{number}: {reason}: {line}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
