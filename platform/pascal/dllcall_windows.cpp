// The call layer's Windows part (dllcall.h): LoadLibraryW and GetProcAddress,
// calls by the kit's own Win64 thunk below (no libffi for mingw-w64 here).
//
// The thunk follows the Microsoft x64 convention without knowing the kinds of
// the arguments: the first four slots go to RCX, RDX, R8 and R9 and also to
// XMM0-XMM3 (the slot's position picks the register; the routine reads the one
// its parameter's kind names, as a variadic routine would), the rest to the
// stack above the 32 bytes of shadow space, with RSP 16-byte aligned at the
// call. A float travels in the low 32 bits of its slot, on the stack as in a
// register. Both result registers, RAX and XMM0, come back; the declared result
// kind picks one.
#include "dllcall.h"
#include "dllcall_slots.h"
#include "value.h"

#include <windows.h>
#undef pascal // <windows.h> defines it as a calling convention

namespace pascal {

using dllcall::TArgSlot;
using dllcall::TResultSlot;

namespace {

extern "C" void pascal_win64_call(const void* proc, const void* slots, uint64_t count,
                                  uint64_t* results);

// pascal_win64_call(proc = RCX, slots = RDX, count = R8 (at least 4), results =
// R9: RAX, then XMM0). RBP, RSI, RDI and RBX are the callee-saved registers it
// keeps its state in; RBP also frames the stack area, whose size depends on the
// count, so the unwind data names it as the frame register.
asm(R"(
    .text
    .p2align 4
    .globl pascal_win64_call
    .def pascal_win64_call; .scl 2; .type 32; .endef
    .seh_proc pascal_win64_call
pascal_win64_call:
    pushq %rbp
    .seh_pushreg %rbp
    pushq %rsi
    .seh_pushreg %rsi
    pushq %rdi
    .seh_pushreg %rdi
    pushq %rbx
    .seh_pushreg %rbx
    subq $8, %rsp
    .seh_stackalloc 8
    movq %rsp, %rbp
    .seh_setframe %rbp, 0
    .seh_endprologue
    movq %rcx, %r10
    movq %rdx, %rsi
    movq %r8, %rbx
    movq %r9, %rdi
    leaq 1(%rbx), %rax
    andq $-2, %rax
    shlq $3, %rax
    subq %rax, %rsp
    movq $4, %rcx
1:
    cmpq %rbx, %rcx
    jae 2f
    movq (%rsi,%rcx,8), %rax
    movq %rax, (%rsp,%rcx,8)
    incq %rcx
    jmp 1b
2:
    movq 0(%rsi), %rcx
    movq 8(%rsi), %rdx
    movq 16(%rsi), %r8
    movq 24(%rsi), %r9
    movq %rcx, %xmm0
    movq %rdx, %xmm1
    movq %r8, %xmm2
    movq %r9, %xmm3
    callq *%r10
    movq %rax, 0(%rdi)
    movq %xmm0, 8(%rdi)
    leaq 8(%rbp), %rsp
    popq %rbx
    popq %rdi
    popq %rsi
    popq %rbp
    retq
    .seh_endproc
)");

// The system's text for an error code, as one line: in English, the language
// of the texts around it, else in the user's language.
std::string SystemText(DWORD code) {
    for (const DWORD language : {DWORD(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD(0)}) {
        wchar_t* text = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, language, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
        if (!text) continue;
        std::u16string line(reinterpret_cast<const char16_t*>(text), length);
        LocalFree(text);
        while (!line.empty() &&
               (line.back() == u'\n' || line.back() == u'\r' || line.back() == u' '))
            line.pop_back();
        if (!line.empty()) return ToUtf8(line);
    }
    return "error " + std::to_string(code);
}

} // namespace

// The thunk needs nothing prepared: every slot goes to both kinds of register.
struct TDllFunction::TCallInterface {};

TDllFunction::~TDllFunction() {
    if (m_hLibrary) FreeLibrary(static_cast<HMODULE>(m_hLibrary));
}

bool TDllFunction::OpenLibrary(std::string& reason) {
    // LoadLibraryW adds ".dll" to a name without an extension.
    const std::u16string name = FromUtf8(m_sLibrary);
    HMODULE library = LoadLibraryW(reinterpret_cast<const wchar_t*>(name.c_str()));
    if (!library) {
        reason = SystemText(GetLastError());
        return false;
    }
    m_hLibrary = library;
    return true;
}

bool TDllFunction::FindSymbol() {
    m_pProc = reinterpret_cast<void*>(
        GetProcAddress(static_cast<HMODULE>(m_hLibrary), m_sSymbol.c_str()));
    return m_pProc != nullptr;
}

bool TDllFunction::PrepareCall() {
    m_pCif = std::make_shared<TCallInterface>();
    return true;
}

TResultSlot TDllFunction::Invoke(std::vector<TArgSlot>& args) const {
    // The four register slots are always loaded, so there are always four.
    if (args.size() < 4) args.resize(4, TArgSlot{});
    uint64_t registers[2] = {0, 0};
    pascal_win64_call(m_pProc, args.data(), args.size(), registers);
    TResultSlot result{};
    const bool bReal = m_Result == TDllType::Float || m_Result == TDllType::Double;
    result.u64 = bReal ? registers[1] : registers[0];
    return result;
}

} // namespace pascal
