// Export table of the capture module: one table without a library name that
// lists module_start, module_stop and the variable module_info.
//
//   export entry (16 bytes): library name (0: the module's own table),
//                            version | attribute << 16,
//                            entry words | variables << 8 | functions << 16,
//                            NIDs (functions, then variables), then addresses

#define EXPORT_ENTRY_WORDS 4
#define EXPORT_ATTRIBUTE 0x8000
#define EXPORT_FUNCTIONS 2
#define EXPORT_VARIABLES 1

#define NID_MODULE_START 0xD632ACDB
#define NID_MODULE_STOP 0xCEE8593C
#define NID_MODULE_INFO 0xF01D73A7

        .pushsection .rodata.sceResident, "a"
        .balign 4
module_exports:
        .word NID_MODULE_START, NID_MODULE_STOP, NID_MODULE_INFO
        .word module_start, module_stop, module_info
        .popsection

        .pushsection .lib.ent, "a"
        .balign 4
        .word 0
        .word EXPORT_ATTRIBUTE << 16
        .word EXPORT_ENTRY_WORDS | (EXPORT_VARIABLES << 8) | (EXPORT_FUNCTIONS << 16)
        .word module_exports
        .popsection
