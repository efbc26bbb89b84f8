# Installation, the CMake package, pkg-config and the Debian package, in one place.
#
#   cmake --install build --prefix P
#     P/bin                       the programs
#     P/lib                       the libraries (static, or shared with BUILD_SHARED_LIBS)
#     P/include/rotcoil/<layer>/  the public headers; detail/ folders stay private
#     P/lib/cmake/rotcoil/        rotcoilConfig.cmake, its version file and the targets
#     P/lib/pkgconfig/rotcoil.pc
#     P/share/man/man1, P/share/doc/rotcoil
#
# Programs and libraries that other parts of the tree may or may not define are picked up
# with if(TARGET ...), so this file needs no change when one appears. Everything installed
# is relocatable: the package, the .pc file and the programs' run path find their files
# relative to where they lie, so --prefix at install time may differ from the configured one.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ROTCOIL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rotcoil)
set(ROTCOIL_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/rotcoil)

# Libraries, lowest layer first; each is exported as rotcoil::<layer>.
set(rotcoil_layers support record benchgen analysis report series campaign lattice shim)
set(rotcoil_libraries)
foreach(layer IN LISTS rotcoil_layers)
  if(TARGET rotcoil_${layer})
    list(APPEND rotcoil_libraries rotcoil_${layer})
    set_target_properties(rotcoil_${layer} PROPERTIES EXPORT_NAME ${layer})
    if(BUILD_SHARED_LIBS)
      # 0.x: any minor release may change the interface, so the soname carries it.
      # The run path is not inherited: each library finds the layers below it beside itself.
      set_target_properties(rotcoil_${layer} PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
        INSTALL_RPATH "$ORIGIN")
    endif()
  endif()
endforeach()
target_include_directories(rotcoil_support PUBLIC $<INSTALL_INTERFACE:${ROTCOIL_INCLUDE_DIR}>)
target_compile_features(rotcoil_support PUBLIC cxx_std_20)

# The umbrella: every library at once.
add_library(rotcoil_all INTERFACE)
add_library(rotcoil::rotcoil ALIAS rotcoil_all)
set_target_properties(rotcoil_all PROPERTIES EXPORT_NAME rotcoil)
target_link_libraries(rotcoil_all INTERFACE ${rotcoil_libraries})

set(rotcoil_programs)
foreach(program rotcoil rotcoil-report rotcoil-benchgen rotcoil-series rotcoil-campaign
        rotcoil-sort rotcoil-shim)
  if(TARGET ${program})
    list(APPEND rotcoil_programs ${program})
  endif()
