// The image queries, from the records that the runtime writes for the images of each launch: one table for the
// images that the kernel only reads and one for those that it writes, a record for each image at the image's index,
// which the code of each kernel takes from the image's handle.

#include "library.h"

#pragma OPENCL EXTENSION cl_khr_depth_images : enable

// An image as the runtime describes it, 28 bytes. An array's layers are its height (1D) or its depth (2D). The
// channel order and type are OpenCL's names of them, as CLK_* spells them.
typedef struct {
  uint width;
  uint height;
  uint depth;
  ushort channel_order;
  ushort channel_type;
  uint bytes_per_element;
  uint row_pitch;
  uint slice_pitch;
} image_properties;
_Static_assert(sizeof(image_properties) == 28, "the runtime writes 28 bytes an image");
_Static_assert(__builtin_offsetof(image_properties, channel_order) == 12, "the codes follow the three sizes");
_Static_assert(__builtin_offsetof(image_properties, bytes_per_element) == 16, "the pitches follow the codes");

// The GPU addresses of the two tables.
extern global const ulong __vesl_image_properties_table_ro;
extern global const ulong __vesl_image_properties_table_w;

#define PROPERTIES(table) ((global const image_properties*)(table) + __gpu_convert_image_to_index(image))

// The queries of every image, for an access qualifier and the table of its images.
#define EVERY_IMAGE(access, T, table)                                                                  \
  ushort OVERLOADABLE __gpu_convert_image_to_index(access T image);                                   \
  int OVERLOADABLE get_image_width(access T image) { return PROPERTIES(table)->width; }                \
  int OVERLOADABLE get_image_channel_data_type(access T image) { return PROPERTIES(table)->channel_type; } \
  int OVERLOADABLE get_image_channel_order(access T image) { return PROPERTIES(table)->channel_order; }

#define WITH_HEIGHT(access, T, table)                                                    \
  int OVERLOADABLE get_image_height(access T image) { return PROPERTIES(table)->height; } \
  int2 OVERLOADABLE get_image_dim(access T image) {                                       \
    global const image_properties* properties = PROPERTIES(table);                        \
    return (int2)(properties->width, properties->height);                                 \
  }

#define LAYERS_IN(access, T, table, field) \
  size_t OVERLOADABLE get_image_array_size(access T image) { return PROPERTIES(table)->field; }

#define THREE_DIMENSIONS(access, T, table)                                                 \
  int OVERLOADABLE get_image_height(access T image) { return PROPERTIES(table)->height; } \
  int OVERLOADABLE get_image_depth(access T image) { return PROPERTIES(table)->depth; }   \
  int4 OVERLOADABLE get_image_dim(access T image) {                                       \
    global const image_properties* properties = PROPERTIES(table);                        \
    return (int4)(properties->width, properties->height, properties->depth, 0);           \
  }

#define QUERIES(access, table)                           \
  EVERY_IMAGE(access, image1d_t, table)                  \
  EVERY_IMAGE(access, image1d_buffer_t, table)           \
  EVERY_IMAGE(access, image1d_array_t, table)            \
  LAYERS_IN(access, image1d_array_t, table, height)      \
  EVERY_IMAGE(access, image2d_t, table)                  \
  WITH_HEIGHT(access, image2d_t, table)                  \
  EVERY_IMAGE(access, image2d_array_t, table)            \
  WITH_HEIGHT(access, image2d_array_t, table)            \
  LAYERS_IN(access, image2d_array_t, table, depth)       \
  EVERY_IMAGE(access, image3d_t, table)                  \
  THREE_DIMENSIONS(access, image3d_t, table)             \
  EVERY_IMAGE(access, image2d_depth_t, table)            \
  WITH_HEIGHT(access, image2d_depth_t, table)            \
  EVERY_IMAGE(access, image2d_array_depth_t, table)      \
  WITH_HEIGHT(access, image2d_array_depth_t, table)      \
  LAYERS_IN(access, image2d_array_depth_t, table, depth)

QUERIES(read_only, __vesl_image_properties_table_ro)
QUERIES(write_only, __vesl_image_properties_table_w)
QUERIES(read_write, __vesl_image_properties_table_w)
