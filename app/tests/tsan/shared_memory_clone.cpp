// Linked into the app's test programs in the ThreadSanitizer build only.
//
// QProcess starts a program with clone(CLONE_VM | CLONE_VFORK): the child runs on the parent's
// memory, with the parent held, until it replaces itself with exec. The sanitizer's clone
// interceptor handles every clone as a fork and, in the child, marks the state it shares with the
// parent as "forked from a multi-threaded process": the parent's starting thread then ignores its
// own memory accesses and reports from there on, and the next thread the parent starts ends the
// test ("starting new threads after multi-threaded fork is not supported"). A clone that shares
// memory is passed straight to the C library here, as glibc's posix_spawn does with its own, so
// the sanitizer goes on watching the parent; any other clone takes the interceptor's path.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, pid_t*, void*, pid_t*);

CloneFunction lookUp(void* scope) {
    auto* found = reinterpret_cast<CloneFunction>(dlsym(scope, "clone"));
    if (!found) {
        std::fprintf(stderr, "clone: %s\n", dlerror());
        std::abort();
    }
    return found;
}

CloneFunction cLibraryClone() {
    static const CloneFunction own = lookUp(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD));
    return own;
}

CloneFunction interceptedClone() {
    static const CloneFunction next = lookUp(RTLD_NEXT);
    return next;
}

}  // namespace

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    // The optional arguments are read as the C library reads them: only the flags say which count.
    va_list rest;
    va_start(rest, arg);
    auto* parentTid = va_arg(rest, pid_t*);
    auto* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    const CloneFunction target = (flags & CLONE_VM) ? cLibraryClone() : interceptedClone();
    return target(fn, stack, flags, arg, parentTid, tls, childTid);
}
