# ---- The data server ------------------------------------------------------------
# One target over what the data server reads from outside: scripts of frames
# played on several TCP connections to the data server program's own loop
# (fvamsRun, in a thread of the target), which serves a root beside a
# directory it must never touch. One clang++ command over the program's
# server and the clang libfv and libfvams of the targets above; seeded by a
# generator built with this build's message codec.
set(fv_fuzz_ds_dir ${CMAKE_CURRENT_SOURCE_DIR}/dataserver)
set(fv_fuzz_libfvams ${fv_fuzz_kernel_dir}/dataserver/libfvams.so)
set(fv_fuzz_ds_sources
  ${fv_fuzz_ds_dir}/fuzz_fvams.cpp
  ${PROJECT_SOURCE_DIR}/tools/fvams/fvams_server.cpp)
file(GLOB fv_fuzz_ds_headers ${PROJECT_SOURCE_DIR}/dataserver/*.h ${PROJECT_SOURCE_DIR}/tools/fvams/*.h
  ${fv_fuzz_ds_dir}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/frame_script.h)
set(fv_fuzz_fvams_exe ${CMAKE_CURRENT_BINARY_DIR}/fuzz_fvams)
add_custom_command(
  OUTPUT ${fv_fuzz_fvams_exe}
  COMMAND ${FV_CLANGXX} -std=c++17 -g -O1 -fno-omit-frame-pointer
          -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
          -I${fv_fuzz_kernel} -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_SOURCE_DIR}
          -I${PROJECT_SOURCE_DIR}/tools -I${PROJECT_SOURCE_DIR}/platform-stubs/seccl
          -I${CMAKE_CURRENT_SOURCE_DIR}
          ${TIRPC_CFLAGS} ${fv_fuzz_ds_sources} ${fv_fuzz_libfvams} ${fv_fuzz_libfv}
          ${fv_fuzz_kernel_dir}/platform-stubs/libfvseccl.so
          -Wl,-rpath,${fv_fuzz_kernel_dir}/kernel -Wl,-rpath,${fv_fuzz_kernel_dir}/dataserver
          -Wl,-rpath,${fv_fuzz_kernel_dir}/platform-stubs -Wl,--allow-shlib-undefined
          -o ${fv_fuzz_fvams_exe} ${TIRPC_LDFLAGS} -lpthread -ldl
  DEPENDS ${fv_fuzz_ds_sources} ${fv_fuzz_ds_headers} ${fv_fuzz_kernel_headers}
          fv_clang_kernel ${fv_fuzz_libfv} ${fv_fuzz_libfvams}
  COMMENT "Building the fuzz_fvams fuzz target with clang"
  VERBATIM COMMAND_EXPAND_LISTS)
add_custom_target(fuzz_fvams ALL DEPENDS ${fv_fuzz_fvams_exe})

add_executable(fuzz_make_fvams_seeds dataserver/make_fvams_seeds.cpp)
target_link_libraries(fuzz_make_fvams_seeds PRIVATE fv)
target_include_directories(fuzz_make_fvams_seeds PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
set(fv_fuzz_fvams_seeds ${CMAKE_CURRENT_BINARY_DIR}/fvams_seeds)
add_custom_command(
  OUTPUT ${fv_fuzz_fvams_seeds}/files
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fv_fuzz_fvams_seeds}
  COMMAND fuzz_make_fvams_seeds ${fv_fuzz_fvams_seeds}
  DEPENDS fuzz_make_fvams_seeds
  COMMENT "Making the seed scripts of the data server's network fuzz target"
  VERBATIM)
add_custom_target(fuzz_fvams_seeds ALL DEPENDS ${fv_fuzz_fvams_seeds}/files)

# A bounded run; new inputs go to the build tree.
set(fv_fuzz_fvams_corpus ${CMAKE_CURRENT_BINARY_DIR}/fvams_corpus)
file(MAKE_DIRECTORY ${fv_fuzz_fvams_corpus})
add_test(NAME fuzz_fvams
  COMMAND ${fv_fuzz_fvams_exe} ${fv_fuzz_fvams_corpus} ${fv_fuzz_fvams_seeds}
          -max_total_time=30 -timeout=30 -rss_limit_mb=2048 -print_final_stats=1)
set_tests_properties(fuzz_fvams PROPERTIES
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${fv_fuzz_ds_dir}/lsan.supp")
