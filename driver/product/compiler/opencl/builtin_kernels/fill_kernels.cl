// The kernels of the fill commands. A buffer fill writes one pattern in each work-item, at the pattern's index in the
// buffer; an image fill writes the colour at the work-item's coordinates, the layer of an array in the last. The
// runtime launches each over the filled range, its origin as the global offset.

#define FILL_BUFFER(size, type) \
  kernel void fill_buffer_##size(global type* buffer, type pattern) { buffer[get_global_id(0)] = pattern; }

FILL_BUFFER(1, uchar)
FILL_BUFFER(2, ushort)
FILL_BUFFER(4, uint)
FILL_BUFFER(8, ulong)
FILL_BUFFER(16, ulong2)
FILL_BUFFER(32, ulong4)
FILL_BUFFER(64, ulong8)
FILL_BUFFER(128, ulong16)

#define X ((int)get_global_id(0))
#define XY ((int2)((int)get_global_id(0), (int)get_global_id(1)))
#define XYZ ((int4)((int)get_global_id(0), (int)get_global_id(1), (int)get_global_id(2), 0))

// The three kernels of an image type: signed, unsigned and other channels.
#define FILL_IMAGE(kind, type, coordinates)                                                        \
  kernel void fill_##kind##_int4(write_only type image, int4 colour) {                             \
    write_imagei(image, coordinates, colour);                                                      \
  }                                                                                                \
  kernel void fill_##kind##_uint4(write_only type image, uint4 colour) {                           \
    write_imageui(image, coordinates, colour);                                                     \
  }                                                                                                \
  kernel void fill_##kind##_float4(write_only type image, float4 colour) { write_imagef(image, coordinates, colour); }

FILL_IMAGE(image1d, image1d_t, X)
FILL_IMAGE(image1d_buffer, image1d_buffer_t, X)
FILL_IMAGE(image1d_array, image1d_array_t, XY)
FILL_IMAGE(image2d, image2d_t, XY)
FILL_IMAGE(image2d_array, image2d_array_t, XYZ)
FILL_IMAGE(image3d, image3d_t, XYZ)
