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

// Loops whose best block shapes differ between vector widths are written as
// templates over the width and built once per target by hand (function
// versions, picked at load like the clones): HALVORN_WIDTH_VERSIONS is 1
// where that happens. Builds of one version get the width of the target they
// are pinned to: HALVORN_PINNED_WIDE marks the AVX-512 one.
#if !defined(HALVORN_PINNED_TARGET) && !defined(HALVORN_SINGLE_TARGET) && defined(__GNUC__) && \
    !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define HALVORN_WIDTH_VERSIONS 1
#define HALVORN_VERSION_V4 __attribute__((target("arch=x86-64-v4")))
#define HALVORN_VERSION_V3 __attribute__((target("arch=x86-64-v3")))
#define HALVORN_VERSION_DEFAULT __attribute__((target("default")))
#else
#define HALVORN_WIDTH_VERSIONS 0
#endif

// Doubles per vector of the one version a pinned or single-target build makes.
#if defined(HALVORN_PINNED_WIDE)
#define HALVORN_SINGLE_VERSION_DOUBLES 8
#else
#define HALVORN_SINGLE_VERSION_DOUBLES 4
#endif
