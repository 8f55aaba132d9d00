#!/usr/bin/env python3
"""Draws GLSL ES programs twice on the simulated GPU, once from their sources and once from glslang's SPIR-V of each
stage compiled to shader binaries and given to glShaderBinary, and compares the pixels.

  draw_twins.py CASES.jsonl.xz --lib DIR --quorc QUORC [--glslang GLSLANG] [--sample N] [--optimise SPIRV_OPT]
                [--vulkan DRAWER] [PATTERN]

CASES holds one program a line: {"name", "expect", "shaders": [[stage, source], ...], "draws": [...]}. Only programs
that are drawn, of GLSL ES 3.00 (raised to 3.10), 3.10 and 3.20, are taken, and only those that glslang translates and
whose GLSL ES draws paint white. The default uniform block of each stage goes into a uniform buffer of its own, at the
offsets that glslang reports for it. Exits with 1 when a pair of draws differs or a SPIR-V program is refused.

With --vulkan, the SPIR-V stages are drawn through Vulkan instead, by DRAWER (spirv_vulkan_draw), each default block in
a uniform buffer of set 0. Programs that Vulkan cannot draw as GLES does are counted apart, each with its reason.
"""
import argparse
import collections
import ctypes as c
import json
import lzma
import random
import re
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

SIZE = 16
SHADER_TYPES = {"vert": 0x8B31, "frag": 0x8B30, "geom": 0x8DD9, "tesc": 0x8E88, "tese": 0x8E87}
VERSIONS = {"300 es": "310 es", "310 es": "310 es", "320 es": "320 es"}
EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT = 0x3033, 1, 0x3040, 0x40
EGL_RGBA8 = [0x3024, 8, 0x3023, 8, 0x3022, 8, 0x3021, 8]
EGL_WIDTH, EGL_HEIGHT, EGL_CONTEXT_CLIENT_VERSION, EGL_NONE = 0x3057, 0x3056, 0x3098, 0x3038
GL_COMPILE_STATUS, GL_LINK_STATUS, GL_COLOR_BUFFER_BIT, GL_PATCH_VERTICES = 0x8B81, 0x8B82, 0x4000, 0x8E72
GL_TRIANGLES, GL_PATCHES, GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_FLOAT, GL_RGBA = 4, 0xE, 0x1401, 0x1403, 0x1406, 0x1908
GL_UNIFORM_BUFFER, GL_STATIC_DRAW, GL_INFO_LOG_LENGTH = 0x8A11, 0x88E4, 0x8B84
GL_SHADER_BINARY_QUOR = 0x8F60
QUAD = [-1, -1, 0, 1, -1, 1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1]
WHITE = (255, 255, 255)
REFLECTED_UNIFORM = re.compile(r"^(\S+): offset (-?\d+), type (\w+), size (\d+), index (-?\d+)")
STAGE_ORDER = ["vert", "tesc", "tese", "geom", "frag"]
STD140_MATRIX_COLUMN = 16
# The bytes of a default block: at least one vec4, and room after each uniform for the largest, a mat4.
SMALLEST_BLOCK, LARGEST_UNIFORM = 16, 64
# Columns of each matrix setter, as glUniformMatrix*fv takes them: (columns, rows).
# SPIR-V opcodes and operands that tell where a vertex input and the default uniform block lie.
OP_NAME, OP_TYPE_INT, OP_TYPE_VECTOR, OP_TYPE_MATRIX, OP_TYPE_ARRAY = 5, 21, 23, 24, 28
OP_TYPE_POINTER, OP_VARIABLE, OP_DECORATE = 32, 59, 71
DECORATION_BUILTIN, DECORATION_LOCATION, DECORATION_BINDING = 11, 30, 33
STORAGE_INPUT, STORAGE_UNIFORM, STORAGE_OUTPUT, STORAGE_FUNCTION, STORAGE_PRIVATE = 1, 2, 3, 7, 6
# The stages of a draw through Vulkan, with their VkShaderStageFlagBits.
VULKAN_STAGES = {"vert": 0x1, "tesc": 0x2, "tese": 0x4, "geom": 0x8, "frag": 0x10}  # Their VkShaderStageFlagBits.
VULKAN_STATEMENTS = {"vert": "vertex", "tesc": "control", "tese": "evaluation", "geom": "geometry",
                     "frag": "fragment"}
