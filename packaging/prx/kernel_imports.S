// Import tables of the capture module: one entry per kernel library, its NID
// list and its 8-byte call stubs, all from the kernel import table. The
// loader rewrites each stub to reach the kernel function.
//
//   import entry (20 bytes): library name, version | attribute << 16,
//                            entry words | variables << 8 | functions << 16,
//                            NID list, stubs

#define IMPORT_ENTRY_WORDS 5
#define IMPORT_VERSION 0

        .set noreorder
        .set noat

// First pass: count the functions of each library.
#define KERNEL_LIBRARY(library, attribute) .set library##_functions, 0;
#define KERNEL_FUNCTION(library, nid, name) .set library##_functions, library##_functions + 1;
#include "platform/psp_kernel_imports.def"
#undef KERNEL_LIBRARY
#undef KERNEL_FUNCTION

// Second pass: the tables.
#define KERNEL_LIBRARY(library, attribute)                                        \
        .pushsection .rodata.sceResident, "a";                               \
        library##_name: .asciz #library;                                              \
        .popsection;                                                          \
        .pushsection .rodata.sceNid, "a";                                     \
        .balign 4;                                                            \
        library##_nids:                                                           \
        .popsection;                                                          \
        .pushsection .sceStub.text, "ax";                                     \
        .balign 8;                                                            \
        library##_stubs:                                                          \
        .popsection;                                                          \
        .pushsection .lib.stub, "a";                                          \
        .balign 4;                                                            \
        .word library##_name;                                                     \
        .word IMPORT_VERSION | ((attribute) << 16);                           \
        .word IMPORT_ENTRY_WORDS | (library##_functions << 16);                   \
        .word library##_nids;                                                     \
        .word library##_stubs;                                                    \
        .popsection;

#define KERNEL_FUNCTION(library, nid, name)                                       \
        .pushsection .rodata.sceNid, "a";                                     \
        .word nid;                                                            \
        .popsection;                                                          \
        .pushsection .sceStub.text, "ax";                                     \
        .globl name;                                                          \
        .type name, @function;                                                \
        name: jr $ra;                                                         \
        nop;                                                                  \
        .size name, 8;                                                        \
        .popsection;

#include "platform/psp_kernel_imports.def"
