/* The parameter arrays, each a read-only symbol brelo_parameter_<name> cut
   out of the parameter blob (BRELO_PARAMETER_BLOB, a path string) at the
   offset parameter_manifest.h computes: 64-byte steps, table order. The
   assembler fails the build when the blob is shorter than the table needs. */

#define BRELO_BYTES_float 4
#define BRELO_BYTES_int64 8
#define BRELO_PICK(a, b, c, d, name, ...) name
#define BRELO_PRODUCT(...) BRELO_PICK(__VA_ARGS__, BRELO_P4, BRELO_P3, BRELO_P2, BRELO_P1)(__VA_ARGS__)
#define BRELO_P1(a) (a)
#define BRELO_P2(a, b) ((a) * (b))
#define BRELO_P3(a, b, c) ((a) * (b) * (c))
#define BRELO_P4(a, b, c, d) ((a) * (b) * (c) * (d))

    .section .rodata.brelo_parameters, "a", @progbits
    .set brelo_offset, 0

#define PARAM(name, elem, ...)                                        \
    .set brelo_bytes, BRELO_BYTES_##elem * BRELO_PRODUCT(__VA_ARGS__); \
    .balign 64;                                                        \
    .globl brelo_parameter_##name;                                     \
    .type brelo_parameter_##name, @object;                             \
    .size brelo_parameter_##name, brelo_bytes;                         \
brelo_parameter_##name:                                                \
    .incbin BRELO_PARAMETER_BLOB, brelo_offset, brelo_bytes;           \
    .set brelo_offset, ((brelo_offset + brelo_bytes + 63) >> 6) << 6;

#include "parameters.def"

    .section .note.GNU-stack, "", @progbits