CLEAR = (0.125, 0.25, 0.5, 1)
DEFAULT_BLOCK = "gl_DefaultUniformBlock"
WORD_COUNT_SHIFT, OPCODE_MASK = 16, 0xFFFF
SPIRV_HEADER_WORDS = 5
MATRIX_SHAPES = {"2": (2, 2), "3": (3, 3), "4": (4, 4), "2x3": (2, 3), "3x2": (3, 2), "2x4": (2, 4), "4x2": (4, 2),
                 "3x4": (3, 4), "4x3": (4, 3)}


def array(kind, values):
    return (kind * len(values))(*values)


@dataclass
class SpirvPlaces:
    """Where the attributes and uniforms of a program of SPIR-V stages lie."""
    blocks: dict
    locations: dict


class Refused(Exception):
    """A tool or the driver would not take a stage."""


class Glslang(Exception):
    """glslang does not translate the program; such a case is listed, not failed."""


def block_binding(stage):
    """Where the stage's default block lies. The stage's own uniforms take uniform buffer 0."""
    return STAGE_ORDER.index(stage) + 1


def raise_version(source):
    match = re.match(r"\s*#version\s+(\d+ es)", source)
    if not match or match[1] not in VERSIONS:
        return None
    return source[:match.start(1)] + VERSIONS[match[1]] + source[match.end(1):]


def spirv_stage(folder, stage, source, tools):
    """The stage's shader binary, where its default block's uniforms lie ({name: offset}) and where its inputs lie
    ({name: location})."""
    module, words, offsets = spirv_module(folder, stage, source, tools)
    binary = folder / f"twin.{stage}.qbs"
    # A geometry shader needs its variant that counts the primitives. The other stages keep the plain variant alone:
    # with all variants, a vertex shader is split into a position and an attribute part, which cannot feed a geometry
    # or tessellation stage.
    variants = ["--variants"] if stage == "geom" else []
    done = subprocess.run([tools.quorc, *variants, "-o", str(binary), str(module)], capture_output=True, text=True)
    if done.returncode:
        raise Refused(f"quorc refuses the {stage} stage: {' '.join((done.stdout + done.stderr).split())[:300]}")
    return binary.read_bytes(), offsets, words.input_locations()


def spirv_module(folder, stage, source, tools):
    """glslang's module of the stage, optimised as asked and with its default block at the stage's binding: its file,
    its words and where its default block's uniforms lie ({name: offset})."""
    glsl = folder / f"twin.{stage}"
    module = folder / f"twin.{stage}.spv"
    glsl.write_text(source, encoding="latin1")
    glslang = [tools.glslang, "-V", "-R", "--aml", "--amb"]
    made = subprocess.run(glslang + ["-o", str(module), str(glsl)], capture_output=True, text=True)
    if made.returncode:
        raise Glslang(made.stdout.strip().splitlines()[-1] if made.stdout.strip() else "refused")
    reflected = subprocess.run(glslang + ["-q", "-o", str(module), str(glsl)], capture_output=True, text=True).stdout
    offsets = {}
    in_uniforms = False
    for line in reflected.splitlines():
        if line.endswith("reflection:"):
            in_uniforms = line == "Uniform reflection:"
        elif in_uniforms and (match := REFLECTED_UNIFORM.match(line)) and int(match[2]) >= 0:
            offsets[match[1]] = int(match[2])
    if tools.optimise:
        optimised = folder / f"optimised.{stage}.spv"
        if subprocess.run([tools.optimise, "-O", str(module), "-o", str(optimised)], capture_output=True).returncode:
            raise Refused(f"spirv-opt refuses the {stage} stage")
        module = optimised.rename(module)
    words = Module(module.read_bytes())
    words.bind_default_block(block_binding(stage))
    module.write_bytes(words.data())
    return module, words, offsets


