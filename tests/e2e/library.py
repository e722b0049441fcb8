"""Generated libraries for end-to-end tests: real JPEG and PNG pictures of
mixed sizes (moving ffmpeg test patterns, so every file differs) and WebM
clips, with chosen modification times."""

import os
import subprocess

# (pattern, size, extension): landscape and portrait, small and large.
KINDS = [
    ("cellauto=size={size}:rate=25", "800x600", "jpg"),
    ("testsrc2=size={size}:rate=25", "640x480", "jpg"),
    ("testsrc2=size={size}:rate=25", "480x640", "png"),
    ("life=size={size}:rate=25:mold=10:ratio=0.2:random_seed=7", "1024x576", "jpg"),
    ("gradients=size={size}:rate=25:speed=0.05:seed=3", "320x240", "png"),
]


def _ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=600)


def make_pictures(folder, count, prefix="photo"):
    """Writes `count` pictures into folder, the kinds taking turns in runs;
    returns their paths in the order made."""
    os.makedirs(folder, exist_ok=True)
    per_kind = [count // len(KINDS) + (1 if i < count % len(KINDS) else 0)
                for i in range(len(KINDS))]
    paths = []
    for k, ((pattern, size, ext), n) in enumerate(zip(KINDS, per_kind)):
        if n == 0:
            continue
        template = os.path.join(folder, f"{prefix}_{k}_%04d.{ext}")
        quality = ["-q:v", "4"] if ext == "jpg" else []
        _ffmpeg("-f", "lavfi", "-i", pattern.format(size=size), "-frames:v", str(n),
                *quality, template)
        paths += [template % (i + 1) for i in range(n)]
    return paths


def make_picture(path, size="640x480", pattern="testsrc2"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    ext = os.path.splitext(path)[1].lower()
    quality = ["-q:v", "4"] if ext in (".jpg", ".jpeg") else []
    _ffmpeg("-f", "lavfi", "-i", f"{pattern}=size={size}:rate=1", "-frames:v", "1",
            *quality, "-f", "image2", "-update", "1", path)


def make_webm(path, seconds=4, size="320x240"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    _ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={size}:rate=15", "-t", str(seconds),
            "-c:v", "libvpx", "-b:v", "300k", "-pix_fmt", "yuv420p", path)


def set_mtime(path, seconds):
    os.utime(path, (seconds, seconds))