endforeach()
if(BUILD_SHARED_LIBS)
  # Installed programs find the shared libraries relative to themselves, wherever the
  # prefix lands.
  file(RELATIVE_PATH rotcoil_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(${rotcoil_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/${rotcoil_bin_to_lib}")
  # So does the Python module, from its package folder below the prefix.
  if(TARGET _rotcoil)
    file(RELATIVE_PATH rotcoil_python_to_lib
      ${CMAKE_INSTALL_PREFIX}/${ROTCOIL_PYTHON_INSTALL_DIR}/rotcoil ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(_rotcoil PROPERTIES INSTALL_RPATH "$ORIGIN/${rotcoil_python_to_lib}")
  endif()
endif()

install(TARGETS ${rotcoil_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${rotcoil_libraries} rotcoil_all EXPORT rotcoilTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Public headers keep their layer folder, so that "record/RotCoilData.h" works with
# -I P/include/rotcoil; internal headers in detail/ are left out.
foreach(library IN LISTS rotcoil_libraries)
  string(REPLACE "rotcoil_" "" layer ${library})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${layer} DESTINATION ${ROTCOIL_INCLUDE_DIR}
    FILES_MATCHING PATTERN "*.h" PATTERN "detail" EXCLUDE)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/generated/support/Version.h
  DESTINATION ${ROTCOIL_INCLUDE_DIR}/support)

# The CMake package. Packages the libraries link publicly are looked up again by the
# consumer; the header-only ones a static library merely names are looked up too, since
# the imported targets refer to them.
set(ROTCOIL_FIND_DEPENDENCIES "")
set(rotcoil_dependency_packages "Threads::Threads=Threads" "tomlplusplus::tomlplusplus=tomlplusplus"
  "SQLite::SQLite3=SQLite3" "zstd::libzstd_shared=zstd")
foreach(library IN LISTS rotcoil_libraries)
  get_target_property(linked ${library} LINK_LIBRARIES)
  foreach(entry IN LISTS rotcoil_dependency_packages)
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 imported)
    list(GET pair 1 package)
    if(linked AND imported IN_LIST linked)
      string(FIND "${ROTCOIL_FIND_DEPENDENCIES}" "(${package})" seen)
      if(seen EQUAL -1)
        string(APPEND ROTCOIL_FIND_DEPENDENCIES "find_dependency(${package})\n")
      endif()
    endif()
  endforeach()
endforeach()

install(EXPORT rotcoilTargets NAMESPACE rotcoil:: DESTINATION ${ROTCOIL_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/rotcoilConfig.cmake.in
  ${PROJECT_BINARY_DIR}/rotcoilConfig.cmake INSTALL_DESTINATION ${ROTCOIL_CMAKE_DIR})
# Before 1.0 a minor release may break the interface: only the same minor version matches.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/rotcoilConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/rotcoilConfig.cmake
  ${PROJECT_BINARY_DIR}/rotcoilConfigVersion.cmake DESTINATION ${ROTCOIL_CMAKE_DIR})

# pkg-config: the libraries highest layer first, as a one-pass linker needs them. For
# static libraries the system libraries they need belong to Libs, else to Libs.private.
set(ROTCOIL_PC_LIBS "")
list(REVERSE rotcoil_libraries)
foreach(library IN LISTS rotcoil_libraries)
  string(APPEND ROTCOIL_PC_LIBS " -l${library}")
endforeach()
list(REVERSE rotcoil_libraries)
set(ROTCOIL_PC_SYSTEM_LIBS "-pthread -lm")
# The series library calls toml++'s shared library: a static librotcoil_series.a leaves
# that reference to the consumer's link (Requires: its -ltomlplusplus), a shared one records
# it itself (Requires.private).
set(ROTCOIL_PC_REQUIRES "")
if(BUILD_SHARED_LIBS)
  set(ROTCOIL_PC_LIBS_PRIVATE "Libs.private: ${ROTCOIL_PC_SYSTEM_LIBS}")
  set(rotcoil_pc_requires_field "Requires.private")
else()
  string(APPEND ROTCOIL_PC_LIBS " ${ROTCOIL_PC_SYSTEM_LIBS}")
  set(ROTCOIL_PC_LIBS_PRIVATE "")
  set(rotcoil_pc_requires_field "Requires")
endif()
# So does the campaign library with SQLite, zstd and nettle. Each package a library links,
# with its pkg-config module and its Debian development package; nettle has no CMake
# package and is linked by name.
set(rotcoil_linked "tomlplusplus=tomlplusplus=libtomlplusplus-dev" "SQLite3=sqlite3=libsqlite3-dev"
  "zstd=libzstd=libzstd-dev")
set(rotcoil_pc_modules "")
set(rotcoil_recommends "")
foreach(entry IN LISTS rotcoil_linked)
  string(REPLACE "=" ";" triple ${entry})
  list(GET triple 0 package)
  if(ROTCOIL_FIND_DEPENDENCIES MATCHES "\\(${package}\\)")
    list(GET triple 1 module)
    list(GET triple 2 debian)
    list(APPEND rotcoil_pc_modules ${module})
    list(APPEND rotcoil_recommends ${debian})
  endif()
endforeach()
if(TARGET rotcoil_campaign)
  list(APPEND rotcoil_pc_modules nettle)
  list(APPEND rotcoil_recommends nettle-dev)
endif()
if(rotcoil_pc_modules)
  list(JOIN rotcoil_pc_modules " " rotcoil_pc_modules)
  set(ROTCOIL_PC_REQUIRES "${rotcoil_pc_requires_field}: ${rotcoil_pc_modules}")
endif()
file(RELATIVE_PATH ROTCOIL_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ROTCOIL_PC_TO_PREFIX "${ROTCOIL_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/rotcoil.pc.in ${PROJECT_BINARY_DIR}/rotcoil.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/rotcoil.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Manual pages, one per installed program; the README, licence and change log.
# The pages take the version from the project.
foreach(program IN LISTS rotcoil_programs)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${program}.1 ${PROJECT_BINARY_DIR}/man/${program}.1
    @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/CITATION.cff
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(TARGET rotcoil-campaign)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/campaign.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
# The reference pages and their pictures, where the README's links find them.
file(GLOB rotcoil_doc_pages ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${rotcoil_doc_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# The Debian package: cpack -G DEB in the build folder gives rotcoil_<version>_<arch>.deb,
# its run-time dependencies worked out by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME rotcoil)
set(CPACK_PACKAGE_VENDOR "rotcoil developers")
# A lab that builds its own package names itself: -DCPACK_PACKAGE_CONTACT="Name <mail>".
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "The rotcoil developers <rotcoil@localhost>")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "rotating-coil analysis of permanent-magnet quadrupoles")
set(CPACK_PACKAGE_DESCRIPTION "rotcoil turns the raw files of a rotating-coil bench into \
centred and aligned field harmonics. The package holds the programs, their manual pages and \
the C++ libraries with their headers, CMake package and pkg-config file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps cannot see, added to what it finds: the Python module is built for
# one interpreter's ABI and imports numpy; the CMake package and rotcoil.pc of the static
# libraries look up toml++, which the series library links.
if(TARGET _rotcoil AND NOT DEFINED CPACK_DEBIAN_PACKAGE_DEPENDS)
  math(EXPR rotcoil_python_next "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), \
python3 (<< ${Python3_VERSION_MAJOR}.${rotcoil_python_next}), python3-numpy")
endif()
# Likewise the development files of SQLite, zstd and nettle for the campaign library.
if(rotcoil_recommends AND NOT DEFINED CPACK_DEBIAN_PACKAGE_RECOMMENDS)
  list(JOIN rotcoil_recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