class Module:
    """The words of a SPIR-V module, with what the runner reads and changes of it."""

    def __init__(self, data):
        self.words = [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]
        self.names, self.locations, self.inputs, self.pointees, self.variables = {}, {}, set(), {}, {}
        self.binding_words = {}  # Of each decorated id, where its binding lies.
        self.storage, self.builtins, self.integers, self.elements = {}, set(), {}, {}
        at = SPIRV_HEADER_WORDS
        while at < len(self.words):
            count, opcode = self.words[at] >> WORD_COUNT_SHIFT, self.words[at] & OPCODE_MASK
            operands = self.words[at + 1:at + count]
            if opcode == OP_NAME:
                text = b"".join(word.to_bytes(4, "little") for word in operands[1:])
                self.names[operands[0]] = text.split(b"\0")[0].decode("latin1")
            elif opcode == OP_DECORATE and operands[1] == DECORATION_LOCATION:
                self.locations[operands[0]] = operands[2]
            elif opcode == OP_DECORATE and operands[1] == DECORATION_BINDING:
                self.binding_words[operands[0]] = at + 3
            elif opcode == OP_DECORATE and operands[1] == DECORATION_BUILTIN:
                self.builtins.add(operands[0])
            elif opcode == OP_TYPE_INT:
                self.integers[operands[0]] = operands[2]  # Its signedness.
            elif opcode in (OP_TYPE_VECTOR, OP_TYPE_MATRIX, OP_TYPE_ARRAY):
                self.elements[operands[0]] = operands[1]
            elif opcode == OP_TYPE_POINTER:
                self.pointees[operands[0]] = operands[2]
            elif opcode == OP_VARIABLE:
                self.variables[operands[1]] = operands[0]
                self.storage[operands[1]] = operands[2]
                if operands[2] == STORAGE_INPUT:
                    self.inputs.add(operands[1])
            at += max(count, 1)

    def input_locations(self):
        """{name: location} of the input variables."""
        return {self.names[id]: self.locations[id] for id in self.inputs if id in self.names and id in self.locations}

    def bind_default_block(self, binding):
        """Puts the default uniform block at `binding`: glslang moves only the blocks that the stage uses."""
        for variable, pointer in self.variables.items():
            if self.names.get(self.pointees.get(pointer)) == DEFAULT_BLOCK and variable in self.binding_words:
                self.words[self.binding_words[variable]] = binding

    def data(self):
        return b"".join(word.to_bytes(4, "little") for word in self.words)

    def vulkan_obstacle(self):
        """Why Vulkan cannot draw the stage as the GLES draw does, or None: the runner binds the default uniform block
        alone."""
        for variable, storage in self.storage.items():
            pointee = self.pointees.get(self.variables[variable])
            if storage == STORAGE_UNIFORM and self.names.get(pointee) == DEFAULT_BLOCK:
                continue
            if storage not in (STORAGE_INPUT, STORAGE_OUTPUT, STORAGE_FUNCTION, STORAGE_PRIVATE):
                return "a resource other than the default uniform block"
        return None

    def input_kinds(self):
        """{location: "f", "i" or "u"} of the input variables, by the numbers that they hold."""
        kinds = {}
        for variable in self.inputs:
            type_id = self.pointees.get(self.variables[variable])
            while type_id in self.elements:
                type_id = self.elements[type_id]
            if variable in self.locations:
                kinds[self.locations[variable]] = "f" if type_id not in self.integers else \
                    "i" if self.integers[type_id] else "u"
        return kinds


