/* ZANT.COM: one segment, loaded at offset 100h of the program segment prefix. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

StackSize = 4096;

PHDRS
{
    code PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS
{
    . = 0x100;
    .text : { KEEP(*(.start)) *(.text .text.*) } :code
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) } :data
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    _image_end = .;
    .bss (NOLOAD) : ALIGN(4) { _bss_start = .; *(.bss .bss.*) *(COMMON) _bss_end = .; }
    _stack_top = ALIGN(_bss_end, 16) + StackSize;
    _program_paragraphs = _stack_top / 16;
    _command_tail = 0x80;
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}

ASSERT(SIZEOF(.init_array) == 0, "ZANT.COM has no start-up code for static constructors")
ASSERT(_image_end - 0x100 <= 12288, "ZANT.COM is larger than 12 KB")
ASSERT(_stack_top <= 0xFFF0, "ZANT.COM, its data and its stack do not fit one segment")
