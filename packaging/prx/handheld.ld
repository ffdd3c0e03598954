/* Layout of the capture module as the handheld's module loader expects it:
   one loadable segment linked at address 0 (the loader relocates it), the
   module information record in its own section, and the export and import
   tables between the bounds that the record names. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(module_start)

PHDRS
{
  image PT_LOAD FLAGS(7);
}

SECTIONS
{
  . = 0;
  .text : ALIGN(16)
  {
    *(.text .text.*)
  } :image
  .sceStub.text : ALIGN(8)
  {
    *(.sceStub.text)
  } :image
  .rodata.sceModuleInfo : ALIGN(4)
  {
    KEEP(*(.rodata.sceModuleInfo))
  } :image
  .lib.ent : ALIGN(4)
  {
    __lib_ent_top = .;
    KEEP(*(.lib.ent))
    __lib_ent_bottom = .;
  } :image
  .lib.stub : ALIGN(4)
  {
    __lib_stub_top = .;
    KEEP(*(.lib.stub))
    __lib_stub_bottom = .;
  } :image
  .rodata.sceResident : ALIGN(4)
  {
    KEEP(*(.rodata.sceResident))
  } :image
  .rodata.sceNid : ALIGN(4)
  {
    KEEP(*(.rodata.sceNid))
  } :image
  .rodata : ALIGN(16)
  {
    *(.rodata .rodata.*)
  } :image
  .data : ALIGN(16)
  {
    *(.data .data.*)
  } :image
  /* No gp-relative data is built (-G0); _gp only has to be defined. */
  _gp = ALIGN(16) + 0x7FF0;
  .bss : ALIGN(16)
  {
    *(.bss .bss.*)
    *(COMMON)
  } :image
  _end = .;

  /* Constructors would need a runtime that runs them: the module has none. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, "static constructors are not supported in the handheld module")

  .symtab 0 : { *(.symtab) }
  .strtab 0 : { *(.strtab) }
  .shstrtab 0 : { *(.shstrtab) }
  /DISCARD/ :
  {
    *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.mdebug.*) *(.gnu.attributes)
    *(.comment) *(.note.*) *(.eh_frame) *(.eh_frame_hdr) *(.gcc_compiled_long32)
    *(.gcc_compiled_long64) *(.MIPS.options) *(.gnu_debuglink)
  }
}
