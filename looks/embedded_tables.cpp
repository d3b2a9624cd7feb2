/*
 * Places the look tables in the program's read-only data through inline assembler and hands out
 * the print tables by index. The macros build one assembler string per table, in Mach-O or ELF
 * form, and its labels satisfy the header's extern declarations. Nothing is loaded or copied at
 * run time, so the pointers stay valid for the whole run. The 65-point table has no index and is
 * reached by its symbol.
 */
#include "looks/embedded_tables.h"

#include <bit>

// The data files are raw little-endian floats.
static_assert(std::endian::native == std::endian::little, "embedded look tables are little-endian");

// Each table is bound to its file with .incbin; the assembler refuses a file
// whose size does not match the table's grid. HALVORN_LOOK_DATA_DIR is set by
// the build to looks/data.
#if defined(__APPLE__)
#define HALVORN_LOOK_SECTION ".section __TEXT,__const\n"
#define HALVORN_LOOK_SECTION_END ".text\n"
// Mach-O puts an underscore before C names; without it the extern declarations would not link.
#define HALVORN_LOOK_SYMBOL(name) "_" #name
#define HALVORN_LOOK_LOCAL(name) ".private_extern " HALVORN_LOOK_SYMBOL(name) "\n"
#define HALVORN_LOOK_TYPE(name, bytes) ""
#else
#define HALVORN_LOOK_SECTION ".pushsection .rodata\n"
#define HALVORN_LOOK_SECTION_END ".popsection\n"
#define HALVORN_LOOK_SYMBOL(name) #name
// Combined with .globl, this lets other objects in the same link use the symbol while keeping it
// out of a shared library's exports.
#define HALVORN_LOOK_LOCAL(name) ".hidden " #name "\n"
#define HALVORN_LOOK_TYPE(name, bytes) ".type " #name ", @object\n.size " #name ", " #bytes "\n"
#endif

#define HALVORN_LOOK_TABLE(name, file, bytes)                             \
    HALVORN_LOOK_SECTION                                                  \
    ".balign 16\n"                                                        \
    ".globl " HALVORN_LOOK_SYMBOL(name) "\n"                              \
    HALVORN_LOOK_LOCAL(name)                                              \
    HALVORN_LOOK_TYPE(name, bytes)                                        \
    HALVORN_LOOK_SYMBOL(name) ":\n"                                       \
    ".incbin \"" HALVORN_LOOK_DATA_DIR "/" file "\"\n"                    \
    ".if . - " HALVORN_LOOK_SYMBOL(name) " - " #bytes "\n"                \
    ".error \"" file " does not hold " #bytes " bytes\"\n"                \
    ".endif\n"                                                            \
    HALVORN_LOOK_SECTION_END

// Bytes: N^3 * 3 * 4, 431244 for 33 points and 3295500 for 65.
__asm__(HALVORN_LOOK_TABLE(LOOK_KODAK2383_33, "kodak2383_33.f32", 431244)
        HALVORN_LOOK_TABLE(LOOK_FUJI3513_33, "fuji3513_33.f32", 431244)
        HALVORN_LOOK_TABLE(LOOK_FUJI3510_33, "fuji3510_33.f32", 431244)
        HALVORN_LOOK_TABLE(LOOK_TEALORANGE_33, "tealorange_33.f32", 431244)
        HALVORN_LOOK_TABLE(LOOK_CROSSPROC_33, "crossproc_33.f32", 431244)
        HALVORN_LOOK_TABLE(LOOK_PUSH1_33, "push1_33.f32", 431244)
        HALVORN_LOOK_TABLE(LOOK_PULL1_33, "pull1_33.f32", 431244)
        HALVORN_LOOK_TABLE(LOOK_ZURURAD_P0_65, "zururad_p0_65.f32", 3295500));

// Ties the assembler's literal sizes to the header's grid sizes: 33 cubed is 35937 entries, or
// 107811 floats of 4 bytes.
static_assert(sorvel::tableFloatCount(sorvel::kPrintTableSize) * sizeof(float) == 431244);
static_assert(sorvel::tableFloatCount(sorvel::kClassicP0TableSize) * sizeof(float) == 3295500);

namespace sorvel {

namespace {

// Position is the public index. A missing name would leave a null pointer at the end without a
// compile error.
const float* const T[kEmbeddedPrintTableCount] = {LOOK_KODAK2383_33, LOOK_FUJI3513_33,  LOOK_FUJI3510_33,
                                                   LOOK_TEALORANGE_33, LOOK_CROSSPROC_33, LOOK_PUSH1_33,
                                                   LOOK_PULL1_33};

}  // namespace

const float* embeddedLookDataByIndex(int index) {
    if (index < 0 || index >= kEmbeddedPrintTableCount) {
        return LOOK_KODAK2383_33;
    }
    return T[index];
}

}  // namespace sorvel
