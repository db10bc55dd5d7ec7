# Installation: what `cmake --install` puts where, and the package files through which a host
# from another vendor builds against the SDK (find_package(failover) or pkg-config failover).
#
#   bin/failover-host                         the reference host
#   <libdir>/failover/libfailover.so          the plug-in (FO_INSTALL_PLUGINDIR), loaded at run
#                                             time; the host finds it there by default
#   <libdir>/failover/libfailover-ui.so       the dialog renderer (FLTK inside), beside the
#                                             plug-in, which loads it on the first dialog; left
#                                             out when it was not built
#   <libdir>/libfailover-platform.so.*        the platform layer, shared by host and plug-in
#   <libdir>/libfailover_sdk.a                host-side helpers (failover/sdk.h)
#   include/failover/*.h                      the ABI headers
#   <libdir>/cmake/failover/                  failoverConfig.cmake, version file, targets
#   <libdir>/pkgconfig/failover.pc
#   <docdir>/examples/                        sample INI files, systemd unit, their README
#
# Components: "runtime" (host, plug-in, platform library, samples) and "development" (SDK,
# headers, package files). Included once, at the end of the top-level CMakeLists.txt, after
# every target exists.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Folders relative to the prefix. Left empty they follow the GNU folders, also when the
# prefix (and with it the library folder) changes in a later configuration run.
set(FO_INSTALL_PLUGINDIR "" CACHE STRING "Folder of the plug-in (empty: <libdir>/failover)")
set(FO_INSTALL_CMAKEDIR "" CACHE STRING "Folder of the CMake package (empty: <libdir>/cmake/failover)")
set(FO_INSTALL_EXAMPLEDIR "" CACHE STRING "Folder of the samples (empty: <docdir>/examples)")
if(NOT FO_INSTALL_PLUGINDIR)
  set(FO_INSTALL_PLUGINDIR "${CMAKE_INSTALL_LIBDIR}/failover")
endif()
if(NOT FO_INSTALL_CMAKEDIR)
  set(FO_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/failover")
endif()
if(NOT FO_INSTALL_EXAMPLEDIR)
  set(FO_INSTALL_EXAMPLEDIR "${CMAKE_INSTALL_DOCDIR}/examples")
endif()
option(FO_INSTALL_RPATH "Give installed programs a run path relative to their own folder" ON)

foreach(target IN ITEMS failover failover_platform failover_sdk failover-host)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "FoInstall: target ${target} is missing; include FoInstall last")
  endif()
endforeach()

# fo_relative_rpath(<out> <from_dir> <to_dir>): "$ORIGIN/<path from from_dir to to_dir>",
# both relative to the prefix.
function(fo_relative_rpath out from to)
  file(RELATIVE_PATH rel "${CMAKE_INSTALL_PREFIX}/${from}" "${CMAKE_INSTALL_PREFIX}/${to}")
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${rel}" PARENT_SCOPE)
  endif()
endfunction()

