# The library as one product: every component of the tracing library and the image
# decoders gathered into one library, arvelin::arvelin (static unless BUILD_SHARED_LIBS),
# and, with ARVELIN_INSTALL, its installation: the library, the public headers, a CMake
# package (find_package(arvelin)) and a pkg-config file.

include(CMakePackageConfigHelpers)

# The library components reachable from `roots` through their link libraries: static
# libraries of this project, named arvelin_*, in the order first met.
function(arvelin_collect_components out)
  set(found "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo target)
    if(NOT TARGET ${target} OR target MATCHES "\\$<")
      continue()
    endif()
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
      set(target ${aliased})
    endif()
    get_target_property(imported ${target} IMPORTED)
    if(imported OR target IN_LIST found)
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" AND target MATCHES "^arvelin_")
      list(APPEND found ${target})
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${target} ${property})
      if(links)
        list(APPEND todo ${links})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

arvelin_collect_components(arvelin_components arvelin_trace arvelin_image)

add_library(arvelin_library)
add_library(arvelin::arvelin ALIAS arvelin_library)
set_target_properties(arvelin_library PROPERTIES
  OUTPUT_NAME arvelin
  EXPORT_NAME arvelin
  LINKER_LANGUAGE CXX
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
foreach(component ${arvelin_components})
  target_sources(arvelin_library PRIVATE $<TARGET_OBJECTS:${component}>)
endforeach()
target_include_directories(arvelin_library PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/image/include>
  $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(arvelin_library PRIVATE PkgConfig::SPNG Threads::Threads)
target_compile_features(arvelin_library PUBLIC cxx_std_20)
# Documents are compared byte for byte: code built against the library evaluates
# floating point in the order written too, without fused multiply-adds.
target_compile_options(arvelin_library INTERFACE ${ARVELIN_EXACT_FLOATING_POINT})

if(NOT ARVELIN_INSTALL)
  return()
endif()

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/arvelin)
# Everything of the library is the install component "library", so that it can be
# installed alone: cmake --install <build> --component library.
install(TARGETS arvelin_library EXPORT arvelinTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/arvelin ${PROJECT_SOURCE_DIR}/image/include/arvelin
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT library
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/generated/include/arvelin/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/arvelin
  COMPONENT library)
install(EXPORT arvelinTargets NAMESPACE arvelin:: DESTINATION ${config_dir} COMPONENT library)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/arvelinConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/arvelinConfig.cmake
  INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/arvelinConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/arvelinConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/arvelinConfigVersion.cmake
  DESTINATION ${config_dir}
  COMPONENT library)

# pkg-config: a static library needs its dependencies on every link, a shared one
# only its own name.
if(BUILD_SHARED_LIBS)
  set(PC_REQUIRES "")
  set(PC_REQUIRES_PRIVATE "spng")
  set(PC_LIBS "-larvelin")
  set(PC_LIBS_PRIVATE "-pthread")
else()
  set(PC_REQUIRES "spng")
  set(PC_REQUIRES_PRIVATE "")
  set(PC_LIBS "-larvelin -pthread")
  set(PC_LIBS_PRIVATE "")
endif()
string(JOIN " " PC_CFLAGS ${ARVELIN_EXACT_FLOATING_POINT})
# The prefix from where the file lies, so that an installed tree can move.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  string(REGEX REPLACE "[^/]+" ".." up "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  set(PC_PREFIX "\${pcfiledir}/${up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/arvelin.pc.in ${CMAKE_CURRENT_BINARY_DIR}/arvelin.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/arvelin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT library)