def uniform_bytes(setter, data):
    """The std140 bytes of one uniform that `setter` sets from `data`."""
    kind = "f" if setter.endswith("fv") else "I" if setter.endswith("uiv") else "i"
    shape = re.match(r"glUniformMatrix(\w+)fv", setter)
    if not shape:
        return array(c.c_float if kind == "f" else c.c_uint if kind == "I" else c.c_int, data)
    columns, rows = MATRIX_SHAPES[shape[1]]
    laid = [0.0] * (columns * STD140_MATRIX_COLUMN // 4)
    for column in range(columns):
        for row in range(rows):
            laid[column * STD140_MATRIX_COLUMN // 4 + row] = data[column * rows + row]
    return array(c.c_float, laid)


def block_bytes(offsets, values):
    """A default uniform block of the uniforms that lie at `offsets` ({name: offset}), as the draw sets them."""
    block = bytearray(max([SMALLEST_BLOCK] + [offset + LARGEST_UNIFORM for offset in offsets.values()]))
    for name, (setter, data) in values["uniforms"].items():
        if name in offsets:
            laid = bytes(uniform_bytes(setter, data))
            block[offsets[name]:offsets[name] + len(laid)] = laid
    return bytes(block)


class Renderer:
    """One GLES 3 context on a small pbuffer, loaded by path so that no other driver can answer."""

    def __init__(self, directory):
        egl = c.CDLL(str(directory / "libEGL.so.1"))
        self.gl = c.CDLL(str(directory / "libGLESv2.so.2"))
        for create in (egl.eglGetDisplay, egl.eglCreatePbufferSurface, egl.eglCreateContext):
            create.restype = c.c_void_p
        attributes = lambda *words: array(c.c_int, [*words, EGL_NONE])
        display, config, count = c.c_void_p(egl.eglGetDisplay(None)), c.c_void_p(), c.c_int()
        wanted = attributes(EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, *EGL_RGBA8)
        ready = egl.eglInitialize(display, None, None)
        ready = ready and egl.eglChooseConfig(display, wanted, c.byref(config), 1, c.byref(count)) and count.value
        if ready:
            surface = egl.eglCreatePbufferSurface(display, config, attributes(EGL_WIDTH, SIZE, EGL_HEIGHT, SIZE))
            context = egl.eglCreateContext(display, config, None, attributes(EGL_CONTEXT_CLIENT_VERSION, 3))
            ready = surface and context
            ready = ready and egl.eglMakeCurrent(display, c.c_void_p(surface), c.c_void_p(surface), c.c_void_p(context))
        if not ready:
            raise OSError(f"no GLES 3 context: EGL error {egl.eglGetError():#x}")

    def link(self, shaders, give):
        """A linked program of the stages, each given its shader by `give(shader, stage, what)`."""
        gl, ok = self.gl, c.c_int()
        program = gl.glCreateProgram()
        for stage, what in shaders:
            shader = gl.glCreateShader(SHADER_TYPES[stage])
            give(shader, stage, what)
            gl.glAttachShader(program, shader)
            gl.glDeleteShader(shader)
        gl.glLinkProgram(program)
        gl.glGetProgramiv(program, GL_LINK_STATUS, c.byref(ok))
        if not ok:
            log = c.create_string_buffer(300)
            gl.glGetProgramInfoLog(program, len(log), None, log)
            gl.glDeleteProgram(program)
            raise Refused(f"link error: {log.value.decode('latin1')}")
        return program

    def give_source(self, shader, stage, source):
        gl, ok, text = self.gl, c.c_int(), source.encode("latin1")
        gl.glShaderSource(shader, 1, c.byref(c.c_char_p(text)), c.byref(c.c_int(len(text))))
        gl.glCompileShader(shader)
        gl.glGetShaderiv(shader, GL_COMPILE_STATUS, c.byref(ok))
        if not ok:
            raise Refused(f"GLSL ES {stage} stage refused")

    def give_binary(self, shader, stage, binary):
        self.gl.glShaderBinary(1, c.byref(c.c_uint(shader)), GL_SHADER_BINARY_QUOR, binary, len(binary))
        if error := self.gl.glGetError():
            raise Refused(f"glShaderBinary of the {stage} stage: GL error {error:#x}")

    def draw(self, program, values, tessellated, spirv=None):
        """The pixels of one draw. Attributes and uniforms are found by name, or, for a program of SPIR-V stages, as
        `spirv` places them: attributes at spirv.locations ({name: location}), uniforms in the uniform buffers of
        spirv.blocks ({binding: {name: offset}})."""
        gl, arrays, buffers = self.gl, {}, []
        gl.glUseProgram(program)
        for name, columns in [("dEQP_Position", None), *values["attributes"].items()]:
            location = spirv.locations.get(name, -1) if spirv else gl.glGetAttribLocation(program, name.encode())
            for offset, data in enumerate([column * 4 for column in columns] if columns else [QUAD]):
                if location >= 0:
                    arrays[location + offset] = array(c.c_float, data)
        for location, data in arrays.items():
            gl.glVertexAttribPointer(location, len(data) // 4, GL_FLOAT, 0, 0, data)
            gl.glEnableVertexAttribArray(location)
        if not spirv:
            for name, (setter, data) in values["uniforms"].items():
                kind = c.c_float if setter.endswith("fv") else c.c_uint if setter.endswith("uiv") else c.c_int
                transpose = [0] if "Matrix" in setter else []
                getattr(gl, setter)(gl.glGetUniformLocation(program, name.encode()), 1, *transpose, array(kind, data))
        else:
            for binding, offsets in spirv.blocks.items():
                block = block_bytes(offsets, values)
                buffer = c.c_uint()
                gl.glGenBuffers(1, c.byref(buffer))
                gl.glBindBuffer(GL_UNIFORM_BUFFER, buffer)
                gl.glBufferData(GL_UNIFORM_BUFFER, c.c_ssize_t(len(block)), bytes(block), GL_STATIC_DRAW)
                gl.glBindBufferBase(GL_UNIFORM_BUFFER, binding, buffer)
                buffers.append(buffer)
        if tessellated:
            gl.glPatchParameteri(GL_PATCH_VERTICES, 3)
        gl.glViewport(0, 0, SIZE, SIZE)
        gl.glClearColor(*map(c.c_float, CLEAR))
        gl.glClear(GL_COLOR_BUFFER_BIT)
        indices = array(c.c_ushort, [0, 1, 2, 1, 3, 2])
        gl.glDrawElements(GL_PATCHES if tessellated else GL_TRIANGLES, len(indices), GL_UNSIGNED_SHORT, indices)
        pixels = c.create_string_buffer(SIZE * SIZE * 4)
        gl.glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels)
        for location in arrays:
            gl.glDisableVertexAttribArray(location)
        for buffer in buffers:
            gl.glDeleteBuffers(1, c.byref(buffer))
        gl.glUseProgram(0)
        if error := gl.glGetError():
            raise Refused(f"GL error {error:#x}")
        return pixels.raw


def vulkan_pixels(folder, stages, draws, drawer):
    """The pixels of each draw through Vulkan of the stages ([(stage, module file, words, offsets)])."""
    lines = [f"clear {' '.join(map(str, CLEAR))}"]
    lines += [f"{VULKAN_STATEMENTS[stage]} {module}" for stage, module, _, _ in stages]
    locations, kinds = stages[0][2].input_locations(), stages[0][2].input_kinds()
    for values in draws:
        for name, columns in [("dEQP_Position", None), *values["attributes"].items()]:
            if name not in locations:
                continue
            # GLES converts the floats of an attribute to the numbers of its input.
            for offset, data in enumerate([column * 4 for column in columns] if columns else [QUAD]):
                location = locations[name] + offset
                numbers = ' '.join(map(repr, map(float, data)))
                lines.append(f"input {location} {kinds.get(locations[name], 'f')} {len(data) // 4} {numbers}")
        for stage, _, _, offsets in stages:
            lines.append(f"uniform {block_binding(stage)} {VULKAN_STAGES[stage]} {block_bytes(offsets, values).hex()}")
        lines.append("draw")
    request, pixels = Path(folder) / "request.txt", Path(folder) / "pixels"
    request.write_text("\n".join(lines) + "\n")
    done = subprocess.run([drawer, str(request), str(pixels)], capture_output=True, text=True)
    if done.returncode:
        raise Refused(f"the Vulkan draw fails: {' '.join(done.stderr.split())[:300]}")
    drawn = pixels.read_bytes()
    size = SIZE * SIZE * 4
    return [drawn[i * size:(i + 1) * size] for i in range(len(draws))]


def paints_white(pixels):
    return all(tuple(pixels[4 * (y * SIZE + x):][:3]) == WHITE for y in range(1, SIZE - 1) for x in range(1, SIZE - 1))


def first_difference(expected, found):
    for index in range(0, len(expected), 4):
        if expected[index:index + 4] != found[index:index + 4]:
            where = index // 4
            return f"pixel ({where % SIZE}, {where // SIZE}) is {tuple(found[index:index + 4])}, " \
                   f"not {tuple(expected[index:index + 4])}"
    return None


def run_case(renderer, case, tools):
    """None when both ways paint the same, "skip: ..." when the case does not count, else what differs."""
    shaders = [(stage, raise_version(source)) for stage, source in case["shaders"]]
    if any(source is None for _, source in shaders):
        return "skip: not GLSL ES 3.00 to 3.20"
    tessellated = any(stage == "tese" for stage, _ in shaders)
    try:
        program = renderer.link(shaders, renderer.give_source)
    except Refused as refused:
        return f"skip: {refused}"
    expected = [renderer.draw(program, values, tessellated) for values in case["draws"]]
    renderer.gl.glDeleteProgram(program)
    if not all(map(paints_white, expected)):
        return "skip: the GLSL ES program does not paint white"
    if tools.vulkan:
        return vulkan_case(shaders, case["draws"], expected, tools)
    with tempfile.TemporaryDirectory() as folder:
        try:
            stages = [(stage, spirv_stage(Path(folder), stage, source, tools)) for stage, source in shaders]
        except Glslang as refused:
            return f"skip: glslang: {refused}"
        except Refused as refused:
            return str(refused)
    spirv = SpirvPlaces(blocks={block_binding(stage): offsets for stage, (_, offsets, _) in stages},
                        locations=stages[0][1][2])
    try:
        program = renderer.link([(stage, binary) for stage, (binary, _, _) in stages], renderer.give_binary)
        for number, values in enumerate(case["draws"]):
            if wrong := first_difference(expected[number], renderer.draw(program, values, tessellated, spirv)):
                return f"draw {number}: {wrong}"
        renderer.gl.glDeleteProgram(program)
    except Refused as refused:
        return str(refused)
    return None


def vulkan_case(shaders, draws, expected, tools):
    """As run_case, through Vulkan: "vulkan: ..." where Vulkan cannot draw the program as GLES does."""
    with tempfile.TemporaryDirectory() as folder:
        try:
            stages = [(stage, *spirv_module(Path(folder), stage, source, tools)) for stage, source in shaders]
            if obstacle := next(filter(None, (words.vulkan_obstacle() for _, _, words, _ in stages)), None):
                return f"vulkan: {obstacle}"
            drawn = vulkan_pixels(folder, stages, draws, tools.vulkan)
        except Glslang as refused:
            return f"skip: glslang: {refused}"
        except Refused as refused:
            return str(refused)
    for number, pixels in enumerate(drawn):
        if wrong := first_difference(expected[number], pixels):
            return f"draw {number}: {wrong}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cases", type=Path)
    parser.add_argument("pattern", nargs="?", default="")
    parser.add_argument("--lib", type=Path, required=True)
    parser.add_argument("--quorc", required=True)
    parser.add_argument("--glslang", default="glslangValidator")
    parser.add_argument("--optimise", metavar="SPIRV_OPT", help="run spirv-opt -O on each stage first")
    parser.add_argument("--vulkan", metavar="DRAWER", help="draw the SPIR-V stages through Vulkan with DRAWER")
    parser.add_argument("--sample", type=int, help="take a fixed sample of this many programs")
    parser.add_argument("--most", type=int, default=40, help="failures to show")
    options = parser.parse_intermixed_args()
    pattern = re.compile(options.pattern)
    with lzma.open(options.cases, "rt", encoding="utf-8") as lines:
        cases = [case for case in map(json.loads, lines)
                 if case["expect"] == "draw" and case["draws"] and pattern.search(case["name"])]
    if options.sample and options.sample < len(cases):
        cases = random.Random(42).sample(cases, options.sample)
    renderer = Renderer(options.lib.resolve())
    outcomes = {case["name"]: run_case(renderer, case, options) for case in cases}
    failures = {name: why for name, why in outcomes.items() if why and not why.startswith(("skip", "vulkan:"))}
    apart = collections.Counter(why for why in outcomes.values() if why and why.startswith("vulkan:"))
    skipped = sorted(name for name, why in outcomes.items() if why and why.startswith("skip: glslang"))
    for name, why in sorted(failures.items())[:options.most]:
        print(f"FAIL {name}: {why}")
    for name in skipped:
        print(f"GLSLANG {name}: {outcomes[name][len('skip: glslang: '):]}")
    compared = sum(why is None or not why.startswith(("skip", "vulkan:")) for why in outcomes.values())
    through = " through Vulkan" if options.vulkan else ""
    print(f"{compared - len(failures)} of {compared} programs paint the same both ways{through}; "
          f"{len(outcomes) - compared - sum(apart.values())} not compared, {len(skipped)} of them refused by glslang")
    for why, count in sorted(apart.items()):
        print(f"{count} not comparable through Vulkan: {why[len('vulkan: '):]}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
