// Linked into every test program of the Windows suite: a test that crashes says where, at once. The
// exception, its address and the crashing thread's return addresses as module+offset (for addr2line on
// the build's programs) go to the error output, and the process ends with the exception's code. Without
// it wine starts its own debugger, which under the test runner can wait until the test's timeout.
#include <windows.h>

#include <cstdio>

namespace {

void printFrame(int index, DWORD64 address) {
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(address), &module) &&
        GetModuleFileNameA(module, name, sizeof(name)) == 0) {
        name[0] = '?';
        name[1] = '\0';
    }
    const char* base = name;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/') {
            base = c + 1;
        }
    }
    std::fprintf(stderr, "  #%d %s+0x%llx (0x%llx)\n", index, base,
                 static_cast<unsigned long long>(address - reinterpret_cast<DWORD64>(module)),
                 static_cast<unsigned long long>(address));
}

LONG WINAPI reportCrash(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD& record = *info->ExceptionRecord;
    std::fprintf(stderr, "crash: exception 0x%08lx at 0x%llx in thread %lu", record.ExceptionCode,
                 reinterpret_cast<unsigned long long>(record.ExceptionAddress), GetCurrentThreadId());
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        std::fprintf(stderr, " (%s 0x%llx)", record.ExceptionInformation[0] == 0 ? "reading" : "writing",
                     static_cast<unsigned long long>(record.ExceptionInformation[1]));
    }
    std::fprintf(stderr, "\n");
#if defined(_M_X64) || defined(__x86_64__)
    // The crashing thread's frames, unwound from the exception's context with the modules' unwind tables.
    CONTEXT context = *info->ContextRecord;
    for (int frame = 0; frame < 48 && context.Rip != 0; ++frame) {
        printFrame(frame, context.Rip);
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
        if (function == nullptr) {
            // A leaf function: its return address is on top of the stack.
            context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
            context.Rsp += 8;
            continue;
        }
        void* handlerData = nullptr;
        DWORD64 establisher = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData,
                         &establisher, nullptr);
    }
#endif
    std::fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
}

[[maybe_unused]] const LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(reportCrash);

} // namespace
