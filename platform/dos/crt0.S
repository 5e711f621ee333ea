// Start-up of ZANT.COM: the processor check, the stack, .bss, the program's memory block.
// DOS enters at 100h with CS = DS = ES = SS = the program segment prefix.

    .code16
    .section .start, "ax"
    .globl _start
_start:
    // 8086 code only until the processor is known to be a 386. The 8086 and 80186 keep
    // FLAGS bits 12-15 set; the 80286 in real mode keeps them clear.
    pushf
    pop     %ax
    mov     %ax, %cx
    and     $0x0fff, %ax
    push    %ax
    popf
    pushf
    pop     %ax
    and     $0xf000, %ax
    cmp     $0xf000, %ax
    je      not386
    mov     %cx, %ax
    or      $0x7000, %ax
    push    %ax
    popf
    pushf
    pop     %ax
    push    %cx
    popf
    test    $0x7000, %ax
    jz      not386

    // The block DOS gave the program must hold the image, .bss and the stack.
    mov     0x0002, %ax             // PSP: first segment beyond the block
    mov     %cs, %bx
    sub     %bx, %ax
    cmp     $_program_paragraphs, %ax
    jb      noMemory

    // Give DOS back everything beyond the stack, so the track buffer can have a block.
    cli
    mov     $_stack_top, %sp
    sti
    mov     $0x4a00, %ax
    mov     $_program_paragraphs, %bx
    int     $0x21
    jc      noMemory

    // A 386: the compiler's code uses 32-bit registers, so their high halves start clear, and
    // only now, since DOS keeps no more than the 16-bit ones.
    movzwl  %sp, %esp
    xorl    %ebp, %ebp
    cld
    mov     $_bss_start, %di
    mov     $_bss_end, %cx
    sub     %di, %cx
    xor     %al, %al
    rep stosb
    calll   zantStart

not386:
    mov     $needs386, %dx
    jmp     fail
noMemory:
    mov     $needsMemory, %dx
fail:
    mov     $0x09, %ah
    int     $0x21
    mov     $0x4c01, %ax
    int     $0x21

needs386:
    .ascii  "ZANT needs a 386 or later processor\r\n$"
needsMemory:
    .ascii  "Not enough memory for ZANT\r\n$"

    .section .note.GNU-stack, "", @progbits
