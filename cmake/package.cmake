# What `cmake --install` puts beside the libraries and programs (their own
# install rules are in their directories): the public headers, the CMake
# package (find_package(fv CONFIG): fv::fv and the other shipped libraries)
# and the pkg-config file fv.pc. Both describe the installed copy relative
# to where they are installed, so any prefix works.
include(CMakePackageConfigHelpers)

# ---- Public headers: include/fv ----------------------------------------------------------
# The metaobject library's module headers, all of which fvas.h includes.
file(GLOB FV_AS_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/schemalib/fasev_*.h)
install(FILES ${PROJECT_SOURCE_DIR}/include/fv.h ${PROJECT_SOURCE_DIR}/include/fvc.h
  ${PROJECT_SOURCE_DIR}/include/fv_error.h ${PROJECT_SOURCE_DIR}/include/fvst.h
  ${PROJECT_SOURCE_DIR}/include/fdbps.h ${PROJECT_SOURCE_DIR}/include/fvsu.h
  ${PROJECT_SOURCE_DIR}/schemalib/sutil.h ${PROJECT_SOURCE_DIR}/schemalib/suclass.h
  ${PROJECT_SOURCE_DIR}/schemalib/suupgrade.h ${PROJECT_SOURCE_DIR}/schemalib/suchange.h
  ${PROJECT_SOURCE_DIR}/include/fvas.h ${FV_AS_HEADERS}
  DESTINATION ${FV_INSTALL_INCLUDEDIR})
foreach(dir kernel lockserver dataserver)
  if(dir STREQUAL "kernel")
    set(into ${FV_INSTALL_INCLUDEDIR})
  else()
    set(into ${FV_INSTALL_INCLUDEDIR}/${dir})
  endif()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION ${into}
    FILES_MATCHING PATTERN "*.h" PATTERN "proto" EXCLUDE)
endforeach()

# ---- CMake package -------------------------------------------------------------------------
set(FV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/fv)
install(EXPORT fvTargets NAMESPACE fv:: DESTINATION ${FV_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/fvConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/fvConfig.cmake INSTALL_DESTINATION ${FV_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/fvConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fvConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/fvConfigVersion.cmake DESTINATION ${FV_CMAKE_DIR})

# ---- pkg-config ----------------------------------------------------------------------------
# The prefix is found from the file's own place (${pcfiledir}), so the file
# stays right under whatever prefix the install was given.
file(RELATIVE_PATH FV_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
set(FV_PC_LINK_OPTIONS "")
if(FV_SANITIZE)
  set(FV_PC_LINK_OPTIONS "-fsanitize=address,undefined")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/fv.pc.in ${CMAKE_CURRENT_BINARY_DIR}/fv.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# fvas.pc: the schema library, over fv.
configure_file(${CMAKE_CURRENT_LIST_DIR}/fvas.pc.in ${CMAKE_CURRENT_BINARY_DIR}/fvas.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/fvas.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
