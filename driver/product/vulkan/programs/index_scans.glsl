// The group's index_scan_record, which the includer declares as `scans`.

// Whether the index-scan pass scans the indices of the group's draw `draw`.
bool scannedByPass(uint draw) { return bitfieldExtract(scans[SCAN_BY_PASS + draw / 32u], int(draw % 32u), 1) != 0u; }
