// The library's thread-local data.
//
// Every thread_local of the library is declared with VASK_THREAD_LOCAL: it
// lies in the static TLS block (the initial-exec model), never in the
// dynamic one. glibc gives a library loaded with dlopen its dynamic
// thread-local data lazily, in each new thread at its first use, and ends
// the process ("cannot allocate memory for thread-local data: ABORT") when
// that allocation fails; a static block comes with the thread itself (a
// thread that cannot have it does not start, which its starter hears). The
// library's few bytes of it take part of the reserve glibc keeps for such
// libraries when the library is loaded (tests/host/library_test.cpp checks
// the built library).
//
// Each is also trivially destructible (a pointer, a number): a destructor
// would be registered, allocating, in each thread at first use, and a thread
// that found no memory for it would end the process.
//
// On Windows the compiler emulates thread-local data: each thread's copy is
// allocated at its first use there (the model attribute is not taken), and
// the runtime ends the process when that fails. Only the destructors'
// half of the above holds there (docs/windows.md).
#pragma once

#define VASK_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))
