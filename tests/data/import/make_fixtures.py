#!/usr/bin/python3
# Writes the older viewer's preferences files the import tests read: a
# property list whose "Manager0.10" value is a keyed archive of the viewer
# model with a "clients" list. Run from this folder; the outputs are
# committed.
import plistlib
from plistlib import UID


class Archiver:
    def __init__(self):
        self.objects = ["$null"]

    def add(self, obj):
        self.objects.append(obj)
        return UID(len(self.objects) - 1)

    def cls(self, name, parents):
        return self.add({"$classname": name, "$classes": [name] + parents})

    def string(self, text):
        return self.add(text)

    def dictionary(self, items):
        keys = [self.string(k) for k in items]
        values = [v if isinstance(v, UID) else self.string(v) for v in items.values()]
        return self.add({"NS.keys": keys, "NS.objects": values,
                         "$class": self.cls("NSMutableDictionary", ["NSDictionary", "NSObject"])})

    def array(self, items):
        return self.add({"NS.objects": list(items),
                         "$class": self.cls("NSMutableArray", ["NSArray", "NSObject"])})

    def archive(self, top):
        return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": top,
                               "$objects": self.objects}, fmt=plistlib.FMT_BINARY)


def preferences(clients, fmt=plistlib.FMT_BINARY):
    a = Archiver()
    listed = a.array([a.dictionary(c) for c in clients])
    manager = a.dictionary({"clients": listed, "version": "10"})
    return plistlib.dumps({"Manager0.10": a.archive({"Manager": manager}), "Ver": 10}, fmt=fmt)


CLIENTS = [
    {"16": " IpCamera.mjpeg", "2": "Gate", "3": "192.0.2.10", "9": "8080", "11": "viewer", "12": "gate-pass"},
    {"16": "NoSuchBrand|Model", "2": "Unknown", "3": "192.0.2.11"},
    {"16": " IpCamera.rtsp", "2": "Yard", "3": "192.0.2.12", "9": "554", "11": "admin", "12": ""},
]

with open("older_viewer.plist", "wb") as f:
    f.write(preferences(CLIENTS))
with open("older_viewer_xml.plist", "wb") as f:
    f.write(preferences(CLIENTS, plistlib.FMT_XML))
with open("other_app.plist", "wb") as f:
    f.write(plistlib.dumps({"SomethingElse": "x"}, fmt=plistlib.FMT_BINARY))

# Damaged: a reference past the archive's objects, settings that are a text
# rather than an archive, and an archive whose client list is a text.
a = Archiver()
listed = a.array([a.dictionary(CLIENTS[0]), UID(999)])
manager = a.dictionary({"clients": listed})
with open("bad_reference.plist", "wb") as f:
    f.write(plistlib.dumps({"Manager0.10": a.archive({"Manager": manager})}, fmt=plistlib.FMT_BINARY))
with open("not_archive.plist", "wb") as f:
    f.write(plistlib.dumps({"Manager0.10": "text"}, fmt=plistlib.FMT_BINARY))
a = Archiver()
manager = a.dictionary({"clients": "none"})
with open("clients_not_list.plist", "wb") as f:
    f.write(plistlib.dumps({"Manager0.10": a.archive({"Manager": manager})}, fmt=plistlib.FMT_BINARY))

# Hostile: a client key holding a NUL character. Beyond ASCII it is stored
# as UTF-16, and libplist asserts, so ends the program, when it hands out
# such a text; the import refuses the file before libplist reads it.
with open("nul_in_key.plist", "wb") as f:
    f.write(preferences([{"16": " IpCamera.mjpeg", "2\0\u00e9": "Gate"}]))

# Straight into the fuzz target's corpus, which holds copies of the files
# above too: arrays nested one level deeper than the import's check allows,
# in XML and in binary, and arrays that share their elements, which libplist
# copies once per reference (20 levels expand to two million nodes).
CORPUS = "../../../fuzz/Import/corpus/"


def nested(levels):
    value = []
    for _ in range(levels - 1):
        value = [value]
    return value


with open(CORPUS + "deep.plist", "wb") as f:
    f.write(plistlib.dumps(nested(65), fmt=plistlib.FMT_XML))
with open(CORPUS + "deep_binary.plist", "wb") as f:
    f.write(plistlib.dumps(nested(65), fmt=plistlib.FMT_BINARY))
shared = [False]
for _ in range(20):
    shared = [shared, shared]
with open(CORPUS + "shared.plist", "wb") as f:
    f.write(plistlib.dumps(shared, fmt=plistlib.FMT_BINARY))
