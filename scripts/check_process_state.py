#!/usr/bin/python3
"""Fails when a recorder's runtime state is reached through a process-wide
place again. The I/O context, the URL loaders and their settings, the TLS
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
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
