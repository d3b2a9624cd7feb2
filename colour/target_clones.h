// Hot loops built for several x86 vector widths and picked at load time. The
// files that use it compile without FMA contraction, so every clone performs
// the same IEEE operations and the bits do not depend on which one runs.
// Sanitizer builds keep one version: the clone resolvers run before a
// sanitizer runtime is ready. The farm test builds the bundle once per target
// with that one clone pinned (HALVORN_PINNED_TARGET, e.g. "arch=x86-64-v3"),
// so each clone can run on one machine.
#pragma once

#include <string_view>

#if defined(HALVORN_PINNED_TARGET)
#define HALVORN_TARGET_CLONES __attribute__((target(HALVORN_PINNED_TARGET)))
#elif defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) && \
    !defined(HALVORN_SINGLE_TARGET)
#define HALVORN_TARGET_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#define HALVORN_DISPATCHED_CLONES
#else
#define HALVORN_TARGET_CLONES
#endif

namespace sorvel {

// Whether the x86-64-v4 clones are the ones that run, for a loop that takes
// one of two forms with the same bits depending on the vector width.
inline bool wideClonesRun() {
#if defined(HALVORN_PINNED_TARGET)
    return std::string_view(HALVORN_PINNED_TARGET) == "arch=x86-64-v4";
#elif defined(HALVORN_DISPATCHED_CLONES)
    static const bool v4 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("x86-64-v4") != 0;
    }();
    return v4;
#else
    return false;
#endif
}

}  // namespace sorvel
