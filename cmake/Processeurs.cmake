# The built programs on this processor and on emulated ones: the check modes
# an update runs before it puts new programs in place, and the refusal of a
# processor without AVX2 (cmake/essai_processeurs.sh).
if(NOT QUILLORA_TESTS OR NOT TARGET merlodin OR NOT TARGET aide-merlodin)
  return()
endif()

add_test(NAME programmes_verification
         COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/essai_processeurs.sh ici
                 $<TARGET_FILE:merlodin> $<TARGET_FILE:aide-merlodin>)

# Under qemu-user: a processor model with AVX2 and no AVX-512 runs the
# programs' check modes and the library's agreement tests on small generated
# files; one without AVX2 gets the refusal. AddressSanitizer's shadow memory
# cannot be mapped under qemu-user, so a sanitizer build only reports the
# test skipped; scripts/clang.sh runs it in its Release build.
if(TARGET transcribe_tests)
  # The library tests run there (a gtest filter): agreement tests on small
  # generated files, and the products at the level the model has.
  set(QUILLORA_FILTRE_QEMU "Q8Product.*:FusedConvolution.*:SinglePass.*:ConformerBlock.*:LongformRun.*:*EveryKind*")
  if(QUILLORA_SANITIZE)
    add_test(NAME programmes_qemu COMMAND bash -c
             "echo 'sanitizer build: qemu-user cannot run AddressSanitizer programs; scripts/clang.sh runs this test in its Release build'; exit 77")
  else()
    add_test(NAME programmes_qemu
             COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/essai_processeurs.sh qemu
                     $<TARGET_FILE:merlodin> $<TARGET_FILE:aide-merlodin>
                     $<TARGET_FILE:transcribe_tests> ${QUILLORA_FILTRE_QEMU})
  endif()
  set_tests_properties(programmes_qemu PROPERTIES LABELS qemu SKIP_RETURN_CODE 77 TIMEOUT 1500)
endif()
set_tests_properties(programmes_verification PROPERTIES TIMEOUT 300)
