# The parallel build's element loop for the double shift, as GCC emits it at
# -O0 (stack slots and compare included), as a plain function:
#   void element_loop(int* i)   sweeps i[0..99999] once.
        .text
        .p2align 6
        .globl element_loop
element_loop:
        push %rbp
        mov %rsp,%rbp
        mov %rdi,-0x20(%rbp)
        movl $0,-0x14(%rbp)
        mov $100000,%edx
1:      mov -0x14(%rbp),%eax
        cltq
        lea 0x0(,%rax,4),%rcx
        mov -0x20(%rbp),%rax
        add %rcx,%rax
        mov (%rax),%eax
        mov %eax,-0x24(%rbp)
        mov -0x24(%rbp),%eax
        sar $8,%eax
        shl $8,%eax
        mov %eax,-0x24(%rbp)
        mov -0x14(%rbp),%eax
        cltq
        lea 0x0(,%rax,4),%rcx
        mov -0x20(%rbp),%rax
        add %rax,%rcx
        mov -0x24(%rbp),%eax
        mov %eax,(%rcx)
        addl $1,-0x14(%rbp)
        cmp %edx,-0x14(%rbp)
        jl 1b
        pop %rbp
        ret
        .section .note.GNU-stack,"",@progbits
