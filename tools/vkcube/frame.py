"""A frame that the stand-in display saved, against a reference picture.

    frame.py compare FRAME.tga REFERENCE.png    exits with 1, and says how, when a pixel differs
    frame.py write FRAME.tga REFERENCE.png      makes the frame the reference

The frame is an uncompressed TGA of 32-bit BGRA pixels; the reference an RGB PNG of eight bits a channel, which the
frame must match exactly, its alpha aside.
"""
import struct
import sys
import zlib

TGA_HEADER_BYTES = 18
TGA_TRUE_COLOUR = 2
TGA_TOP_FIRST = 0x20
PNG_SIGNATURE = b'\x89PNG\r\n\x1a\n'
PNG_RGB = 2


def read_tga(path):
    """The width, the height and the rows of RGB bytes, top row first."""
    data = open(path, 'rb').read()
    id_bytes, image_type = data[0], data[2]
    width, height = struct.unpack('<HH', data[12:16])
    bits, descriptor = data[16], data[17]
    if image_type != TGA_TRUE_COLOUR or bits != 32:
        raise ValueError(f'{path}: not an uncompressed 32-bit TGA')
    start = TGA_HEADER_BYTES + id_bytes
    rows = []
    for y in range(height):
        bgra = data[start + y * width * 4:start + (y + 1) * width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = bgra[2::4], bgra[1::4], bgra[0::4]
        rows.append(bytes(rgb))
    if not descriptor & TGA_TOP_FIRST:
        rows.reverse()
    return width, height, rows


def png_chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))


def write_png(path, width, height, rows):
    header = struct.pack('>IIBBBBB', width, height, 8, PNG_RGB, 0, 0, 0)
    pixels = zlib.compress(b''.join(b'\0' + row for row in rows), 9)
    with open(path, 'wb') as file:
        file.write(PNG_SIGNATURE + png_chunk(b'IHDR', header) + png_chunk(b'IDAT', pixels) + png_chunk(b'IEND', b''))


def unfilter(kind, row, previous, bytes_per_pixel=3):
    """A PNG row without its filter, given the row above it unfiltered."""
    out = bytearray(row)
    for i in range(len(out)):
        left = out[i - bytes_per_pixel] if i >= bytes_per_pixel else 0
        up = previous[i]
        up_left = previous[i - bytes_per_pixel] if i >= bytes_per_pixel else 0
        if kind == 1:
            out[i] = (out[i] + left) & 0xff
        elif kind == 2:
            out[i] = (out[i] + up) & 0xff
        elif kind == 3:
            out[i] = (out[i] + (left + up) // 2) & 0xff
        elif kind == 4:
            estimate = left + up - up_left
            nearest = min((abs(estimate - left), 0, left), (abs(estimate - up), 1, up),
                          (abs(estimate - up_left), 2, up_left))[2]
            out[i] = (out[i] + nearest) & 0xff
    return bytes(out)


def read_png(path):
    data = open(path, 'rb').read()
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError(f'{path}: not a PNG')
    at, compressed = len(PNG_SIGNATURE), b''
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            if depth != 8 or colour != PNG_RGB or interlace:
                raise ValueError(f'{path}: not an 8-bit RGB PNG without interlacing')
        elif kind == b'IDAT':
            compressed += body
        at += 12 + length
    raw = zlib.decompress(compressed)
    stride = width * 3 + 1
    rows, previous = [], bytes(width * 3)
    for y in range(height):
        previous = unfilter(raw[y * stride], raw[y * stride + 1:(y + 1) * stride], previous)
        rows.append(previous)
    return width, height, rows


def compare(frame, reference):
    width, height, rows = read_tga(frame)
    expected_width, expected_height, expected = read_png(reference)
    if (width, height) != (expected_width, expected_height):
        print(f'the frame is {width}x{height}, the reference {expected_width}x{expected_height}')
        return 1
    wrong, largest = 0, 0
    for row, expected_row in zip(rows, expected):
        if row == expected_row:
            continue
        for x in range(width):
            difference = max(abs(row[3 * x + c] - expected_row[3 * x + c]) for c in range(3))
            wrong += difference != 0
            largest = max(largest, difference)
    if wrong:
        print(f'{wrong} of {width * height} pixels differ, by up to {largest}')
        return 1
    print(f'all {width * height} pixels match')
    return 0


def main(arguments):
    if len(arguments) != 3 or arguments[0] not in ('compare', 'write'):
        print(__doc__, file=sys.stderr)
        return 2
    command, frame, reference = arguments
    if command == 'write':
        write_png(reference, *read_tga(frame))
        return 0
    return compare(frame, reference)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
