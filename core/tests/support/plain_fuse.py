#!/usr/bin/env python3
# A FUSE file system held in memory that has neither a rename that never
# replaces nor hard links, as vfat, exfat and many FUSE file systems lack
# them: it answers RENAME2 as not implemented (the kernel then refuses such
# a rename with EINVAL) and refuses every LINK with EPERM, as vfat does.
# Everything else a program's private files need is there: folders, new
# files, reads, writes, permissions, plain renames and removal. It holds no
# sockets: making one (a socket's bind) is refused with EPERM, as vfat does.
#
#   plain_fuse.py MOUNTPOINT REPORT_FD [no-locks]
#
# With "no-locks" it takes the file locks on itself and refuses every one
# with ENOLCK, as an NFS mount whose lock service is not running does.
#
# Mounts itself (as root: it calls mount(2) on /dev/fuse), writes "mounted"
# and a line feed to REPORT_FD, and serves until the mount goes (umount).
import ctypes
import errno
import os
import stat
import struct
import sys
import time

OP = dict(LOOKUP=1, FORGET=2, GETATTR=3, SETATTR=4, MKNOD=8, MKDIR=9, UNLINK=10, RMDIR=11, RENAME=12, LINK=13,
          OPEN=14, READ=15, WRITE=16, STATFS=17, RELEASE=18, FSYNC=20, FLUSH=25, INIT=26, OPENDIR=27, READDIR=28,
          RELEASEDIR=29, FSYNCDIR=30, GETLK=31, SETLK=32, SETLKW=33, ACCESS=34, CREATE=35, INTERRUPT=36, DESTROY=38, BATCH_FORGET=42, RENAME2=45)
NO_REPLY = {OP["FORGET"], OP["BATCH_FORGET"], OP["INTERRUPT"]}
IN_HEADER = struct.Struct("<IIQQIIIHH")
OUT_HEADER = struct.Struct("<IiQ")
ATTR = struct.Struct("<QQQQQQIIIIIIIIII")


class Node:
    def __init__(self, ino, mode, uid, gid):
        self.ino, self.mode, self.uid, self.gid = ino, mode, uid, gid
        self.data = bytearray()
        self.children = {} if stat.S_ISDIR(mode) else None
        self.nlink = 2 if stat.S_ISDIR(mode) else 1
        self.time = int(time.time())


# The kernel's own locking (the default) is replaced by the file system's.
FUSE_POSIX_LOCKS, FUSE_FLOCK_LOCKS = 1 << 1, 1 << 10


