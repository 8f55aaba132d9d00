// A library source that calls what nothing defines: its build must fail.
float __attribute__((overloadable)) missing(float x);
float __attribute__((overloadable)) uses_missing(float x) { return missing(x) + 1.0f; }
