# Sourced by the test, clang and fuzz scripts: their builds link with LLVM's
# linker when it is there (a sanitizer test program links several times
# faster than with GNU ld), else with the compiler's own. The install's build
# keeps the compiler's own.
OPTIONS_LIEUR=()
if command -v ld.lld >/dev/null; then
  OPTIONS_LIEUR=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
                 -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
fi
