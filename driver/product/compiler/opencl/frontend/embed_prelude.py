"""Writes the text that goes in front of every OpenCL C source, the shared header and then the prelude, as a C++
constant: embed_prelude.py OUTPUT INPUT..."""
import sys

DELIMITER = "clcc"


def main(output, inputs):
    text = "".join(open(path, encoding="utf-8").read() for path in inputs)
    if f"){DELIMITER}\"" in text:
        sys.exit(f"the texts contain the delimiter ){DELIMITER}\"")
    with open(output, "w", encoding="utf-8") as out:
        out.write('#include "compiler/opencl/frontend/prelude.h"\n\n')
        out.write("namespace quor {\n\n")
        out.write(f'const char kClccPreludeText[] = R"{DELIMITER}({text}){DELIMITER}";\n\n')
        out.write("}  // namespace quor\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
