#!/usr/bin/env python3
"""Writes the header with the build's date and version. Usage: build_identity.py ROOT PROCESSOR HEADER

The version ends in a digest of the driver's sources, so that two different builds never share cached binaries. The date
is that of the last commit, which keeps the build reproducible.
"""
import hashlib
import subprocess
import sys
from pathlib import Path

RELEASE = "r1p0"
WINDOW_SYSTEM = "fbdev"
GPU_MODEL = "v7002"
VARIANT = "00"
PROCESSOR_TAG_LENGTH = 6


def last_commit(root, *options, otherwise):
    try:
        return subprocess.run(["git", "-C", root, "log", "-1", *options], capture_output=True, text=True).stdout.strip() or otherwise
    except OSError:
        return otherwise


def digest_of_sources(root):
    digest = hashlib.sha1()
    for path in sorted((root / "driver").rglob("*")):
        if path.is_file() and not {"tests", "__pycache__"} & set(path.relative_to(root).parts):
            digest.update(path.read_bytes())
    return digest.hexdigest()[:32]


def main(root, processor, header):
    digest = digest_of_sources(root)
    if header.exists() and digest in header.read_text():
        return
    revision = last_commit(root, "--format=%H", otherwise="0" * 9)[:9]
    date = last_commit(root, "--format=%cd", "--date=format:%Y-%m-%d_%H:%M:%S", otherwise="1970-01-01_00:00:00")
    cpu = processor[:PROCESSOR_TAG_LENGTH].ljust(PROCESSOR_TAG_LENGTH, "_")
    version = f"v1.{RELEASE}-{WINDOW_SYSTEM}-{GPU_MODEL}-{cpu}-{revision}-{VARIANT}.{digest}"
    header.parent.mkdir(parents=True, exist_ok=True)
    header.write_text(f'#define QUOR_BUILD_DATE "{date}"\n#define QUOR_BUILD_VERSION "{version}"\n')


if __name__ == "__main__":
    main(Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3]))
