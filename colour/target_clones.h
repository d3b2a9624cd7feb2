// Hot loops built for several x86 vector widths and picked at load time. The
// files that use it compile without FMA contraction, so every clone performs
// the same IEEE operations and the bits do not depend on which one runs.
// Sanitizer builds keep one version: the clone resolvers run before a
// sanitizer runtime is ready. The farm test builds the bundle once per target
// with that one clone pinned (HALVORN_PINNED_TARGET, e.g. "arch=x86-64-v3"),
// so each clone can run on one machine.
#pragma once

#if defined(HALVORN_PINNED_TARGET)
#define HALVORN_TARGET_CLONES __attribute__((target(HALVORN_PINNED_TARGET)))
#elif defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) && \
    !defined(HALVORN_SINGLE_TARGET)
#define HALVORN_TARGET_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define HALVORN_TARGET_CLONES
#endif