# Installed binaries find the platform library beside them without ldconfig or
# LD_LIBRARY_PATH, so an installation works in any prefix (and in a DESTDIR staging tree).
# The host's run path also names the plug-in folder: its last resort, dlopen("libfailover.so"),
# then finds the installed plug-in whatever the library folder is called.
if(FO_INSTALL_RPATH)
  fo_relative_rpath(fo_bin_to_lib ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
  fo_relative_rpath(fo_bin_to_plugin ${CMAKE_INSTALL_BINDIR} ${FO_INSTALL_PLUGINDIR})
  fo_relative_rpath(fo_plugin_to_lib ${FO_INSTALL_PLUGINDIR} ${CMAKE_INSTALL_LIBDIR})
  set_target_properties(failover-host PROPERTIES
    INSTALL_RPATH "${fo_bin_to_lib};${fo_bin_to_plugin}")
  set_target_properties(failover PROPERTIES INSTALL_RPATH "${fo_plugin_to_lib}")
  if(TARGET failover_ui)
    set_target_properties(failover_ui PROPERTIES INSTALL_RPATH "${fo_plugin_to_lib}")
  endif()
endif()

# The host's default plug-in search starts in the installation's plug-in folder, named
# relative to the host program so that a moved or staged installation still finds it.
file(RELATIVE_PATH fo_host_plugin_rel "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${FO_INSTALL_PLUGINDIR}")
if(NOT IS_ABSOLUTE "${FO_INSTALL_PLUGINDIR}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  target_compile_definitions(fo_host_core PRIVATE FO_INSTALLED_PLUGIN_DIR="${fo_host_plugin_rel}")
endif()

# Names inside the package: failover::platform, failover::sdk, failover::plugin.
set_target_properties(failover_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(failover_sdk PROPERTIES EXPORT_NAME sdk)
set_target_properties(failover PROPERTIES EXPORT_NAME plugin)

# The static SDK archive names the project's warning flags as a link-only dependency; they
# carry no link options and must not become part of the package, so the entry is dropped.
get_target_property(fo_sdk_links failover_sdk INTERFACE_LINK_LIBRARIES)
if(fo_sdk_links)
  list(REMOVE_ITEM fo_sdk_links "$<LINK_ONLY:fo_warnings>")
  set_target_properties(failover_sdk PROPERTIES INTERFACE_LINK_LIBRARIES "${fo_sdk_links}")
endif()

install(TARGETS failover-host
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS failover_platform
  EXPORT failoverTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The plug-in is loaded by its file name, libfailover.so, and has no version suffix.
install(TARGETS failover
  EXPORT failoverTargets
  LIBRARY DESTINATION ${FO_INSTALL_PLUGINDIR} COMPONENT runtime)
# The renderer module goes beside the plug-in: the plug-in looks for it in its own folder.
if(TARGET failover_ui)
  install(TARGETS failover_ui
    LIBRARY DESTINATION ${FO_INSTALL_PLUGINDIR} COMPONENT runtime)
endif()
install(TARGETS failover_sdk
  EXPORT failoverTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/failover
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.h")

# CMake package: relocatable, found below any prefix it is installed to.
install(EXPORT failoverTargets
  NAMESPACE failover::
  DESTINATION ${FO_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/failoverConfig.cmake.in
  ${PROJECT_BINARY_DIR}/fo_install/failoverConfig.cmake
  INSTALL_DESTINATION ${FO_INSTALL_CMAKEDIR}
  PATH_VARS FO_INSTALL_PLUGINDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/fo_install/failoverConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/fo_install/failoverConfig.cmake
  ${PROJECT_BINARY_DIR}/fo_install/failoverConfigVersion.cmake
  DESTINATION ${FO_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config file. Its prefix is taken from the file's own place (${pcfiledir}) when the
# folders are below the prefix, so it stays right in a staging tree or a moved installation.
set(fo_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(FO_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(FO_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${FO_INSTALL_PLUGINDIR}")
  set(FO_PC_PLUGINDIR "${FO_INSTALL_PLUGINDIR}")
else()
  set(FO_PC_PLUGINDIR "\${prefix}/${FO_INSTALL_PLUGINDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(FO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH fo_pc_up "${CMAKE_INSTALL_PREFIX}/${fo_pc_dir}" "${CMAKE_INSTALL_PREFIX}")
  string(REGEX REPLACE "/$" "" fo_pc_up "${fo_pc_up}")
  set(FO_PC_PREFIX "\${pcfiledir}/${fo_pc_up}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/failover.pc.in
  ${PROJECT_BINARY_DIR}/fo_install/failover.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/fo_install/failover.pc
  DESTINATION ${fo_pc_dir} COMPONENT development)

# Sample configurations and the systemd unit, with this installation's paths filled in.
configure_file(${PROJECT_SOURCE_DIR}/packaging/failover-host@.service
  ${PROJECT_BINARY_DIR}/fo_install/failover-host@.service @ONLY)
install(FILES
  ${PROJECT_SOURCE_DIR}/packaging/primary.ini
  ${PROJECT_SOURCE_DIR}/packaging/secondary.ini
  ${PROJECT_SOURCE_DIR}/packaging/README.md
  ${PROJECT_BINARY_DIR}/fo_install/failover-host@.service
  DESTINATION ${FO_INSTALL_EXAMPLEDIR} COMPONENT runtime)