class PlainFs:
    def __init__(self, fd, locks=True):
        self.fd = fd
        self.locks = locks
        self.nodes = {1: Node(1, stat.S_IFDIR | 0o755, 0, 0)}
        self.next_ino = 2

    def attr(self, n):
        size = len(n.data)
        return ATTR.pack(n.ino, size, (size + 511) // 512, n.time, n.time, n.time, 0, 0, 0, n.mode, n.nlink,
                         n.uid, n.gid, 0, 4096, 0)

    def entry(self, n):
        return struct.pack("<QQQQII", n.ino, 0, 0, 0, 0, 0) + self.attr(n)

    def attr_out(self, n):
        return struct.pack("<QII", 0, 0, 0) + self.attr(n)

    def make(self, parent, name, mode, uid, gid):
        p = self.nodes[parent]
        if name in p.children:
            raise OSError(errno.EEXIST, "exists")
        n = Node(self.next_ino, mode, uid, gid)
        self.next_ino += 1
        self.nodes[n.ino] = n
        p.children[name] = n.ino
        return n

    def child(self, parent, name):
        ino = self.nodes[parent].children.get(name)
        if ino is None:
            raise OSError(errno.ENOENT, "missing")
        return self.nodes[ino]

    def handle(self, op, node, uid, gid, body):
        names = lambda b: b.split(b"\0")
        if op == OP["INIT"]:
            major, minor, readahead, offered = struct.unpack_from("<IIII", body)
            flags = 0 if self.locks else offered & (FUSE_POSIX_LOCKS | FUSE_FLOCK_LOCKS)
            return struct.pack("<IIIIHHIIHHI", 7, 31, readahead, flags, 16, 12, 1 << 17, 1, 32, 0, 0) + bytes(28)
        if op == OP["LOOKUP"]:
            return self.entry(self.child(node, names(body)[0]))
        if op == OP["GETATTR"]:
            return self.attr_out(self.nodes[node])
        if op == OP["SETATTR"]:
            valid, _, _fh, size = struct.unpack_from("<IIQQ", body)
            (mode,) = struct.unpack_from("<I", body, 68)
            s_uid, s_gid = struct.unpack_from("<II", body, 76)
            n = self.nodes[node]
            if valid & 1:
                n.mode = (n.mode & ~0o7777) | (mode & 0o7777)
            if valid & 2:
                n.uid = s_uid
            if valid & 4:
                n.gid = s_gid
            if valid & 8:
                n.data = n.data[:size] + bytearray(max(0, size - len(n.data)))
            return self.attr_out(n)
        if op in (OP["MKNOD"], OP["MKDIR"], OP["CREATE"]):
            if op == OP["MKDIR"]:
                mode, umask = struct.unpack_from("<II", body)
                mode, rest = stat.S_IFDIR | (mode & 0o7777 & ~umask), body[8:]
            elif op == OP["MKNOD"]:
                mode, _, umask, _ = struct.unpack_from("<IIII", body)
                rest = body[16:]
                if not stat.S_ISREG(mode):
                    raise OSError(errno.EPERM, "only files")
                mode = stat.S_IFREG | (mode & 0o7777 & ~umask)
            else:
                _, mode, umask, _ = struct.unpack_from("<IIII", body)
                mode, rest = stat.S_IFREG | (mode & 0o7777 & ~umask), body[16:]
            n = self.make(node, names(rest)[0], mode, uid, gid)
            out = self.entry(n)
            return out + struct.pack("<QIi", n.ino, 0, 0) if op == OP["CREATE"] else out
        if op in (OP["UNLINK"], OP["RMDIR"]):
            name = names(body)[0]
            n = self.child(node, name)
            if op == OP["RMDIR"] and n.children:
                raise OSError(errno.ENOTEMPTY, "not empty")
            del self.nodes[node].children[name]
            n.nlink = 0
            return b""
        if op == OP["RENAME"]:
            (newdir,) = struct.unpack_from("<Q", body)
            old, new = names(body[8:])[:2]
            n = self.child(node, old)
            target = self.nodes[newdir].children.get(new)
            if target is not None and self.nodes[target].children:
                raise OSError(errno.ENOTEMPTY, "not empty")
            del self.nodes[node].children[old]
            self.nodes[newdir].children[new] = n.ino
            return b""
        if op == OP["RENAME2"]:
            raise OSError(errno.ENOSYS, "no rename that never replaces")
        if op == OP["LINK"]:
            raise OSError(errno.EPERM, "no hard links")
        if op in (OP["GETLK"], OP["SETLK"], OP["SETLKW"]):
            raise OSError(errno.ENOLCK, "no locks")
        if op in (OP["OPEN"], OP["OPENDIR"]):
            return struct.pack("<QIi", node, 0, 0)
        if op == OP["READ"]:
            _fh, offset, size = struct.unpack_from("<QQI", body)
            return bytes(self.nodes[node].data[offset:offset + size])
        if op == OP["WRITE"]:
            _fh, offset, size = struct.unpack_from("<QQI", body)
            data = body[40:40 + size]
            n = self.nodes[node]
            if len(n.data) < offset:
                n.data += bytearray(offset - len(n.data))
            n.data[offset:offset + size] = data
            return struct.pack("<II", size, 0)
        if op == OP["READDIR"]:
            _fh, offset, size = struct.unpack_from("<QQI", body)
            n = self.nodes[node]
            entries = [(b".", n), (b"..", n)] + [(k, self.nodes[v]) for k, v in n.children.items()]
            out = b""
            for i, (name, e) in enumerate(entries[offset:], start=offset + 1):
                dirent = struct.pack("<QQII", e.ino, i, len(name), stat.S_IFMT(e.mode) >> 12) + name
                dirent += bytes(-len(dirent) % 8)
                if len(out) + len(dirent) > size:
                    break
                out += dirent
            return out
        if op == OP["STATFS"]:
            return struct.pack("<QQQQQIIII", 1 << 20, 1 << 19, 1 << 19, 1 << 16, 1 << 15, 4096, 255, 4096, 0) + bytes(24)
        if op in (OP["RELEASE"], OP["RELEASEDIR"], OP["FSYNC"], OP["FSYNCDIR"], OP["FLUSH"], OP["ACCESS"]):
            return b""
        raise OSError(errno.ENOSYS, "not implemented")

    def serve(self):
        while True:
            try:
                request = os.read(self.fd, (1 << 17) + 4096)
            except OSError as e:
                if e.errno in (errno.EINTR, errno.EAGAIN, errno.ENOENT):
                    continue
                return  # ENODEV: unmounted
            length, op, unique, node, uid, gid, _pid, _ext, _ = IN_HEADER.unpack_from(request)
            body = request[IN_HEADER.size:length]
            if op == OP["DESTROY"]:
                return
            try:
                out, error = self.handle(op, node, uid, gid, body), 0
            except OSError as e:
                out, error = b"", -e.errno
            except (KeyError, struct.error):
                out, error = b"", -errno.EIO
            if op in NO_REPLY:
                continue
            try:
                os.write(self.fd, OUT_HEADER.pack(OUT_HEADER.size + len(out), error, unique) + out)
            except OSError:
                pass  # an interrupted request the kernel has given up on


def main():
    mountpoint, report = sys.argv[1], int(sys.argv[2])
    locks = sys.argv[3:] != ["no-locks"]
    fd = os.open("/dev/fuse", os.O_RDWR)
    libc = ctypes.CDLL(None, use_errno=True)
    options = "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other" % fd
    if libc.mount(b"plainfs", mountpoint.encode(), b"fuse.plainfs", 6, options.encode()) != 0:  # nosuid, nodev
        err = ctypes.get_errno()
        sys.stderr.write("plain_fuse: mount %s: %s\n" % (mountpoint, os.strerror(err)))
        return 1
    os.write(report, b"mounted\n")
    os.close(report)
    PlainFs(fd, locks).serve()
    return 0


if __name__ == "__main__":
    sys.exit(main())
