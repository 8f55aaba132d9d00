// The words of a program's uniform block `Arguments`, which the includer declares as `uvec4 arguments[N]`, by their
// index among the block's 32-bit words.
uint argument(uint word) { return arguments[word / 4u][word % 4u]; }
uvec2 argumentPair(uint word) { return uvec2(argument(word), argument(word + 1u)); }
