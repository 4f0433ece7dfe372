# ---- The lock server ---------------------------------------------------------
# Two targets over what the lock server reads from outside: scripts of
# frames played on several TCP connections to its socket loop, and the
# reservation file it reads at its start. Each is one clang++ command over
# the lock server's sources (the plug-in's start and stop aside) and the
# clang libfv of the targets above. The network scripts are seeded by a
# generator built with this build's message codec; both targets also run
# over a corpus kept in the tree, which holds the reduced inputs of the
# faults these targets guard against.
set(fv_fuzz_ls_dir ${CMAKE_CURRENT_SOURCE_DIR}/lockserver)
set(fv_fuzz_ls_sources
  ${PROJECT_SOURCE_DIR}/lockserver/fls_err.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_hash.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_modes.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_locktable.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_clock.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_tidtbl.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_evmn.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_graph.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_server.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_grant.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_release.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_wait.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_trans.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_stamp.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_rsv.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_query.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_resync.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_service.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_autorec.cpp
  ${PROJECT_SOURCE_DIR}/lockserver/fls_net.cpp
  ${fv_fuzz_doubles}/lock_reconnect.cpp
  ${fv_fuzz_doubles}/fom_double.cpp)
file(GLOB fv_fuzz_ls_headers
  ${PROJECT_SOURCE_DIR}/lockserver/*.h
  ${PROJECT_SOURCE_DIR}/dataserver/*.h
  ${CMAKE_CURRENT_SOURCE_DIR}/frame_script.h)

function(fv_add_lockserver_fuzz_target name main)
  set(exe ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(
    OUTPUT ${exe}
    COMMAND ${FV_CLANGXX} -std=c++17 -g -O1 -fno-omit-frame-pointer
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -I${fv_fuzz_kernel} -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_SOURCE_DIR}
            -I${fv_fuzz_doubles} -I${PROJECT_SOURCE_DIR}/platform-stubs/seccl
            -I${CMAKE_CURRENT_SOURCE_DIR}
            ${main} ${fv_fuzz_ls_sources} ${fv_fuzz_libfv}
            -Wl,-rpath,${fv_fuzz_kernel_dir}/kernel
            -Wl,-rpath,${fv_fuzz_kernel_dir}/platform-stubs -Wl,--allow-shlib-undefined
            -o ${exe} -lpthread -ldl
    DEPENDS ${main} ${fv_fuzz_ls_sources} ${fv_fuzz_ls_headers} ${fv_fuzz_kernel_headers}
            fv_clang_kernel ${fv_fuzz_libfv}
    COMMENT "Building the ${name} fuzz target with clang"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${exe})
endfunction()

fv_add_lockserver_fuzz_target(fuzz_lsnet ${fv_fuzz_ls_dir}/fuzz_lsnet.cpp)
fv_add_lockserver_fuzz_target(fuzz_rsvfile ${fv_fuzz_ls_dir}/fuzz_rsvfile.cpp)

# The seed scripts, packed by this build's codec.
add_executable(fuzz_make_lsnet_seeds lockserver/make_lsnet_seeds.cpp)
target_link_libraries(fuzz_make_lsnet_seeds PRIVATE fv)
target_include_directories(fuzz_make_lsnet_seeds PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
set(fv_fuzz_lsnet_seeds ${CMAKE_CURRENT_BINARY_DIR}/lsnet_seeds)
add_custom_command(
  OUTPUT ${fv_fuzz_lsnet_seeds}/hello
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fv_fuzz_lsnet_seeds}
  COMMAND fuzz_make_lsnet_seeds ${fv_fuzz_lsnet_seeds}
  DEPENDS fuzz_make_lsnet_seeds
  COMMENT "Making the seed scripts of the lock server's network fuzz target"
  VERBATIM)
add_custom_target(fuzz_lsnet_seeds ALL DEPENDS ${fv_fuzz_lsnet_seeds}/hello)

# Bounded runs; new inputs go to the build tree.
set(fv_fuzz_lsnet_corpus ${CMAKE_CURRENT_BINARY_DIR}/lsnet_corpus)
file(MAKE_DIRECTORY ${fv_fuzz_lsnet_corpus})
add_test(NAME fuzz_lsnet
  COMMAND ${CMAKE_CURRENT_BINARY_DIR}/fuzz_lsnet ${fv_fuzz_lsnet_corpus} ${fv_fuzz_lsnet_seeds}
          ${fv_fuzz_ls_dir}/lsnet_corpus
          -max_total_time=30 -timeout=30 -rss_limit_mb=2048 -print_final_stats=1)
set(fv_fuzz_rsvfile_corpus ${CMAKE_CURRENT_BINARY_DIR}/rsvfile_corpus)
file(MAKE_DIRECTORY ${fv_fuzz_rsvfile_corpus})
add_test(NAME fuzz_rsvfile
  COMMAND ${CMAKE_CURRENT_BINARY_DIR}/fuzz_rsvfile ${fv_fuzz_rsvfile_corpus}
          ${fv_fuzz_ls_dir}/rsvfile_corpus
          -max_total_time=20 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
