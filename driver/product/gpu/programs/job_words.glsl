// For the programs that rewrite jobs, in both APIs. The includer declares the words of the job as `uint job[]`. A
// record is known by the word of `job` at which it starts, and a field by its first bit within the record and its
// width. The names in capitals are defined by gpu/programs/definitions.cpp.

uint fieldOf(uint word, ivec2 field) { return bitfieldExtract(word, field.x % 32, field.y); }
uint withField(uint word, ivec2 field, uint value) { return bitfieldInsert(word, value, field.x % 32, field.y); }
uint wordOf(ivec2 field) { return uint(field.x / 32); }

uint getField(uint record, ivec2 field) { return fieldOf(job[record + wordOf(field)], field); }

void setField(uint record, ivec2 field, uint value) {
  uint word = record + wordOf(field);
  job[word] = withField(job[word], field, value);
}

void setAddress(uint record, ivec2 field, uvec2 address) {
  job[record + wordOf(field)] = address.x;
  job[record + wordOf(field) + 1u] = address.y;
}

void cancelJob(uint record) { setField(record, JOB_TYPE, JOB_TYPE_EMPTY); }

// Gives the job's grid counts of 1 again, keeping the size of its workgroups: for a job that an earlier run of the
// chain gave its counts.
void clearGrid(uint record) {
  uint invocation = record + JOB_INVOCATION;
  uint sizeBits = getField(invocation, GRID_X_SHIFT);
  setField(invocation, GRID_PACKED, bitfieldExtract(getField(invocation, GRID_PACKED), 0, int(sizeBits)));
}

// Keeps the size of the job's workgroups, whose counts the job holds as 1. A grid that is empty, or has no room in
// 32 bits, cancels the job.
bool setGrid(uint record, uvec3 groups) {
  uint invocation = record + JOB_INVOCATION;
  uvec3 widths = uvec3(findMSB(groups - 1u) + 1);
  uint x = getField(invocation, GRID_X_SHIFT), y = x + widths.x, z = y + widths.y;
  if (any(equal(groups, uvec3(0u))) || z + widths.z > 32u) {
    cancelJob(record);
    return false;
  }
  uvec3 parts = (groups - 1u) << (uvec3(x, y, z) % 32u);
  setField(invocation, GRID_PACKED, getField(invocation, GRID_PACKED) | parts.x | parts.y | parts.z);
  setField(invocation, GRID_Y_SHIFT, y);
  setField(invocation, GRID_Z_SHIFT, z);
  return true;
}
