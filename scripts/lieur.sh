# Sourced by the clang and fuzz scripts: their builds link with LLVM's linker
# when it is there (several times faster than GNU ld), else with the
# compiler's own. The install's and the test build keep the compiler's own:
# some test programs link only with GNU ld's one-pass reading of archives.
OPTIONS_LIEUR=()
if command -v ld.lld >/dev/null; then
  OPTIONS_LIEUR=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
                 -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
fi
