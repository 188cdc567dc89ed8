#pragma once
// VEXTO_INCBIN(name, "file"): the assembler copies a file into read-only data, so the build needs no
// generated source; name_bytes() gives the copy. The read-only section's name and flags differ between ELF
// and PE, so CMake names it (VEXTO_RODATA_SECTION).

#include <span>

#define VEXTO_STR2(...) #__VA_ARGS__
#define VEXTO_STR(...) VEXTO_STR2(__VA_ARGS__)

#define VEXTO_INCBIN(name, file)                                                                        \
  __asm__(".section " VEXTO_STR(VEXTO_RODATA_SECTION) "\n.balign 16\n" #name "_begin:\n.incbin \"" file \
                                                      "\"\n" #name "_end:\n.balign 8\n" #name           \
                                                      "_size:\n.quad " #name "_end - " #name            \
                                                      "_begin\n.text\n");                               \
  extern "C" const unsigned char name##_begin[] __asm__(#name "_begin");                                \
  extern "C" const unsigned long long name##_size __asm__(#name "_size");                               \
  static std::span<const unsigned char> name##_bytes() {                                                \
    return {name##_begin, static_cast<std::size_t>(name##_size)};                                       \
  }
