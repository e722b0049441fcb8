#!/usr/bin/python3
"""Writes an xz tar shaped like a static ffmpeg release.

usage: ffmpeg_archive.py <out.tar.xz> <kind>
  good       top/ffmpeg, top/ffprobe (the fake tools), top/readme.txt
  traversal  good's members plus ../escaped, top/../../escaped2, /tmp/quillory-installer-abs-escaped,
             and a symlink top/ffprobe -> /bin/sh listed before the real one
  evil-only  only ../ffmpeg and a symlink top/ffmpeg, no usable member
"""
import io
import os
import sys
import tarfile

here = os.path.dirname(os.path.abspath(__file__))
out, kind = sys.argv[1], sys.argv[2]


def add_file(tar, name, data, mode=0o755):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = mode
    tar.addfile(info, io.BytesIO(data))


def add_symlink(tar, name, target):
    info = tarfile.TarInfo(name)
    info.type = tarfile.SYMTYPE
    info.linkname = target
    tar.addfile(info)


tool = lambda n: open(os.path.join(here, n), "rb").read()
with tarfile.open(out, "w:xz", format=tarfile.GNU_FORMAT) as tar:
    if kind in ("good", "traversal"):
        dir_info = tarfile.TarInfo("ffmpeg-9.9-amd64-static")
        dir_info.type = tarfile.DIRTYPE
        tar.addfile(dir_info)
    if kind == "traversal":
        add_symlink(tar, "ffmpeg-9.9-amd64-static/ffprobe", "/bin/sh")
        add_file(tar, "../escaped", b"#!/bin/sh\n")
        add_file(tar, "ffmpeg-9.9-amd64-static/../../escaped2", b"#!/bin/sh\n")
        add_file(tar, "/tmp/quillory-installer-abs-escaped", b"#!/bin/sh\n")
    if kind in ("good", "traversal"):
        add_file(tar, "ffmpeg-9.9-amd64-static/ffmpeg", tool("ffmpeg"))
        add_file(tar, "ffmpeg-9.9-amd64-static/ffprobe", tool("ffprobe"))
        add_file(tar, "ffmpeg-9.9-amd64-static/" + "long-name-" * 12 + ".txt", b"x" * 700, 0o644)
    if kind == "evil-only":
        add_file(tar, "../ffmpeg", tool("ffmpeg"))
        add_symlink(tar, "ffmpeg-9.9-amd64-static/ffmpeg", "/bin/true")
