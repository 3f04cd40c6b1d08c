"""A small reader of 32-bit PE files: the headers, the sections, the imported DLLs, the time
stamps a linker may leave, and the version resource. Enough to check built binaries without
Windows and without trusting the tool that made them.
"""
import struct

RT_VERSION = 16
DIR_EXPORT, DIR_IMPORT, DIR_RESOURCE, DIR_DEBUG = 0, 1, 2, 6


class PeError(Exception):
    pass


class PeImage:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        (self.machine, nsections, self.timestamp, _, _, opt_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        if self.magic != 0x10B:
            raise PeError("not a 32-bit PE (optional header magic %#x)" % self.magic)
        self.checksum = struct.unpack_from("<I", data, opt + 64)[0]
        ndirs = struct.unpack_from("<I", data, opt + 92)[0]
        self.dirs = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(min(ndirs, 16))]
        self.sections = []
        at = opt + opt_size
        for i in range(nsections):
            name, vsize, va, rsize, raw = struct.unpack_from("<8sIIII", data, at + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("latin-1"), va, max(vsize, rsize), raw, rsize))

    @classmethod
    def read(cls, path):
        with open(path, "rb") as f:
            return cls(f.read())

    def offset(self, rva):
        for _, va, size, raw, rsize in self.sections:
            if va <= rva < va + size:
                if rva - va >= rsize:
                    raise PeError("address %#x lies past the section's file data" % rva)
                return raw + rva - va
        raise PeError("address %#x is in no section" % rva)

    def directory(self, index):
        rva, size = self.dirs[index] if index < len(self.dirs) else (0, 0)
        return (rva, size) if rva and size else None

    def cstring(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("latin-1")

    def imported_dlls(self):
        d = self.directory(DIR_IMPORT)
        names = []
        if not d:
            return names
        at = self.offset(d[0])
        while True:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, at)
            if not (lookup or name or thunks):
                return names
            names.append(self.cstring(name))
            at += 20

    def time_stamps(self):
        """Every link time stamp the image carries: (where, value)."""
        found = [("file header", self.timestamp)]
        d = self.directory(DIR_EXPORT)
        if d:
            found.append(("export directory", struct.unpack_from("<I", self.data, self.offset(d[0]) + 4)[0]))
        d = self.directory(DIR_DEBUG)
        if d:
            at = self.offset(d[0])
            for i in range(d[1] // 28):
                found.append(("debug directory entry %d" % i, struct.unpack_from("<I", self.data, at + 28 * i + 4)[0]))
        d = self.directory(DIR_RESOURCE)
        if d:
            found.append(("resource directory", struct.unpack_from("<I", self.data, self.offset(d[0]) + 4)[0]))
        return found

    def resources(self, type_id):
        """The data of every resource of one type, as a list of bytes (all names and languages)."""
        d = self.directory(DIR_RESOURCE)
        if not d:
            return []
        base = self.offset(d[0])

        def entries(table):
            named, ids = struct.unpack_from("<HH", self.data, base + table + 12)
            for i in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, base + table + 16 + 8 * i)
                yield ident, target

        def leaves(target):
            if target & 0x80000000:
                for _, sub in entries(target & 0x7FFFFFFF):
                    yield from leaves(sub)
            else:
                rva, size = struct.unpack_from("<II", self.data, base + target)
                at = self.offset(rva)
                yield self.data[at:at + size]

        out = []
        for ident, target in entries(0):
            if not ident & 0x80000000 and ident == type_id:
                out.extend(leaves(target))
        return out

    def version_info(self):
        """The version resource: (fixed file info as a dict, {table key: {name: value}},
        translations), or None when the image has none."""
        blobs = self.resources(RT_VERSION)
        if not blobs:
            return None
        return parse_version_info(blobs[0])


def _align4(n):
    return (n + 3) & ~3


def _node(blob, at):
    """One VS_VERSIONINFO-style node: (key, value bytes, value type, [children], end)."""
    length, value_len, value_type = struct.unpack_from("<HHH", blob, at)
    end = at + length
    k = at + 6
    key_end = k
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[k:key_end].decode("utf-16-le")
    v = _align4(key_end + 2)
    size = value_len * 2 if value_type == 1 else value_len
    value = blob[v:v + size]
    children = []
    c = _align4(v + size)
    while c < end:
        child = _node(blob, c)
        children.append(child)
        c = _align4(child[4])
    return key, value, value_type, children, end


def parse_version_info(blob):
    key, value, _, children, _ = _node(blob, 0)
    if key != "VS_VERSION_INFO":
        raise PeError("version resource key %r" % key)
    sig, _, fv_ms, fv_ls, pv_ms, pv_ls, mask, flags, os_, ftype, fsub = struct.unpack_from("<11I", value, 0)
    if sig != 0xFEEF04BD:
        raise PeError("no VS_FIXEDFILEINFO signature")
    fixed = {
        "FileVersion": (fv_ms >> 16, fv_ms & 0xFFFF, fv_ls >> 16, fv_ls & 0xFFFF),
        "ProductVersion": (pv_ms >> 16, pv_ms & 0xFFFF, pv_ls >> 16, pv_ls & 0xFFFF),
        "FileFlags": flags & mask, "FileOS": os_, "FileType": ftype, "FileSubtype": fsub,
    }
    tables, translations = {}, []
    for ckey, _, _, grandchildren, _ in children:
        if ckey == "StringFileInfo":
            for tkey, _, _, strings, _ in grandchildren:
                tables[tkey] = {s[0]: s[1].decode("utf-16-le").rstrip("\0") for s in strings}
        elif ckey == "VarFileInfo":
            for vkey, vvalue, _, _, _ in grandchildren:
                if vkey == "Translation":
                    translations += [struct.unpack_from("<HH", vvalue, i) for i in range(0, len(vvalue) - 3, 4)]
    return fixed, tables, translations
