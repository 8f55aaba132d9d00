"""Runs quorc on a shader with a warning under a range of address-space limits, and checks that every compile that
fails says why: a line of its log that is no warning, or a line of quorc's own. The limits run from below what
loading the program takes to above what the compile needs, so that the compile runs out of memory at every step."""

import pathlib
import resource
import subprocess
import sys
import tempfile

MEBIBYTE = 1 << 20
LIMITS = range(120 * MEBIBYTE, 480 * MEBIBYTE, 20 * MEBIBYTE)
SHADER = "\n".join([
    "#version 310 es",
    "#extension GL_NOT_AN_EXTENSION : warn",
    "precision highp float;",
    "uniform float u;",
    "out vec4 color;",
    "void main() {",
    "  float x = u;",
    *["  x += sin(x * 3.0);"] * 2000,
    "  color = vec4(x);",
    "}",
    "",
])
REFUSED = 1


def explains(output: str) -> bool:
    return any(line and ": Warning: " not in line for line in output.splitlines())


def main(quorc: str) -> int:
    with tempfile.TemporaryDirectory() as directory:
        shader = pathlib.Path(directory, "growing.frag")
        shader.write_text(SHADER)
        refused = 0
        for limit in LIMITS:
            run = subprocess.run([quorc, str(shader), "-o", "/dev/null"], capture_output=True, text=True,
                                 preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
            if run.returncode != REFUSED:
                continue
            refused += 1
            if not explains(run.stdout + run.stderr):
                print(f"a limit of {limit // MEBIBYTE} MiB fails the compile without a reason:\n{run.stdout}")
                return 1
    if refused == 0:
        print("no limit made the compile fail")
        return 1
    print(f"{refused} of {len(LIMITS)} limits fail the compile, each with a reason")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
